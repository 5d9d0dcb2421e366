/*
 * Hooks the HOCON parser calls for structured loop blocks. LoopBlockReader::directive reads each
 * "{%...%}" through read_directive. It ends a block on "endfor"; on a "for " directive it parses
 * the header as a template loop's and checks the open-block count the parser passes. It returns
 * the end offset with a shared LoopHeader, which loop_block later finds on the block's extension
 * value in the loaded tree. Refusals and faults map to fixed messages.
 */
#include "render/structured_template.hpp"

#include <string>
#include <utility>

#include "hocon/text.hpp"
#include "render/error.hpp"
#include "render/template.hpp"
#include "support/unicode.hpp"

namespace veskora::render {
namespace {

// The trailing space is required, so "for" alone or "format x" is not a loop and is reported as an
// unexpected directive.
bool opens_loop(std::string_view directive) { return directive.size() >= 4 && directive.starts_with("for "); }

// A message quoting a directive, which may run over lines, on one line: line breaks escaped.
std::string one_line(std::string message) {
    std::string out;
    out.reserve(message.size());
    // Each line break becomes a backslash and a letter, so "a\nb" is quoted as a\nb on one line.
    for (char c : message) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

}  // namespace

std::string_view LoopHeader::refusal(Refusal why) const {
    switch (why) {
        case Refusal::Joined: return "structured loop blocks must occupy one array entry";
        case Refusal::MeetsObject:
        // These refusals fall through to the one-value message after the switch.
        case Refusal::NoContent: break;
    }
    return "structured loop body must contain one HOCON value";
}

std::optional<StructuredLoopTemplate> loop_block(const hocon::Value& value) {
    const hocon::ExtensionValue* extension = value.as_extension();
    if (extension == nullptr) return std::nullopt;
    // Extensions whose payload is not a LoopHeader are not loop blocks.
    const auto* header = dynamic_cast<const LoopHeader*>(&extension->payload());
    if (header == nullptr) return std::nullopt;
    return StructuredLoopTemplate{*header, extension->content()};
}

std::expected<LoopBlockReader::Directive, std::string> LoopBlockReader::directive(std::string_view text,
                                                                                 std::size_t at, std::size_t open) {
    auto read = structured_template::read_directive(text, at);
    if (!read) return std::unexpected(std::move(read.error()));
    // A null header tells the parser this directive closes the innermost block.
    if (read->text == "endfor") return Directive{read->end, nullptr};
    // A directive may run over lines; the message quoting it stays on one.
    if (!opens_loop(read->text))
        return std::unexpected(one_line("unexpected structured template directive: " + hocon::text::excerpt(read->text)));
    auto header = templates::parse_for_statement(read->text);
    if (!header) return std::unexpected(one_line(header.error().fmt()));
    // Checked only after the header parses, so a malformed header reports its own error first;
    // with 32 blocks already open, the next one is refused.
    if (open >= max_structured_loop_nesting)
        return std::unexpected("structured loop blocks nested deeper than " + std::to_string(max_structured_loop_nesting));
    return Directive{read->end, std::make_shared<const LoopHeader>(std::move(header->variable), std::move(header->source))};
}

std::string_view LoopBlockReader::fault(Fault fault) const {
    switch (fault) {
        // A block that stands for a key or a path holds no value the document can reach.
        case Fault::Key:
        case Fault::Substitution: return "structured loop marker was not found";
        case Fault::KeyPart: return "a structured loop block cannot be part of a key";
        case Fault::Body: break;
        case Fault::Unclosed: return "missing endfor for structured array loop";
        case Fault::Unopened: return "unexpected structured template directive: endfor";
    }
    return "structured loop body must contain one HOCON value";
}

namespace structured_template {

std::expected<StructuredDirective, std::string> read_directive(std::string_view text, std::size_t at) {
    // For "{% endfor %}" at 0, close is 10, end is 12, and the inner " endfor " trims to "endfor".
    const std::size_t close = text.find("%}", at + 2);
    if (close == std::string_view::npos) return std::unexpected("unmatched opening structured template delimiter");
    const std::string_view inner = text.substr(at + 2, close - (at + 2));
    return StructuredDirective{close + 2, std::string(support::trim_white_space(inner))};
}

}  // namespace structured_template
}  // namespace veskora::render
