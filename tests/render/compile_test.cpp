/*
 * Tests the compile step that turns resolved HOCON values into render nodes. It covers text nodes
 * from scalars, templates, uniform and weighted choices, and the mapping from document numbers to
 * render numbers. It also covers registering values under dotted names in a NodeMap, structured
 * template trees with loop-block entries, and the bounds on nesting and loop expansion. Each test
 * builds values with the one-letter builders and compiles them against an empty processor map. It
 * then checks the node's type with dynamic_cast, the text the node renders, or the formatted error
 * against a fixed string. Template errors are compared with the text the template parser itself
 * gives for the same input.
 */
#include "render/compile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "compile_helpers.hpp"
#include "render/template.hpp"

namespace {

using namespace veskora::render;
using namespace veskora::compile_test;
namespace compile = veskora::render::compile;

// An empty map: any `| name` processor in a template is unknown to the compiler and yields
// unknown_processor.
const ProcessorMap kNoProcessors;


// The message the template parser gives for `text` on its own. Compile errors are compared with
// it, so the tests need not spell out template messages. "(no error)" marks text that parses.
std::string template_error(std::string_view text) {
    auto node = templates::template_to_node(test_arena(), text, kNoProcessors);
    return node ? std::string("(no error)") : node.error().fmt();
}

// Uses the same "(no error)" text as template_error, so an unexpected success shows up as a
// mismatch against any expected message.
template <class T>
std::string error_text(const Result<T>& result) {
    return result ? std::string("(no error)") : result.error().fmt();
}

// ---- text nodes ----

TEST(ValueToNode, ScalarsRenderTheirText) {
    // The float rows mark where the rendered form switches. 1e-5 prints as "0.00001" but 1e-6 as
    // "1e-6". 1e15 prints in full with ".0" but 1e16 as "1e+16". -0.0 keeps its sign. The uint64
    // maximum and int64 minimum check that both integer kinds print their full range.
    const struct {
        Value value;
        std::string text;
    } cases[] = {
        {B(true), "true"},
        {B(false), "false"},
        {N(), "null"},
        {U(42), "42"},
        {I(-7), "-7"},
        {U(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {I(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {F(1.0), "1.0"},
        {F(2.5), "2.5"},
        {F(1e-5), "0.00001"},
        {F(1e-6), "1e-6"},
        {F(1e15), "1000000000000000.0"},
        {F(1e16), "1e+16"},
        {F(1.5e-7), "1.5e-7"},
        {F(0.0), "0.0"},
        {F(-0.0), "-0.0"},
        {S("plain text"), "plain text"},
        {S(""), ""},
    };
    // Each value is compiled and then rendered over the shared empty ruleset. The case text is
    // streamed first so a failure names its row.
    for (const auto& c : cases) {
        auto node = compile::value_to_node(test_arena(), c.value, kNoProcessors);
        ASSERT_TRUE(node) << c.text << ": " << node.error();
        auto text = render_node(**node);
        ASSERT_TRUE(text) << c.text << ": " << text.error();
        EXPECT_EQ(*text, c.text);
    }
}

TEST(ValueToNode, StringsAreTemplates) {
    auto node = compile::value_to_node(test_arena(), S("a {b} c"), kNoProcessors);
    ASSERT_TRUE(node);
    // A string with a placeholder compiles to a VecNode. A lone "{" fails with exactly the
    // template parser's message. A processor missing from the map fails at compile time, not at
    // render time.
    EXPECT_NE(dynamic_cast<VecNode*>(node->get()), nullptr);
    EXPECT_EQ(error_text(compile::value_to_node(test_arena(), S("{"), kNoProcessors)), template_error("{"));
    auto unknown = compile::value_to_node(test_arena(), S("{x | nosuch}"), kNoProcessors);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), RenderError::unknown_processor("nosuch"));
}

// Unsigned values below 2^63 become int64 and those at or above stay uint64. So 2^63 - 1 maps to
// the int64 maximum, while 2^63 and the uint64 maximum keep their unsigned type. Comparing index()
// checks the variant alternative as well as the value.
TEST(DocumentNumber, IntegersBelowTwoToThe63AreSigned) {
    const std::uint64_t two63 = std::uint64_t{1} << 63;
    const struct {
        hocon::Number in;
        VeskoraNumber out;
    } cases[] = {
        {std::uint64_t{0}, std::int64_t{0}},
        {two63 - 1, std::int64_t{std::numeric_limits<std::int64_t>::max()}},
        {two63, two63},
        {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
        {std::int64_t{-1}, std::int64_t{-1}},
        {1.0, 1.0},
    };
    for (const auto& c : cases) {
        auto number = compile::document_number(c.in);
        ASSERT_TRUE(number);
        EXPECT_EQ(number->index(), c.out.index()) << number_text(c.out);
        EXPECT_EQ(*number, c.out);
    }
    // -0.0 compares equal to 0.0, so the sign bit is checked directly to show the double is passed
    // through unchanged.
    auto zero = compile::document_number(-0.0);
    ASSERT_TRUE(zero);
    ASSERT_TRUE(std::holds_alternative<double>(*zero));
    EXPECT_TRUE(std::signbit(std::get<double>(*zero)));
}

TEST(DocumentNumber, NonFiniteFloatsAreRefused) {
    // All three entry points give the same unsupported_value error for infinities and NaN, so no
    // non-finite number reaches a node.
    const RenderError expected = RenderError::unsupported_value("number must be finite");
    for (double f : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(compile::document_number(f).error(), expected);
        EXPECT_EQ(compile::value_to_node(test_arena(), F(f), kNoProcessors).error(), expected);
        EXPECT_EQ(compile::value_to_structured_template_node(test_arena(), F(f), kNoProcessors).error(),
                  expected);
    }
}

TEST(ValueToNode, ObjectsBecomeObjectPlaceholders) {
    auto node = compile::value_to_node(test_arena(), O({{"x", S("{")}}), kNoProcessors);
    // The member holds "{", which fails to compile as a template. The success shows an object
    // becomes a placeholder without its members being compiled.
    ASSERT_TRUE(node) << node.error();  // members are not looked at
    auto* placeholder = dynamic_cast<UnsupportedValueNode*>(node->get());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->kind, "object");
    // The placeholder compiles, but rendering it fails with unsupported_value("object").
    EXPECT_EQ(render_node(**node).error(), RenderError::unsupported_value("object"));
}

TEST(ValueToNode, ArraysWithoutWeightedEntriesAreUniformChoices) {
    // Member names are compared exactly; objects with other members are plain options.
    auto node = compile::value_to_node(test_arena(), 
        A({S("a"), O({{"Value", S("b")}, {"WEIGHT", U(1)}}), A({S("x"), S("y")}), A({})}),
        kNoProcessors);
    // Four uniform options come out of this array. The plain string becomes a VecNode. The object
    // with "Value" and "WEIGHT" makes no weighted entry and becomes an object placeholder. The
    // inner array becomes a nested ChoiceNode. The empty array becomes a ChoiceNode with no
    // options, which compiles but fails with empty_choice when rendered.
    ASSERT_TRUE(node) << node.error();
    auto* choice = dynamic_cast<ChoiceNode*>(node->get());
    ASSERT_NE(choice, nullptr);
    ASSERT_EQ(choice->choices.size(), 4u);
    EXPECT_NE(dynamic_cast<VecNode*>(choice->choices[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<UnsupportedValueNode*>(choice->choices[1].get()), nullptr);
    auto* nested = dynamic_cast<ChoiceNode*>(choice->choices[2].get());
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->choices.size(), 2u);
    auto* empty = dynamic_cast<ChoiceNode*>(choice->choices[3].get());
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->choices.empty());
    EXPECT_EQ(render_node(*empty).error(), RenderError::empty_choice());
}

TEST(ValueToNode, UniformChoiceStopsAtTheFirstFailingElement) {
    // Elements compile in order and the first failure is returned. The "{" error wins over the
    // unknown processor in the next element.
    EXPECT_EQ(error_text(compile::value_to_node(test_arena(), A({S("ok"), S("{"), S("{x | nosuch}")}), kNoProcessors)),
              template_error("{"));
}

TEST(ValueToNode, WeightedEntriesKeepOrderAndWeights) {
    // 2^53 + 1 has no exact double, so the expected weight is built with the same conversion to
    // show that a large integer weight is converted rather than refused.
    const std::uint64_t big = (std::uint64_t{1} << 53) + 1;
    auto node = compile::value_to_node(test_arena(), 
        A({S("a"), O({{"value", S("b")}, {"weight", U(3)}}), O({{"value", S("c")}, {"weight", F(0.0)}}),
           O({{"value", S("d")}, {"weight", F(-0.0)}}), O({{"value", A({S("x"), S("y")})}, {"weight", I(-0)}}),
           O({{"value", N()}, {"weight", U(big)}})}),
        kNoProcessors);
    ASSERT_TRUE(node) << node.error();
    auto* weighted = dynamic_cast<WeightedChoiceNode*>(node->get());
    ASSERT_NE(weighted, nullptr);
    // The plain string "a" counts as weight 1.0, and I(-0) is the integer zero, so it gives 0.0.
    // Vector == compares with double ==, so the -0.0 entry does not show whether its sign is kept.
    EXPECT_EQ(weighted->weights(),
              (std::vector<double>{1.0, 3.0, 0.0, -0.0, 0.0, static_cast<double>(big)}));
    ASSERT_EQ(weighted->choices().size(), 6u);
    auto* nested = dynamic_cast<ChoiceNode*>(weighted->choices()[4].get());
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->choices.size(), 2u);
    // A null value inside a weighted entry compiles like a scalar and renders "null".
    EXPECT_EQ(render_node(*weighted->choices()[5]).value(), "null");
}

TEST(ValueToNode, WeightedEntryFaultsInCheckOrder) {
    // The table fixes the order of checks. An object with "value" or "weight" but not exactly
    // those two members fails with `only`. An object with neither key fails with `must_use`. Next
    // comes the weight's type, then its range, and only then is the value compiled. Elements are
    // taken in order, so the first faulty one decides. Weighted arrays nested inside values or
    // uniform choices are checked the same way.
    const std::string must_use =
        "invalid weighted choice: object entries in weighted arrays must use value and weight";
    const std::string only = "invalid weighted choice: weighted entries must contain only value and weight";
    const std::string numeric = "invalid weighted choice: weight must be numeric";
    const std::string range = "invalid weighted choice: weight must be finite and non-negative";
    // Builds a well-shaped weighted entry, so each row varies only the weight or the value.
    auto entry = [](Value value, Value weight) { return O({{"value", value}, {"weight", weight}}); };
    const struct {
        const char* what;
        Value array;
        std::string error;
    } cases[] = {
        {"value only", A({O({{"value", S("b")}})}), only},
        {"weight only", A({O({{"weight", U(1)}})}), only},
        {"third member", A({O({{"value", S("b")}, {"weight", U(1)}, {"note", S("x")}})}), only},
        {"empty object", A({S("a"), entry(S("b"), U(1)), O({})}), must_use},
        {"other members", A({entry(S("b"), U(1)), O({{"name", S("x")}})}), must_use},
        {"string weight", A({entry(S("b"), S("2"))}), numeric},
        {"boolean weight", A({entry(S("b"), B(true))}), numeric},
        {"null weight", A({entry(S("b"), N())}), numeric},
        {"array weight", A({entry(S("b"), A({U(1)}))}), numeric},
        {"object weight", A({entry(S("b"), O({}))}), numeric},
        {"negative integer", A({entry(S("b"), I(-1))}), range},
        {"negative float", A({entry(S("b"), F(-0.5))}), range},
        {"infinite", A({entry(S("b"), F(std::numeric_limits<double>::infinity()))}), range},
        {"nan", A({entry(S("b"), F(std::numeric_limits<double>::quiet_NaN()))}), range},
        // The weight is checked before the value is compiled.
        {"bad template, bad weight", A({entry(S("{"), S("x"))}), numeric},
        {"bad template, good weight", A({entry(S("{"), U(1))}), template_error("{")},
        {"template error first", A({S("{"), O({{"value", S("b")}})}), template_error("{")},
        {"entry error first", A({O({{"value", S("b")}}), S("{")}), only},
        {"nested weighted array", A({entry(A({O({{"value", S("x")}})}), U(1))}), only},
        {"nested under uniform", A({S("a"), A({O({{"weight", U(1)}})})}), only},
    };
    for (const auto& c : cases) {
        // The row's label is streamed on failure, since many rows share one expected message.
        EXPECT_EQ(error_text(compile::value_to_node(test_arena(), c.array, kNoProcessors)), c.error) << c.what;
    }
}

TEST(ValueToNode, WeightsRefusedByTheWeightedIndex) {
    // Each weight passes the per-entry checks, but each array is refused as a whole with
    // InvalidWeightedChoice. In one, every weight is zero. In the other, two weights of 1e308 add
    // up to more than the largest double, about 1.8e308.
    auto entry = [](Value weight) { return O({{"value", S("v")}, {"weight", weight}}); };
    for (const Value& array : {A({entry(U(0)), entry(F(0.0))}), A({entry(F(1e308)), entry(F(1e308))})}) {
        auto node = compile::value_to_node(test_arena(), array, kNoProcessors);
        ASSERT_FALSE(node);
        EXPECT_EQ(node.error().kind(), RenderError::Kind::InvalidWeightedChoice);
    }
}

TEST(WeightedChoiceEntry, NonObjectsWeighOne) {
    // A non-object element is paired with weight 1.0. weighted_choice_node takes a Value::Array
    // directly, so one plain string and one weighted object give the weights 1.0 and 2.5.
    auto entry = compile::weighted_choice_entry(test_arena(), S("a"), kNoProcessors);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->second, 1.0);
    EXPECT_EQ(render_node(*entry->first).value(), "a");
    auto node = compile::weighted_choice_node(test_arena(), Value::Array{S("a"), O({{"value", U(5)}, {"weight", F(2.5)}})},
                                              kNoProcessors);
    ASSERT_TRUE(node) << node.error();
    EXPECT_EQ(dynamic_cast<WeightedChoiceNode*>(node->get())->weights(), (std::vector<double>{1.0, 2.5}));
}

// ---- loop blocks ----

TEST(LoopBlocks, ContainsTemplateLoop) {
    const struct {
        const char* what;
        Value value;
        bool found;
    } cases[] = {
        {"the block itself", block(S("x")), true},
        {"array element", A({S("a"), A({block(S("x"))})}), true},
        {"member value", O({{"a", O({{"b", A({block(S("x"))})}})}}), true},
        {"plain string", S("plain"), false},
        {"containers without one", O({{"a", A({U(1), S("x")})}, {"b", O({})}}), false},
        {"number", U(1), false},
        {"boolean", B(true), false},
        {"null", N(), false},
    };
    // Blocks are found inside array elements and object members at any depth. Scalars and
    // containers without one give false.
    for (const auto& c : cases) EXPECT_EQ(compile::contains_template_loop(c.value), c.found) << c.what;
}

// ---- registration ----

NodeMap registered(Value value, std::string name = "r") {
    // A registration failure is reported through EXPECT but does not stop the test, and the map is
    // still returned for the checks that follow.
    NodeMap map(test_arena());
    auto done = compile::insert_named_text_nodes(map, std::move(name), std::move(value), kNoProcessors);
    EXPECT_TRUE(done) << done.error();
    return map;
}

// Gives "(missing)" if the name is absent, "(compiled)" for any node that is not an
// UnsupportedValueNode, and otherwise the placeholder's kind.
std::string placeholder_kind(const NodeMap& map, const std::string& name) {
    auto it = map.find(name);
    if (it == map.end()) return "(missing)";
    auto* node = dynamic_cast<const UnsupportedValueNode*>(it->second.get());
    return node == nullptr ? "(compiled)" : std::string(node->kind);
}

// The count a ruleset reserves its maps by is the number of names registered: one for a value
// that is no object, one more for each member of an object at any depth, none for array elements.
TEST(Registration, CountsTheNamesAValueRegisters) {
    // Worked counts for the last row: the root name, "a", "b", "b.c" and "b.d" make 5. The array
    // under "c" adds nothing for its element. An empty object still registers its own name, giving
    // 1.
    const std::pair<Value, std::size_t> cases[] = {
        {S("text"), 1},
        {A({O({{"a", U(1)}}), S("x")}), 1},
        {O({}), 1},
        {O({{"a", U(1)}, {"b", O({{"c", A({S("x")})}, {"d", O({})}})}}), 5},
    };
    for (const auto& [value, count] : cases) {
        EXPECT_EQ(compile::registered_names(value), count);
        EXPECT_EQ(registered(value).size(), count);
    }
}

TEST(Registration, ObjectMembersUnderDottedNames) {
    // Registration gives "person", "person.name" and "person.age". "sentence" brings the count to
    // 4.
    NodeMap rules = registered(O({{"name", S("Ann")}, {"age", U(7)}}), "person");
    auto sentence = compile::insert_named_text_nodes(rules, "sentence", S("{person.name} is {person.age}"),
                                                     kNoProcessors);
    ASSERT_TRUE(sentence);
    EXPECT_EQ(rules.size(), 4u);
    EXPECT_EQ(placeholder_kind(rules, "person"), "object");
    // The NodeMaps were built on test_arena(), not on the arena handed to the RuleSet, so the
    // shared test arena has to outlive this ruleset.
    RuleSet ruleset(std::make_unique<veskora::support::Arena>(), StructuredNode(StructuredNode::Object(test_arena())),
                    std::move(rules), NodeMap(test_arena()), {});
    // A template reaches object members through their dotted names, while rendering the object's
    // own name fails with the placeholder error.
    EXPECT_EQ(render_rule(ruleset, "sentence").value(), "Ann is 7");
    EXPECT_EQ(render_rule(ruleset, "person").error(), RenderError::unsupported_value("object"));
}

TEST(Registration, EveryLevelOfNestingIsRegistered) {
    // Keys are joined to the prefix with a dot as they stand. The empty key gives "a.", and the
    // key "x.y" gives "a.x.y", the same name a nested x { y } would give. Five names result: a,
    // a.b, a.b.c, "a." and a.x.y.
    NodeMap rules = registered(O({{"b", O({{"c", S("deep")}})}, {"", S("empty key")}, {"x.y", U(1)}}), "a");
    EXPECT_EQ(placeholder_kind(rules, "a"), "object");
    EXPECT_EQ(placeholder_kind(rules, "a.b"), "object");
    EXPECT_EQ(placeholder_kind(rules, "a.b.c"), "(compiled)");
    EXPECT_EQ(placeholder_kind(rules, "a."), "(compiled)");
    EXPECT_EQ(placeholder_kind(rules, "a.x.y"), "(compiled)");
    EXPECT_EQ(rules.size(), 5u);
}

TEST(Registration, MemberArraysThatCannotBeTextRules) {
    // Under an object, an array that cannot become a text rule is registered as an "array"
    // placeholder instead of failing. This happens for a malformed weighted entry, for weights
    // refused as a whole, or for a loop block at any depth in any position. A template error or an
    // unknown processor that comes first among the elements still fails the registration.
    const Value loop = block(O({{"n", S("{item}")}}));
    const struct {
        const char* what;
        Value array;
        std::string outcome;  // placeholder kind, "(compiled)", or the error text
    } cases[] = {
        {"value without weight", A({O({{"value", S("x")}})}), "array"},
        {"malformed after template error", A({S("{"), O({{"value", S("x")}})}), template_error("{")},
        {"malformed before template error", A({O({{"value", S("x")}}), S("{")}), "array"},
        {"nested malformed", A({S("a"), A({O({{"weight", U(1)}})})}), "array"},
        {"zero weights", A({O({{"value", S("x")}, {"weight", U(0)}})}), "array"},
        {"loop block beside bad template", A({S("{"), loop}), "array"},
        {"block deep inside", A({S("{"), A({O({{"k", loop}})})}), "array"},
        {"bad template", A({S("a"), S("{")}), template_error("{")},
        {"unknown processor", A({S("{x | nosuch}")}), "unknown processor: nosuch"},
        {"fine", A({S("a"), O({{"value", S("b")}, {"weight", U(2)}})}), "(compiled)"},
    };
    for (const auto& c : cases) {
        NodeMap map(test_arena());
        auto done = compile::insert_named_text_nodes(map, "r", O({{"m", c.array}}), kNoProcessors);
        // Gives the placeholder kind or "(compiled)" on success, and the formatted error
        // otherwise.
        const std::string outcome = done ? placeholder_kind(map, "r.m") : done.error().fmt();
        EXPECT_EQ(outcome, c.outcome) << c.what;
    }
    // The same malformed array fails at top level and under the context.
    NodeMap map(test_arena());
    // The placeholder fallback applies only to arrays under an object given to
    // insert_named_text_nodes. The same array fails at the top level, and under
    // insert_context_text_nodes it fails both as a member and at the top level.
    const Value malformed = A({O({{"value", S("x")}})});
    const std::string only = "invalid weighted choice: weighted entries must contain only value and weight";
    EXPECT_EQ(error_text(compile::insert_named_text_nodes(map, "r", malformed, kNoProcessors)), only);
    EXPECT_EQ(error_text(compile::insert_context_text_nodes(map, "r", O({{"m", malformed}}), kNoProcessors)),
              only);
    EXPECT_EQ(error_text(compile::insert_context_text_nodes(map, "r", malformed, kNoProcessors)), only);
}

TEST(Registration, ContextDefaultsAndReplacement) {
    // A context object registers a placeholder for itself and compiled nodes for its members,
    // giving three names with "name".
    NodeMap defaults(test_arena());
    ASSERT_TRUE(compile::insert_context_text_nodes(defaults, "home", O({{"city", S("Oslo")}}), kNoProcessors));
    ASSERT_TRUE(compile::insert_context_text_nodes(defaults, "name", S("Ann"), kNoProcessors));
    EXPECT_EQ(placeholder_kind(defaults, "home"), "object");
    EXPECT_EQ(placeholder_kind(defaults, "home.city"), "(compiled)");
    EXPECT_EQ(defaults.size(), 3u);

    // A later registration of a name replaces the earlier node.
    ASSERT_TRUE(compile::insert_context_text_nodes(defaults, "name", S("Bob"), kNoProcessors));
    ASSERT_TRUE(compile::insert_structured_child_text_nodes(defaults, "home", S("here"), kNoProcessors));
    EXPECT_EQ(render_node(*defaults.at("name")).value(), "Bob");
    EXPECT_EQ(render_node(*defaults.at("home")).value(), "here");
}

TEST(Registration, FailedValuesAreNotRegistered) {
    NodeMap map(test_arena());
    // Both failures leave the map empty, so no node remains from a failed value.
    EXPECT_FALSE(compile::insert_named_text_nodes(map, "r", S("{"), kNoProcessors));
    EXPECT_FALSE(compile::insert_structured_child_text_nodes(map, "m", A({S("{")}), kNoProcessors));
    EXPECT_TRUE(map.empty());
}

// ---- structured nodes ----

const StructuredNode& member(const StructuredNode& node, std::string_view key) {
    // Assumes `node` is an object and `key` is present; the tests call it only with keys they
    // wrote.
    return std::get<StructuredNode::Object>(node.data).find(key)->second;
}

TEST(StructuredCompile, ScalarsAndContainers) {
    // At the signed limit, 2^63 - 1 stays int64 and 2^63 stays uint64, as in document_number. -0.0
    // keeps its sign, and a string with a placeholder becomes a Text node.
    auto node = compile::value_to_structured_template_node(test_arena(), O({{"int", U(9223372036854775807ull)},
           {"uint", U(9223372036854775808ull)},
           {"neg", I(-1)},
           {"zero", F(-0.0)},
           {"one", F(1.0)},
           {"yes", B(true)},
           {"nothing", N()},
           {"text", S("hi {x}")},
           {"empty_object", O({})},
           {"empty_array", A({})}}),
        kNoProcessors);
    ASSERT_TRUE(node) << node.error();
    auto number = [&](std::string_view key) { return std::get<VeskoraNumber>(member(*node, key).data); };
    EXPECT_EQ(number("int"), VeskoraNumber(std::int64_t{9223372036854775807}));
    EXPECT_EQ(number("uint"), VeskoraNumber(std::uint64_t{9223372036854775808ull}));
    EXPECT_EQ(number("neg"), VeskoraNumber(std::int64_t{-1}));
    EXPECT_EQ(number_text(number("zero")), "-0.0");
    EXPECT_EQ(number_text(number("one")), "1.0");
    EXPECT_EQ(std::get<bool>(member(*node, "yes").data), true);
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(member(*node, "nothing").data));
    EXPECT_TRUE(std::holds_alternative<StructuredNode::Text>(member(*node, "text").data));
    EXPECT_TRUE(std::get<StructuredNode::Object>(member(*node, "empty_object").data).empty());
    EXPECT_TRUE(std::get<StructuredNode::Array>(member(*node, "empty_array").data).empty());
}

