// The readers of documents: the HOCON parser and its extension's blocks, a strict JSON reader, a
// Java properties reader, and the reader of a whole document from texts and files, with its one
// include reader. Each builds a Document, every value that needs no resolution final as read.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hocon/document.hpp"
#include "hocon/error.hpp"
#include "hocon/options.hpp"
#include "hocon/read_budget.hpp"
#include "hocon/value.hpp"

namespace hocon {

// What a caller adds to the HOCON it reads: blocks, each an opening directive, one value (its
// body) and a closing directive, where a directive runs from "{%" to the next "%}". With an
// extension, "{%" outside strings and comments always begins a directive: a block stands where a
// value does, and one written where a key or a substitution's path stands is an error. (Without
// one, "{%" is HOCON's to read: {%x = 1} is an object with the key "%x".) The extension reads each
// directive and makes the payload that the block's value carries (value.hpp); the parser reads the
// body in place, so its lines are the text's lines.
class ParserExtension {
public:
    // A directive the extension read.
    struct Directive {
        std::size_t end = 0;  // just past its "%}"
        // What the value of a block it opens carries; null for a directive that closes a block.
        std::shared_ptr<const ExtensionPayload> opens;
    };
    // Where blocks break the grammar.
    enum class Fault {
        Key,           // a block where a key stands
        KeyPart,       // a block written as a piece of a key
        Substitution,  // a block in a substitution's path
        Body,          // a body that is not one value before the closing directive
        Unclosed,      // the text ends before the closing directive
        Unopened,      // a closing directive where no block is open
    };

    // Reads the directive whose "{%" is at `at` of `text`, inside `open` blocks (of this text
    // and of the texts that include it); a message when it is not one the extension reads.
    virtual std::expected<Directive, std::string> directive(std::string_view text, std::size_t at,
                                                            std::size_t open) = 0;
    // What to say of a fault.
    virtual std::string_view fault(Fault fault) const = 0;

protected:
    ~ParserExtension() = default;
};

class HoconParser {
public:
    // The text must outlive the parser. The origin names the text in errors (and, when it is
    // an existing file, is the first file of the include chain, for cycles and the depth bound).
    HoconParser(std::string_view text, ConfigOptions options, std::optional<std::string> origin = std::nullopt);

    // The document, or the first error. Include statements are loaded where they stand.
    std::expected<Document, Error> parse();

private:
    std::string_view text_;
    ConfigOptions options_;
    std::optional<std::string> origin_;
};

namespace detail {
struct Load;
}

// Reads one document, from texts and files, into one tree. Every include statement of every
// HOCON text it reads, however it is written, goes to one include reader, which keeps one chain of
// the HOCON files open inside each other (as long as the options' include depth, no file twice),
// counts every file read in one budget (read_budget.hpp) and finds targets by one set of rules: a
// relative target of the plain and file() forms in the working directory first, of the plain and
// classpath() forms in the search list's directories in order, never beside the including file;
// url() is refused. An error inside a HOCON file names the file and every file that includes it,
// outermost first, in Error::file.
class DocumentReader {
public:
    // The blocks of every HOCON text go to `extension` (none without one). The tree's containers
    // are made from `memory` (the heap when it is null).
    explicit DocumentReader(ConfigOptions options, ParserExtension* extension = nullptr,
                            TreeMemory* memory = nullptr);
    ~DocumentReader();
    DocumentReader(const DocumentReader&) = delete;
    DocumentReader& operator=(const DocumentReader&) = delete;

    // A HOCON text's fields, after those read before. `origin` names the text in errors; when
    // it is an existing file, it is the first file of the include chain.
    std::expected<void, Error> read_text(std::string_view text, std::optional<std::string> origin = std::nullopt);
    // One existing file's fields, read as an include reads it: by its extension (".json",
    // ".properties", anything else HOCON), a HOCON file on the include chain.
    std::expected<void, Error> read_file(const std::string& path);

    // The document of everything read.
    Document finish() &&;

private:
    std::unique_ptr<detail::Load> load_;
};

// The existing files that a path or an include target stands for: the path itself when its
// extension is exactly conf, json or properties; every existing one of path.conf, path.json and
// path.properties, in that order, when it has none; nothing otherwise. The extension is what
// follows the last "." of the final component, none when that "." is its first character.
std::vector<std::string> candidates(std::string_view path);

// Strict JSON; the root must be an object. Keys are single keys, never paths.
std::expected<Document, Error> parse_json(std::string_view text, std::optional<std::string> origin = std::nullopt);

// Java properties, the bytes decoded as windows-1252. Every value is a string; a dotted key
// becomes nested objects (split on every ".", empty segments kept), and where a key is both a
// value and the parent of others the object wins.
std::expected<Document, Error> parse_properties(std::string_view bytes,
                                                std::optional<std::string> origin = std::nullopt);

// Reads one file by its extension: ".json" as JSON, ".properties" as properties, any other
// extension as HOCON; a path without an extension stands for its candidates (above), their fields
// joined in that order. An error when no file exists or one cannot be read or parsed.
std::expected<Document, Error> parse_file(const std::string& path, const ConfigOptions& options);

}  // namespace hocon
