// Construction and display of RenderError.
#include "render/error.hpp"

#include <string_view>
#include <utility>

#include "hocon/text.hpp"

namespace veskora::render {

namespace {

using K = RenderError::Kind;

// The display template of each kind; "{}" receives the payload texts left to right.
std::string_view display_template(K kind) {
    // Each kind maps to its template, and the number of "{}" in it matches what that kind's
    // factory puts in the payload.
    switch (kind) {
        case K::UnknownRule: return "unknown rule: {}";
        case K::UnknownProcessor: return "unknown processor: {}";
        case K::ProcessorFailed: return "processor {} failed: {}";
        case K::InvalidTemplate: return "invalid template expression: {}";
        case K::EmptyChoice: return "cannot render an empty choice";
        case K::UniqueChoiceExhausted: return "exhausted unique choice: {}";
        case K::NotAChoice: return "unique choice target is not a choice: {}";
        case K::InvalidWeightedChoice: return "invalid weighted choice: {}";
        case K::CircularReference: return "circular rule reference: {}";
        case K::UnsupportedValue: return "unsupported value type: {}";
        case K::NotIterable: return "iteration source is not iterable: {} ({})";
        case K::ImmutableLoopBinding: return "cannot overwrite immutable loop binding: {}";
        case K::ConfigRootNotObject: return "config root must be an object";
        case K::StructuredTargetNotObject: return "structured render target must be an object: {}";
        case K::JsonSerialization: return "failed to serialize structured value as JSON: {}";
        case K::NestingTooDeep: return "renders nest deeper than the limit of {} levels at {}";
    }
    // Reached only for a Kind value outside the listed enumerators, such as one cast from an
    // integer; fmt then yields an empty string.
    return "";
}

// A name, path or template of the user's, cut to about a line so that the message stays one.
// The engine's own details are shorter than that, so every payload but a processor's message,
// which is the processor's to word, passes through here.
std::string quoted(std::string text) {
    // Texts of at most hocon::text::quoted_characters come back as they are; only longer ones go
    // through excerpt.
    if (text.size() <= hocon::text::quoted_characters) return text;  // too short to count
    return hocon::text::excerpt(text);
}

// Payload for the kinds whose template has a single placeholder.
std::vector<std::string> one(std::string a) {
    std::vector<std::string> v;
    v.push_back(quoted(std::move(a)));
    return v;
}

// Payload for the two-placeholder kinds, NotIterable and NestingTooDeep, with both texts in
// template order.
std::vector<std::string> two(std::string a, std::string b) {
    std::vector<std::string> v;
    v.reserve(2);
    v.push_back(quoted(std::move(a)));
    v.push_back(quoted(std::move(b)));
    return v;
}

}  // namespace

// Private, so only the factories below build errors, and each one shapes the payload to its kind's
// template.
RenderError::RenderError(Kind kind, std::vector<std::string> payload)
    : kind_(kind), payload_(std::move(payload)) {}

RenderError RenderError::unknown_rule(std::string name) { return {K::UnknownRule, one(std::move(name))}; }
RenderError RenderError::unknown_processor(std::string name) {
    return {K::UnknownProcessor, one(std::move(name))};
}
// The name, at index 0, fills the first placeholder and is cut to about a line. The message fills
// the second placeholder and is appended unchanged.
RenderError RenderError::processor_failed(std::string name, std::string message) {
    std::vector<std::string> payload = one(std::move(name));
    payload.push_back(std::move(message));
    return {K::ProcessorFailed, std::move(payload)};
}
RenderError RenderError::invalid_template(std::string detail) {
    return {K::InvalidTemplate, one(std::move(detail))};
}
// An empty payload, because the template has no placeholder.
RenderError RenderError::empty_choice() { return {K::EmptyChoice, {}}; }
RenderError RenderError::unique_choice_exhausted(std::string key) {
    return {K::UniqueChoiceExhausted, one(std::move(key))};
}
RenderError RenderError::not_a_choice(std::string key) { return {K::NotAChoice, one(std::move(key))}; }
RenderError RenderError::invalid_weighted_choice(std::string detail) {
    return {K::InvalidWeightedChoice, one(std::move(detail))};
}
// Each name is cut in place and the order is kept, so the chain reads as the names were given.
RenderError RenderError::circular_reference(std::vector<std::string> names) {
    for (std::string& name : names) name = quoted(std::move(name));
    return {K::CircularReference, std::move(names)};
}
RenderError RenderError::unsupported_value(std::string detail) {
    return {K::UnsupportedValue, one(std::move(detail))};
}
RenderError RenderError::not_iterable(std::string source, std::string kind) {
    return {K::NotIterable, two(std::move(source), std::move(kind))};
}
RenderError RenderError::immutable_loop_binding(std::string name) {
    return {K::ImmutableLoopBinding, one(std::move(name))};
}
RenderError RenderError::config_root_not_object() { return {K::ConfigRootNotObject, {}}; }
RenderError RenderError::structured_target_not_object(std::string name) {
    return {K::StructuredTargetNotObject, one(std::move(name))};
}
RenderError RenderError::json_serialization(std::string detail) {
    return {K::JsonSerialization, one(std::move(detail))};
}
// The limit becomes decimal text before the name. For a limit of 64 and the name "a", the display
// is "renders nest deeper than the limit of 64 levels at a".
RenderError RenderError::nesting_too_deep(std::size_t limit, std::string name) {
    return {K::NestingTooDeep, two(std::to_string(limit), std::move(name))};
}

std::string RenderError::fmt() const {
    const std::string_view tmpl = display_template(kind_);
    std::string out;
    if (kind_ == K::CircularReference) {
        // The one placeholder takes the whole list, joined by arrows.
        const std::string_view head = tmpl.substr(0, tmpl.find("{}"));
        // Counts 4 characters per name for " -> ", one separator more than the joined text needs,
        // so the reservation only ever errs high. An empty list yields the head alone.
        std::size_t size = head.size();
        for (const auto& name : payload_) size += name.size() + 4;
        out.reserve(size);
        out.append(head);
        for (std::size_t i = 0; i < payload_.size(); ++i) {
            if (i > 0) out.append(" -> ");
            out.append(payload_[i]);
        }
        return out;
    }
    // next indexes the payload and pos the template. Each placeholder takes the next payload text.
    // A missing text leaves the placeholder empty, and texts beyond the last placeholder are
    // ignored.
    std::size_t next = 0;
    std::size_t pos = 0;
    while (true) {
        // For ProcessorFailed with ["p", "bad"], the first hole is at 10 and gives "processor p".
        // pos becomes 12, the next hole at 21 adds " failed: bad", and the tail is empty.
        const std::size_t hole = tmpl.find("{}", pos);
        if (hole == std::string_view::npos) break;
        out.append(tmpl.substr(pos, hole - pos));
        if (next < payload_.size()) out.append(payload_[next++]);
        pos = hole + 2;
    }
    // The text after the last placeholder; for a template with none, the whole template.
    out.append(tmpl.substr(pos));
    return out;
}

// Writes the same text that fmt returns.
std::ostream& operator<<(std::ostream& os, const RenderError& error) { return os << error.fmt(); }

}  // namespace veskora::render
