// The Java properties reader: windows-1252 bytes, logical lines with continuations, comments,
// escapes, and the mapping of dotted keys onto nested objects.
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>

#include "hocon/loading.hpp"
#include "hocon/options.hpp"
#include "hocon/parser.hpp"
#include "hocon/text.hpp"
#include "hocon/tree.hpp"

namespace hocon {

namespace {

std::expected<std::string, std::string> decode_windows_1252(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    struct Closer {
        void operator()(UConverter* c) const { ucnv_close(c); }
    };
    std::unique_ptr<UConverter, Closer> converter(ucnv_open("windows-1252", &status));
    if (U_FAILURE(status)) return std::unexpected(std::string("no windows-1252 converter: ") + u_errorName(status));
    if (bytes.empty()) return std::string();
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 2)) return std::unexpected(std::string("the file is too large"));
    const auto length = static_cast<int32_t>(bytes.size());
    // Every windows-1252 byte is one UTF-16 unit; a few bytes are unassigned and become U+FFFD.
    std::u16string utf16(bytes.size() + 1, u'\0');
    int32_t units = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(utf16.data()), length + 1, bytes.data(),
                                  length, &status);
    if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
    if (U_FAILURE(status)) return std::unexpected(std::string("cannot decode windows-1252: ") + u_errorName(status));
    utf16.resize(static_cast<std::size_t>(units));
    int32_t needed = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &needed, reinterpret_cast<const UChar*>(utf16.data()), units, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::unexpected(std::string("cannot decode windows-1252: ") + u_errorName(status));
    std::string out(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), needed, nullptr, reinterpret_cast<const UChar*>(utf16.data()), units, &status);
    if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
    if (U_FAILURE(status)) return std::unexpected(std::string("cannot decode windows-1252: ") + u_errorName(status));
    return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class PropertiesReader {
public:
    PropertiesReader(std::string_view text, const std::string* file) : s_(text), file_(file) {}

    // The file's object, whose members join the object at `place` as its fields: the file is
    // one object of its own, made by its own rules (the object wins over a value under the same
    // key), before its members merge with what stands around them. Its depth counts from the
    // place's.
    std::expected<void, Error> read(const Place& place) {
        std::vector<detail::DottedField> fields;
        while (pos_ < s_.size()) {
            std::size_t first_line = line_;
            std::string logical;
            if (!next_logical_line(logical)) continue;  // blank or comment
            std::string key, value;
            if (auto r = split(logical, first_line, key, value); !r) return std::unexpected(r.error());
            const SourceLocation where{file_, first_line};
            // Each "." opens one more object, bounded like nesting in one HOCON text, and in the
            // whole document below the objects the place stands in.
            const std::size_t segments = detail::dotted_segments(key);
            if (segments > ConfigOptions::default_nesting_limit)
                return std::unexpected(Error(where, "the key has " + std::to_string(segments) +
                                                        " dot-separated parts, deeper than the limit of " +
                                                        std::to_string(ConfigOptions::default_nesting_limit) +
                                                        " levels"));
            if (place.depth + segments - 1 > detail::max_value_depth)
                return std::unexpected(Error(where, "the key has " + std::to_string(segments) +
                                                        " dot-separated parts, which nest deeper than the limit of " +
                                                        std::to_string(detail::max_value_depth) + " levels"));
            // Measured as a path key of HOCON text is: a value for each segment, and the texts.
            place.stats->measure += detail::bytes_per_value * segments + key.size() + value.size();
            fields.push_back(detail::DottedField{std::move(key), std::move(value), where});
        }
        detail::add_dotted_fields(*place.fields, fields);
        return {};
    }

private:
    std::string_view s_;
    const std::string* file_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;

    // One natural line, without its terminator (\n, \r or \r\n).
    std::string_view natural_line() {
        std::size_t end = pos_;
        while (end < s_.size() && s_[end] != '\n' && s_[end] != '\r') ++end;
        std::string_view line = s_.substr(pos_, end - pos_);
        pos_ = end;
        if (pos_ < s_.size()) {
            if (s_[pos_] == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') ++pos_;
            ++pos_;
            ++line_;
        }
        return line;
    }

    static bool ends_in_continuation(std::string_view line) {
        std::size_t backslashes = 0;
        for (std::size_t i = line.size(); i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
        return backslashes % 2 == 1;
    }

    // Gathers one logical line (continuations joined, leading blanks of continued lines
    // dropped). False for a blank or comment line.
    bool next_logical_line(std::string& out) {
        std::string_view line = natural_line();
        std::size_t i = 0;
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i == line.size() || line[i] == '#' || line[i] == '!') return false;
        line.remove_prefix(i);
        while (ends_in_continuation(line)) {
            out.append(line.substr(0, line.size() - 1));
            if (pos_ >= s_.size()) return true;
            line = natural_line();
            std::size_t k = 0;
            while (k < line.size() && is_blank(line[k])) ++k;
            line.remove_prefix(k);
        }
        out.append(line);
        return true;
    }

    std::expected<void, Error> unescape(std::string_view raw, std::size_t line, std::string& out, std::size_t& i,
                                        bool key) {
        // i is at the character after a backslash.
        if (i >= raw.size()) return {};  // a lone trailing backslash adds nothing
        char c = raw[i++];
        switch (c) {
            case 't': out += '\t'; return {};
            case 'n': out += '\n'; return {};
            case 'r': out += '\r'; return {};
            case 'f': out += '\f'; return {};
            case 'u': {
                auto read4 = [&](std::size_t at, char32_t& cp) {
                    if (at + 4 > raw.size()) return false;
                    cp = 0;
                    for (std::size_t k = 0; k < 4; ++k) {
                        int h = hex_value(raw[at + k]);
                        if (h < 0) return false;
                        cp = (cp << 4) | static_cast<char32_t>(h);
                    }
                    return true;
                };
                char32_t cp = 0;
                if (!read4(i, cp))
                    return std::unexpected(Error(SourceLocation{file_, line}, std::string("malformed \\uxxxx escape in a ") +
                                                                    (key ? "key" : "value")));
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    char32_t low = 0;
                    if (i + 1 < raw.size() && raw[i] == '\\' && raw[i + 1] == 'u' && read4(i + 2, low) &&
                        low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    } else {
                        cp = 0xFFFD;  // an unpaired surrogate has no UTF-8 form
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = 0xFFFD;
                }
                text::append_utf8(out, cp);
                return {};
            }
            default:
                out += c;  // any other escaped character stands for itself
                return {};
        }
    }

    std::expected<void, Error> split(std::string_view raw, std::size_t line, std::string& key, std::string& value) {
        std::size_t i = 0;
        while (i < raw.size()) {
            char c = raw[i];
            if (c == '=' || c == ':' || is_blank(c)) break;
            ++i;
            if (c == '\\') {
                if (auto r = unescape(raw, line, key, i, true); !r) return r;
            } else {
                key += c;
            }
        }
        while (i < raw.size() && is_blank(raw[i])) ++i;
        if (i < raw.size() && (raw[i] == '=' || raw[i] == ':')) ++i;
        while (i < raw.size() && is_blank(raw[i])) ++i;
        while (i < raw.size()) {
            char c = raw[i++];
            if (c == '\\') {
                if (auto r = unescape(raw, line, value, i, false); !r) return r;
            } else {
                value += c;
            }
        }
        return {};
    }
};

}  // namespace

namespace detail {

std::expected<void, Error> read_properties(std::string_view bytes, const std::string* file, const Place& place) {
    auto decoded = decode_windows_1252(bytes);
    if (!decoded) return std::unexpected(Error(SourceLocation{file, 0}, decoded.error()));
    PropertiesReader reader(*decoded, file);
    return reader.read(place);
}

}  // namespace detail

std::expected<Document, Error> parse_properties(std::string_view bytes, std::optional<std::string> origin) {
    Document document;
    const std::string* file = origin ? document.stats.keep_file(text::printable(*origin)) : nullptr;
    return detail::read_document(std::move(document),
                                 [&](const Place& place) { return detail::read_properties(bytes, file, place); });
}

}  // namespace hocon
