// How messages quote a user's text: at most about a line of it, cut between characters.
#include <gtest/gtest.h>

#include <string>

#include "hocon/text.hpp"

namespace hocon {
namespace {

// Returns an empty string when `times` is zero.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Per the rows, text up to 100 characters is kept whole. Anything longer keeps 50 characters from
// each end around "...". HundredAndOne is 101 characters, so it becomes 25 "ab" pairs, then "...",
// then "b", 24 pairs and "c": 50 characters on each side. Characters are counted, not bytes.
TEST(Quoting, LongTextKeepsItsFirstAndLastFiftyCharacters) {
    const std::string e_acute = "\xC3\xA9";
    const std::string face = "\xF0\x9F\x98\x80";  // four bytes
    const struct {
        const char* name;
        std::string text;
        std::string excerpt;
    } cases[] = {
        {"Empty", "", ""},
        {"Short", "a.b.c", "a.b.c"},
        {"HundredCharacters", repeat("ab", 50), repeat("ab", 50)},
        {"HundredAndOne", repeat("ab", 50) + "c", repeat("ab", 25) + "..." + "b" + repeat("ab", 24) + "c"},
        {"Megabyte", "<" + std::string(1 << 20, 'x') + ">", "<" + std::string(49, 'x') + "..." + std::string(49, 'x') + ">"},
        {"TwoByteCharactersCountOnce", repeat(e_acute, 100), repeat(e_acute, 100)},
        {"TwoByteCharactersCut", "a" + repeat(e_acute, 100), "a" + repeat(e_acute, 49) + "..." + repeat(e_acute, 50)},
        {"FourByteCharactersCut", repeat(face, 101), repeat(face, 50) + "..." + repeat(face, 50)},
        // Bytes that begin no character still count: four of them at most make one.
        {"NotUtf8", std::string(100000, '\x80'), std::string(200, '\x80') + "..." + std::string(200, '\x80')},
    };
    // In NotUtf8 the 200 bytes kept on each side are 50 characters of four stray bytes each.
    for (const auto& c : cases) {
        EXPECT_EQ(text::excerpt(c.text), c.excerpt) << c.name;
        // The name goes through std::string so contents are compared, not pointer addresses.
        // NotUtf8 is skipped because its input holds nothing but invalid bytes.
        if (c.name != std::string("NotUtf8")) {
            // For every other row this checks that the cut never splits a multi-byte character,
            // such as the two-byte é or the four-byte face.
            EXPECT_FALSE(text::find_invalid_utf8(text::excerpt(c.text))) << c.name;
        }
    }
}

TEST(Quoting, PrintableTextIsCutThenEscaped) {
    EXPECT_EQ(text::printable("a\tb\nc\x01"), "a\\tb\\nc\\u0001");
    // The 101 newlines are cut to 50 and 50 first, then each one grows to two characters. Escaping
    // first would give 202 characters and a different cut.
    EXPECT_EQ(text::printable(std::string(101, '\n')), repeat("\\n", 50) + "..." + repeat("\\n", 50));
}

}  // namespace
}  // namespace hocon
