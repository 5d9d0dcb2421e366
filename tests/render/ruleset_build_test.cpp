/*
 * Tests how RuleSet::from_template_config turns a config document and a host ProcessorMap into
 * rules, context defaults, a structured tree and processors. The tests build values with the
 * compile helpers, build a ruleset, then look at the node types it produced or render rules by
 * name. The ground covered is the checks on the root, the sharing of compiled templates between
 * rules and tree, choice nodes, how moved-from rulesets behave, the merging of processors, the
 * linking of calls, where loop blocks may stand, and the first error that fails a build.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "compile_helpers.hpp"
#include "render/compile.hpp"
#include "render/config_loader.hpp"
#include "render/ruleset.hpp"

namespace {

using namespace veskora::render;
using namespace veskora::compile_test;

// Wraps a root value as the TemplateConfig the builder takes.
TemplateConfig document(Value root) { return TemplateConfig{std::move(root)}; }

// Builds host processors that each return their input as tag(input). insert_or_assign lets a later
// pair with the same name replace an earlier one. For example {"shout", "shout"} turns "ann" into
// "shout(ann)".
ProcessorMap host(std::vector<std::pair<std::string, std::string>> names_and_tags) {
    ProcessorMap map;
    for (auto& [name, tag] : names_and_tags) {
        // The tag is captured by copy, so the processor outlives the vector of pairs.
        map.insert_or_assign(name, make_processor([tag](std::string_view s) -> ProcessResult {
                                 return tag + "(" + std::string(s) + ")";
                             }));
    }
    return map;
}

// Sorts the keys so tests can compare them without depending on the map's iteration order.
std::vector<std::string> sorted_keys(const NodeMap& map) {
    std::vector<std::string> keys;
    for (const auto& [key, node] : map) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(RuleSetBuild, RootMustBeAnObject) {
    // Every non-object root must fail with the same message, even when host processors are
    // supplied.
    for (const Value& root : {S("text"), A({S("a")}), N(), U(1), B(true)}) {
        auto ruleset = RuleSet::from_template_config(document(root), host({{"p", "p"}}));
        ASSERT_FALSE(ruleset);
        EXPECT_EQ(ruleset.error().fmt(), "config root must be an object");
    }
}

// Each string is compiled once, into the structured tree; the rules and context defaults naming it
// refer to that template, wherever the string stands, and render through it.
TEST(RuleSetBuild, TextRulesReferToTheTreesTemplates) {
    auto ruleset = RuleSet::from_template_config(
        document(O({{"t", S("{c} here")},
                    {"c", A({S("x")})},
                    {"o", O({{"m", S("member")}})},
                    {"w", A({O({{"value", S("weighted")}, {"weight", U(1)}})})},
                    {"context", O({{"d", S("default")}})}})),
        {});
    ASSERT_TRUE(ruleset) << ruleset.error();
    // Rule "t" must be a reference node whose target is the very template held in the tree's Text
    // node. Equal addresses show it is shared, not compiled a second time.
    const auto* ref = dynamic_cast<const TemplateRefNode*>(ruleset->rules().at("t").get());
    ASSERT_NE(ref, nullptr);
    const auto& tree = std::get<StructuredNode::Object>(ruleset->structured().data);
    EXPECT_EQ(&ref->target, std::get<StructuredNode::Text>(tree.at("t").data).get());
    // Context defaults are built the same way, as references to the tree's templates.
    EXPECT_NE(dynamic_cast<const TemplateRefNode*>(ruleset->context_defaults().at("d").get()), nullptr);
    // "o.m" shows that members of an object-valued rule become rules named by dotted path. "w"
    // renders the value of its only weighted entry.
    const std::pair<const char*, const char*> renders[] = {
        {"t", "x here"}, {"c", "x"}, {"o.m", "member"}, {"w", "weighted"}, {"d", "default"}};
    for (const auto& [name, text] : renders) {
        auto rendered = render_rule(*ruleset, name);
        ASSERT_TRUE(rendered) << name << ": " << rendered.error();
        EXPECT_EQ(*rendered, text) << name;
    }
}

// A rule naming an array of strings, or of {value, weight} objects with string values, draws
// among the templates the tree compiled from them; an array holding anything else compiles
// options of its own. All draw alike, unique draws too.
TEST(RuleSetBuild, ChoicesOfStringsDrawAmongTheTreesTemplates) {
    // Builds one {value, weight} entry with a floating-point weight.
    const auto weighted = [](Value value, double weight) {
        return O({{"value", std::move(value)}, {"weight", F(weight)}});
    };
    auto ruleset = RuleSet::from_template_config(
        document(O({{"c", A({S("x"), S("{t}")})},
                    {"w", A({weighted(S("x"), 1), weighted(S("{t}"), 3)})},
                    {"m", A({S("x"), U(1)})},
                    {"wm", A({weighted(U(1), 1), S("x")})},
                    {"t", S("y")},
                    {"c2", S("{c!}{c!}")},
                    {"w2", S("{w!}{w!}")},
                    {"c3", S("{c!}{c!}{c!}")},
                    {"w3", S("{w!}{w!}{w!}")}})),
        {});
    ASSERT_TRUE(ruleset) << ruleset.error();
    const auto& tree = std::get<StructuredNode::Object>(ruleset->structured().data);
    const auto elements_of = [&](const char* name) {
        return std::get<StructuredNode::Array>(tree.at(name).data).data();
    };
    // Equal data pointers show that the choice draws straight from the tree's array storage, with
    // no copy of its own.
    const auto* choice = dynamic_cast<const TreeChoiceNode*>(ruleset->rules().at("c").get());
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->elements.data(), elements_of("c"));
    EXPECT_EQ(choice->elements.size(), 2u);
    const auto* weighted_choice = dynamic_cast<const TreeWeightedChoiceNode*>(ruleset->rules().at("w").get());
    ASSERT_NE(weighted_choice, nullptr);
    EXPECT_EQ(weighted_choice->elements().data(), elements_of("w"));
    // Weights are kept in entry order: x is weighted 1 and "{t}" is weighted 3.
    EXPECT_EQ(weighted_choice->weights(), (std::vector<double>{1.0, 3.0}));
    // An array with a non-string element falls back to a choice with its own compiled options,
    // weighted or not.
    EXPECT_NE(dynamic_cast<const ChoiceNode*>(ruleset->rules().at("m").get()), nullptr);
    EXPECT_NE(dynamic_cast<const WeightedChoiceNode*>(ruleset->rules().at("wm").get()), nullptr);

    // "{c!}{c!}" draws twice without repeats from two options, so only "xy" and "yx" are possible.
    // Twenty draws per rule cover the randomness.
    const std::pair<const char*, std::vector<std::string>> renders[] = {
        {"c", {"x", "y"}},   {"w", {"x", "y"}},   {"m", {"x", "1"}},
        {"wm", {"1", "x"}}, {"c2", {"xy", "yx"}}, {"w2", {"xy", "yx"}}};
    for (const auto& [name, texts] : renders) {
        for (int draw = 0; draw < 20; ++draw) {
            auto rendered = render_rule(*ruleset, name);
            ASSERT_TRUE(rendered) << name << ": " << rendered.error();
            EXPECT_NE(std::find(texts.begin(), texts.end(), *rendered), texts.end()) << name << ": " << *rendered;
        }
    }
    // A third unique draw from two options has nothing left to draw and must fail with
    // UniqueChoiceExhausted.
    for (const char* name : {"c3", "w3"}) {
        auto exhausted = render_rule(*ruleset, name);
        ASSERT_FALSE(exhausted) << name;
        EXPECT_EQ(exhausted.error().kind(), RenderError::Kind::UniqueChoiceExhausted) << name;
    }
}

// A compiled ruleset's nodes live in memory it owns: moved, or assigned over (its old nodes go
// before that memory does), or failing half way through, it never touches freed memory (the
// sanitizer build sees any use).
TEST(RuleSetBuild, NodesOutliveNoMemoryOfTheirRuleset) {
    // The steps below move and reassign rulesets, then rebuild the moved-from ones. Any node still
    // pointing into freed memory would be caught when "moved" renders.
    auto first = RuleSet::from_template_config(document(O({{"a", S("first {b}")}, {"b", A({S("x")})}})), {});
    auto second = RuleSet::from_template_config(document(O({{"a", S("second {b}")}, {"b", A({S("y")})}})), {});
    ASSERT_TRUE(first && second);
    *first = std::move(*second);
    second = RuleSet::from_template_config(document(O({})), {});
    const RuleSet moved(std::move(*first));
    first = RuleSet::from_template_config(document(O({})), {});
    EXPECT_EQ(render_rule(moved, "a").value(), "second y");

    // The second option cannot be parsed, so the build stops after compiling part of the array.
    // The nodes built so far must be freed without fault.
    auto failed = RuleSet::from_template_config(document(O({{"a", A({S("x"), S("{")})}})), {});
    EXPECT_FALSE(failed);
}

// A ruleset moved from, by construction or by assignment, keeps nothing of what it held, which
// now belongs to another ruleset: it renders as an empty ruleset, and takes a ruleset anew.
TEST(RuleSetBuild, AMovedFromRuleSetIsEmpty) {
    // Each ruleset has a text rule, a choice and a context default, so the emptiness checks below
    // cover all three maps.
    const auto make = [](const char* text) {
        return RuleSet::from_template_config(
            document(O({{"a", S(text)}, {"b", A({S("x")})}, {"context", O({{"c", S("default")}})}})), {});
    };
    auto first = make("first {b}");
    auto second = make("second {b}");
    auto third = RuleSet::from_template_config(document(O({})), {});
    ASSERT_TRUE(first && second && third);
    const RuleSet constructed(std::move(*first));
    *third = std::move(*second);
    // One ruleset was emptied by move construction and the other by move assignment; both must
    // behave as if empty.
    for (const RuleSet* emptied : {&*first, &*second}) {
        for (const char* name : {"a", "b", "c"}) {
            auto rendered = render_rule(*emptied, name);
            ASSERT_FALSE(rendered) << name << ": " << *rendered;
            EXPECT_EQ(rendered.error().kind(), RenderError::Kind::UnknownRule) << name;
        }
        EXPECT_TRUE(std::get<StructuredNode::Object>(emptied->structured().data).empty());
        EXPECT_TRUE(emptied->rules().empty());
        EXPECT_TRUE(emptied->context_defaults().empty());
        // Even the built-in processors are gone from a moved-from ruleset.
        EXPECT_EQ(emptied->find_processor("uppercase"), nullptr);
    }
    EXPECT_EQ(render_rule(constructed, "a").value(), "first x");
    EXPECT_EQ(render_rule(*third, "a").value(), "second x");
    *first = std::move(*third);
    EXPECT_EQ(render_rule(*first, "a").value(), "second x");
    EXPECT_EQ(render_rule(*first, "c").value(), "default");
}

TEST(RuleSetBuild, EmptyDocumentHasTheBuiltInProcessors) {
    auto ruleset = RuleSet::from_template_config(document(O({})), {});
    ASSERT_TRUE(ruleset) << ruleset.error();
    EXPECT_TRUE(std::get<StructuredNode::Object>(ruleset->structured().data).empty());
    EXPECT_TRUE(ruleset->rules().empty());
    EXPECT_TRUE(ruleset->context_defaults().empty());
    std::vector<std::string> names;
    for (const auto& [name, processor] : ruleset->processors()) names.push_back(name);
    std::sort(names.begin(), names.end());
    // The fifteen built-in processors are present even when the host supplies none.
    EXPECT_EQ(names, (std::vector<std::string>{"article", "capitalize", "lowercase", "ordinal", "past_tense",
                                               "pluralize", "possessive", "present_participle", "quote",
                                               "sentence", "singularize", "slug", "titlecase", "trim",
                                               "uppercase"}));
}

TEST(RuleSetBuild, HostProcessorsReplaceAndExtendTheBuiltIns) {
    auto ruleset = RuleSet::from_template_config(
        document(O({{"a", S("{name | uppercase}")}, {"b", S("{name | shout | lowercase}")}, {"name", S("Ann")}})),
        host({{"uppercase", "host"}, {"shout", "shout"}}));
    ASSERT_TRUE(ruleset) << ruleset.error();
    // Sixteen, not seventeen: the host's "uppercase" replaces the built-in and "shout" is added.
    EXPECT_EQ(ruleset->processors().size(), 16u);
    EXPECT_EQ(render_rule(*ruleset, "a").value(), "host(Ann)");
    // Processors run left to right: "Ann" becomes "shout(Ann)", which lowercase turns into
    // "shout(ann)".
    EXPECT_EQ(render_rule(*ruleset, "b").value(), "shout(ann)");

    // An unknown processor name fails the build itself, not a later render.
    auto unknown = RuleSet::from_template_config(document(O({{"a", S("{name | nope}")}})), {});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().fmt(), "unknown processor: nope");
}

TEST(RuleSetBuild, ObjectValuedContextHoldsTheDefaults) {
    auto ruleset = RuleSet::from_template_config(
        document(O({{"context", O({{"name", S("Ann")}, {"home", O({{"city", S("Oslo")}})}})},
                    {"greeting", S("{name} from {home.city}")}})),
        {});
    ASSERT_TRUE(ruleset) << ruleset.error();
    EXPECT_EQ(sorted_keys(ruleset->rules()), (std::vector<std::string>{"greeting"}));
    // An object context gives a default for every path inside it, so "home" is listed alongside
    // "home.city". "context" itself becomes neither a rule nor a default.
    EXPECT_EQ(sorted_keys(ruleset->context_defaults()), (std::vector<std::string>{"home", "home.city", "name"}));
    EXPECT_NE(ruleset->structured().child("context.home.city"), nullptr);
    EXPECT_EQ(render_rule(*ruleset, "greeting").value(), "Ann from Oslo");
    // The config's "context" key cannot be rendered as a rule by name.
    EXPECT_EQ(render_rule(*ruleset, "context").error(), RenderError::unknown_rule("context"));
}

// Calls are linked in batches: a template calling hundreds of rules reaches each one, a context
// default before a rule of the same name, and a name that is neither fails when rendered.
TEST(RuleSetBuild, LinksEveryCallOfALargeRuleset) {
    // "broken" calls a rule that does not exist. The build still succeeds, and only rendering
    // "broken" fails.
    std::vector<std::pair<std::string, Value>> members{
        {"broken", S("{r1}{missing}")},
        {"context", O({{"r7", S("seven")}})},
    };
    std::string all;
    std::string expected;
    // Builds six hundred rules and one template calling all of them. For r7 the expected text is
    // the context default "seven", because a default comes before a rule of the same name.
    for (int i = 0; i < 600; ++i) {
        const std::string name = "r" + std::to_string(i);
        members.emplace_back(name, S(std::to_string(i) + ","));
        all += "{" + name + "}";
        expected += i == 7 ? "seven" : std::to_string(i) + ",";
    }
    members.emplace_back("all", S(all));
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Members are appended in key order after the sort above.
    Value::Object root;
    for (auto& [key, value] : members) root.append(key, std::move(value));
    auto ruleset = RuleSet::from_template_config(document(Value(std::move(root))), {});
    ASSERT_TRUE(ruleset) << ruleset.error();
    EXPECT_EQ(render_rule(*ruleset, "all").value(), expected);
    EXPECT_EQ(render_rule(*ruleset, "broken").error(), RenderError::unknown_rule("missing"));
}

TEST(RuleSetBuild, OtherContextValuesAreOrdinaryRules) {
    // A context that is a string or an array stays an ordinary rule named "context" and gives no
    // defaults.
    for (const Value& context : {S("plain {x}"), A({S("a")})}) {
        auto ruleset = RuleSet::from_template_config(document(O({{"context", context}, {"x", S("y")}})), {});
        ASSERT_TRUE(ruleset) << ruleset.error();
        EXPECT_EQ(sorted_keys(ruleset->rules()), (std::vector<std::string>{"context", "x"}));
        EXPECT_TRUE(ruleset->context_defaults().empty());
        EXPECT_NE(ruleset->structured().child("context"), nullptr);
    }
}

TEST(RuleSetBuild, LoopBlocksOnlyInArraysOfObjectValuedRules) {
    const std::string outside =
        "invalid template expression: structured loop blocks must be inside arrays in object-valued rules";
    // A loop block that renders "{item}!" for each item of "list".
    const Value loop = block(S("{item}!"), "item", "list");
    const struct {
        const char* what;
        Value root;
        std::string error;
    } cases[] = {
        {"top-level block", O({{"r", loop}}), outside},
        {"top-level array", O({{"r", A({loop})}}), outside},
        {"inside context", O({{"context", O({{"items", A({loop})}})}}), outside},
        {"context value", O({{"context", loop}}), outside},
        {"member value", O({{"r", O({{"k", loop}})}}),
         "invalid template expression: structured loop blocks must be array entries"},
        {"accepted", O({{"r", O({{"items", A({loop, S("x")})}})}, {"list", A({U(1)})}}), ""},
    };
    for (const auto& c : cases) {
        auto ruleset = RuleSet::from_template_config(document(c.root), {});
        EXPECT_EQ(ruleset ? std::string() : ruleset.error().fmt(), c.error) << c.what;
        if (!ruleset) continue;
        // In the accepted document, the object rule, its array member and "list" are the only
        // rules. The block adds none.
        EXPECT_EQ(sorted_keys(ruleset->rules()), (std::vector<std::string>{"list", "r", "r.items"}));
        // As text, an array member cannot be rendered.
        EXPECT_EQ(render_rule(*ruleset, "r.items").error(), RenderError::unsupported_value("array"));
        // A structured render of "r" runs the loop over list's one element (1 gives "1!") and
        // keeps the plain entry "x" after it.
        auto value = ruleset->render_rule_structured_with_context_and_options("r", {}, 0);
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(value->to_compact_json().value(), R"({"items":["1!","x"]})");
    }
}

// Each row gives the document and the exact first error expected, or an empty string when the
// build must succeed.
TEST(RuleSetBuild, FirstErrorOfAKeyFailsTheBuild) {
    const struct {
        const char* what;
        Value root;
        std::string error;
    } cases[] = {
        {"bad template", O({{"a", S("ok")}, {"b", S("{")}}), "invalid template expression: unmatched opening brace in template"},
        {"top-level weighted", O({{"a", A({O({{"value", S("x")}})})}}),
         "invalid weighted choice: weighted entries must contain only value and weight"},
        {"context weighted", O({{"context", O({{"m", A({O({{"weight", U(1)}})})}})}}),
         "invalid weighted choice: weighted entries must contain only value and weight"},
        {"member weighted is kept", O({{"a", O({{"m", A({O({{"weight", U(1)}})})}})}}), ""},
    };
    // A malformed weighted entry fails the build at the top level and under context. Under a
    // member of an object rule the same entry is accepted.
    for (const auto& c : cases) {
        auto ruleset = RuleSet::from_template_config(document(c.root), {});
        EXPECT_EQ(ruleset ? std::string() : ruleset.error().fmt(), c.error) << c.what;
    }
}

}  // namespace
