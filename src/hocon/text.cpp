/*
 * Text helpers for a HOCON reader: checking that input is well-formed UTF-8, decoding and encoding
 * code points, classifying whitespace, decoding quoted strings with JSON-style escapes, finding
 * where a triple-quoted string ends, checking JSON number syntax, and reading a whole file.
 * decode_utf8 does not check continuation bytes, so it expects text already accepted by
 * find_invalid_utf8; non_ascii_whitespace_at, decode_quoted and describe_at decode through it.
 * excerpt, printable and describe_at shorten and escape text so that error messages stay short and
 * on one line. Failures come back as messages in optional or expected values, not as exceptions.
 */
#include "hocon/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace hocon::text {

// Returns the offset of the lead byte of the first ill-formed sequence, or nullopt when the whole
// text is valid. It rejects leads C0, C1 and F5 to FF, stray continuation bytes, truncated
// sequences, overlong three- and four-byte forms, values above U+10FFFF and surrogates.
std::optional<std::size_t> find_invalid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Most text is ASCII: pass over eight such bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            // The mask picks the high bit of each of the eight bytes, so any set bit means a
            // non-ASCII byte somewhere in the word and the byte-by-byte check takes over at i;
            // memcpy allows an unaligned read.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        // The word loop can stop exactly at n, with nothing left to check.
        if (i >= n) break;
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return i;
        }
        // A sequence cut off by the end of the text is reported at its lead byte.
        if (i + len > n) return i;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Example: F4 90 80 80 builds 4, then 0x110, 0x4400 and 0x110000, which is above U+10FFFF;
        // E0 80 80 gives 0, an overlong form; ED A0 80 gives 0xD800, a surrogate.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += len;
    }
    return std::nullopt;
}

// Counts the newlines before offset, so the result is 1-based; "a\nb" at offset 2 gives 2. Offsets
// past the end are clamped to the end.
std::size_t line_at(std::string_view s, std::size_t offset) {
    std::size_t line = 1;
    if (offset > s.size()) offset = s.size();
    for (std::size_t i = 0; i < offset; ++i)
        if (s[i] == '\n') ++line;
    return line;
}

// Takes the sequence length from the lead byte alone and stores it in len; pos must be inside s.
char32_t decode_utf8(std::string_view s, std::size_t pos, std::size_t& len) {
    auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
        len = 1;
        return c;
    }
    char32_t cp;
    if (c < 0xE0) {
        len = 2;
        cp = c & 0x1F;
    } else if (c < 0xF0) {
        len = 3;
        cp = c & 0x0F;
    } else {
        len = 4;
        cp = c & 0x07;
    }
    if (pos + len > s.size()) {  // only for text that skipped validation
        len = 1;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    return cp;
}

