// The exported interface driven from C++ through the shared library: file loading, isolation of
// render calls, the example ruleset, messages on long input, one handle rendered from many
// threads with a host processor, and rulesets loaded on several threads at once and freed on
// others. The status and message tables live in the C test beside this file.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "veskora.h"

namespace {

// Data files are joined onto the directory part of __FILE__, not onto the working directory, which
// is how data/rules.conf and the example below are found.
const std::filesystem::path kHere = std::filesystem::path(__FILE__).parent_path();

// A rendered text, or the status and message of a failure; frees what the library handed out.
struct Outcome {
    // Stays -1 only in an Outcome that take did not build; take always overwrites it with the
    // status the library returned.
    std::int32_t status = -1;
    // Empty when the library handed back no text. An empty rendered string is instead an engaged
    // optional holding "".
    std::optional<std::string> text;
    std::optional<std::string> error;
};

// Copies each non-null string into the Outcome first, and only then passes both pointers to
// veskora_string_free. Callers therefore compare owned std::string values and never touch library
// memory after the free. Both pointers go to the free call whether or not the library set them.
Outcome take(std::int32_t status, char* text, char* error) {
    Outcome outcome;
    outcome.status = status;
    if (text != nullptr) {
        outcome.text = text;
    }
    if (error != nullptr) {
        outcome.error = error;
    }
    veskora_string_free(text);
    veskora_string_free(error);
    return outcome;
}

// Owns one ruleset pointer and frees it on destruction with veskora_ruleset_free. Copying is
// deleted, so no two Handles free the same pointer. Each test builds one right after a load call
// and before any assertion, so a failing ASSERT that leaves the test still runs the destructor.
class Handle {
public:
    explicit Handle(veskora_ruleset* handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { veskora_ruleset_free(handle_); }
    // Only a const pointer leaves, which is what the render entry points take; freeing stays with
    // the destructor.
    const veskora_ruleset* get() const { return handle_; }

private:
    veskora_ruleset* handle_;
};

// Loads a ruleset from text and reports a failing status as a non-fatal expectation carrying the
// library's message, so the test goes on with whatever handle the library wrote. Returning the
// prvalue Handle(handle) compiles despite the deleted copy constructor because C++17 elides that
// copy.
Handle load_string(const char* text) {
    veskora_ruleset* handle = nullptr;
    char* error = nullptr;
    const std::int32_t status = veskora_ruleset_from_string(text, &handle, &error);
    EXPECT_EQ(status, VESKORA_OK) << (error ? error : "");
    veskora_string_free(error);
    return Handle(handle);
}

// Renders one named rule with a fresh pair of out-pointers and turns the result into an Outcome.
// render_inferred below differs only in its entry point; the tests use it for names such as
// "context" and "outer" that render as JSON text.
Outcome render(const veskora_ruleset* handle, const char* name) {
    char* text = nullptr;
    char* error = nullptr;
    const std::int32_t status = veskora_ruleset_render(handle, name, &text, &error);
    return take(status, text, error);
}

Outcome render_inferred(const veskora_ruleset* handle, const char* name) {
    char* text = nullptr;
    char* error = nullptr;
    const std::int32_t status = veskora_ruleset_render_inferred(handle, name, &text, &error);
    return take(status, text, error);
}

TEST(FileLoading, LoadsEachFormAndKeepsMessagesOfTheLoader) {
    const std::string conf = (kHere / "data" / "rules.conf").string();
    const std::string missing = (kHere / "data" / "missing.conf").string();
    struct Case {
        std::string path;
        std::int32_t status;
        std::string expected;  // the text of rule "greeting", or the start of the message
    };
    // For the failing load only the start of the message is compared; the rest is left to the
    // loader.
    const std::vector<Case> cases = {
        {conf, VESKORA_OK, "Hello from a file, world!"},
        // Without an extension the path stands for its candidate files.
        {(kHere / "data" / "rules").string(), VESKORA_OK, "Hello from a file, world!"},
        {missing, VESKORA_ERR_LOAD, "failed to parse config: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        veskora_ruleset* raw = nullptr;
        char* error = nullptr;
        const std::int32_t status = veskora_ruleset_from_file(c.path.c_str(), &raw, &error);
        // Wrapped before the status assertion, so the ruleset is freed even when ASSERT_EQ leaves
        // the loop early.
        Handle handle(raw);
        ASSERT_EQ(status, c.status) << (error ? error : "");
        if (status == VESKORA_OK) {
            EXPECT_EQ(error, nullptr);
            EXPECT_EQ(render(handle.get(), "greeting").text, c.expected);
        } else {
            // A failed load must leave the out-handle null and hand back a message.
            EXPECT_EQ(raw, nullptr);
            ASSERT_NE(error, nullptr);
            // rfind with start position 0 can only match at offset 0, so comparing its result with
            // 0 tests whether the message starts with the expected prefix.
            EXPECT_EQ(std::string(error).rfind(c.expected, 0), 0u) << error;
        }
        veskora_string_free(error);
    }
}

// Appends "!" to its input and returns the status of set_output. The temporary std::string lives
// until the end of the full expression, so its c_str() stays valid for the whole call. user_data
// is ignored.
std::int32_t exclaim(const char* input, veskora_processor_result* result, void*) {
    return veskora_processor_result_set_output(result, (std::string(input) + "!").c_str());
}

TEST(FileLoading, HostProcessorsServeAFileRulesetWithAnInclude) {
    const std::string conf = (kHere / "data" / "host.conf").string();
    const char* names[] = {"exclaim"};
    // names, callbacks and user_data are parallel arrays matched by index, and their length is
    // passed as the count 1.
    const veskora_processor_callback callbacks[] = {exclaim};
    void* user_data[] = {nullptr};
    veskora_ruleset* raw = nullptr;
    char* error = nullptr;
    ASSERT_EQ(veskora_ruleset_from_file_with_processors(conf.c_str(), names, callbacks, user_data,
                                                        1, &raw, &error),
              VESKORA_OK)
        << (error ? error : "");
    Handle handle(raw);
    // The trailing "!" is what exclaim appends, so a rule of the file reached the host callback.
    EXPECT_EQ(render(handle.get(), "loud").text, "world!");
    EXPECT_EQ(render(handle.get(), "greeting").text, "Hello from a file, world!");
}

// Bindings, cached context defaults and unique-choice marks belong to one call.
TEST(RenderCalls, NothingOfOneCallReachesTheNext) {
    Handle handle = load_string(
        "bind = \"{% x := who %}{x}\"\n"
        "use = \"{x}\"\n"
        "who = world\n"
        "pick = [a]\n"
        "unique = \"{pick!}\"\n"
        "context { place = \"{who}s\" }\n"
        "where = \"{place}\"\n");
    // Every call runs twice on the same handle. Identical outcomes in the second round show that
    // nothing the first round bound, cached or marked carried over.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(render(handle.get(), "bind").text, "world");
        // "bind" defined x only for its own call, so a later call to "use" finds no x and fails
        // with the same message as any unknown name.
        const Outcome use = render(handle.get(), "use");
        EXPECT_EQ(use.status, VESKORA_ERR_RENDER);
        EXPECT_EQ(use.error, "unknown rule: x");
        // A one-option unique choice is exhausted only within one call.
        EXPECT_EQ(render(handle.get(), "unique").text, "a");
        // The context default "place" is itself a template, "{who}s", and with who = world it
        // gives "worlds".
        EXPECT_EQ(render(handle.get(), "where").text, "worlds");
    }
}

// Overwrites the host's buffer that `user_data` points to, as a host may once its strings are
// handed over.
std::int32_t scribble(const char* input, veskora_processor_result* result, void* user_data) {
    // Passes its input through unchanged, so the rendered text shows the value the library held
    // when the callback ran, not the buffer after this write.
    static_cast<char*>(user_data)[0] = '#';
    return veskora_processor_result_set_output(result, input);
}

// A host's context, short and long, ASCII or not: the later of two entries of a key wins, a
// binding outside loops shadows an entry, and the text is the library's own copy while
// callbacks run.
TEST(RenderCalls, HostContextLaterEntriesWinAndTextIsCopied) {
    // Host-owned value for the last "who" entry. scribble turns its first byte into '#' during
    // each render.
    char buffer[] = "late";
    const char* names[] = {"scribble"};
    const veskora_processor_callback callbacks[] = {scribble};
    void* user_data[] = {buffer};
    veskora_ruleset* raw = nullptr;
    ASSERT_EQ(veskora_ruleset_from_string_with_processors(
                  "show = \"{who | scribble}/{who}/{none}/{zz}\"\n"
                  "shadow = \"{% who := zz %}{who}\"\n",
                  names, callbacks, user_data, 1, &raw, nullptr),
              VESKORA_OK);
    Handle handle(raw);
    // One round uses only the three named entries and the host's "who". The other puts 40 filler
    // keys ahead of that last entry, so the same rules are checked on a short and on a long
    // context.
    for (const std::size_t filler : {0, 40}) {
        SCOPED_TRACE(filler);
        // Restores "late" after the previous round's scribble left "#ate".
        buffer[0] = 'l';
        std::vector<std::string> keys = {"who", "none", "zz"};
        // "none" maps to an empty value and "zz" to a non-ASCII value, which "show" must reproduce
        // byte for byte.
        std::vector<std::string> values = {"early", "", "l\u00e4st"};
        for (std::size_t i = 0; i < filler; ++i) {
            keys.push_back("k" + std::to_string(i));
            values.push_back("v");
        }
        std::vector<const char*> key_pointers;
        std::vector<const char*> value_pointers;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            key_pointers.push_back(keys[i].c_str());
            value_pointers.push_back(values[i].c_str());
        }
        // The second "who", added last, points straight into the host buffer. As the later of the
        // two entries it must win over "early".
        key_pointers.push_back("who");
        value_pointers.push_back(buffer);
        // The pointer vectors must outlive each call. The lambda captures them by reference and
        // passes their shared size as the entry count.
        const auto render_with = [&](const char* rule) {
            char* text = nullptr;
            char* error = nullptr;
            const std::int32_t status = veskora_ruleset_render_with_context(
                handle.get(), rule, key_pointers.data(), value_pointers.data(),
                key_pointers.size(), &text, &error);
            return take(status, text, error);
        };
        // Both {who} give "late", although scribble rewrote the buffer to "#ate" while the first
        // one ran, so the library read its own copy. {none} contributes nothing between the
        // slashes.
        EXPECT_EQ(render_with("show").text, "late/late//l\u00e4st");
        // Confirms that the callback really wrote into the buffer, so the check above was not met
        // trivially.
        EXPECT_EQ(buffer[0], '#');
        // The binding who := zz inside "shadow" takes the context value of zz and hides both "who"
        // entries.
        EXPECT_EQ(render_with("shadow").text, "l\u00e4st");
    }
}

TEST(RenderCalls, InferredRenderOfContextAndNestedObjects) {
    Handle handle = load_string(
        "context { mood = calm }\n"
        "outer { inner { n = 1 }, list = [] , empty {} }\n");
    // Keys come out in byte order ("empty", "inner", "list") rather than in the order written.
    // Output is indented with tabs, and an empty object and an empty array are written as {} and
    // [].
    EXPECT_EQ(render_inferred(handle.get(), "context").text, "{\n\t\"mood\": \"calm\"\n}");
    EXPECT_EQ(render_inferred(handle.get(), "outer").text,
              "{\n\t\"empty\": {},\n\t\"inner\": {\n\t\t\"n\": 1\n\t},\n\t\"list\": []\n}");
    // A dotted name reaches a nested object and renders only that object.
    EXPECT_EQ(render_inferred(handle.get(), "outer.inner").text, "{\n\t\"n\": 1\n}");
    // A plain render does not treat the context block as a rule, though the inferred render above
    // did.
    const Outcome text = render(handle.get(), "context");
    EXPECT_EQ(text.status, VESKORA_ERR_RENDER);
    EXPECT_EQ(text.error, "unknown rule: context");
}

// A message quotes at most about a line of what the user wrote, however long it is, and a
// render nested too deeply through distinct rules names the bound, not a cycle.
TEST(Messages, QuoteAtMostALineAndNameTheNestingBound) {
    // The expected quote of 100000 x's: the first 50 and the last 50, joined by "...".
    const std::string x_cut = std::string(50, 'x') + "..." + std::string(50, 'x');
    const std::string long_x(100000, 'x');
    // Builds a key of 100001 segments, "k" followed by 100000 copies of ".k". dotted_cut is its
    // quoted form: 25 "k." pieces, "...", then 25 ".k" pieces, which is 50 bytes on each side of
    // the ellipsis.
    std::string dotted_key = "k";
    std::string dotted_cut;
    for (int i = 0; i < 100000; ++i) dotted_key += ".k";
    for (int i = 0; i < 25; ++i) dotted_cut += "k.";
    dotted_cut += "...";
    for (int i = 0; i < 25; ++i) dotted_cut += ".k";
    std::string chain;  // c0 renders c1, ..., c128 is text: 129 guarded renders, no cycle
    // Each rule ci refers to c(i+1). This gives rules c0 through c127, and c128 is plain text.
    for (int i = 0; i < 128; ++i) chain += "c" + std::to_string(i) + " = \"{c" + std::to_string(i + 1) + "}\"\n";
    chain += "c128 = end\n";
    const struct {
        const char* name;
        std::string document;
        const char* rule;  // null: the load fails
        std::int32_t status;
        std::string message;
    } cases[] = {
        {"KeyTooDeep", dotted_key + " = 1", nullptr, VESKORA_ERR_LOAD,
         "failed to parse config: parsing configuration: line 1: the key '" + dotted_cut +
             "' nests deeper than the limit of 64 levels"},
        {"Substitution", "a = ${" + long_x + "}", nullptr, VESKORA_ERR_LOAD,
         "failed to parse config: resolving configuration: line 1: could not resolve substitution to a value: ${" +
             x_cut + "}"},
        {"RequiredInclude", "include required(\"" + long_x + ".conf\")", nullptr, VESKORA_ERR_LOAD,
         "failed to parse config: required include not found: " + std::string(50, 'x') + "..." +
             std::string(45, 'x') + ".conf"},
        {"Statement", "a = \"{% " + long_x + " %}\"", nullptr, VESKORA_ERR_LOAD, "invalid template expression: " + x_cut},
        {"Processor", "a = \"{b | " + long_x + "}\"", nullptr, VESKORA_ERR_LOAD, "unknown processor: " + x_cut},
        {"UnknownRule", "a = \"{" + long_x + "}\"", "a", VESKORA_ERR_RENDER, "unknown rule: " + x_cut},
        {"NestingBound", chain, "c0", VESKORA_ERR_RENDER, "renders nest deeper than the limit of 128 levels at c128"},
        {"WithinTheBound", chain, "c1", VESKORA_OK, "end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        veskora_ruleset* raw = nullptr;
        char* error = nullptr;
        const std::int32_t status = veskora_ruleset_from_string(c.document.c_str(), &raw, &error);
        Handle handle(raw);
        // Cases with no rule expect the load itself to fail. take gets a null text here, so it
        // only frees and keeps the error.
        if (c.rule == nullptr) {
            const Outcome outcome = take(status, nullptr, error);
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_EQ(outcome.error, c.message);
            continue;
        }
        ASSERT_EQ(status, VESKORA_OK) << (error ? error : "");
        // Rendering from c1 nests one render fewer than from c0, which keeps it inside the limit
        // that c0 crosses at c128.
        const Outcome outcome = render(handle.get(), c.rule);
        EXPECT_EQ(outcome.status, c.status);
        // A success case compares the rendered text with message, and a failure compares the
        // error; the message column holds whichever applies.
        EXPECT_EQ(c.status == VESKORA_OK ? outcome.text : outcome.error, c.message);
    }
}

// Every rule of the demo's ruleset renders: a broken example would greet README readers with an
// error.
TEST(ExampleRuleset, EveryRuleRenders) {
    // The example ruleset sits two directories above this file's directory, under examples.
    const std::string path = (kHere / ".." / ".." / "examples" / "example.conf").string();
    // The demo supplies "emphasize" as a host processor.
    const char* names[] = {"emphasize"};
    // The callback's own name does not matter: exclaim is registered under the name "emphasize".
    const veskora_processor_callback callbacks[] = {exclaim};
    void* user_data[] = {nullptr};
    veskora_ruleset* raw = nullptr;
    char* error = nullptr;
    ASSERT_EQ(veskora_ruleset_from_file_with_processors(path.c_str(), names, callbacks, user_data,
                                                        1, &raw, &error),
              VESKORA_OK)
        << (error ? error : "");
    Handle handle(raw);
    for (const char* name :
         {"story", "greeting", "hero", "quest", "party", "motto", "character"}) {
        SCOPED_TRACE(name);
        // Inferred rendering lets rules that hold objects render as JSON instead of failing as
        // plain renders do. A rule passes when its status is OK and its text is not empty.
        const Outcome outcome = render_inferred(handle.get(), name);
        EXPECT_EQ(outcome.status, VESKORA_OK) << outcome.error.value_or("");
        EXPECT_FALSE(outcome.text.value_or("").empty());
    }
    char* json = nullptr;
    // The structured JSON of "character" is only checked to begin with '{', that is, to be an
    // object.
    ASSERT_EQ(veskora_ruleset_render_structured_json(handle.get(), "character", false, &json,
                                                     &error),
              VESKORA_OK)
        << (error ? error : "");
    EXPECT_EQ(std::string(json).front(), '{');
    veskora_string_free(json);
}

// Shared by all render threads through user_data. It is atomic so concurrent callbacks can count
// without a lock.
struct Counter {
    std::atomic<std::uint64_t> calls{0};
};

std::int32_t counting_bracket(const char* input, veskora_processor_result* result,
                              void* user_data) {
    // Relaxed order is enough: the total is read only after every thread has been joined, and join
    // orders the increments before that read.
    static_cast<Counter*>(user_data)->calls.fetch_add(1, std::memory_order_relaxed);
    return veskora_processor_result_set_output(result, ("<" + std::string(input) + ">").c_str());
}

// One handle, eight threads, 100,000 renders in total through a host processor, with a random
// choice and a per-call context. Run under ThreadSanitizer in CI.
TEST(Concurrency, EightThreadsRenderOneHandleWithAHostProcessor) {
    Counter counter;
    const char* names[] = {"bracket"};
    const veskora_processor_callback callbacks[] = {counting_bracket};
    void* user_data[] = {&counter};
    veskora_ruleset* raw = nullptr;
    char* error = nullptr;
    ASSERT_EQ(veskora_ruleset_from_string_with_processors(
                  "line = \"{who} saw {animal | bracket} {n}\"\n"
                  "animal = [cat, dog, owl]\n",
                  names, callbacks, user_data, 1, &raw, &error),
              VESKORA_OK)
        << (error ? error : "");
    Handle handle(raw);

    constexpr int kThreads = 8;
    // 100000 / 8 = 12500 renders per thread, 100000 in all.
    constexpr int kRendersPerThread = 100000 / kThreads;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, so each thread keeps its own index. Everything else, including
        // the handle, is shared by reference.
        threads.emplace_back([&, t] {
            const std::string who = "t" + std::to_string(t);
            // The three ways a line may start for this thread, one per animal; the random choice
            // makes any of them valid.
            const std::set<std::string> allowed = {who + " saw <cat> ", who + " saw <dog> ",
                                                   who + " saw <owl> "};
            for (int i = 0; i < kRendersPerThread; ++i) {
                const std::string n = std::to_string(i);
                // Per-call context: "who" names the thread and "n" the iteration. A line carrying
                // another thread's name or another number would show leakage between concurrent
                // calls.
                const char* keys[] = {"who", "n"};
                const char* values[] = {who.c_str(), n.c_str()};
                char* text = nullptr;
                const std::int32_t status = veskora_ruleset_render_with_context(
                    handle.get(), "line", keys, values, 2, &text, nullptr);
                const std::string line = text != nullptr ? text : "";
                veskora_string_free(text);
                // Strips the expected number and looks up the rest in allowed. For thread t3 at i
                // = 42, "t3 saw <dog> 42" loses "42", and "t3 saw <dog> " is found.
                const bool ok = status == VESKORA_OK && line.ends_with(n) &&
                                allowed.count(line.substr(0, line.size() - n.size())) == 1;
                if (!ok) {
                    bad.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(bad.load(), 0);
    // The callback must run exactly once per render: 8 × 12500 = 100000 calls.
    EXPECT_EQ(counter.calls.load(), std::uint64_t{kThreads} * kRendersPerThread);
}

// A ruleset large enough that its load and its tree take arena regions, with substitutions and
// loop blocks, so that every part of a load runs.
std::string busy_ruleset(int groups) {
    // Each group adds three rules, so 2000 groups give 6000 rules beside the context.
    // ${context.place} is a configuration substitution resolved at load, so line0 joins "The ",
    // tavern and " of {word0}" into the template "The tavern of {word0}". Each object holds a
    // title rule and an array built by a loop block over the words.
    std::string text = "context { place = tavern }\n";
    for (int g = 0; g < groups; ++g) {
        const std::string n = std::to_string(g);
        text += "word" + n + " = [alpha, beta, ${context.place}]\n";
        text += "line" + n + " = \"The \"${context.place}\" of {word" + n + "}\"\n";
        text += "object" + n + " { title = \"{line" + n + "}\", tags = [{% for t in word" + n +
                " %} { tag = \"{t}\" } {% endfor %}] }\n";
    }
    return text;
}

TEST(Concurrency, RulesetsLoadOnSeveralThreadsAndAreFreedOnOthers) {
    constexpr int kLoaders = 4;
    constexpr int kFreers = 4;
    constexpr int kLoadsPerThread = 3;
    constexpr int kGroups = 2000;
    const std::string text = busy_ruleset(kGroups);

    // The queue of loaded handles and loads_left are guarded by mutex, and ready wakes the freers
    // when either changes.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<veskora_ruleset*> loaded;
    int loads_left = kLoaders * kLoadsPerThread;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kLoaders; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kLoadsPerThread; ++i) {
                veskora_ruleset* handle = nullptr;
                // A failed load is counted, and its handle is still queued like any other.
                if (veskora_ruleset_from_string(text.c_str(), &handle, nullptr) != VESKORA_OK) bad.fetch_add(1);
                const std::lock_guard lock(mutex);
                loaded.push_back(handle);
                // loads_left is decremented under the same lock as the push. A freer that sees
                // loads_left == 0 and an empty queue therefore knows no handle can arrive later.
                --loads_left;
                ready.notify_all();
            }
        });
    }
    for (int t = 0; t < kFreers; ++t) {
        threads.emplace_back([&, t] {
            while (true) {
                veskora_ruleset* handle = nullptr;
                {
                    std::unique_lock lock(mutex);
                    // Waits until there is a handle to take or no load is still outstanding; the
                    // predicate also covers spurious wakeups.
                    ready.wait(lock, [&] { return !loaded.empty() || loads_left == 0; });
                    if (loaded.empty()) return;
                    handle = loaded.front();
                    loaded.pop_front();
                }
                // Each freer renders a fixed rule chosen by its index. t = 0 gives line0, t = 1
                // gives 7919 % 2000 = 1919, so line1919, and t = 2 gives 15838 % 2000, so
                // line1838.
                const std::string rule = "line" + std::to_string((t * 7919) % kGroups);
                char* text_out = nullptr;
                const std::int32_t status = veskora_ruleset_render(handle, rule.c_str(), &text_out, nullptr);
                const std::string rendered = text_out != nullptr ? text_out : "";
                veskora_string_free(text_out);
                // Every line rule begins "The tavern of ", whichever word the choice picks.
                if (status != VESKORA_OK || !rendered.starts_with("The tavern of ")) bad.fetch_add(1);
                // Each handle is freed on a freer thread, never on the loader thread that made it.
                veskora_ruleset_free(handle);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(bad.load(), 0);
    // All 12 loaded handles were taken and freed.
    EXPECT_TRUE(loaded.empty());
}

}  // namespace
