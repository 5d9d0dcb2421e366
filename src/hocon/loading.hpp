// Internal to the library: the state that the readings of one document share (the options, the
// extension, the HOCON files open inside each other, what has been read), the one include reader,
// and the operations that read texts and files under it, each into the object where it stands.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hocon/document.hpp"
#include "hocon/error.hpp"
#include "hocon/options.hpp"
#include "hocon/parser.hpp"
#include "hocon/read_budget.hpp"
#include "hocon/tree.hpp"

namespace hocon::detail {

struct Load {
    Load(ConfigOptions options_in, ParserExtension* extension_in, TreeMemory* memory)
        : options(std::move(options_in)), extension(extension_in), root(memory) {}

    ConfigOptions options;
    ParserExtension* extension;                     // reads the blocks of every HOCON text; may be null
    std::vector<std::filesystem::path> open_files;  // canonical paths of the HOCON files open, outermost first
    std::size_t open_blocks = 0;                    // blocks whose bodies are being read, in every text
    ReadBudget budget;                              // every file read counts, repeats too
    Document document;                              // its stats, as the texts are read
    ObjectBuilder root;                             // the document's top-level fields
};

// One HOCON text's fields into the object at `place`, its includes and blocks read where they
// stand; the text must already be known to be UTF-8. `file` names it in errors and locations.
std::expected<void, Error> read_hocon(std::string_view text, const std::string* file, Load& load, const Place& place);

// One include statement: what it finds, into the object at `place`.
std::expected<void, Error> read_inclusion(const Inclusion& statement, Load& load, const Place& place);

// One existing file, read by its extension (".json", ".properties", anything else HOCON), into
// the object at `place`.
std::expected<void, Error> read_file(const std::string& path, Load& load, const Place& place);

// A JSON or properties text's fields into the object at `place`. A JSON text's objects and arrays
// nest at most `nesting_limit` deep.
std::expected<void, Error> read_json(std::string_view text, const std::string* file, std::size_t nesting_limit,
                                     const Place& place);
std::expected<void, Error> read_properties(std::string_view bytes, const std::string* file, const Place& place);

// A document's top-level fields, read by `read(place)` into its root object, which is then
// closed: every kind of document ends the same way.
template <class Read>
std::expected<Document, Error> read_document(Document document, Read&& read) {
    ObjectBuilder root;
    if (auto r = read(Place{&root, 1, {}, 0, &document.stats}); !r) return std::unexpected(std::move(r.error()));
    document.stats.measure += bytes_per_value;
    document.root = root.close(SourceLocation{});
    return document;
}

}  // namespace hocon::detail