// Encodes in one to four bytes by range; for example U+20AC gives E2, then 0x80|0x02 and
// 0x80|0x2C, that is E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Besides ASCII, the byte order mark U+FEFF counts as whitespace, as does anything ICU puts in the
// space, line or paragraph separator categories.
bool is_whitespace(char32_t c) {
    if (c < 0x80) return is_ascii_whitespace(static_cast<unsigned char>(c));
    if (c == 0xFEFF) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Gives the byte length of the character at pos when it is whitespace and 0 otherwise, so a caller
// can step over it at once.
std::size_t non_ascii_whitespace_at(std::string_view s, std::size_t pos) {
    std::size_t len = 0;
    char32_t cp = decode_utf8(s, pos, len);
    return is_whitespace(cp) ? len : 0;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fails when fewer than four bytes remain or any of them is not a hex digit; out may be partly
// written then.
bool read_hex4(std::string_view s, std::size_t pos, char32_t& out) {
    if (pos + 4 > s.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        int h = hex_value(s[pos + k]);
        if (h < 0) return false;
        out = (out << 4) | static_cast<char32_t>(h);
    }
    return true;
}

}  // namespace

// Reads from pos up to an unescaped quotation mark and appends the decoded text to out, which is
// never cleared; with a null out it only checks and finds the end. On success pos lies just past
// the closing quotation mark and nullopt is returned; on error it returns a message.
std::optional<std::string> decode_quoted(std::string_view s, std::size_t& pos, std::string* out) {
    const std::size_t n = s.size();
    const auto put = [out](char c) {
        if (out) out->push_back(c);
    };
    while (true) {
        std::size_t run = pos;
        // Eight bytes at a time while none of them is a quotation mark, a backslash or a control
        // character (the usual word tricks: a zero byte after xor, a byte below 0x20).
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        while (run + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + run, sizeof w);
            const std::uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
            // (x - 0x01) & ~x sets a byte's high bit when that byte is zero, and (w - 0x20 each) &
            // ~w when it is below 0x20. A borrow between bytes can raise a false alarm, but that
            // only hands over to the byte loop, which decides exactly.
            const std::uint64_t special = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w);
            if (special & highs) break;
            run += 8;
        }
        while (run < n) {
            auto c = static_cast<unsigned char>(s[run]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++run;
        }
        // Plain runs are copied in one piece before the special byte is handled.
        if (out) out->append(s.data() + pos, run - pos);
        pos = run;
        if (pos >= n) return "unterminated quoted string";
        auto c = static_cast<unsigned char>(s[pos]);
        if (c == '"') {
            ++pos;
            return std::nullopt;
        }
        if (c == '\n') return "newline in a quoted string (write \\n, or use a triple-quoted string)";
        if (c < 0x20) {
            static const char* hex = "0123456789ABCDEF";
            std::string msg = "control character U+00";
            msg += hex[c >> 4];
            msg += hex[c & 15];
            msg += " in a quoted string must be escaped";
            return msg;
        }
        // backslash
        if (pos + 1 >= n) return "unterminated quoted string (it ends with a backslash)";
        char e = s[pos + 1];
        switch (e) {
            case '"': put('"'); pos += 2; break;
            case '\\': put('\\'); pos += 2; break;
            case '/': put('/'); pos += 2; break;
            case 'b': put('\b'); pos += 2; break;
            case 'f': put('\f'); pos += 2; break;
            case 'n': put('\n'); pos += 2; break;
            case 'r': put('\r'); pos += 2; break;
            case 't': put('\t'); pos += 2; break;
            case 'u': {
                char32_t cp = 0;
                if (!read_hex4(s, pos + 2, cp)) return "a \\u escape needs four hexadecimal digits";
                std::size_t next = pos + 6;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    char32_t low = 0;
                    if (next + 1 < n && s[next] == '\\' && s[next + 1] == 'u' && read_hex4(s, next + 2, low) &&
                        low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        next += 6;
                    } else {
                        return "a \\u escape of a high surrogate must be followed by one of a low surrogate";
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return "a \\u escape of a low surrogate must follow one of a high surrogate";
                }
                if (out) append_utf8(*out, cp);
                pos = next;
                break;
            }
            default: {
                // pos moves onto the escaped character so that the message quotes it, and a
                // non-ASCII one is quoted with all of its bytes.
                ++pos;
                if (static_cast<unsigned char>(e) < 0x20 || e == 0x7F)
                    return "invalid escape: a backslash before " + describe_at(s, pos) + " in a quoted string";
                std::size_t len = 1;
                if (static_cast<unsigned char>(e) >= 0x80) decode_utf8(s, pos, len);
                return "invalid escape '\\" + std::string(s.substr(pos, len)) + "' in a quoted string";
            }
        }
    }
}

// pos is the offset of the opening three quotation marks; the search starts after them. The end
// runs past any extra quotation marks after the first closing three, so """a"""" ends after its
// last quotation mark; npos means the string is never closed.
std::size_t multi_line_end(std::string_view s, std::size_t pos) {
    const std::size_t close = s.find("\"\"\"", pos + 3);
    if (close == std::string_view::npos) return close;
    std::size_t end = close + 3;
    while (end < s.size() && s[end] == '"') ++end;
    return end;
}