TEST(StructuredCompile, BlocksBecomeLoopEntries) {
    // The block's source is a dotted path, kept as written. Copying the same block Value into a
    // second array gives that array its own loop entry.
    const Value loop = block(O({{"name", S("{item.name}")}}), "item", "people.list");
    // The block copied into a second array gives a second loop entry.
    auto node = compile::value_to_structured_template_node(test_arena(), O({{"a", A({loop, S("tail")})}, {"b", A({loop})}}),
                                                           kNoProcessors);
    ASSERT_TRUE(node) << node.error();
    const auto& entries = std::get<StructuredNode::Array>(member(*node, "a").data);
    ASSERT_EQ(entries.size(), 2u);
    auto iteration = entries[0]->iteration();
    ASSERT_TRUE(iteration);
    EXPECT_EQ(iteration->variable, "item");
    EXPECT_EQ(iteration->source, "people.list");
    EXPECT_TRUE(iteration->body.is_object());
    ASSERT_NE(entries[1]->value_node(), nullptr);
    EXPECT_TRUE(std::holds_alternative<StructuredNode::Text>(entries[1]->value_node()->data));
    const auto& copied = std::get<StructuredNode::Array>(member(*node, "b").data);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_TRUE(copied[0]->iteration());

    // template_array_entry compiles a single element. A block element yields an entry whose
    // iteration() is set.
    auto entry = compile::template_array_entry(test_arena(), loop, kNoProcessors);
    ASSERT_TRUE(entry);
    EXPECT_TRUE((*entry)->iteration());
}

