#include "hocon/loading.hpp"

#include <sys/stat.h>

#include <optional>
#include <system_error>
#include <utility>

#include "hocon/parser.hpp"
#include "hocon/text.hpp"

namespace hocon {

namespace {

namespace fs = std::filesystem;

// The final component of a path as a walk over its components sees it: trailing separators and
// "." components do not count. Nothing for the root, an empty path, "." or "..".
std::optional<std::string_view> final_component(std::string_view path) {
    std::optional<std::string_view> last;
    bool last_is_name = false;
    bool first = true;
    for (std::size_t pos = 0; pos < path.size();) {
        if (path[pos] == '/') {
            ++pos;
            first = false;
            continue;
        }
        const std::size_t end = std::min(path.find('/', pos), path.size());
        const std::string_view name = path.substr(pos, end - pos);
        // Only a leading "." is a component of its own (the current directory).
        if (name != "." || first) {
            last = name;
            last_is_name = name != "." && name != "..";
        }
        first = false;
        pos = end;
    }
    if (!last_is_name) return std::nullopt;
    return last;
}

// The extension of a final component: after its last ".", none when its only "." comes first.
std::optional<std::string_view> extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<std::string_view> path_extension(std::string_view path) {
    const auto name = final_component(path);
    return name ? extension_of(*name) : std::nullopt;
}

bool is_regular_file(const std::string& path) {
    // A decoded include target may hold U+0000; the system would read the name only up to it and
    // open some other file, so such a path names nothing.
    if (path.find('\0') != std::string::npos) return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string join_search_dir(const std::string& dir, const std::string& target) {
    if (target.starts_with('/') || dir.empty()) return target;
    if (dir.ends_with('/')) return dir + target;
    return dir + "/" + target;
}

// The candidates of the target in the first directory of the search list that has any.
std::vector<std::string> search_list_candidates(const std::string& target, const ConfigOptions& options) {
    for (const std::string& dir : options.search_list()) {
        auto found = candidates(join_search_dir(dir, target));
        if (!found.empty()) return found;
    }
    return {};
}

std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

std::string os_error_text(int code) {
    return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// An error that came out of reading the HOCON file named `shown`, as its includer sees it: the
// file goes in front of the files it names, unless the file's own text is where it was found.
Error within(const std::string& shown, Error error) {
    if (error.file != shown) error.file = error.file ? shown + ": " + *error.file : shown;
    return error;
}

}  // namespace

std::vector<std::string> candidates(std::string_view path) {
    std::vector<std::string> found;
    const auto name = final_component(path);
    if (!name) return found;
    if (const auto extension = extension_of(*name)) {
        if ((*extension == "conf" || *extension == "json" || *extension == "properties") &&
            is_regular_file(std::string(path)))
            found.emplace_back(path);
        return found;
    }
    // The name is extended where it stands: a trailing separator or "." after it is dropped.
    const std::string stem(path.substr(0, static_cast<std::size_t>(name->data() + name->size() - path.data())));
    for (const char* extension : {".conf", ".json", ".properties"}) {
        std::string candidate = stem + extension;
        if (is_regular_file(candidate)) found.push_back(std::move(candidate));
    }
    return found;
}

namespace detail {

std::expected<void, Error> read_inclusion(const Inclusion& statement, Load& load, const Place& place) {
    const std::string& target = statement.target;
    std::vector<std::string> found;
    if (!statement.location || *statement.location == IncludeLocation::File) {
        found = candidates(target);
        if (found.empty() && !statement.location) found = search_list_candidates(target, load.options);
    } else if (*statement.location == IncludeLocation::Classpath) {
        if (target.starts_with('/') && !load.options.search_list().empty())
            return fail("absolute path in classpath include");
        found = search_list_candidates(target, load.options);
    } else {
        return fail("url() includes are not supported: \"" + text::printable(target) + "\"");
    }
    if (found.empty()) {
        if (statement.required) return fail("required include not found: " + text::printable(target));
        return {};
    }
    for (const std::string& path : found) {
        if (auto read = read_file(path, load, place); !read) return read;
    }
    return {};
}

std::expected<void, Error> read_file(const std::string& path, Load& load, const Place& place) {
    const std::string shown = text::printable(path);
    const auto extension = path_extension(path);
    const bool hocon = extension != "json" && extension != "properties";
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (hocon) {
        if (ec) return std::unexpected(within(shown, Error(os_error_text(ec.value()))));
        for (const fs::path& open : load.open_files)
            if (open == canonical) return fail("include cycle at " + shown);
        if (load.open_files.size() >= load.options.include_depth()) return fail("include depth exceeded at " + shown);
    }
    auto data = text::read_file(path);
    if (!data) return std::unexpected(within(shown, Error(data.error())));
    if (auto counted = load.budget.add_file(ec ? fs::path(path) : canonical, data->size(), shown); !counted)
        return fail(std::move(counted.error()));
    const std::string* file = place.stats->keep_file(shown);
    if (extension == "json") return read_json(*data, file, load.options.nesting_limit(), place);
    if (extension == "properties") return read_properties(*data, file, place);
    if (text::find_invalid_utf8(*data))
        return std::unexpected(within(shown, Error("stream did not contain valid UTF-8")));
    load.open_files.push_back(std::move(canonical));
    auto read = read_hocon(*data, file, load, place);
    load.open_files.pop_back();
    if (!read) return std::unexpected(within(shown, std::move(read.error())));
    return {};
}

}  // namespace detail

DocumentReader::DocumentReader(ConfigOptions options, ParserExtension* extension, TreeMemory* memory)
    : load_(std::make_unique<detail::Load>(std::move(options), extension, memory)) {}

DocumentReader::~DocumentReader() = default;

std::expected<void, Error> DocumentReader::read_text(std::string_view text, std::optional<std::string> origin) {
    detail::Load& load = *load_;
    const std::string* file = origin ? load.document.stats.keep_file(text::printable(*origin)) : nullptr;
    load.budget.add_text(text.size());
    if (auto bad = text::find_invalid_utf8(text))
        return std::unexpected(Error(SourceLocation{file, text::line_at(text, *bad)}, "the text is not valid UTF-8"));
    // A text that is a file on disk is the first file of the include chain.
    std::size_t pushed = 0;
    if (origin && is_regular_file(*origin)) {
        std::error_code ec;
        if (auto canonical = fs::canonical(*origin, ec); !ec) {
            load.open_files.push_back(std::move(canonical));
            pushed = 1;
        }
    }
    const Place place{&load.root, 1, {}, 0, &load.document.stats};
    auto read = detail::read_hocon(text, file, load, place);
    load.open_files.resize(load.open_files.size() - pushed);
    if (!read && file) return std::unexpected(within(*file, std::move(read.error())));
    return read;
}

std::expected<void, Error> DocumentReader::read_file(const std::string& path) {
    detail::Load& load = *load_;
    return detail::read_file(path, load, Place{&load.root, 1, {}, 0, &load.document.stats});
}

Document DocumentReader::finish() && {
    detail::Load& load = *load_;
    load.document.stats.measure += detail::bytes_per_value;
    load.document.root = load.root.close(SourceLocation{});
    return std::move(load.document);
}

std::expected<Document, Error> parse_file(const std::string& path, const ConfigOptions& options) {
    std::vector<std::string> found;
    if (path_extension(path)) {
        if (!is_regular_file(path)) return std::unexpected(Error("file not found: " + text::printable(path)));
        found.push_back(path);
    } else {
        found = candidates(path);
        if (found.empty())
            return std::unexpected(Error("no file found for " + text::printable(path) +
                                         " (looked for .conf, .json and .properties)"));
    }
    DocumentReader reader(options);
    for (const std::string& candidate : found) {
        if (auto read = reader.read_file(candidate); !read) return std::unexpected(std::move(read.error()));
    }
    return std::move(reader).finish();
}

}  // namespace hocon