// Checks the whole of s against JSON number syntax: an optional minus, a single 0 or digits
// without a leading zero, a fraction with at least one digit, and an exponent with an optional
// sign and at least one digit. "-0.5e+3" passes; "01", "1.", "+1" and ".5" do not.
bool is_json_number(std::string_view s) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && s[i] == '-') ++i;
    if (i >= n) return false;
    if (s[i] == '0') {
        ++i;
    } else if (digit(s[i])) {
        while (i < n && digit(s[i])) ++i;
    } else {
        return false;
    }
    if (i < n && s[i] == '.') {
        ++i;
        if (i >= n || !digit(s[i])) return false;
        while (i < n && digit(s[i])) ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= n || !digit(s[i])) return false;
        while (i < n && digit(s[i])) ++i;
    }
    return i == n;
}

namespace {

// Continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The offset just past the first `count` characters of s (s.size() when it has no more). A
// character is a byte and the continuation bytes after it, at most three: text that is not
// UTF-8 still moves on.
std::size_t after_characters(std::string_view s, std::size_t count) {
    std::size_t pos = 0;
    for (; count > 0 && pos < s.size(); --count) {
        ++pos;
        for (int k = 0; k < 3 && pos < s.size() && is_continuation(s[pos]); ++k) ++pos;
    }
    return pos;
}

// The offset where the last `count` characters of s begin (0 when it has no more), the same
// characters read from the end.
std::size_t before_characters(std::string_view s, std::size_t count) {
    std::size_t pos = s.size();
    for (; count > 0 && pos > 0; --count) {
        --pos;
        for (int k = 0; k < 3 && pos > 0 && is_continuation(s[pos]); ++k) --pos;
    }
    return pos;
}

}  // namespace

// Returns s unchanged when it has at most quoted_characters characters; otherwise it keeps the
// first and the last half of that many characters with "..." between them, so no character is ever
// cut through.
std::string excerpt(std::string_view s) {
    constexpr std::size_t half = quoted_characters / 2;
    // Bytes bound characters from above: most texts are far too short to need a count.
    if (s.size() <= quoted_characters || after_characters(s, quoted_characters) == s.size()) return std::string(s);
    const std::size_t head = after_characters(s, half);
    // The tail may never start before the head, so no byte is quoted twice.
    const std::size_t tail = std::max(head, before_characters(s, half));
    std::string out(s.substr(0, head));
    out += "...";
    out.append(s.substr(tail));
    return out;
}

std::string printable(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    const std::string quoted = excerpt(s);
    std::string out;
    out.reserve(quoted.size());
    for (unsigned char c : quoted) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Names the byte at pos for an error message: end of input, a newline, a control character in
// uppercase hex, or the whole character in single quotes.
std::string describe_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return "end of input";
    auto c = static_cast<unsigned char>(s[pos]);
    if (c == '\n') return "a newline";
    if (c < 0x20 || c == 0x7F) {
        static const char* hex = "0123456789ABCDEF";
        std::string out = "control character U+00";
        out += hex[c >> 4];
        out += hex[c & 15];
        return out;
    }
    std::size_t len = 1;
    if (c >= 0x80) {
        decode_utf8(s, pos, len);
    }
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on "'" + std::string(...).
    std::string out = "'";
    out.append(s.substr(pos, len));
    out += '\'';
    return out;
}

std::expected<std::string, std::string> read_file(const std::string& path) {
    // Messages pair the system's text for the error with its number.
    auto os_error = [](int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    // Read straight into the string (never into a stack buffer: loads nest through includes),
    // sized by what the file says it holds and a byte more, so that its end shows without
    // growing the string (a fixed first chunk would zero 64 KiB for every small include).
    struct stat info {};
    // If fstat fails or reports no size, the string starts empty and grows by 64 KiB chunks as
    // reads fill it.
    const bool sized = ::fstat(fd, &info) == 0 && info.st_size > 0;
    std::string content(sized ? static_cast<std::size_t>(info.st_size) + 1 : 0, '\0');
    std::size_t used = 0;
    while (true) {
        if (used == content.size()) content.resize(used + 65536);
        const ssize_t got = ::read(fd, content.data() + used, content.size() - used);
        if (got == 0) break;
        if (got < 0) {
            // A read cut short by a signal is simply retried.
            if (errno == EINTR) continue;
            // errno is saved before close, which may change it.
            const int code = errno;
            ::close(fd);
            return std::unexpected(os_error(code));
        }
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // Trims to the bytes actually read, which may differ from what fstat reported.
    content.resize(used);
    return content;
}

}  // namespace hocon::text
