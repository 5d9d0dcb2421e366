/*
 * Tests how a built RuleSet renders, using the Doc builder and the node helpers. The tests cover
 * the recursion allowance passed as options, the cleanup of RenderState's rule stack and depth
 * after success or failure, the text, inferred and structured entry points, and the walking of
 * dotted paths. The last group pushes renders to the kMaxRenderDepth nesting bound. It runs them
 * on a small stack, measuring the stack used at the bound and checking the error one step past it.
 */
#include "render/ruleset.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "node_builders.hpp"
#include "small_stack.hpp"

namespace veskora::test {
namespace {

// The options value is an allowance of re-entries. At 0 any re-entry is a circular reference. At
// n, "x{a}" nests n more times, giving n+1 "x"s, and the innermost re-entry renders as empty text;
// so the mutual pair with an allowance of 1 gives "".
TEST(RecursionAllowanceTest, SelfAndMutualReference) {
    const RuleSet self = Doc{}.text("a", "x{a}").build();
    const RuleSet mutual = Doc{}.text("a", "{b}").text("b", "{a}").build();
    const struct {
        const RuleSet& rs;
        std::uint64_t options;
        const char* expected;
    } cases[] = {
        {self, 0, "error: circular rule reference: a -> a"},
        {self, 1, "xx"},
        {self, 2, "xxx"},
        {self, 5, "xxxxxx"},
        {mutual, 0, "error: circular rule reference: a -> b -> a"},
        {mutual, 1, ""},
    };
    for (const auto& c : cases) {
        auto state = RenderState::with_context_and_options(c.rs, {}, c.options);
        EXPECT_EQ(text_or_error(c.rs.render_rule_with_state("a", state)), c.expected) << "options " << c.options;
        // Successful or not, a render must leave the rule stack empty and the depth at zero.
        EXPECT_TRUE(state.rule_stack.empty());
        EXPECT_EQ(state.depth, 0u);
    }
}

TEST(RecursionAllowanceTest, RuleStackRestoredAfterFailures) {
    const RuleSet rs = Doc{}.text("a", "{b}").text("b", "{c}").text("c", "{missing}").text("loop", "{loop}").build();
    auto state = RenderState::with_context_and_options(rs, {}, 0);
    // A name pushed by the caller must be all that is left after each failed render, so a render
    // pops only what it pushed, even on error.
    state.rule_stack.push_back("outer");
    for (const char* rule : {"a", "loop", "missing"}) {
        std::string out;
        EXPECT_FALSE(rs.render_rule_with_state(rule, state, out)) << rule;
        EXPECT_EQ(state.rule_stack, std::vector<std::string_view>{"outer"}) << rule;
    }
    // The name already on the stack counts as active.
    std::string out;
    // Rendering a node under a name already on the stack counts as a cycle, even at the outermost
    // call.
    EXPECT_EQ(rs.render_node_with_state("outer", *lit("x"), state, false, out).error().fmt(),
              "circular rule reference: outer -> outer");
}

// One document exercises the entry points. It has a rule and a default both named "both", an
// object rule that cannot render as text, a choice backed by a tree array, and a context object
// with an empty key whose "who" default uses {name}.
RuleSet entry_document() {
    return Doc{}
        .text("t", "text {name}")
        .text("both", "rule")
        .context_default("both", lit("default"))
        .context_default("only_default", lit("the default"))
        .member("obj", SObj{}.add("k", s_text("v")).add("n", s_num(1.0)).add("inner", SObj{}.add("z", s_null())))
        .rule("obj", unsupported("object"))
        .rule("obj.k", tpl("v"))
        .rule("list", choice({"one"}))
        .member("list", SArr{}.add(s_text("one")))
        .member("context", SObj{}.add("who", s_text("{name}")).add("", s_text("empty key")))
        .context_default("who", tpl("{name}"))
        .build();
}

TEST(EntryPointTest, TextRenderByName) {
    const RuleSet rs = entry_document();
    const struct {
        const char* rule;
        std::vector<std::pair<std::string, std::string>> ctx;
        const char* expected;
    } cases[] = {
        {"t", {{"name", "N"}}, "text N"},
        {"both", {}, "rule"},
        {"only_default", {}, "the default"},
        {"t", {{"t", "ctx"}, {"name", "N"}}, "text N"},  // the context never answers the requested name
        {"obj", {}, "error: unsupported value type: object"},
        {"obj.k", {}, "v"},
        {"context", {}, "error: unknown rule: context"},
        {"nowhere", {}, "error: unknown rule: nowhere"},
    };
    // "t" still renders its rule although the context supplies a value named "t".
    for (const auto& c : cases) EXPECT_EQ(text_or_error(render(rs, c.rule, context(c.ctx))), c.expected) << c.rule;
}

// With inferred rendering, object targets come out as tab-indented JSON with the keys in sorted
// order and 1 written as 1.0. Context templates render against the supplied context, so "who"
// gives "W". An empty path segment fails as an unknown rule.
TEST(EntryPointTest, InferredRender) {
    const RuleSet rs = entry_document();
    const struct {
        const char* rule;
        const char* expected;
    } cases[] = {
        {"obj", "{\n\t\"inner\": {\n\t\t\"z\": null\n\t},\n\t\"k\": \"v\",\n\t\"n\": 1.0\n}"},
        {"obj.inner", "{\n\t\"z\": null\n}"},
        {"context", "{\n\t\"\": \"empty key\",\n\t\"who\": \"W\"\n}"},
        {"t", "text W"},
        {"list", "one"},
        {"obj.k", "v"},
        {"nowhere", "error: unknown rule: nowhere"},
        {"obj..k", "error: unknown rule: obj..k"},
    };
    for (const auto& c : cases) {
        const auto r = rs.render_rule_inferred_with_context_and_options(c.rule, context({{"name", "W"}}), 0);
        EXPECT_EQ(text_or_error(r), c.expected) << c.rule;
    }
}

// Structured rendering accepts only object targets. Text, choice and leaf targets fail as not
// objects. Empty segments, leading or trailing dots, an empty path, and paths below a leaf fail as
// unknown rules.
TEST(EntryPointTest, StructuredRender) {
    const RuleSet rs = entry_document();
    const auto value = rs.render_rule_structured_with_context_and_options("context", context({{"name", "W"}}), 0);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->to_compact_json().value(), R"({"":"empty key","who":"W"})");
    const struct {
        const char* path;
        const char* expected;
    } failures[] = {
        {"t", "structured render target must be an object: t"},
        {"list", "structured render target must be an object: list"},
        {"obj.k", "structured render target must be an object: obj.k"},
        {"a..b", "unknown rule: a..b"},
        {"obj.", "unknown rule: obj."},
        {".obj", "unknown rule: .obj"},
        {"", "unknown rule: "},
        {"obj.k.deeper", "unknown rule: obj.k.deeper"},
    };
    for (const auto& f : failures) {
        const auto r = rs.render_rule_structured_with_context_and_options(f.path, {}, 0);
        ASSERT_FALSE(r) << f.path;
        EXPECT_EQ(r.error().fmt(), f.expected);
    }
}

TEST(EntryPointTest, PathWalks) {
    const RuleSet rs = entry_document();
    const auto& root = rs.structured();
    // structured_node returns the same node that root.child finds, and reports a bad path as an
    // error.
    EXPECT_EQ(rs.structured_node("obj.inner.z").value(), root.child("obj.inner.z"));
    EXPECT_EQ(rs.structured_node("obj..z").error().fmt(), "unknown rule: obj..z");
    // Below "context" an empty segment is an ordinary key, and failures are silent.
    EXPECT_EQ(rs.structured_context_node(""), root.child("context."));
    EXPECT_NE(rs.structured_context_node(""), nullptr);
    EXPECT_EQ(rs.structured_context_node("who"), root.child("context.who"));
    EXPECT_EQ(rs.structured_context_node("nobody"), nullptr);
    EXPECT_EQ(rs.structured_context_node("who.x"), nullptr);

    // With a string context no context path resolves, and "context" renders as the plain rule it
    // is.
    const RuleSet no_context = Doc{}.text("context", "not an object").build();
    EXPECT_EQ(no_context.structured_context_node("x"), nullptr);
    EXPECT_EQ(text_or_error(render(no_context, "context")), "not an object");
}

// ---- nesting bound ----

// A chain of rules "level0" .. "level{levels-1}"; the last is literal text. With `loops`, each
// level loops over a one-element array, binds the piped text of the next level and renders the
// binding (two units of nesting per level); without, it binds and renders at the top (one unit).
RuleSet nested_chain(std::size_t levels, bool loops, const std::function<void()>& probe) {
    // The array "items" has one element, so each loop runs its body exactly once.
    Doc doc;
    doc.root.emplace("items", StructuredNode{SArr{}.add(s_text("i"))});
    for (std::size_t i = 0; i + 1 < levels; ++i) {
        // The binding flag is passed as true. Each level pipes the next level's text through
        // "probe" into "y", then renders "y".
        NodePtr body = seq(bind_to("y", pipe({"probe"}, call("level" + std::to_string(i + 1))), true), call("y"));
        doc.rules.emplace("level" + std::to_string(i), loops ? seq(each("x", "items", std::move(body))) : std::move(body));
    }
    doc.rules.emplace("level" + std::to_string(levels - 1), lit("end"));
    // "probe" returns its input unchanged; it only calls the test's callback.
    return std::move(doc)
        .processor("probe",
                   [probe](std::string_view in) -> ProcessResult {
                       probe();
                       return std::string(in);
                   })
        .build();
}

TEST(NestingBoundTest, RenderAtTheBoundFitsInOneMebibyte) {
    for (const bool loops : {true, false}) {
        // The deepest level that may still start: every level but the last adds its units.
        const std::size_t levels = loops ? kMaxRenderDepth / 2 : kMaxRenderDepth;
        // The lowest frame address any probe reaches.
        std::uintptr_t lowest = UINTPTR_MAX;
        const RuleSet rs = nested_chain(levels, loops, [&lowest] {
            lowest = std::min(lowest, reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
        });
        Result<std::string> result = std::string();
        std::uintptr_t top = 0;
        // Runs the render on the small stack. The span from the frame address at entry down to the
        // lowest probe is taken as the stack used, which assumes a stack that grows downward.
        on_small_stack([&] {
            top = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
            result = render(rs, "level0", {}, 0);
        });
        EXPECT_EQ(text_or_error(result), "end") << "loops: " << loops;
        // The deepest probe runs in the pipeline of the level before the last.
        const std::uintptr_t used = top - lowest;
        std::printf("%s: %zu levels use %zu KiB of stack, %zu bytes per level\n",
                    loops ? "loop, binding and pipeline per level" : "binding and pipeline per level", levels,
                    static_cast<std::size_t>(used / 1024), static_cast<std::size_t>(used / (levels - 2)));
        // 768 KiB is three quarters of one mebibyte.
        EXPECT_LT(used, 768u * 1024) << "keep a quarter of the stack as margin";
    }
}

TEST(NestingBoundTest, OnePastTheBoundFailsCleanly) {
    // No rule is entered twice, so the message names the bound, not a cycle.
    const struct {
        std::size_t levels;
        bool loops;
        const char* error;
    } cases[] = {
        {kMaxRenderDepth / 2 + 1, true, "error: renders nest deeper than the limit of 128 levels at level64"},
        {kMaxRenderDepth + 1, false, "error: renders nest deeper than the limit of 128 levels at level128"},
    };
    for (const auto& c : cases) {
        const RuleSet rs = nested_chain(c.levels, c.loops, [] {});
        Result<std::string> result = std::string();
        on_small_stack([&] { result = render(rs, "level0", {}, 0); });
        EXPECT_EQ(text_or_error(result), c.error);
    }

    // A large allowance on a self-reference is bounded the same way.
    const RuleSet self = Doc{}.text("a", "x{a}").build();
    Result<std::string> result = std::string();
    // An allowance of a million cannot carry the self-reference past the depth bound.
    on_small_stack([&] { result = render(self, "a", {}, 1'000'000); });
    EXPECT_EQ(text_or_error(result), "error: renders nest deeper than the limit of 128 levels at a");
    // An allowance that runs out first ends in empty text: 128 nested renders of "a" fit.
    on_small_stack([&] { result = render(self, "a", {}, kMaxRenderDepth - 1); });
    EXPECT_EQ(text_or_error(result), std::string(kMaxRenderDepth, 'x'));
    on_small_stack([&] { result = render(self, "a", {}, kMaxRenderDepth); });
    EXPECT_EQ(text_or_error(result), "error: renders nest deeper than the limit of 128 levels at a");
}

TEST(NestingBoundTest, LoopScopesCountTowardsTheBound) {
    // One rule whose loops nest `loops` deep around a reference to a second rule.
    const auto nested_loops = [](std::size_t loops) {
        NodePtr body = call("leaf");
        for (std::size_t i = 0; i < loops; ++i) body = each("x" + std::to_string(i), "items", std::move(body));
        return Doc{}.member("items", SArr{}.add(s_null())).rule("r", std::move(body)).rule("leaf", lit("leaf")).build();
    };
    // The rule, 126 loop scopes and the leaf make 128 units and fit; one more loop puts the leaf
    // past the bound.
    EXPECT_EQ(text_or_error(render(nested_loops(kMaxRenderDepth - 2), "r")), "leaf");
    EXPECT_EQ(text_or_error(render(nested_loops(kMaxRenderDepth - 1), "r")),
              "error: renders nest deeper than the limit of 128 levels at leaf");
}

TEST(NestingBoundTest, BoundStructuredNodesCountTowardsTheBound) {
    // The bound element's text "e{x}" refers to x itself. Rendering "{x}" recurses through the
    // binding until the depth bound stops it, and the error names x.
    const RuleSet rs = Doc{}.member("selfish", SArr{}.add(s_text("e{x}"))).rule("r", each("x", "selfish", tpl("{x}"))).build();
    Result<std::string> result = std::string();
    on_small_stack([&] { result = render(rs, "r", {}, 1'000'000); });
    EXPECT_EQ(text_or_error(result), "error: renders nest deeper than the limit of 128 levels at x");
}

}  // namespace
}  // namespace veskora::test
