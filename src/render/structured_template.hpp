// Structured loop blocks in ruleset source text: "{% for x in source %}", one HOCON value, then
// "{% endfor %}". The HOCON parser reads them through LoopBlockReader, which reads each directive
// (the header checked as a template loop's) and gives each block's value its header; a block
// stands in the loaded tree as a value of its own, whose content is the body.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hocon/parser.hpp"
#include "hocon/value.hpp"

namespace veskora::render {

// How deeply structured loop blocks may nest inside each other's bodies within one load, counted
// across included files.
inline constexpr std::size_t max_structured_loop_nesting = 32;

// One directive found in source text.
struct StructuredDirective {
    std::size_t end = 0;  // offset just after the "}" of its "%}"
    std::string text;     // the text between the delimiters, trimmed of White_Space
};

// The header of one structured loop block: what the block's value carries in the tree.
struct LoopHeader final : hocon::ExtensionPayload {
    LoopHeader(std::string variable_name, std::string source_path)
        : variable(std::move(variable_name)), source(std::move(source_path)) {}

    std::string_view noun() const override { return "a structured loop block"; }
    std::string_view refusal(Refusal why) const override;

    std::string variable;
    std::string source;  // dotted source path
};

// One structured loop block of a loaded tree: its header and its body.
struct StructuredLoopTemplate {
    const LoopHeader& header;
    const hocon::Value& body;
};

// The block a value of a loaded tree is; nothing for any other value.
std::optional<StructuredLoopTemplate> loop_block(const hocon::Value& value);

// The parser's extension for the blocks of one load.
class LoopBlockReader final : public hocon::ParserExtension {
public:
    std::expected<Directive, std::string> directive(std::string_view text, std::size_t at,
                                                    std::size_t open) override;
    std::string_view fault(Fault fault) const override;
};

namespace structured_template {

// The directive whose "{%" is at `at`: it runs to the next "%}" after the "%", whatever stands
// between (so "{%}" does not close itself); a failure message when there is none.
std::expected<StructuredDirective, std::string> read_directive(std::string_view text, std::size_t at);

}  // namespace structured_template
}  // namespace veskora::render
