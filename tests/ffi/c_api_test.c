/* The public header exercised from C99: its version, statuses, messages and out-parameters of
   every failure, context arrays, options, the three render modes, and host processors. Every string handed out
   is freed, so a leak-checking build reports anything the library forgets. */
#include "veskora.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Drives the library's C entry points from tables of cases and tallies every check into two
   counters that main prints and turns into the exit status. Each table row names an entry point,
   its arguments and the expected status plus output or message. A dispatcher maps the row to the
   call, and the loop runs it twice, once with a message location and once without. Out-parameters
   are preset to a sentinel so each pass can check that they were set or cleared. The rendering and
   host-processor tests each load one ruleset and reuse it for all their rows, and host callbacks
   leave traces in shared statics that the checks read afterwards. */
static int passed;
static int failed;

/* Counts the outcome; on failure prints file, line, row label and the condition's text, then
   carries on so one run reports every failing check. */
static void check(int ok, const char *label, const char *what, const char *file, int line) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        fprintf(stderr, "%s:%d: %s: check failed: %s\n", file, line, label, what);
    }
}
/* Turns any nonzero condition into 1 and passes the condition's source text through #cond, so a
   failure report shows the expression exactly as written. */
#define CHECK(label, cond) check((cond) != 0, (label), #cond, __FILE__, __LINE__)

static int same_text(const char *actual, const char *expected) {
    /* Two NULLs compare equal and one NULL never equals a string, so a test expecting no output
       catches a stray message and the reverse. */
    if (actual == NULL || expected == NULL) {
        return actual == expected;
    }
    return strcmp(actual, expected) == 0;
}

static int has_prefix(const char *actual, const char *prefix) {
    /* A NULL actual never matches; an empty prefix matches any non-NULL string. */
    return actual != NULL && strncmp(actual, prefix, strlen(prefix)) == 0;
}

/* A pointer that no function of the library returns: preset into out-parameters so that the
   test sees whether the library cleared them. */
static char sentinel_byte;
/* It differs from NULL and from every library pointer, so a success that leaves an out-parameter
   untouched fails the non-sentinel check, and a failure that leaves it fails the NULL check. */
#define SENTINEL ((char *)&sentinel_byte)

/* Compares a message with an expectation; an expectation ending in "..." matches a prefix. */
static int message_matches(const char *actual, const char *expected) {
    size_t n;
    if (expected == NULL) {
        return actual == NULL;
    }
    n = strlen(expected);
    /* Example: "failed to parse config: ..." becomes the prefix "failed to parse config: ", so any
       parser detail after it is accepted. */
    if (n >= 3 && strcmp(expected + n - 3, "...") == 0) {
        /* The text before the dots must fit this buffer together with its terminator. */
        char prefix[512];
        memcpy(prefix, expected, n - 3);
        prefix[n - 3] = '\0';
        return has_prefix(actual, prefix);
    }
    return same_text(actual, expected);
}

/* Prints only on mismatch and substitutes "(null)" so printf never gets a null string; the caller
   still makes the CHECK that counts. */
static void report_mismatch(const char *label, const char *actual, const char *expected) {
    if (!message_matches(actual, expected)) {
        fprintf(stderr, "  %s: got \"%s\", want \"%s\"\n", label, actual ? actual : "(null)",
                expected ? expected : "(null)");
    }
}

/* ---------------------------------------------------------------- loading */

static const char *const some_names[] = {"p"};
/* Declared ahead because the load table refers to it before its body in the host-processor
   section. */
static int32_t cb_wrap(const char *input, veskora_processor_result *result, void *user_data);
static const veskora_processor_callback some_callbacks[] = {cb_wrap};
static void *const some_user_data[] = {NULL};
/* The NULL sits in the second slot, so the library must scan past index 0 to refuse it. */
static const veskora_processor_callback null_second_callbacks[] = {cb_wrap, NULL};
static const char *const two_names[] = {"a", "b"};
static void *const two_user_data[] = {NULL, NULL};
static const char *const null_name[] = {NULL};
/* Its expected message reports an incomplete sequence from index 2, the byte after "ab". */
static const char *const bad_name[] = {"ab\xC3"};

/* Selects which of the four loading entry points call_load invokes; the _WITH kinds also pass the
   three processor arrays and the count. */
enum load_kind { FROM_FILE, FROM_STRING, FROM_FILE_WITH, FROM_STRING_WITH };

struct load_case {
    const char *label;
    enum load_kind kind;
    const char *document;
    const char *const *names;
    const veskora_processor_callback *callbacks;
    void *const *user_data;
    /* Number of entries read from names, callbacks and user_data; the count-0 rows pass NULL or
       partial arrays to show they are then not read. */
    size_t count;
    /* Nonzero passes NULL as out_handle, and the handle is then not inspected. */
    int null_out_handle;
    /* Expected status: 0 on success, 1 for refused arguments or UTF-8, 2 for documents that fail
       to load. */
    int32_t status;
    const char *message; /* NULL: no message delivered */
};

