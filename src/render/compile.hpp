// Compilation of resolved document values: into text nodes (templates, fixed text, uniform and
// weighted choices, placeholders) registered under rule and context-default names, and into the
// structured tree, where structured loop blocks become loop entries of arrays.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hocon/value.hpp"
#include "render/error.hpp"
#include "render/nodes.hpp"
#include "render/processor.hpp"
#include "render/ruleset.hpp"
#include "render/value.hpp"
#include "support/hash.hpp"

namespace veskora::render::compile {

// The templates compiled into the structured tree for the strings of one value, and the elements
// of its arrays, by the address of each string or array in the document, so that the text rules
// of the same value refer to them (TemplateRefNode, TreeChoiceNode, TreeWeightedChoiceNode)
// instead of compiling, linking and freeing every string twice. The value must stay in place,
// and the tree outlive the rules.
class CompiledTexts {
public:
    using Elements = std::span<const StructuredArrayEntry>;

    void add(const hocon::Value& text, const TextGeneratorNode& node) { texts_.emplace_back(&text, &node); }
    // The elements' storage stays in place when the array that holds them moves.
    void add(const hocon::Value& array, const StructuredNode::Array& elements) {
        arrays_.emplace_back(&array, Elements(elements));
    }
    // Readies what was added for the finds.
    void index();
    // The node compiled for the string value; null when there is none.
    const TextGeneratorNode* find(const hocon::Value& text) const;
    // The elements compiled for the array value.
    std::optional<Elements> find_elements(const hocon::Value& array) const;
    void clear() {
        texts_.clear();
        arrays_.clear();
    }

private:
    std::vector<std::pair<const hocon::Value*, const TextGeneratorNode*>> texts_;  // sorted by index()
    std::vector<std::pair<const hocon::Value*, Elements>> arrays_;                 // likewise
};

// One option of a weighted choice and its weight.
using WeightedEntry = std::pair<NodePtr, double>;

// How deeply arrays and objects may nest inside one compiled value. Compilation and every later
// walk over the compiled nodes recurse once per level; a deeper value (substitution chains and
// nested loop bodies can build one that no single text spells out) fails with UnsupportedValue.
inline constexpr std::size_t kMaxValueNesting = 512;

// The document number as the engine keeps it: integers below 2^63 and negative ones as Int,
// larger ones as UInt, floats unchanged. UnsupportedValue "number must be finite" for an
// infinite or NaN float.
Result<VeskoraNumber> document_number(const hocon::Number& number);

// The nodes below are made in the arena given, or in that of the map or list they are
// registered in.

// A string as a template, a scalar as its text, an object as an "object" placeholder, an array
// as a uniform choice or, when any element is an object with a "value" or "weight" member, a
// weighted choice.
Result<NodePtr> value_to_node(support::Arena& arena, hocon::Value value, const ProcessorMap& processors);

// The weighted choice over the elements of an array, entries checked in element order.
Result<NodePtr> weighted_choice_node(support::Arena& arena, hocon::Value::Array elements,
                                     const ProcessorMap& processors);

// One element of a weighted array: a non-object is an option of weight 1.0; an object must be
// exactly {value, weight} with a finite, non-negative numeric weight. The entry's own faults are
// InvalidWeightedChoice; errors from compiling "value" keep their kind.
Result<WeightedEntry> weighted_choice_entry(support::Arena& arena, hocon::Value element,
                                            const ProcessorMap& processors);

// How many names registering the value takes at most: its own and, for an object, those of its
// members at any depth (a name given twice counts twice).
std::size_t registered_names(const hocon::Value& value);

// Registers a top-level rule: a non-object under its name; an object as an "object"
// placeholder plus its members under dotted names.
Result<void> insert_named_text_nodes(NodeMap& map, std::string name, hocon::Value value,
                                     const ProcessorMap& processors);

// Registers a member of an object-valued rule, at any depth. A member array that holds a
// structured loop block, or whose compilation raises InvalidWeightedChoice, becomes an "array"
// placeholder.
Result<void> insert_structured_child_text_nodes(NodeMap& map, std::string name, hocon::Value value,
                                                const ProcessorMap& processors);

// Registers a context default, at any depth; arrays are always compiled.
Result<void> insert_context_text_nodes(NodeMap& map, std::string name, hocon::Value value,
                                       const ProcessorMap& processors);

// Whether the value is, or holds at any depth, a structured loop block.
bool contains_template_loop(const hocon::Value& value);

// The names a ruleset registers with their nodes, in order; a name may come more than once, and
// NodeMap(list) keeps the last node of each. A ruleset's map is made from the list in one go,
// which costs far less than adding a large document's names to the map one at a time.
using NamedNodes = support::ArenaVector<NodeMap::value_type>;

// How a ruleset compiles each top-level value: its structured node first, noting the templates
// it compiles in `compiled`; then its text rules and context defaults, referring to those
// templates, onto the lists of each.
Result<StructuredNode> value_to_structured_template_node(support::Arena& arena, const hocon::Value& value,
                                                         const ProcessorMap& processors, CompiledTexts& compiled);
// `loop_blocks`: whether the document may hold structured loop blocks at all.
Result<void> append_named_text_nodes(NamedNodes& out, std::string name, const hocon::Value& value,
                                     const ProcessorMap& processors, const CompiledTexts& compiled, bool loop_blocks);
Result<void> append_context_text_nodes(NamedNodes& out, std::string name, const hocon::Value& value,
                                       const ProcessorMap& processors, const CompiledTexts& compiled);

// The structured node of a value. A structured loop block is accepted only as an array element.
Result<StructuredNode> value_to_structured_template_node(support::Arena& arena, const hocon::Value& value,
                                                         const ProcessorMap& processors);

// One array element: a loop entry for a structured loop block, a fixed entry otherwise.
Result<StructuredArrayEntry> template_array_entry(support::Arena& arena, const hocon::Value& element,
                                                  const ProcessorMap& processors);

}  // namespace veskora::render::compile
