// The loader: turns a ruleset document, given as HOCON text or as a file path, into a
// TemplateConfig, the resolved document tree. The HOCON library reads every text and file of the
// document, includes and all, with the loader's LoopBlockReader as its extension, so each
// structured loop block stands in the tree as a value of its own (structured_template.hpp).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "hocon/options.hpp"
#include "hocon/value.hpp"

namespace veskora::render {

// The result of a load: the whole document after resolution.
struct TemplateConfig {
    hocon::Value root;
    // Whether the document may hold structured loop blocks; without any, compilation need not
    // look for them.
    bool loop_blocks = true;
};

namespace config_loader {

// A document from HOCON text; without options the library defaults serve. The error is the
// loader's message.
std::expected<TemplateConfig, std::string> load_str(std::string_view text,
                                                    std::optional<hocon::ConfigOptions> options);

// A document from a file: conf, json or properties, or a path standing for all three
// (hocon::candidates). Any other path is the HOCON library's to read on its own, without loop
// blocks.
std::expected<TemplateConfig, std::string> load_file(std::string path, hocon::ConfigOptions options);

}  // namespace config_loader
}  // namespace veskora::render