TEST(StructuredCompile, NestedLoopEntriesInsideBodies) {
    // The inner block's source "item.xs" names the outer loop's variable. It ends up inside the
    // outer entry's compiled body, not at the top level.
    const Value outer = block(O({{"inner", A({block(S("{x}"), "x", "item.xs")})}}));
    auto node = compile::value_to_structured_template_node(test_arena(), A({outer}), kNoProcessors);
    ASSERT_TRUE(node) << node.error();
    const auto& entries = std::get<StructuredNode::Array>(node->data);
    const auto& inner = std::get<StructuredNode::Array>(member(entries[0]->iteration()->body, "inner").data);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0]->iteration()->source, "item.xs");
}

TEST(StructuredCompile, MisplacedBlocks) {
    // A block is accepted only as an array entry. It is refused as a member value, as the whole
    // value, and as the entire body of another block. Template errors inside a body, and processor
    // errors anywhere, pass through with their own messages.
    const std::string entries = "invalid template expression: structured loop blocks must be array entries";
    const struct {
        const char* what;
        Value value;
        std::string error;
    } cases[] = {
        {"member value", O({{"k", block(S("x"))}}), entries},
        {"whole value", block(S("x")), entries},
        {"body that is only a block", A({block(block(S("x")))}), entries},
        {"unknown processor", O({{"k", S("{a | nosuch}")}}), "unknown processor: nosuch"},
        {"bad template element", A({S("ok"), S("{")}), template_error("{")},
        {"bad template in a body", A({block(S("{"))}), template_error("{")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(compile::value_to_structured_template_node(test_arena(), c.value, kNoProcessors)), c.error)
            << c.what;
    }
    // The text side refuses a block wherever the tree would not have refused it first.
    EXPECT_EQ(error_text(compile::value_to_node(test_arena(), block(S("x")), kNoProcessors)), entries);
}

