#include "render/config_loader.hpp"

#include <string>
#include <utility>
#include <vector>

#include "hocon/parser.hpp"
#include "hocon/resolve.hpp"
#include "hocon/tree_memory.hpp"
#include "render/structured_template.hpp"
#include "support/arena.hpp"
#include "support/utf8.hpp"

namespace veskora::render::config_loader {
namespace {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD: a message may quote paths,
// whose bytes need not be UTF-8 (the working directory's, for one).
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto error = support::validate_utf8(bytes);
        if (!error) {
            out.append(bytes);
            break;
        }
        out.append(bytes.substr(0, error->valid_up_to));
        out.append("\xEF\xBF\xBD");
        const std::size_t skip = error->error_len.value_or(bytes.size() - error->valid_up_to);
        bytes.remove_prefix(error->valid_up_to + skip);
    }
    return out;
}

// A reading error as the loader tells it: the HOCON files it passed through, outermost first,
// then, for a fault in a text, where in the text it is.
std::string read_message(const hocon::Error& error) {
    std::string out = error.file ? *error.file + ": " : std::string();
    if (error.line > 0) out += "parsing configuration: line " + std::to_string(error.line) + ": ";
    out += error.message;
    return lossy_utf8(out);
}

// The memory of a loaded document's containers: an arena, so that a large document's tree is
// faulted in huge pages and freed in a few pieces once the ruleset is built from it. The tree
// holds it, and it goes when the last container made from it does.
class ArenaTreeMemory final : public hocon::TreeMemory {
public:
    void* allocate(std::size_t bytes) override { return arena_.allocate(bytes); }

private:
    support::Arena arena_;
};

// Reads a document with `read` (a DocumentReader's texts and files) and resolves it.
template <class Read>
std::expected<TemplateConfig, std::string> load(const hocon::ConfigOptions& options, Read&& read) {
    // Held from the moment it is made, so nothing can lose it.
    const hocon::TreeAllocator<std::byte> memory(new ArenaTreeMemory);
    LoopBlockReader blocks;
    hocon::DocumentReader reader(options, &blocks, memory.memory());
    if (auto r = read(reader); !r) return std::unexpected(read_message(r.error()));
    hocon::Document document = std::move(reader).finish();
    const bool loop_blocks = document.stats.extensions;
    auto resolved = hocon::resolve(std::move(document));
    if (!resolved) return std::unexpected(lossy_utf8("resolving configuration: " + resolved.error().render()));
    return TemplateConfig{std::move(*resolved), loop_blocks};
}

}  // namespace

std::expected<TemplateConfig, std::string> load_str(std::string_view text,
                                                    std::optional<hocon::ConfigOptions> options) {
    return load(options ? *options : hocon::ConfigOptions::defaults(),
                [&](hocon::DocumentReader& reader) { return reader.read_text(text); });
}

std::expected<TemplateConfig, std::string> load_file(std::string path, hocon::ConfigOptions options) {
    const std::vector<std::string> candidates = hocon::candidates(path);
    if (candidates.empty()) {
        auto loaded = hocon::load(path, options);
        if (!loaded) return std::unexpected(lossy_utf8(loaded.error().render()));
        return TemplateConfig{std::move(*loaded), false};
    }
    // The fields of several files are joined before they are resolved together.
    return load(options, [&](hocon::DocumentReader& reader) -> std::expected<void, hocon::Error> {
        for (const std::string& candidate : candidates) {
            if (auto r = reader.read_file(candidate); !r) return r;
        }
        return {};
    });
}

}  // namespace veskora::render::config_loader
