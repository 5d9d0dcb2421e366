/*
 * Checks how a structured template directive is read from text: read_directive finds the span from
 * an opening "{%" to its first closing "%}" and trims the inner text, and
 * LoopBlockReader::directive builds on it to sort that text into a loop opening, a closing or a
 * refused directive. Each test runs a table of named cases under SCOPED_TRACE so that a failure
 * names its case.
 */
#include "render/structured_template.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veskora::render {
namespace {

using structured_template::read_directive;

TEST(ReadDirective, RunsToTheNextClosing) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t at;
        // One past the closing "%}"; for "a = {% for x in y %}" read at 4 that is 20, the length
        // of the whole text.
        std::size_t end;
        std::string inner;
    };
    const std::vector<Case> cases = {
        {"plain", "a = {% for x in y %}", 4, 20, "for x in y"},
        {"trimmed of white space", "{%\t endfor \u3000%}", 0, 16, "endfor"},
        // The search for the closing pair ignores strings, and starts after the "%" of "{%".
        {"percent-brace in a string closes it", R"({% for x in "%}" %})", 0, 15, "for x in \""},
        {"brace right after the opening does not close it", "{%} x %}", 0, 8, "} x"},
        {"the first closing after the opening", "{% a %} {% b %}", 8, 15, "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_directive(c.text, c.at);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->end, c.end);
        EXPECT_EQ(read->text, c.inner);
    }
    // Each input has an opening but no closing after it; in "{%}" the "%" belongs to the opening,
    // so the "%}" there does not close it.
    for (const std::string text : {"a {% for x in y", "{%}", "{% endfor %"}) {
        auto read = read_directive(text, text.find("{%"));
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(read.error(), "unmatched opening structured template delimiter");
    }
}

// What the parser's extension makes of each directive: an opening with its header, a closing,
// or the message that refuses it.
TEST(LoopBlockReader, JudgesEachDirective) {
    struct Case {
        const char* name;
        std::string text;
        // Nesting depth passed to the reader; max_structured_loop_nesting - 1 is still accepted,
        // while max_structured_loop_nesting itself is refused.
        std::size_t open;      // blocks around it
        std::string outcome;   // "for VARIABLE in SOURCE", "close", or the message
    };
    const std::vector<Case> cases = {
        {"opening", "{% for item in list.items %}", 0, "for item in list.items"},
        {"closing", "{%endfor%}", 0, "close"},
        {"opening inside the deepest allowed", "{% for x in xs %}", max_structured_loop_nesting - 1, "for x in xs"},
        {"one level too deep", "{% for x in xs %}", max_structured_loop_nesting,
         "structured loop blocks nested deeper than 32"},
        {"binding", "{% x := y %}", 0, "unexpected structured template directive: x := y"},
        {"for followed by a tab", "{% for\tx in xs %}", 0, "unexpected structured template directive: for\tx in xs"},
        {"bare for", "{% for %}", 0, "unexpected structured template directive: for"},
        {"loop variable named loop", "{% for loop in xs %}", 0, "invalid template expression: for loop in xs"},
        {"bad source path", "{% for x in a..b %}", 0, "invalid template expression: for x in a..b"},
        {"header with a pipeline", "{% for x in xs | upper %}", 0, "invalid template expression: for x in xs | upper"},
        {"unclosed", "{% for x in xs", 0, "unmatched opening structured template delimiter"},
    };
    LoopBlockReader reader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = reader.directive(c.text, 0, c.open);
        std::string outcome;
        // Refusals, including the unmatched delimiter reported by the underlying read, arrive as
        // the error text.
        if (!read) {
            outcome = read.error();
        } else if (read->opens == nullptr) {
            outcome = "close";
        } else {
            // An opening's header is held through a base pointer; for a for directive its type is
            // LoopHeader.
            const auto& header = static_cast<const LoopHeader&>(*read->opens);
            outcome = "for " + header.variable + " in " + header.source;
            // Only openings have their end checked, and it is the full text length because each
            // case's directive fills its text.
            EXPECT_EQ(read->end, c.text.size());
        }
        EXPECT_EQ(outcome, c.outcome);
    }
}

}  // namespace
}  // namespace veskora::render