// ---- bounds ----

Value nested_arrays(std::size_t levels) {
    // Wraps the string in `levels` single-element arrays. With zero levels it gives just "leaf".
    Value value = S("leaf");
    for (std::size_t i = 0; i < levels; ++i) value = Value(Value::Array{std::move(value)});
    return value;
}

TEST(CompileBounds, DeepNestingFailsCleanly) {
    // Exactly kMaxValueNesting levels compile and one more fails, with the same message from the
    // text compiler, the structured compiler and both registration functions. The object chain
    // also runs to kMaxValueNesting + 1 levels. contains_template_loop still answers false for it
    // instead of failing.
    const std::string too_deep = "unsupported value type: values nest deeper than the limit of 512 levels";
    EXPECT_TRUE(compile::value_to_node(test_arena(), nested_arrays(compile::kMaxValueNesting), kNoProcessors));
    EXPECT_TRUE(compile::value_to_structured_template_node(test_arena(), nested_arrays(compile::kMaxValueNesting),
                                                           kNoProcessors));
    const Value deep = nested_arrays(compile::kMaxValueNesting + 1);
    EXPECT_EQ(error_text(compile::value_to_node(test_arena(), deep, kNoProcessors)), too_deep);
    EXPECT_EQ(error_text(compile::value_to_structured_template_node(test_arena(), deep, kNoProcessors)), too_deep);

    Value objects = S("leaf");
    for (std::size_t i = 0; i <= compile::kMaxValueNesting; ++i) objects = O({{"k", std::move(objects)}});
    NodeMap map(test_arena());
    EXPECT_EQ(error_text(compile::insert_named_text_nodes(map, "r", objects, kNoProcessors)), too_deep);
    EXPECT_EQ(error_text(compile::insert_context_text_nodes(map, "r", objects, kNoProcessors)), too_deep);
    EXPECT_FALSE(compile::contains_template_loop(objects));
}

TEST(CompileBounds, LoopBodiesThatMultiplyAreRefused) {
    // Each body holds the next block twice: 2^40 values if compiled out.
    Value loop = block(S("x"), "v", "src");
    for (int i = 0; i < 40; ++i) loop = block(A({loop, loop}), "v", "src");
    auto node = compile::value_to_structured_template_node(test_arena(), A({loop}), kNoProcessors);
    ASSERT_FALSE(node);
    EXPECT_EQ(node.error().fmt(),
              "invalid template expression: structured loop bodies expand to more than 1048576 values");
}

}  // namespace
