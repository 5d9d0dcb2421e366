// Name resolution through loop scopes and the context, bound text with the re-entry check on
// structured nodes, loop sources, bindings and unique-choice marks.
#include "render/state.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "render/nodes.hpp"
#include "render/ruleset.hpp"
#include "support/name_map.hpp"

namespace veskora::render {

namespace {

// The bare name of the innermost loop's own object. "loop" and any "loop." name answer only while
// a loop scope exists; outside every loop they fall through to the context like any other name.
constexpr std::string_view kLoop = "loop";
constexpr std::string_view kLoopPrefix = "loop.";

// From this many entries on, a host's context is sorted for binary search: below it a scan from
// the back costs less than sorting.
constexpr std::size_t kSortedContextEntries = 16;

// Compares keys only, so that stable_sort and upper_bound agree on the order and equal keys stay
// next to one another.
bool by_key(const ContextEntry& a, const ContextEntry& b) { return a.key < b.key; }

// What a name resolves to, without copying: views into the state or the ruleset, valid until
// the state changes. The "loop." members carry their number or flag. Kept small, since it sits
// in the frames of every name lookup.
struct Resolved {
    // None means nothing answered. Text views a string, Structured points into the tree, and
    // Runtime points to a loop element's value. LoopNumber and LoopFlag carry a value worked out
    // from the scope. Loop is the bare "loop" name.
    enum class Kind { None, Text, Structured, Runtime, LoopNumber, LoopFlag, Loop } kind = Kind::None;
    std::string_view text;
    const StructuredNode* node = nullptr;
    const VeskoraValue* value = nullptr;
    std::uint64_t number = 0;  // LoopNumber
    bool flag = false;         // LoopFlag
};

// The failure of a name that resolve refuses.
[[gnu::cold, gnu::noinline]] RenderError unknown_name(std::string_view name) {
    return RenderError::unknown_rule(std::string(name));
}

// The text bound to a name; an empty map answers without hashing the name.
const std::string* find_text(const ContextMap& map, std::string_view name) {
    if (map.empty()) return nullptr;
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

const std::string* find_text(const std::optional<ContextMap>& map, std::string_view name) {
    return map ? find_text(*map, name) : nullptr;
}

// Fills `r` (left as None when nothing answers); false for a missing member of a loop element
// or an unknown "loop." name. `r` is the caller's: built in a result and copied out, GCC
// assembles it with narrow stores and copies it with wide loads, which stalls every lookup.
bool resolve(const RenderState& state, std::string_view name, Resolved& r) {
    // Scopes are walked from the innermost out, so an inner loop variable shadows an outer one of
    // the same name. Within a scope the order is: the variable itself, a dotted path below it,
    // "loop", "loop." members, then that scope's bindings. The first scope that answers ends the
    // walk.
    for (auto scope = state.scopes.rbegin(); scope != state.scopes.rend(); ++scope) {
        const std::string_view variable = scope->variable;
        const auto* node = std::get_if<const StructuredNode*>(&scope->element.value);
        if (support::same_name(name, variable)) {
            if (node != nullptr) {
                r.kind = Resolved::Kind::Structured;
                r.node = *node;
            } else {
                r.kind = Resolved::Kind::Runtime;
                r.value = &std::get<VeskoraValue>(scope->element.value);
            }
            return true;
        }
        // The match needs a '.' right after the variable's length. With variable "item", the name
        // "item.name" gives the path "name", while "items" fails because name[4] is 's'.
        if (name.size() > variable.size() && name[variable.size()] == '.' &&
            support::same_name(name.substr(0, variable.size()), variable)) {
            const std::string_view path = name.substr(variable.size() + 1);
            if (node != nullptr) {
                r.kind = Resolved::Kind::Structured;
                r.node = (*node)->child(path);
                if (r.node != nullptr) return true;
            } else {
                r.kind = Resolved::Kind::Runtime;
                r.value = std::get<VeskoraValue>(scope->element.value).child(path);
                if (r.value != nullptr) return true;
            }
            // A missing member ends the lookup: nothing outside may answer for the element.
            return false;
        }
        // Checked after the variable, so a loop variable named "loop" answers first. Because the
        // walk returns at the innermost scope, these names always describe the innermost loop.
        if (name == kLoop) {
            r.kind = Resolved::Kind::Loop;
            return true;
        }
        if (name.starts_with(kLoopPrefix)) {
            const std::string_view member = name.substr(kLoopPrefix.size());
            if (member == "index") {
                r.kind = Resolved::Kind::LoopNumber;
                // For the element at index 2 of a length-3 loop: index is 3, index0 is 2, length
                // is 3, first is false and last is true.
                r.number = scope->index + 1;
            } else if (member == "index0") {
                r.kind = Resolved::Kind::LoopNumber;
                r.number = scope->index;
            } else if (member == "length") {
                r.kind = Resolved::Kind::LoopNumber;
                r.number = scope->length;
            } else if (member == "first") {
                r.kind = Resolved::Kind::LoopFlag;
                r.flag = scope->index == 0;
            } else if (member == "last") {
                r.kind = Resolved::Kind::LoopFlag;
                r.flag = scope->index + 1 == scope->length;
            } else {
                // A member such as "loop.size" fails the lookup; it is never looked up in the
                // context.
                return false;
            }
            return true;
        }
        // A scope's own bindings are seen before those of outer scopes and before the context.
        if (const std::string* text = find_text(scope->bindings, name)) {
            r.kind = Resolved::Kind::Text;
            r.text = *text;
            return true;
        }
    }
    // With no scope answering, the render's context map wins over the host context. A name found
    // in neither leaves r as None and still returns true.
    if (const std::string* text = find_text(state.context_map, name)) {
        r.kind = Resolved::Kind::Text;
        r.text = *text;
    } else if (const std::string_view* value = state.host_context.find(name)) {
        r.kind = Resolved::Kind::Text;
        r.text = *value;
    }
    return true;
}

// The runtime value of a Runtime, LoopNumber or LoopFlag resolution, as an owned copy.
VeskoraValue runtime_copy(const Resolved& r) {
    // Called only for these three kinds. For Runtime, r.value is non-null, since resolve returns
    // true only after a successful child lookup or with the element itself.
    if (r.kind == Resolved::Kind::LoopNumber) return VeskoraValue{VeskoraNumber{r.number}};
    if (r.kind == Resolved::Kind::LoopFlag) return VeskoraValue{r.flag};
    return *r.value;
}

// Only Array nodes iterate. The error names the source and the node's kind.
Result<LoopElements> elements_of(const StructuredNode& node, std::string_view source) {
    const auto* entries = std::get_if<StructuredNode::Array>(&node.data);
    if (entries == nullptr) {
        return std::unexpected(RenderError::not_iterable(std::string(source), kind_text(node)));
    }
    // Checked before the first element renders, so that the error does not depend on the body.
    for (const auto& entry : *entries) {
        // Entries without a value node are refused up front, so no element renders when one would
        // fail.
        if (entry.value_node() == nullptr) {
            return std::unexpected(
                RenderError::not_iterable(std::string(source), "array with generated entries"));
        }
    }
    return LoopElements(*entries);
}

}  // namespace

// Copies every key and value text into one buffer the context owns and repoints the views at it.
// After this, the entries no longer depend on the caller's storage. For {"a","xy"} and {"bc",""}
// the buffer is 5 bytes. Empty views are skipped, so they take no bytes.
void HostContext::take(std::vector<ContextEntry>&& entries) {
    entries_ = std::move(entries);
    std::size_t bytes = 0;
    for (const auto& [key, value] : entries_) bytes += key.size() + value.size();
    text_ = std::make_unique_for_overwrite<char[]>(bytes);
    char* end = text_.get();
    const auto keep = [&](std::string_view& view) {
        if (view.empty()) return;
        std::memcpy(end, view.data(), view.size());
        view = std::string_view(end, view.size());
        end += view.size();
    };
    for (auto& [key, value] : entries_) {
        keep(key);
        keep(value);
    }
    // Stable, so equal keys keep their order and the last of them is the later entry.
    if (entries_.size() >= kSortedContextEntries) std::stable_sort(entries_.begin(), entries_.end(), by_key);
}

// Both paths return the later of two equal keys. The sorted path takes the entry just before
// upper_bound, which is the last equal key because the sort was stable. The short path scans from
// the back.
const std::string_view* HostContext::find(std::string_view key) const {
    if (entries_.size() >= kSortedContextEntries) {
        const auto after = std::upper_bound(entries_.begin(), entries_.end(), ContextEntry{key, {}}, by_key);
        return after != entries_.begin() && std::prev(after)->key == key ? &std::prev(after)->value : nullptr;
    }
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        if (entry->key == key) return &entry->value;
    }
    return nullptr;
}

// The options value is used directly as the recursion allowance.
RenderState::RenderState(const RuleSet& ruleset, ContextMap context, std::uint64_t options)
    : ruleset(&ruleset), context_map(std::move(context)), recursion_limit(options) {}

// The active rule names in order of entry, followed by the name being entered, as the chain
// reported by CircularReference.
std::vector<std::string> RenderState::active_names_and(std::string_view name) const {
    std::vector<std::string> names;
    names.reserve(rule_stack.size() + 1);
    for (std::string_view active : rule_stack) names.emplace_back(active);
    names.emplace_back(name);
    return names;
}

RenderState RenderState::with_context_and_options(const RuleSet& ruleset, ContextMap context,
                                                  std::uint64_t options) {
    return RenderState(ruleset, std::move(context), options);
}

// An error for names resolve refuses, an empty optional when nothing answers, and otherwise a
// copy. Text is copied into a string and runtime values are copied; only structured nodes stay
// pointers.
Result<std::optional<ScopedValue>> RenderState::scoped_value(std::string_view name) const {
    Resolved r;
    if (!resolve(*this, name, r)) return std::unexpected(unknown_name(name));
    // Filled in place: moving a finished ScopedValue into the result makes GCC 12 warn about
    // the variant's inactive storage.
    Result<std::optional<ScopedValue>> result{std::in_place};
    if (r.kind == Resolved::Kind::None) return result;
    auto& value = result->emplace().value;
    switch (r.kind) {
        case Resolved::Kind::Text: value.emplace<std::string>(r.text); break;
        case Resolved::Kind::Structured: value.emplace<const StructuredNode*>(r.node); break;
        case Resolved::Kind::Runtime:
        case Resolved::Kind::LoopNumber:
        case Resolved::Kind::LoopFlag: value.emplace<VeskoraValue>(runtime_copy(r)); break;
        case Resolved::Kind::Loop:
        case Resolved::Kind::None: value.emplace<ScopedValue::Loop>(); break;
    }
    return result;
}

// The same check as scoped_value without building a value; it fails for the same names.
Result<bool> RenderState::has_scoped_value(std::string_view name) const {
    Resolved r;
    if (!resolve(*this, name, r)) return std::unexpected(unknown_name(name));
    return r.kind != Resolved::Kind::None;
}

namespace {

[[gnu::cold, gnu::noinline]] Result<bool> bound_error(RenderError error) {
    return std::unexpected(std::move(error));
}

[[gnu::cold, gnu::noinline]] Result<bool> circular_bound(const RenderState& state, std::string_view name) {
    return std::unexpected(RenderError::circular_reference(state.active_names_and(name)));
}

[[gnu::cold, gnu::noinline]] Result<bool> too_deep(std::string_view name) {
    return std::unexpected(RenderError::nesting_too_deep(kMaxRenderDepth, std::string(name)));
}

}  // namespace

// False means nothing is bound to the name, so the caller may go on to rules. When binds_nothing()
// holds, it answers false without resolving at all. Structured results fall through to
// append_structured_text below the switch. The bare loop object cannot be written as text.
Result<bool> RenderState::append_bound_text(std::string_view name, std::string& out) {
    if (binds_nothing()) return false;
    Resolved r;
    if (!resolve(*this, name, r)) return bound_error(unknown_name(name));
    switch (r.kind) {
        case Resolved::Kind::None: return false;
        case Resolved::Kind::Text: out.append(r.text); return true;
        case Resolved::Kind::LoopNumber: append_number_text(out, VeskoraNumber{r.number}); return true;
        case Resolved::Kind::LoopFlag: out.append(r.flag ? "true" : "false"); return true;
        case Resolved::Kind::Runtime:
            if (auto done = r.value->append_rendered_text(out); !done) return bound_error(std::move(done.error()));
            return true;
        case Resolved::Kind::Loop: return bound_error(RenderError::unsupported_value("object"));
        case Resolved::Kind::Structured: break;
    }
    return append_structured_text(r.node, name, out);
}

// `outward` counts scopes from the innermost, and must be below scopes.size(). With three scopes,
// 0 picks scopes[2] and 1 picks scopes[1].
Result<void> RenderState::append_loop_element(std::size_t outward, std::string_view name,
                                              std::string& out) {
    const IterationValue& element = scopes[scopes.size() - 1 - outward].element;
    if (const auto* node = std::get_if<const StructuredNode*>(&element.value)) {
        if (auto done = append_structured_text(*node, name, out); !done) return std::unexpected(std::move(done.error()));
        return {};
    }
    return std::get<VeskoraValue>(element.value).append_rendered_text(out);
}

// With an allowance of 2, a node already active twice renders once more. At three active entries
// it appends nothing and still reports true. The node and name stacks and the depth are restored
// in reverse order whether generate_text succeeds or fails, so a failed render leaves the state
// balanced.
Result<bool> RenderState::append_guarded_structured_text(const StructuredNode* node,
                                                         std::string_view name, std::string& out) {
    // A structured element renders under the same re-entry check as a rule, counted on the
    // node's place in the tree rather than on the name.
    const auto active = static_cast<std::uint64_t>(std::count(node_stack.begin(), node_stack.end(), node));
    if (active > 0 && recursion_limit == 0) return circular_bound(*this, name);
    if (active > recursion_limit) return true;
    if (at_nesting_bound()) return too_deep(name);
    node_stack.push_back(node);
    rule_stack.push_back(name);
    ++depth;
    auto done = node->generate_text(*this, out);
    --depth;
    rule_stack.pop_back();
    node_stack.pop_back();
    if (!done) return bound_error(std::move(done.error()));
    return true;
}

// An empty optional when nothing is bound; partial text is dropped on error.
Result<std::optional<std::string>> RenderState::resolve_bound_text(std::string_view name) {
    std::string text;
    auto bound = append_bound_text(name, text);
    if (!bound) return std::unexpected(std::move(bound.error()));
    if (!*bound) return std::optional<std::string>{};
    return std::optional<std::string>{std::move(text)};
}

// Runtime arrays are copied element by element into owned iteration values, and scalar and loop
// kinds are errors. A name that resolves to nothing is tried first below "context", then from the
// root. The root walk's UnknownRule is the error that is returned.
Result<LoopElements> RenderState::iterable_elements(std::string_view source) {
    Resolved r;
    if (!resolve(*this, source, r)) return std::unexpected(unknown_name(source));
    switch (r.kind) {
        case Resolved::Kind::Runtime: {
            const auto* array = std::get_if<VeskoraValue::Array>(&r.value->data);
            if (array == nullptr) {
                return std::unexpected(RenderError::not_iterable(std::string(source), kind_text(*r.value)));
            }
            std::vector<IterationValue> elements;
            elements.reserve(array->size());
            for (const auto& element : *array) elements.emplace_back().value.emplace<VeskoraValue>(element);
            return LoopElements(std::move(elements));
        }
        case Resolved::Kind::LoopNumber:
            return std::unexpected(RenderError::not_iterable(std::string(source), "number"));
        case Resolved::Kind::LoopFlag:
            return std::unexpected(RenderError::not_iterable(std::string(source), "boolean"));
        case Resolved::Kind::Text:
            return std::unexpected(RenderError::not_iterable(std::string(source), "string"));
        case Resolved::Kind::Loop:
            return std::unexpected(RenderError::not_iterable(std::string(source), "object"));
        case Resolved::Kind::Structured: return elements_of(*r.node, source);
        case Resolved::Kind::None: break;
    }
    if (const StructuredNode* node = ruleset->structured_context_node(source)) {
        return elements_of(*node, source);
    }
    auto node = ruleset->structured_node(source);
    if (!node) return std::unexpected(std::move(node.error()));
    return elements_of(**node, source);
}

namespace {

// A scope's bindings are created only on its first bind.
ContextMap& scope_bindings(IterationScope& scope) {
    if (!scope.bindings) scope.bindings.emplace();
    return *scope.bindings;
}

}  // namespace

// With `check` false, the loop-name guard is skipped. Outside loops the text goes into the context
// map. Inside one it goes into the innermost scope's bindings: resolve sees those first, and they
// are gone once the scope pops. A repeated name overwrites its text.
Result<void> RenderState::bind(std::string_view name, std::string text, bool check) {
    if (check && is_immutable_loop_name(name)) {
        return std::unexpected(RenderError::immutable_loop_binding(std::string(name)));
    }
    auto& target = scopes.empty() ? context_map : scope_bindings(scopes.back());
    if (auto it = target.find(name); it != target.end()) {
        it->second = std::move(text);
    } else {
        target.emplace(std::string(name), std::move(text));
    }
    return {};
}

// Outside loops nothing is immutable. Inside one, "loop", every "loop." name, and every active
// loop variable and its dotted paths are immutable. With variable "item", both "item" and "item.x"
// are refused, while "items" is not.
bool RenderState::is_immutable_loop_name(std::string_view name) const {
    if (scopes.empty()) return false;
    if (name == kLoop || name.starts_with(kLoopPrefix)) return true;
    return std::any_of(scopes.begin(), scopes.end(), [&](const IterationScope& scope) {
        const std::string_view variable = scope.variable;
        return name.starts_with(variable) &&
               (name.size() == variable.size() || name[variable.size()] == '.');
    });
}

// Always writes the context map, whatever scopes are open, so later lookups resolve the name to
// this text. Inner loop bindings still shadow it.
void RenderState::cache_context_default(std::string_view name, std::string text) {
    if (auto it = context_map.find(name); it != context_map.end()) {
        it->second = std::move(text);
    } else {
        context_map.emplace(std::string(name), std::move(text));
    }
}

// The set per key is created on first use, and marking the same index twice leaves the set
// unchanged.
void RenderState::mark_unique_choice_index(std::string_view key, std::uint64_t index) {
    if (!unique_choices_) unique_choices_.emplace();
    auto it = unique_choices_->find(key);
    if (it == unique_choices_->end()) it = unique_choices_->emplace(std::string(key), std::set<std::uint64_t>{}).first;
    it->second.insert(index);
}

// Null both when nothing has been marked in this render and when the key has no marks.
const std::set<std::uint64_t>* RenderState::unique_choice_indices(std::string_view key) const {
    if (!unique_choices_) return nullptr;
    const auto it = unique_choices_->find(key);
    return it == unique_choices_->end() ? nullptr : &it->second;
}

// A new scope starts without bindings; bind creates them when first needed.
void RenderState::push_iteration_scope(std::string_view variable, IterationValue element,
                                       std::uint64_t index, std::uint64_t length) {
    scopes.push_back(IterationScope{variable, std::move(element), std::nullopt, index, length});
}

// Popping with no scope open does nothing.
void RenderState::pop_iteration_scope() {
    if (!scopes.empty()) scopes.pop_back();
}

// Structured nodes and runtime values name their own kind. The loop alternative is reported as
// "object".
const char* kind_text(const ScopedValue& value) {
    if (std::holds_alternative<std::string>(value.value)) return "string";
    if (const auto* node = std::get_if<const StructuredNode*>(&value.value)) return kind_text(**node);
    if (const auto* runtime = std::get_if<VeskoraValue>(&value.value)) return kind_text(*runtime);
    return "object";
}

}  // namespace veskora::render