/* Rows pin the order of checks: the text comes before the arrays, arrays and names come before any
   file is opened, and with a NULL out_handle a loadable document reports the NULL out_handle while
   a failing one still reports its load error. Index example: in the long string, the opening a,
   space, equals sign, space and quote take 5 bytes and six ten-digit groups with spaces take 66,
   so the FF byte sits at 71. The status-2 row with a NULL message expects no message when the text
   would carry a NUL. */
static const struct load_case load_cases[] = {
    {"file: null path", FROM_FILE, NULL, NULL, NULL, NULL, 0, 0, 1, "input string is null"},
    {"string: null text", FROM_STRING, NULL, NULL, NULL, NULL, 0, 0, 1, "input string is null"},
    {"string: fourth byte FF", FROM_STRING, "a=b\xFF", NULL, NULL, NULL, 0, 0, 1,
     "input string is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3"},
    {"string: truncated sequence", FROM_STRING, "a=\xE2\x82", NULL, NULL, NULL, 0, 0, 1,
     "input string is not valid UTF-8: incomplete utf-8 byte sequence from index 2"},
    {"string: surrogate", FROM_STRING, "a=\xED\xA0\x80", NULL, NULL, NULL, 0, 0, 1,
     "input string is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
    {"string: long, byte FF past the first 64", FROM_STRING,
     "a = \"0123456789 0123456789 0123456789 0123456789 0123456789 0123456789 \xFF\"", NULL,
     NULL, NULL, 0, 0, 1,
     "input string is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 71"},
    {"string: long and valid", FROM_STRING,
     "a = \"0123456789 0123456789 0123456789 0123456789 0123456789 0123456789 \xC3\xA9\"",
     NULL, NULL, NULL, 0, 0, 0, NULL},
    {"file: path not UTF-8", FROM_FILE, "x\xC3(.conf", NULL, NULL, NULL, 0, 0, 1,
     "input string is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
    {"string: syntax error", FROM_STRING, "a = {", NULL, NULL, NULL, 0, 0, 2,
     "failed to parse config: ..."},
    {"string: unknown processor", FROM_STRING, "a = \"{b | nope}\"", NULL, NULL, NULL, 0, 0, 2,
     "unknown processor: nope"},
    {"string: load message with NUL", FROM_STRING, "a = \"{b | no\\u0000pe}\"", NULL, NULL, NULL,
     0, 0, 2, NULL},
    {"file: missing file", FROM_FILE, "/nonexistent/veskora/missing.conf", NULL, NULL, NULL, 0, 0,
     2, "failed to parse config: ..."},
    {"string: fine but out_handle null", FROM_STRING, "a = b", NULL, NULL, NULL, 0, 1, 1,
     "out_handle is null"},
    {"string: failing with out_handle null", FROM_STRING, "a = \"{b | nope}\"", NULL, NULL, NULL,
     0, 1, 2, "unknown processor: nope"},
    {"with: text checked before arrays", FROM_STRING_WITH, NULL, NULL, NULL, NULL, 1, 0, 1,
     "input string is null"},
    {"with: arrays checked before the file", FROM_FILE_WITH, "/nonexistent/x.conf", NULL, NULL,
     NULL, 1, 0, 1, "processor names array is null"},
    {"with: names null", FROM_STRING_WITH, "a = b", NULL, some_callbacks, some_user_data, 1, 0, 1,
     "processor names array is null"},
    {"with: callbacks null", FROM_STRING_WITH, "a = b", some_names, NULL, some_user_data, 1, 0, 1,
     "processor callbacks array is null"},
    {"with: user data null", FROM_STRING_WITH, "a = b", some_names, some_callbacks, NULL, 1, 0, 1,
     "processor user data array is null"},
    {"with: null callback at the second index", FROM_STRING_WITH, "a = b", two_names,
     null_second_callbacks, two_user_data, 2, 0, 1, "processor callback is null"},
    {"with: null name", FROM_FILE_WITH, "/nonexistent/x.conf", null_name, some_callbacks,
     some_user_data, 1, 0, 1, "input string is null"},
    {"with: name not UTF-8", FROM_STRING_WITH, "a = b", bad_name, some_callbacks, some_user_data,
     1, 0, 1, "input string is not valid UTF-8: incomplete utf-8 byte sequence from index 2"},
    {"with: count 0 ignores arrays", FROM_STRING_WITH, "a = \"{b | uppercase}\"", NULL, NULL, NULL,
     0, 0, 0, NULL},
    {"with: count 0 with partial arrays", FROM_STRING_WITH, "a = b", some_names, NULL, NULL, 0, 0,
     0, NULL},
    {"with: host processor named in a template", FROM_STRING_WITH, "a = \"{b | p}\"", some_names,
     some_callbacks, some_user_data, 1, 0, 0, NULL},
    {"with: processor unknown without host entry", FROM_STRING_WITH, "a = \"{b | p}\"", NULL, NULL,
     NULL, 0, 0, 2, "unknown processor: p"},
};

/* Dispatches one row to its entry point; the -1 fallback for an unknown kind matches no expected
   status, so such a row fails its check. */
static int32_t call_load(const struct load_case *c, veskora_ruleset **out_handle,
                         char **out_error) {
    switch (c->kind) {
    case FROM_FILE:
        return veskora_ruleset_from_file(c->document, out_handle, out_error);
    case FROM_STRING:
        return veskora_ruleset_from_string(c->document, out_handle, out_error);
    case FROM_FILE_WITH:
        return veskora_ruleset_from_file_with_processors(c->document, c->names, c->callbacks,
                                                         c->user_data, c->count, out_handle,
                                                         out_error);
    case FROM_STRING_WITH:
        return veskora_ruleset_from_string_with_processors(c->document, c->names, c->callbacks,
                                                           c->user_data, c->count, out_handle,
                                                           out_error);
    }
    return -1;
}

static void test_load_cases(void) {
    size_t i;
    for (i = 0; i < sizeof load_cases / sizeof load_cases[0]; ++i) {
        const struct load_case *c = &load_cases[i];
        int with_messages;
        /* Once with a message location, once without: the status must not change. */
        for (with_messages = 1; with_messages >= 0; --with_messages) {
            /* Both out-parameters start at the sentinel, so each pass shows whether the library
               wrote them. */
            veskora_ruleset *handle = (veskora_ruleset *)SENTINEL;
            char *error = SENTINEL;
            /* In the second pass the message location is NULL, and the status and handle handling
               must come out the same. */
            int32_t status = call_load(c, c->null_out_handle ? NULL : &handle,
                                       with_messages ? &error : NULL);
            CHECK(c->label, status == c->status);
            if (with_messages) {
                /* For rows with no expected message this demands a NULL message, so a success that
                   also produces a message fails. */
                report_mismatch(c->label, error, c->message);
                CHECK(c->label, message_matches(error, c->message));
                /* Freed on every pass, success or not, so a leak-checking build sees any message
                   the library allocates. */
                veskora_string_free(error);
            }
            if (!c->null_out_handle) {
                if (c->status == VESKORA_OK) {
                    /* A success must give a fresh handle, neither NULL nor the untouched sentinel;
                       it is freed at once so each pass loads anew. */
                    CHECK(c->label, handle != NULL && handle != (veskora_ruleset *)SENTINEL);
                    veskora_ruleset_free(handle);
                } else {
                    /* Any failure must clear the handle to NULL, not leave the sentinel in place. */
                    CHECK(c->label, handle == NULL);
                }
            }
        }
    }
}

static void test_free_null(void) {
    /* Both free functions must accept NULL; reaching the CHECK shows neither crashed. */
    veskora_ruleset_free(NULL);
    veskora_string_free(NULL);
    CHECK("free null", 1);
}

/* ---------------------------------------------------------------- rendering */

static const char *const ruleset_text =
    "greeting = \"Hello, {who}!\"\n"
    "who = world\n"
    "shout = \"{who | uppercase}\"\n"
    "again = \"x{again}\"\n"
    "nul = \"a\\u0000b\"\n"
    "person { name = Ada, age = 36, tags = [x, y] }\n"
    "echo { v = \"{again}\" }\n";

/* One tab per nesting level, keys in the order age, name, tags rather than the document's name,
   age, tags, and 36 as a JSON number while Ada and the tags are strings. */
static const char *const person_pretty =
    "{\n\t\"age\": 36,\n\t\"name\": \"Ada\",\n\t\"tags\": [\n\t\t\"x\",\n\t\t\"y\"\n\t]\n}";
/* The same object with no whitespace, the form requested by passing false for pretty. */
static const char *const person_compact = "{\"age\":36,\"name\":\"Ada\",\"tags\":[\"x\",\"y\"]}";

/* JSON_PRETTY and JSON_COMPACT reach the same entry point and differ only in the pretty flag that
   call_render derives from the mode. */
enum render_mode { TEXT, INFERRED, JSON_PRETTY, JSON_COMPACT };

static const char *const who_keys[] = {"who"};
static const char *const who_values[] = {"Bob"};
/* who appears twice; the row that uses these arrays expects the later value, second, to win. */
static const char *const dup_keys[] = {"who", "other", "who"};
static const char *const dup_values[] = {"first", "x", "second"};
/* null_key and null_value hold the same entries; one is used as keys and the other as values, so
   the NULL sits in each array position in turn. */
static const char *const null_key[] = {"who", NULL};
static const char *const null_value[] = {"who", NULL};
static const char *const two_values[] = {"a", "b"};
static const char *const two_keys[] = {"a", "b"};
static const char *const bad_key[] = {"w\xFF"};
/* A context key that shadows the rule again, so echo renders the supplied value instead of
   recursing. */
static const char *const again_key[] = {"again"};

struct render_case {
    const char *label;
    enum render_mode mode;
    int null_handle;
    const char *rule_name;
    const char *const *keys;
    const char *const *values;
    size_t count;
    /* Passed through unchanged. The rows read it as the number of re-entries allowed: again
       renders "xx" with 1, "xxx" with 2, and fails as circular with 0. */
    uint64_t options;
    /* Nonzero passes NULL as the output location; text renders accept that and still run, while
       JSON renders refuse it with status 1. */
    int null_out;
    int32_t status;
    /* Compared exactly; unlike the load table, no "..." prefix form is used here. */
    const char *expected; /* the output on success, the message on failure */
};

/* Status 3 marks render failures. The null-handle rows fix the order of checks: for text, a NULL
   handle is reported even with a NULL out_text, while for JSON a NULL out_json is reported before
   the NULL handle. The again_key row succeeds with options 0 because the context value replaces
   the self-referencing rule inside echo. */
static const struct render_case render_cases[] = {
    /* successes */
    {"text: plain", TEXT, 0, "greeting", NULL, NULL, 0, 0, 0, 0, "Hello, world!"},
    {"text: context", TEXT, 0, "greeting", who_keys, who_values, 1, 0, 0, 0, "Hello, Bob!"},
    {"text: count 0 ignores the arrays", TEXT, 0, "greeting", who_keys, NULL, 0, 0, 0, 0,
     "Hello, world!"},
    {"text: later duplicate key wins", TEXT, 0, "greeting", dup_keys, dup_values, 3, 0, 0, 0,
     "Hello, second!"},
    {"text: built-in processor", TEXT, 0, "shout", NULL, NULL, 0, 0, 0, 0, "WORLD"},
    {"text: options 1 allows one re-entry", TEXT, 0, "again", NULL, NULL, 0, 1, 0, 0, "xx"},
    {"text: options 2", TEXT, 0, "again", NULL, NULL, 0, 2, 0, 0, "xxx"},
    {"text: null out_text still renders", TEXT, 0, "greeting", NULL, NULL, 0, 0, 1, 0, NULL},
    {"text: null out_text discards a NUL text", TEXT, 0, "nul", NULL, NULL, 0, 0, 1, 0, NULL},
    {"inferred: object rule is tab-indented JSON", INFERRED, 0, "person", NULL, NULL, 0, 0, 0, 0,
     person_pretty},
    {"inferred: template rule is text", INFERRED, 0, "greeting", who_keys, who_values, 1, 0, 0, 0,
     "Hello, Bob!"},
    {"inferred: dotted path to a member", INFERRED, 0, "person.name", NULL, NULL, 0, 0, 0, 0,
     "Ada"},
    {"json: pretty", JSON_PRETTY, 0, "person", NULL, NULL, 0, 0, 0, 0, person_pretty},
    {"json: compact", JSON_COMPACT, 0, "person", NULL, NULL, 0, 0, 0, 0, person_compact},
    {"inferred: options reach the text road", INFERRED, 0, "again", NULL, NULL, 0, 1, 0, 0, "xx"},
    {"json: options reach the structured render", JSON_COMPACT, 0, "echo", NULL, NULL, 0, 2, 0,
     0, "{\"v\":\"xxx\"}"},
    {"json: context reaches the structured render", JSON_COMPACT, 0, "echo", again_key,
     who_values, 1, 0, 0, 0, "{\"v\":\"Bob\"}"},
    /* failures */
    {"text: null handle", TEXT, 1, "greeting", NULL, NULL, 0, 0, 0, 1, "ruleset handle is null"},
    {"text: null handle, null out_text", TEXT, 1, "greeting", NULL, NULL, 0, 0, 1, 1,
     "ruleset handle is null"},
    {"inferred: null handle", INFERRED, 1, "greeting", NULL, NULL, 0, 0, 0, 1,
     "ruleset handle is null"},
    {"json: null handle", JSON_PRETTY, 1, "person", NULL, NULL, 0, 0, 0, 1,
     "ruleset handle is null"},
    {"json: null out_json before the handle", JSON_COMPACT, 1, "person", NULL, NULL, 0, 0, 1, 1,
     "out_json is null"},
    {"json: null out_json", JSON_PRETTY, 0, "person", NULL, NULL, 0, 0, 1, 1, "out_json is null"},
    {"text: null rule name", TEXT, 0, NULL, NULL, NULL, 0, 0, 0, 1, "input string is null"},
    {"inferred: rule name not UTF-8", INFERRED, 0, "gr\x80", NULL, NULL, 0, 0, 0, 1,
     "input string is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
    {"json: null rule name", JSON_COMPACT, 0, NULL, NULL, NULL, 0, 0, 0, 1,
     "input string is null"},
    {"text: keys array null", TEXT, 0, "greeting", NULL, who_values, 1, 0, 0, 1,
     "context keys array is null"},
    {"text: both arrays null", TEXT, 0, "greeting", NULL, NULL, 1, 0, 0, 1,
     "context keys array is null"},
    {"inferred: values array null", INFERRED, 0, "greeting", who_keys, NULL, 1, 0, 0, 1,
     "context values array is null"},
    {"json: values array null", JSON_PRETTY, 0, "person", who_keys, NULL, 1, 0, 0, 1,
     "context values array is null"},
    {"text: null key entry", TEXT, 0, "greeting", null_key, two_values, 2, 0, 0, 1,
     "input string is null"},
    {"json: null value entry", JSON_COMPACT, 0, "person", two_keys, null_value, 2, 0, 0, 1,
     "input string is null"},
    {"text: key not UTF-8", TEXT, 0, "greeting", bad_key, who_values, 1, 0, 0, 1,
     "input string is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
    {"json: value not UTF-8", JSON_PRETTY, 0, "person", who_keys, bad_key, 1, 0, 0, 1,
     "input string is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
    {"json: options 0 refuses re-entry", JSON_PRETTY, 0, "echo", NULL, NULL, 0, 0, 0, 3,
     "circular rule reference: again -> again"},
    {"text: unknown rule", TEXT, 0, "nope", NULL, NULL, 0, 0, 0, 3, "unknown rule: nope"},
    {"inferred: unknown rule", INFERRED, 0, "nope", NULL, NULL, 0, 0, 0, 3, "unknown rule: nope"},
    {"json: unknown rule", JSON_COMPACT, 0, "nope", NULL, NULL, 0, 0, 0, 3, "unknown rule: nope"},
    {"json: template rule", JSON_PRETTY, 0, "greeting", NULL, NULL, 0, 0, 0, 3,
     "structured render target must be an object: greeting"},
    {"text: options 0 refuses re-entry", TEXT, 0, "again", NULL, NULL, 0, 0, 0, 3,
     "circular rule reference: again -> again"},
    {"text: object rule", TEXT, 0, "person", NULL, NULL, 0, 0, 0, 3,
     "unsupported value type: object"},
    {"text: output with NUL", TEXT, 0, "nul", NULL, NULL, 0, 0, 0, 3,
     "output string contains an interior NUL byte"},
    {"inferred: output with NUL", INFERRED, 0, "nul", NULL, NULL, 0, 0, 0, 3,
     "output string contains an interior NUL byte"},
};

/* JSON modes share one call, and mode == JSON_PRETTY becomes its pretty flag; the -1 fallback
   fails any row with an unknown mode. */
static int32_t call_render(const veskora_ruleset *handle, const struct render_case *c, char **out,
                           char **out_error) {
    switch (c->mode) {
    case TEXT:
        return veskora_ruleset_render_with_context_and_options(
            handle, c->rule_name, c->keys, c->values, c->count, c->options, out, out_error);
    case INFERRED:
        return veskora_ruleset_render_inferred_with_context_and_options(
            handle, c->rule_name, c->keys, c->values, c->count, c->options, out, out_error);
    case JSON_PRETTY:
    case JSON_COMPACT:
        return veskora_ruleset_render_structured_json_with_context_and_options(
            handle, c->rule_name, c->keys, c->values, c->count, c->mode == JSON_PRETTY,
            c->options, out, out_error);
    }
    return -1;
}

/* Any load failure ends the run with exit code 2, distinct from the 1 that main returns for failed
   checks, since no render row could then be judged. */
static veskora_ruleset *load_or_die(const char *text) {
    veskora_ruleset *handle = NULL;
    char *error = NULL;
    if (veskora_ruleset_from_string(text, &handle, &error) != VESKORA_OK) {
        fprintf(stderr, "cannot load test ruleset: %s\n", error ? error : "(no message)");
        exit(2);
    }
    return handle;
}

static void test_render_cases(void) {
    veskora_ruleset *handle = load_or_die(ruleset_text);
    size_t i;
    for (i = 0; i < sizeof render_cases / sizeof render_cases[0]; ++i) {
        const struct render_case *c = &render_cases[i];
        int with_messages;
        for (with_messages = 1; with_messages >= 0; --with_messages) {
            /* Sentinels again, so a success that skips out or a failure that leaves it set is
               caught. */
            char *out = SENTINEL;
            char *error = SENTINEL;
            /* One loaded handle serves every row; null_handle rows pass NULL in its place without
               freeing it. */
            int32_t status = call_render(c->null_handle ? NULL : handle, c, c->null_out ? NULL : &out,
                                         with_messages ? &error : NULL);
            CHECK(c->label, status == c->status);
            if (c->status == VESKORA_OK) {
                if (with_messages) {
                    /* Successful renders must leave the message location NULL, not the sentinel. */
                    CHECK(c->label, error == NULL);
                }
                if (!c->null_out) {
                    report_mismatch(c->label, out, c->expected);
                    CHECK(c->label, same_text(out, c->expected));
                    /* Freed only when an output was requested; with null_out nothing was handed
                       out. */
                    veskora_string_free(out);
                }
            } else {
                if (with_messages) {
                    report_mismatch(c->label, error, c->expected);
                    CHECK(c->label, same_text(error, c->expected));
                    veskora_string_free(error);
                }
                if (!c->null_out) {
                    /* A failed render must clear out to NULL, so callers never free a stale
                       pointer. */
                    CHECK(c->label, out == NULL);
                }
            }
        }
    }
    /* Freed once after all rows, because every row shares it. */
    veskora_ruleset_free(handle);
}

/* The shorter forms forward to the full form with an empty context and options 0. */
static void test_short_forms(void) {
    veskora_ruleset *handle = load_or_die(ruleset_text);
    char *a = NULL;
    char *b = NULL;
    char *c = NULL;
    char *error = NULL;

    /* The bare and _with_context forms with an empty context must agree with each other and with
       the full form's result for the same rule. */
    CHECK("render", veskora_ruleset_render(handle, "greeting", &a, NULL) == 0);
    CHECK("render_with_context",
          veskora_ruleset_render_with_context(handle, "greeting", NULL, NULL, 0, &b, NULL) == 0);
    CHECK("short text forms agree", same_text(a, "Hello, world!") && same_text(b, a));
    veskora_string_free(a);
    veskora_string_free(b);

    CHECK("render_inferred", veskora_ruleset_render_inferred(handle, "person", &a, NULL) == 0);
    CHECK("render_inferred_with_context",
          veskora_ruleset_render_inferred_with_context(handle, "person", NULL, NULL, 0, &b,
                                                       NULL) == 0);
    CHECK("short inferred forms agree", same_text(a, person_pretty) && same_text(b, a));
    veskora_string_free(a);
    veskora_string_free(b);

    /* false asks for compact output and the true below asks for pretty output, so each short JSON
       form is compared with its own constant. */
    CHECK("json", veskora_ruleset_render_structured_json(handle, "person", false, &a, NULL) == 0);
    CHECK("json_with_context", veskora_ruleset_render_structured_json_with_context(
                                   handle, "person", NULL, NULL, 0, true, &b, NULL) == 0);
    CHECK("short json forms", same_text(a, person_compact) && same_text(b, person_pretty));
    veskora_string_free(a);
    veskora_string_free(b);

    /* Options 0 in the short forms: the self-reference fails. */
    CHECK("render refuses re-entry", veskora_ruleset_render(handle, "again", &c, &error) == 3);
    /* The failed render must also clear c, which held NULL before only because of the earlier
       free. */
    CHECK("render refuses re-entry: message",
          same_text(error, "circular rule reference: again -> again") && c == NULL);
    veskora_string_free(error);
    CHECK("render_with_context with context",
          veskora_ruleset_render_with_context(handle, "greeting", who_keys, who_values, 1, &c,
                                              &error) == 0 &&
              same_text(c, "Hello, Bob!") && error == NULL);
    veskora_string_free(c);
    /* A NULL handle with a NULL out_text still reports the handle, as in the render table. */
    CHECK("short forms: null handle",
          veskora_ruleset_render_inferred(NULL, "x", NULL, &error) == 1 &&
              same_text(error, "ruleset handle is null"));
    veskora_string_free(error);
    /* With both the handle and out_json NULL, the message names out_json, so the short form checks
       out_json first, just like the full form. */
    CHECK("short forms: out_json null",
          veskora_ruleset_render_structured_json(NULL, "x", true, NULL, &error) == 1 &&
              same_text(error, "out_json is null"));
    veskora_string_free(error);
    veskora_ruleset_free(handle);
}

/* ---------------------------------------------------------------- host processors */

static char scratch[256];
/* Raised only by cb_wrap; test_host_processors resets it before each render so a check can tell
   whether that callback ran. */
static int calls;

/* Writes the input in brackets into the shared scratch buffer, truncated to fit, and returns the
   setter's status, so a refused output becomes the callback's failing status. */
static int32_t cb_wrap(const char *input, veskora_processor_result *result, void *user_data) {
    (void)user_data;
    ++calls;
    snprintf(scratch, sizeof scratch, "[%s]", input);
    return veskora_processor_result_set_output(result, scratch);
}

/* Sets an output, then an error, and returns 0; the table expects the error to win and the output
   to be dropped. */
static int32_t cb_error_after_output(const char *input, veskora_processor_result *result,
                                     void *user_data) {
    (void)input;
    (void)user_data;
    veskora_processor_result_set_output(result, "ignored");
    veskora_processor_result_set_error(result, "the host says no");
    return 0;
}

/* Returns a nonzero status without touching result; the expected message carries the number 7. */
static int32_t cb_status_7(const char *input, veskora_processor_result *result, void *user_data) {
    (void)input;
    (void)result;
    (void)user_data;
    return 7;
}

/* A nonzero return fails the render even after an output was set. */
static int32_t cb_output_then_minus_1(const char *input, veskora_processor_result *result,
                                      void *user_data) {
    (void)input;
    (void)user_data;
    veskora_processor_result_set_output(result, "ignored");
    return -1;
}

/* Returning 0 without setting an output fails the render rather than giving empty text. */
static int32_t cb_no_output(const char *input, veskora_processor_result *result,
                            void *user_data) {
    (void)input;
    (void)result;
    (void)user_data;
    return 0;
}

/* An empty output is valid: the rule empty renders "<>". */
static int32_t cb_empty(const char *input, veskora_processor_result *result, void *user_data) {
    (void)input;
    (void)user_data;
    return veskora_processor_result_set_output(result, "");
}

/* Registered under the built-in name uppercase, so the rows show a host entry replacing the
   built-in of that name. */
static int32_t cb_host_upper(const char *input, veskora_processor_result *result,
                             void *user_data) {
    (void)user_data;
    snprintf(scratch, sizeof scratch, "host:%s", input);
    return veskora_processor_result_set_output(result, scratch);
}

/* Echoes its user data, or "null" when there is none. */
static int32_t cb_user_data(const char *input, veskora_processor_result *result,
                            void *user_data) {
    (void)input;
    return veskora_processor_result_set_output(result,
                                               user_data ? (const char *)user_data : "null");
}

/* cb_first and cb_second are both registered as dup; the render shows the later registration
   answering. */
static int32_t cb_first(const char *input, veskora_processor_result *result, void *user_data) {
    (void)input;
    (void)user_data;
    return veskora_processor_result_set_output(result, "first");
}

static int32_t cb_second(const char *input, veskora_processor_result *result, void *user_data) {
    (void)input;
    (void)user_data;
    return veskora_processor_result_set_output(result, "second");
}

/* Every setter refusal, then the second of two outputs kept over a later non-UTF-8 one. */
static int32_t setter_statuses[8];
/* Each status lands in setter_statuses for a check after the render. A NULL result, NULL text and
   text that is not UTF-8 are refused with 1, while "one" and "two" get 0. Because the bad error
   text is refused, no error is recorded, and the render succeeds with "two". */
static int32_t cb_setters(const char *input, veskora_processor_result *result, void *user_data) {
    (void)input;
    (void)user_data;
    setter_statuses[0] = veskora_processor_result_set_output(NULL, "x");
    setter_statuses[1] = veskora_processor_result_set_error(NULL, "x");
    setter_statuses[2] = veskora_processor_result_set_output(result, NULL);
    setter_statuses[3] = veskora_processor_result_set_error(result, NULL);
    setter_statuses[4] = veskora_processor_result_set_error(result, "bad \xFF");
    setter_statuses[5] = veskora_processor_result_set_output(result, "one");
    setter_statuses[6] = veskora_processor_result_set_output(result, "two");
    setter_statuses[7] = veskora_processor_result_set_output(result, "three \xC0");
    return 0;
}

/* Each rule sends who through one host processor, except lower, which mixes in a built-in, and
   nul_input, which feeds a NUL-containing value into wrap. */
static const char *const host_ruleset_text =
    "who = world\n"
    "nul = \"a\\u0000b\"\n"
    "wrapped = \"{who | wrap}\"\n"
    "twice = \"{who | wrap | wrap}\"\n"
    "error_after_output = \"{who | error_after_output}\"\n"
    "status_7 = \"{who | status_7}\"\n"
    "minus_1 = \"{who | minus_1}\"\n"
    "no_output = \"{who | no_output}\"\n"
    "empty = \"<{who | empty}>\"\n"
    "upper = \"{who | uppercase}\"\n"
    "lower = \"{who | uppercase | lowercase}\"\n"
    "tagged = \"{who | tagged}\"\n"
    "untagged = \"{who | untagged}\"\n"
    "dup = \"{who | dup}\"\n"
    "setters = \"{who | setters}\"\n"
    "nul_input = \"{nul | wrap}\"\n"
    "obj { w = \"{who | wrap}\" }\n";

/* The three host arrays are parallel by index and counted from host_names, so all must hold twelve
   entries; tagged at index 7 pairs with tag and untagged at index 8 pairs with NULL. */
static const char *const host_names[] = {
    "wrap",  "error_after_output", "status_7", "minus_1", "no_output", "empty",  "uppercase",
    "tagged", "untagged",          "dup",      "dup",     "setters"};
static const veskora_processor_callback host_callbacks[] = {
    cb_wrap,        cb_error_after_output, cb_status_7, cb_output_then_minus_1,
    cb_no_output,   cb_empty,              cb_host_upper, cb_user_data,
    cb_user_data,   cb_first,              cb_second,   cb_setters};
/* Static storage, so the pointer given as user data stays valid for the handle's whole life. */
static char tag[] = "the tag";
static void *const host_user_data[] = {NULL, NULL, NULL, NULL, NULL, NULL,
                                       NULL, tag,  NULL, NULL, NULL, NULL};

struct host_case {
    const char *label;
    const char *rule;
    int32_t status;
    const char *expected;
};

/* A render that fails at a host processor reports status 3 with "processor <name> failed: " before
   the cause. */
static const struct host_case host_cases[] = {
    {"set_output", "wrapped", 0, "[world]"},
    {"pipeline of two host steps", "twice", 0, "[[world]]"},
    {"error after output", "error_after_output", 3,
     "processor error_after_output failed: the host says no"},
    {"status 7", "status_7", 3, "processor status_7 failed: processor callback failed with status 7"},
    {"output then -1", "minus_1", 3,
     "processor minus_1 failed: processor callback failed with status -1"},
    {"no output", "no_output", 3,
     "processor no_output failed: processor callback did not set output"},
    {"empty output accepted", "empty", 0, "<>"},
    {"host uppercase replaces the built-in", "upper", 0, "host:world"},
    {"built-in next to a host processor", "lower", 0, "host:world"},
    {"user data reaches the callback", "tagged", 0, "the tag"},
    {"null user data reaches the callback as null", "untagged", 0, "null"},
    {"later of two equal names wins", "dup", 0, "second"},
    {"setters keep the last valid output", "setters", 0, "two"},
    {"input with NUL never reaches the callback", "nul_input", 3,
     "processor wrap failed: processor input contains an interior NUL byte"},
};

static void test_host_processors(void) {
    veskora_ruleset *handle = NULL;
    char *error = NULL;
    size_t i;
    /* Loaded once with every host processor; the count is the length of host_names. */
    int32_t status = veskora_ruleset_from_string_with_processors(
        host_ruleset_text, host_names, host_callbacks, host_user_data,
        sizeof host_names / sizeof host_names[0], &handle, &error);
    /* A NULL expectation means any load message is printed as a mismatch. */
    report_mismatch("host load", error, NULL);
    CHECK("host load", status == 0 && handle != NULL && error == NULL);
    /* Without a handle no row can run, so the rest is skipped after the failed CHECK. */
    if (handle == NULL) {
        return;
    }
    /* Only cb_wrap counts, and the load tests registered it without rendering, so a nonzero count
       here means loading ran a callback. */
    CHECK("callbacks never run while loading", calls == 0);

    for (i = 0; i < sizeof host_cases / sizeof host_cases[0]; ++i) {
        const struct host_case *c = &host_cases[i];
        char *out = SENTINEL;
        error = SENTINEL;
        /* Reset per row, so after the loop calls reflects only the last row. */
        calls = 0;
        status = veskora_ruleset_render(handle, c->rule, &out, &error);
        CHECK(c->label, status == c->status);
        if (c->status == 0) {
            report_mismatch(c->label, out, c->expected);
            CHECK(c->label, same_text(out, c->expected) && error == NULL);
        } else {
            report_mismatch(c->label, error, c->expected);
            CHECK(c->label, same_text(error, c->expected) && out == NULL);
        }
        /* Both are freed whichever was set; the free function accepts NULL, as test_free_null
           shows. */
        veskora_string_free(out);
        veskora_string_free(error);
    }
    /* Holds only while nul_input stays the last row of host_cases, since calls was reset just
       before it. */
    CHECK("NUL input: callback not called", calls == 0);

    /* Filled in during the setters row: refusals at indexes 0 to 4 and 7, successes at 5 and 6. */
    CHECK("setter statuses", setter_statuses[0] == 1 && setter_statuses[1] == 1 &&
                                 setter_statuses[2] == 1 && setter_statuses[3] == 1 &&
                                 setter_statuses[4] == 1 && setter_statuses[5] == 0 &&
                                 setter_statuses[6] == 0 && setter_statuses[7] == 1);

    /* A render with out_text null still runs the processors. */
    calls = 0;
    CHECK("null out_text", veskora_ruleset_render(handle, "wrapped", NULL, NULL) == 0);
    /* Exactly one call, because wrapped pipes who through wrap once. */
    CHECK("null out_text still calls the processor", calls == 1);

    /* Host processors serve structured renders too. */
    {
        char *json = NULL;
        /* The compact JSON of obj shows the host processor's output as a string member. */
        CHECK("json through a host processor",
              veskora_ruleset_render_structured_json(handle, "obj", false, &json, NULL) == 0 &&
                  same_text(json, "{\"w\":\"[world]\"}"));
        veskora_string_free(json);
    }
    veskora_ruleset_free(handle);
}

/* ---------------------------------------------------------------- version */

/* The header's version macros agree with the version the build gives the library (its SONAME
   and package files), passed in as VESKORA_BUILD_VERSION_*, and with each other. */
static void test_version(void) {
    /* Room for three decimal integers, two dots and the terminator. */
    char joined[64];
    /* The build command line supplies VESKORA_BUILD_VERSION_*; without them this file does not
       compile. */
    CHECK("major", VESKORA_VERSION_MAJOR == VESKORA_BUILD_VERSION_MAJOR);
    CHECK("minor", VESKORA_VERSION_MINOR == VESKORA_BUILD_VERSION_MINOR);
    CHECK("patch", VESKORA_VERSION_PATCH == VESKORA_BUILD_VERSION_PATCH);
    CHECK("string", same_text(VESKORA_VERSION_STRING, VESKORA_BUILD_VERSION));
    /* Rebuilds the dotted form from the three numbers, so the string macro must match them
       exactly. */
    sprintf(joined, "%d.%d.%d", VESKORA_VERSION_MAJOR, VESKORA_VERSION_MINOR, VESKORA_VERSION_PATCH);
    CHECK("string of the numbers", same_text(VESKORA_VERSION_STRING, joined));
}

/* Version first, then loading, then rendering; each test loads and frees its own handles. The host
   test relies on no earlier test having rendered through cb_wrap. The exit code is 1 if any check
   failed. */
int main(void) {
    test_version();
    test_load_cases();
    test_free_null();
    test_render_cases();
    test_short_forms();
    test_host_processors();
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
