// A parser extension's blocks: read where values stand, carried by the tree as values of their
// own kind, merged, joined, copied and resolved by the library's rules for them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dump.hpp"
#include "hocon/parser.hpp"
#include "hocon/resolve.hpp"
#include "value_text.hpp"

namespace hocon {
namespace {

// Payload a tag block carries through the tree: noun() names the kind wherever a tagged value is
// shown, as in "<a tag: #1>", and refusal() gives the message for each way a tag is refused, which
// the merge and join cases expect.
struct Tag final : ExtensionPayload {
    std::string_view noun() const override { return "a tag"; }
    // NoContent breaks out of the switch, so it shares the final return with any value outside the
    // listed enumerators; a tag around "${?none}" expects that text.
    std::string_view refusal(Refusal why) const override {
        switch (why) {
            case Refusal::MeetsObject: return "a tag meets an object";
            case Refusal::Joined: return "a tag is joined";
            case Refusal::NoContent: break;
        }
        return "a tag holds nothing";
    }
};

// "{%open%}" opens a block, "{%close%}" closes one; "{%short%}" claims to end before it begins.
class Tags final : public ParserExtension {
public:
    // Reads one directive whose "{%" starts at `at` and returns where reading resumes, with a
    // payload only when a block opens; `open` counts blocks already open. For "a = {%open%} 1", at
    // is 4, the word spans 6 to 9, "%}" is found at 10 and reading resumes at 12. "short" resumes
    // at at + 1, inside its own directive, which the reader refuses as ending outside the text.
    std::expected<Directive, std::string> directive(std::string_view text, std::size_t at, std::size_t open) override {
        // The search starts after "{%", so the word runs to the first "%}"; with none the
        // directive fails as unclosed.
        const std::size_t end = text.find("%}", at + 2);
        if (end == std::string_view::npos) return std::unexpected("unclosed directive");
        const std::string_view word = text.substr(at + 2, end - at - 2);
        if (word == "short") return Directive{at + 1, nullptr};
        if (word == "close") return Directive{end + 2, nullptr};
        if (word != "open") return std::unexpected("unknown directive " + std::string(word));
        // The first open sees 0 and the second 1, so two nested blocks are read and a third,
        // seeing 2, is refused.
        if (open >= 2) return std::unexpected("tags nested too deeply");
        return Directive{end + 2, std::make_shared<const Tag>()};
    }
    std::string_view fault(Fault fault) const override {
        switch (fault) {
            case Fault::Key: return "fault: key";
            case Fault::KeyPart: return "fault: key part";
            case Fault::Substitution: return "fault: substitution";
            case Fault::Body: return "fault: body";
            case Fault::Unclosed: return "fault: unclosed";
            case Fault::Unopened: return "fault: unopened";
        }
        return "";
    }
};

// The document as read, or "error: " and the message.
std::string read(const std::string& text) {
    // The reader keeps a pointer to tags, declared first so that it outlives the reader.
    Tags tags;
    DocumentReader reader(ConfigOptions::defaults(), &tags);
    if (auto r = reader.read_text(text); !r) return "error: " + r.error().render();
    return testing::dump(std::move(reader).finish().root);
}

// The resolved document, or "error: " and the message.
std::string resolved(const std::string& text) {
    Tags tags;
    DocumentReader reader(ConfigOptions::defaults(), &tags);
    if (auto r = reader.read_text(text); !r) return "error: " + r.error().render();
    // Resolution runs on the finished document, and its errors render like reading errors, so both
    // kinds compare alike.
    auto value = resolve(std::move(reader).finish());
    return value ? testing::json(*value) : "error: " + value.error().render();
}

// Tags dump as "<a tag: ...>" around their content; directives inside quotes or comments stay
// text; faults, unknown words, a third nested open, a short directive and a tag joined to a string
// end as line-prefixed errors.
TEST(Extension, BlocksAreReadWhereValuesStand) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a = {%open%} 1 {%close%}", "{a: <a tag: #1>}"},
        {"a = [{%open%}{ b = x }{%close%}, 2]", "{a: [<a tag: {b: \"x\"}>, #2]}"},
        {"a = {%open%}\n  [1, 2], # a comment\n{%close%}", "{a: <a tag: [#1, #2]>}"},
        {"a = {%open%} {%open%} 1 {%close%} {%close%}", "{a: <a tag: <a tag: #1>>}"},
        {"a = {%open%} ${b} {%close%}", "{a: <a tag: ${b}>}"},
        {"a = \"{%open%}\"\nb = x # {%open%}", "{a: \"{%open%}\"; b: \"x\"}"},
        {"a = {%open%} 1 {%close%}\nb = {", "error: line 2: expected '}' or a new field, found end of input"},
        {"a = {%open%} 1\n{%open%} 2 {%close%} {%close%}", "error: line 2: fault: body"},
        {"a = {%open%} 1\n2 {%close%}", "error: line 2: fault: body"},
        {"a = {%open%} {%close%}", "error: line 1: fault: body"},
        {"a = [{%open%} 1 ]", "error: line 1: fault: unclosed"},
        {"a = {%open%} 1", "error: line 1: fault: unclosed"},
        {"a = {%close%}", "error: line 1: fault: unopened"},
        {"{%open%} 1 {%close%} = 1", "error: line 1: fault: key"},
        {"a {%open%} 1 {%close%} = 1", "error: line 1: fault: key part"},
        {"a = ${b{%open%}}", "error: line 1: fault: substitution"},
        {"a = {%what%}", "error: line 1: unknown directive what"},
        {"a = {%open%}{%open%}{%open%} 1 {%close%}{%close%}{%close%}", "error: line 1: tags nested too deeply"},
        {"a = {%short%}", "error: line 1: the directive's reader ended it outside the text"},
        {"a = \"x\" {%open%} 1 {%close%}", "error: line 1: a tag is joined"},
    };
    for (const auto& [text, tree] : cases) EXPECT_EQ(read(text), tree) << text;
    // Without an extension, "{%" is HOCON's.
    auto plain = HoconParser("a {%x = 1}", ConfigOptions::defaults()).parse();
    ASSERT_TRUE(plain.has_value()) << plain.error();
    // Here the brace opens an object for a and "%x" is an unquoted key inside it.
    EXPECT_EQ(testing::dump(plain->root), "{a: {%x: #1}}");
}

// Tags merge like scalars: a later field replaces a tag or is replaced by one, but a tag and an
// object refuse each other in either order, even through a substitution. Tags pass intact through
// substitutions and concatenated arrays and are appended by +=. A vanishing optional substitution
// beside a tag is no join, but a tag holding only one, joined to text or appended to fails, and a
// path into a tag does not resolve.
TEST(Extension, MergingCopyingAndResolution) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a = 1\na = {%open%} 2 {%close%}", R"({"a":<a tag: 2>})"},
        {"a = {%open%} 2 {%close%}\na = 3", R"({"a":3})"},
        {"a = {%open%} 2 {%close%}\na = [3]", R"({"a":[3]})"},
        {"a = {%open%} 1 {%close%}\na = {%open%} 2 {%close%}", R"({"a":<a tag: 2>})"},
        {"a = {%open%} 1 {%close%}\na = \"s\"\na { b = 2 }", R"({"a":{"b":2}})"},
        {"a = [{%open%} 1 {%close%}]\nb = ${a}\nc = [0] ${a}", R"({"a":[<a tag: 1>],"b":[<a tag: 1>],"c":[0,<a tag: 1>]})"},
        {"a = [0]\na += {%open%} 1 {%close%}", R"({"a":[0,<a tag: 1>]})"},
        {"n = 5\na = {%open%} { v = ${n}, w = [${n}] } {%close%}", R"({"a":<a tag: {"v":5,"w":[5]}>,"n":5})"},
        {"a = {%open%} ${?none} {%close%}", "error: line 1: a tag holds nothing"},
        {"a = {%open%} 1 {%close%}\na { b = 2 }", "error: line 2: a tag meets an object"},
        {"a { b = 2 }\na = {%open%} 1 {%close%}", "error: line 2: a tag meets an object"},
        {"o { b = 2 }\na = ${o}\na = {%open%} 1 {%close%}", "error: line 3: a tag meets an object"},
        {"t = {%open%} 1 {%close%}\na = ${t} x", "error: line 2: a tag is joined"},
        {"t = {%open%} 1 {%close%}\na = ${?none}${t}", R"({"a":<a tag: 1>,"t":<a tag: 1>})"},
        {"a = {%open%} 1 {%close%}\na += 2", "error: line 2: '+=' appends to an array, but the field holds a tag"},
        {"a = {%open%} { b = 1 } {%close%}\nc = ${a.b}", "error: line 2: could not resolve substitution to a value: ${a.b}"},
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(resolved(text), json) << text;
}

}  // namespace
}  // namespace hocon
