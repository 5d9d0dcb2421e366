/*
 * Checks RenderError's factories, its kind, its display text and its stream output. Each factory
 * is paired with the kind it should report and the exact text fmt() should give. Payloads go into
 * the text as given; braces in them are not read as placeholders. Rule names, templates and the
 * other user text they carry are cut to their first and last fifty characters. A processor's own
 * failure message is never cut.
 */
#include "render/error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace veskora::render {
namespace {

// One row of the first table: an error, the kind it should report and its exact display text.
struct DisplayCase {
    RenderError error;
    RenderError::Kind kind;
    const char* text;
};

TEST(RenderErrorTest, EveryKindDisplaysItsTemplate) {
    using K = RenderError::Kind;
    // The rows follow the order of the Kind enumerators, because the loop below also checks each
    // kind's numeric value against its row index.
    const DisplayCase cases[] = {
        {RenderError::unknown_rule("x"), K::UnknownRule, "unknown rule: x"},
        {RenderError::unknown_processor("p"), K::UnknownProcessor, "unknown processor: p"},
        {RenderError::processor_failed("p", "m"), K::ProcessorFailed, "processor p failed: m"},
        {RenderError::invalid_template("bad"), K::InvalidTemplate, "invalid template expression: bad"},
        {RenderError::empty_choice(), K::EmptyChoice, "cannot render an empty choice"},
        {RenderError::unique_choice_exhausted("k"), K::UniqueChoiceExhausted, "exhausted unique choice: k"},
        {RenderError::not_a_choice("k"), K::NotAChoice, "unique choice target is not a choice: k"},
        {RenderError::invalid_weighted_choice("w"), K::InvalidWeightedChoice, "invalid weighted choice: w"},
        {RenderError::circular_reference({"a", "b", "a"}), K::CircularReference,
         "circular rule reference: a -> b -> a"},
        {RenderError::unsupported_value("object"), K::UnsupportedValue, "unsupported value type: object"},
        {RenderError::not_iterable("a.b", "string"), K::NotIterable,
         "iteration source is not iterable: a.b (string)"},
        {RenderError::immutable_loop_binding("loop"), K::ImmutableLoopBinding,
         "cannot overwrite immutable loop binding: loop"},
        {RenderError::config_root_not_object(), K::ConfigRootNotObject, "config root must be an object"},
        {RenderError::structured_target_not_object("t"), K::StructuredTargetNotObject,
         "structured render target must be an object: t"},
        {RenderError::json_serialization("d"), K::JsonSerialization,
         "failed to serialize structured value as JSON: d"},
        {RenderError::nesting_too_deep(128, "r"), K::NestingTooDeep,
         "renders nest deeper than the limit of 128 levels at r"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        // Ties each enumerator's value to its row, so a new kind must be inserted at the position
        // of its enumerator, counting from zero.
        EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i) << "kind order: " << c.text;
        EXPECT_EQ(c.error.fmt(), c.text);
    }
}

// Edge payloads: a one-name cycle prints the name with no arrow, an empty cycle prints nothing
// after the colon, and empty strings leave their slots blank, as in "processor  failed: ".
TEST(RenderErrorTest, PayloadsAreInsertedVerbatim) {
    const struct {
        RenderError error;
        const char* text;
    } cases[] = {
        {RenderError::circular_reference({"only"}), "circular rule reference: only"},
        {RenderError::circular_reference({}), "circular rule reference: "},
        {RenderError::unknown_rule(""), "unknown rule: "},
        {RenderError::processor_failed("", ""), "processor  failed: "},
        {RenderError::unknown_rule("a\nb {x} \xC3\xA9"), "unknown rule: a\nb {x} \xC3\xA9"},
        {RenderError::processor_failed("{}", "{} and {}"), "processor {} failed: {} and {}"},
    };
    // Newlines, braces and the two-byte UTF-8 "é" come out unchanged, so the message is not built
    // by running a format string over the payload.
    for (const auto& c : cases) EXPECT_EQ(c.error.fmt(), c.text);
}

// A name or template of any length is quoted by its first and last fifty characters, cut
// between characters; a processor's own message is its own.
TEST(RenderErrorTest, QuotesAtMostALineOfTheUsersText) {
    // Exactly one hundred characters is the longest text kept whole; one character more gives the
    // first fifty, "...", and the last fifty ("z" times 49 plus "!").
    const std::string hundred = std::string(50, 'a') + std::string(50, 'z');
    const std::string long_name = std::string(50, 'a') + std::string(100000, 'm') + std::string(50, 'z');
    const std::string cut = std::string(50, 'a') + "..." + std::string(50, 'z');
    // A hundred and one two-byte characters are cut to fifty, "..." and fifty, so the cut counts
    // characters rather than bytes and never splits a character.
    std::string accents;  // "é" is two bytes: 101 characters in 202 bytes
    for (int i = 0; i < 101; ++i) accents += "\xC3\xA9";
    std::string accents_cut;
    for (int i = 0; i < 50; ++i) accents_cut += "\xC3\xA9";
    accents_cut += "...";
    for (int i = 0; i < 50; ++i) accents_cut += "\xC3\xA9";
    const struct {
        RenderError error;
        std::string text;
    } cases[] = {
        {RenderError::unknown_rule(hundred), "unknown rule: " + hundred},
        {RenderError::unknown_rule(hundred + "!"), "unknown rule: " + std::string(50, 'a') + "..." + std::string(49, 'z') + "!"},
        {RenderError::unknown_rule(long_name), "unknown rule: " + cut},
        {RenderError::unknown_rule(accents), "unknown rule: " + accents_cut},
        {RenderError::invalid_template(long_name), "invalid template expression: " + cut},
        {RenderError::processor_failed(long_name, long_name), "processor " + cut + " failed: " + long_name},
        {RenderError::not_iterable(long_name, "string"), "iteration source is not iterable: " + cut + " (string)"},
        {RenderError::circular_reference({"a", long_name, "a"}), "circular rule reference: a -> " + cut + " -> a"},
        {RenderError::nesting_too_deep(128, long_name), "renders nest deeper than the limit of 128 levels at " + cut},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.fmt(), c.text);
}

// Streaming goes through a const reference and must give the same text as fmt().
TEST(RenderErrorTest, StreamsItsDisplayText) {
    std::ostringstream os;
    const RenderError error = RenderError::not_iterable("src", "number");
    const RenderError& ref = error;
    os << ref;
    EXPECT_EQ(os.str(), "iteration source is not iterable: src (number)");
    // payload() returns the raw arguments in the order they were passed, not the formatted text.
    EXPECT_EQ(error.payload(), (std::vector<std::string>{"src", "number"}));
}

}  // namespace
}  // namespace veskora::render
