#include "render/config_loader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "hocon/parser.hpp"
#include "hocon/resolve.hpp"
#include "render/structured_template.hpp"
#include "small_stack.hpp"

namespace veskora::render {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(VESKORA_FIXTURES) / "loader";

// A compact, order-stable text of a resolved value, for comparisons.
std::string show(const hocon::Value& value) {
    std::ostringstream out;
    switch (value.kind()) {
        case hocon::Value::Kind::Unresolved: out << "<unresolved>"; break;
        case hocon::Value::Kind::Null: out << "null"; break;
        case hocon::Value::Kind::Boolean: out << (*value.as_boolean() ? "true" : "false"); break;
        case hocon::Value::Kind::Number: std::visit([&](auto n) { out << n; }, *value.as_number()); break;
        case hocon::Value::Kind::String: out << '"' << *value.as_string() << '"'; break;
        case hocon::Value::Kind::Array: {
            out << '[';
            bool first = true;
            for (const auto& element : *value.as_array()) {
                out << (first ? "" : ",") << show(element);
                first = false;
            }
            out << ']';
            break;
        }
        case hocon::Value::Kind::Object: {
            out << '{';
            bool first = true;
            for (const auto& [key, member] : *value.as_object()) {
                out << (first ? "" : ",") << key << ':' << show(member);
                first = false;
            }
            out << '}';
            break;
        }
        case hocon::Value::Kind::Extension: {
            const auto block = loop_block(value);
            if (!block) {
                out << "<extension>";
                break;
            }
            out << "{%for " << block->header.variable << " in " << block->header.source << "%}"
                << show(block->body);
            break;
        }
    }
    return out.str();
}

// How many loop blocks a value holds, bodies included.
std::size_t count_blocks(const hocon::Value& value) {
    if (const auto block = loop_block(value)) return 1 + count_blocks(block->body);
    std::size_t count = 0;
    if (const auto* elements = value.as_array())
        for (const auto& element : *elements) count += count_blocks(element);
    if (const auto* members = value.as_object())
        for (const auto& member : *members) count += count_blocks(member.second);
    return count;
}

// What a load from text gives: the root, or "error: " and the message.
std::string outcome(const std::string& text, std::optional<hocon::ConfigOptions> options = std::nullopt) {
    auto loaded = config_loader::load_str(text, std::move(options));
    return loaded ? show(loaded->root) : "error: " + loaded.error();
}

std::string parse_error_of(const std::string& text) {
    auto parsed = hocon::HoconParser(text, hocon::ConfigOptions::defaults()).parse();
    return parsed ? std::string("<parsed>") : parsed.error().render();
}

// Runs a test body inside a directory and restores the working directory afterwards.
class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(previous_); }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    fs::path previous_;
};

// A scratch directory removed after the test.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/veskora-loader-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    void write(const std::string& name, const std::string& content) const {
        fs::create_directories((path_ / name).parent_path());
        std::ofstream(path_ / name, std::ios::binary) << content;
    }

private:
    fs::path path_;
};

// The options a file load gets: the file's directory, then the working directory.
hocon::ConfigOptions file_options(const std::string& path) {
    return hocon::ConfigOptions::create(false, {fs::path(path).parent_path().string(), fs::current_path().string()});
}

// --- where the parser meets includes and blocks ------------------------------------------------

// The include statements of a text are the ones the HOCON parser reads as such, and only those:
// each text is loaded beside a file x.conf holding `inc = 1`, and `inc` tells whether the
// statement was taken as one. Text the parser reads otherwise (strings, comments, array elements,
// values) never includes anything.
TEST(IncludePositions, OnlyWhatTheParserReadsAsAStatementIncludes) {
    TempDir dir;
    dir.write("x.conf", "inc = 1\n");
    ScopedCwd cwd(dir.path());
    struct Case {
        const char* name;
        std::string text;
        std::string result;  // the root, or "error: " and the message
    };
    const std::vector<Case> cases = {
        {"on the first line", "include \"x.conf\"\nx = 1", "{inc:1,x:1}"},
        {"required file with blanks inside", "include  required(\tfile( \"x.conf\" ) )", "{inc:1}"},
        {"glued to its string", "include\"x.conf\"", "{inc:1}"},
        {"after a comment, on the next line", "# c\ninclude \"x.conf\"", "{inc:1}"},
        {"after a field and a comma", "a = 1, include \"x.conf\"", "{a:1,inc:1}"},
        {"inside an object in an array", "a = [ { include \"x.conf\" } ]", "{a:[{inc:1}]}"},
        {"unicode escapes in the target", "include \"\\u0078.conf\"", "{inc:1}"},
        {"keys that start with include", "includes = 1\ninclude_dir = 2\ninclude2 = 3",
         "{include2:3,include_dir:2,includes:1}"},
        {"a quoted key", "\"include\" = 1", "{include:1}"},
        {"inside a string", "a = \"include \\\"x.conf\\\"\"", "{a:\"include \"x.conf\"\"}"},
        {"inside a triple-quoted string", "a = \"\"\"\ninclude \"x.conf\"\n\"\"\"", "{a:\"\ninclude \"x.conf\"\n\"}"},
        {"after a string closed by four quotation marks", "a = \"\"\"x\"\"\"\"\ninclude \"x.conf\"", "{a:\"x\"\",inc:1}"},
        {"inside comments", "# include \"x.conf\"\n// include \"x.conf\"", "{}"},
        {"an array element", "a = [\ninclude \"x.conf\"\n]", "{a:[\"include x.conf\"]}"},
        {"a value", "a = include \"x.conf\"", "{a:\"include x.conf\"}"},
        {"after a value on one line", "a = 1 include \"x.conf\"", "{a:\"1 include x.conf\"}"},
        // A lone carriage return is no line break to the parser: the word continues the value.
        {"after a lone carriage return", "a = 1\rinclude \"x.conf\"", "{a:\"1\rinclude x.conf\"}"},
        {"after a carriage return and a line feed", "a = 1\r\ninclude \"x.conf\"", "{a:1,inc:1}"},
        {"text after the statement", "include \"x.conf\" \"y\"",
         "error: parsing configuration: line 1: expected ',' or a newline after a field, found '\"'"},
        // Line breaks may stand anywhere blanks may.
        {"a line break before the string", "include\n\"x.conf\"", "{inc:1}"},
        {"line breaks inside the parentheses", "include required(\n  file(\n\"x.conf\"\n)\n)", "{inc:1}"},
        {"a blank before the parenthesis", "include required (\"x.conf\")",
         "error: parsing configuration: line 1: include must be followed by a quoted string, or by file(), classpath() "
         "or url() around one, optionally inside required(), found 'r'"},
        {"the url form", "include url(\"http://x\")",
         "error: parsing configuration: line 1: url() includes are not supported: \"http://x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.result) << c.name;
}

// A loop block's body ends at the "endfor" that the parser reads as a directive: strings and
// comments in the body are passed over as anywhere else. Each piece is loaded as the body of a
// block and, on its own, as an array element; the two values must agree.
TEST(LoopBlocks, BodiesEndWhereTheParserReadsTheClosingDirective) {
    const std::vector<std::string> pieces = {
        "\"{% endfor %}\"",
        "\"a\\\"{% endfor %}\"",
        "\"a\\\\\", \"{% endfor %}\"",
        "\"\"\"{% endfor %}\"\"\"",
        "\"\"\"x\"\"\"\", \"{% endfor %}\"",
        "\"\"\"x\"\"\"\"\"\"",
        "\"\"\"\"\"\"\", \"{% endfor %}\"",
        "1 # {% endfor %}\n",
        "1 // {% endfor %}\n",
        "1 # a comment \r {% endfor %}\n",
        "\"//\", \"#\", 2",
        "\"{%\", \"%}\"",
    };
    for (const std::string& piece : pieces) {
        SCOPED_TRACE(piece);
        auto alone = config_loader::load_str("a = [" + piece + "]", std::nullopt);
        ASSERT_TRUE(alone.has_value()) << alone.error();
        auto loaded = config_loader::load_str("a = [{% for x in xs %} [" + piece + "] {% endfor %}]", std::nullopt);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(show(loaded->root), "{a:[{%for x in xs%}" + show(alone->root.as_object()->at("a")) + "]}");
    }
}

// The documents that the loader's names written into the text once let through: nothing the
// loader makes is spelled in the document any more, so no text of any origin becomes a loop,
// every form of include statement goes through the same reader, and errors name the file's lines.
TEST(ReportedDocuments, LoadOrFailAsSaid) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    // Included by any form of statement, a file's loop blocks are read.
    dir.write("blocks.conf", "r { a = [ {% for x in xs %} \"{x}\" {% endfor %} ] }\n");
    // A body whose fault is on the file's fourth line.
    dir.write("bad_body.conf", "xs = [1]\nr { a = [\n  {% for x in xs %}\n    { v = }\n  {% endfor %} ] }\n");
    dir.write("ping.conf", "include\n  \"pong.conf\"\n");
    dir.write("pong.conf", "include \"ping.conf\"\n");
    ASSERT_EQ(setenv("VESKORA_LOADER_TEST_STEM", "__veskora_internal_", 1), 0);
    std::string names;
    for (int i = 0; i < 30000; ++i) names += "k" + std::to_string(i) + " = \"__veskora_internal_" + std::to_string(i) + "_x\"\n";
    const std::string marker = "__veskora_internal_0_0__";
    struct Case {
        const char* name;
        std::string text;
        std::string result;  // the root, or "error: " and the message
    };
    const std::vector<Case> cases = {
        {"strings naming the loader's old prefixes", names + "r { a = [ {% for x in xs %} 1 {% endfor %} ] }",
         ""},  // checked below: loads, with the strings as they are
        {"a marker joined from a substitution and a string",
         "stem = __veskora_internal_\np { b = [${stem}\"0_0__\"] }\nq { a = [ {% for x in xs %} 1 {% endfor %} ] }",
         "{p:{b:[\"" + marker + "\"]},q:{a:[{%for x in xs%}1]},stem:\"__veskora_internal_\"}"},
        {"a marker joined from quoted pieces", "p { b = [\"__veskora_\"\"internal_0_0__\"] }",
         "{p:{b:[\"" + marker + "\"]}}"},
        {"a marker joined from an environment value",
         "p { b = [${VESKORA_LOADER_TEST_STEM}\"0_0__\"] }\nq { a = [ {% for x in xs %} 1 {% endfor %} ] }",
         "{p:{b:[\"" + marker + "\"]},q:{a:[{%for x in xs%}1]}}"},
        {"a marker appended with +=", "stem = __veskora_internal_\np { b = [], b += ${stem}\"0_0__\" }",
         "{p:{b:[\"" + marker + "\"]},stem:\"__veskora_internal_\"}"},
        {"a wrapper spelled out", "w { \"__veskora_internal_0_loop_marker\" = m, \"__veskora_internal_0_loop_body\" = 1 }",
         "{w:{__veskora_internal_0_loop_body:1,__veskora_internal_0_loop_marker:\"m\"}}"},
        {"blocks in a file included over two lines", "xs = [1]\ninclude\n  \"blocks.conf\"",
         "{r:{a:[{%for x in xs%}\"{x}\"]},xs:[1]}"},
        {"blocks in a file included with file() over lines", "include required(\n  file(\"blocks.conf\")\n)",
         "{r:{a:[{%for x in xs%}\"{x}\"]}}"},
        {"a cycle through both forms", "include \"ping.conf\"",
         "error: ping.conf: pong.conf: include cycle at ping.conf"},
        {"a body's fault at the file's line", "include \"bad_body.conf\"",
         "error: bad_body.conf: parsing configuration: line 4: expected a value for the key 'v', found '}'"},
        {"a body of two values", "r { a = [ {% for x in xs %}\n 1\n 2\n{% endfor %} ] }",
         "error: parsing configuration: line 3: structured loop body must contain one HOCON value"},
        {"an empty body", "r { a = [ {% for x in xs %} {% endfor %} ] }",
         "error: parsing configuration: line 1: structured loop body must contain one HOCON value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = outcome(c.text);
        if (!c.result.empty()) {
            EXPECT_EQ(result, c.result);
            continue;
        }
        auto loaded = config_loader::load_str(c.text, std::nullopt);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->root.as_object()->size(), 30001u);
        EXPECT_EQ(show(loaded->root.as_object()->at("k29999")), "\"__veskora_internal_29999_x\"");
        EXPECT_EQ(count_blocks(loaded->root), 1u);
    }
    unsetenv("VESKORA_LOADER_TEST_STEM");
}

// Every form of include statement goes through one reader: the same tree, one depth count for
// a chain written in a mix of forms, and one cycle check and message.
TEST(Includes, EveryFormReadsAlike) {
    const std::vector<std::pair<const char*, std::string>> forms = {
        {"plain", "include \"%\""},
        {"plain over lines", "include\n  \"%\""},
        {"file()", "include file(\"%\")"},
        {"required(file()) over lines", "include required(\n file(\n \"%\"\n )\n)"},
        {"classpath()", "include classpath(\"%\")"},
        {"required()", "include required(\"%\")"},
    };
    auto statement = [](const std::string& form, const std::string& target) {
        std::string text = form;
        return text.replace(text.find('%'), 1, target);
    };
    const std::size_t limit = hocon::ConfigOptions::default_include_depth;
    for (const auto& [name, form] : forms) {
        SCOPED_TRACE(name);
        TempDir dir;
        // Found through the working directory, except for classpath(), which takes the search list.
        ScopedCwd cwd(dir.path());
        const auto options = hocon::ConfigOptions::create(false, {dir.path().string()});
        // A chain of limit + 1 files, every other statement in this form.
        for (std::size_t i = 0; i <= limit; ++i) {
            std::string text = "v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
            if (i < limit) {
                const std::string next = "f" + std::to_string(i + 1) + ".conf";
                text += (i % 2 ? statement(form, next) : "include \"" + next + "\"") + "\n";
            }
            dir.write("f" + std::to_string(i) + ".conf", text);
        }
        auto within = config_loader::load_str(statement(form, "f1.conf"), options);
        ASSERT_TRUE(within.has_value()) << within.error();
        EXPECT_EQ(within->root.as_object()->size(), limit);
        // A file found through the search list is named by the directory's path joined to it.
        const bool classpath = std::string_view(name) == "classpath()";
        auto found_by_form = [&](const std::string& file) { return classpath ? dir.file(file) : file; };
        std::string chain;
        for (std::size_t i = 0; i < limit; ++i) {
            const std::string file = "f" + std::to_string(i) + ".conf";
            chain += (i % 2 ? file : found_by_form(file)) + ": ";
        }
        EXPECT_EQ(outcome(statement(form, "f0.conf"), options),
                  "error: " + chain + "include depth exceeded at " + found_by_form("f64.conf"));
        // A file that includes itself in this form.
        dir.write("self.conf", statement(form, "self.conf") + "\n");
        EXPECT_EQ(outcome(statement(form, "self.conf"), options),
                  "error: " + found_by_form("self.conf") + ": include cycle at " + found_by_form("self.conf"));
    }
}

// --- loop blocks -------------------------------------------------------------------------------

TEST(LoopBlocks, AreValuesWithTheirBodies) {
    struct Case {
        const char* name;
        std::string text;
        std::string root;
    };
    const std::vector<Case> cases = {
        {"element of an array", "a = [ {% for x in xs %} {n = 1} {% endfor %} ]", "{a:[{%for x in xs%}{n:1}]}"},
        {"two side by side", "a = [ {% for x in xs %} 1 {% endfor %}, {% for y in ys %} 2 {% endfor %} ]",
         "{a:[{%for x in xs%}1,{%for y in ys%}2]}"},
        {"inside a nested object", "o { p { a = [{% for x in xs %}\n  1\n{% endfor %}] } }",
         "{o:{p:{a:[{%for x in xs%}1]}}}"},
        {"after +=", "a = [0]\na += {% for x in xs %} 2 {% endfor %}", "{a:[0,{%for x in xs%}2]}"},
        {"in a concatenation of arrays", "a = [0] [{% for x in xs %} 2 {% endfor %}]", "{a:[0,{%for x in xs%}2]}"},
        {"body with substitutions resolved", "n = 5\na = [{% for x in xs %} { v = ${n} } {% endfor %}]",
         "{a:[{%for x in xs%}{v:5}],n:5}"},
        {"copied by a substitution", "a = [{% for x in xs %} 1 {% endfor %}]\nb = ${a}",
         "{a:[{%for x in xs%}1],b:[{%for x in xs%}1]}"},
        {"body holding a nested block and an include",
         "a = [{% for x in xs %} {\n include \"nowhere.conf\"\n in = [{% for y in x.ys %} 1 {% endfor %}] } {% endfor %}]",
         "{a:[{%for x in xs%}{in:[{%for y in x.ys%}1]}]}"},
        {"a body followed by a comma", "a = [{% for x in xs %} 1, {% endfor %}]", "{a:[{%for x in xs%}1]}"},
        {"a later value replaces a block", "a = {% for x in xs %} 1 {% endfor %}\na = 2", "{a:2}"},
        {"a block replaces an earlier value", "a = 2\na = {% for x in xs %} 1 {% endfor %}", "{a:{%for x in xs%}1}"},
        {"a block replaces another", "a = {% for x in xs %} 1 {% endfor %}\na = {% for y in ys %} 2 {% endfor %}",
         "{a:{%for y in ys%}2}"},
        {"a block alone in a concatenation with nothing defined beside it",
         "a = ${?none}{% for x in xs %} 1 {% endfor %}", "{a:{%for x in xs%}1}"},
        // Inside a quoted string the same syntax is text, a template loop.
        {"inside a string", "a = \"{% for x in xs %}{x}{% endfor %}\"", "{a:\"{% for x in xs %}{x}{% endfor %}\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.root) << c.name;
}

TEST(LoopBlocks, Failures) {
    std::string nested = "a = [";
    for (std::size_t i = 0; i <= max_structured_loop_nesting; ++i) nested += "{% for x" + std::to_string(i) + " in xs %}[";
    nested += "1";
    for (std::size_t i = 0; i <= max_structured_loop_nesting; ++i) nested += "]{% endfor %}";
    nested += "]";
    const std::string joined = "structured loop blocks must occupy one array entry";
    const std::string one_value = "structured loop body must contain one HOCON value";
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a closing directive alone", "a = {% endfor %}",
         "parsing configuration: line 1: unexpected structured template directive: endfor"},
        {"another directive", "a = [ {% set x = 1 %} ]",
         "parsing configuration: line 1: unexpected structured template directive: set x = 1"},
        {"a directive over lines, quoted on one", "a = [ {% set x\n= 1 %} ]",
         "parsing configuration: line 1: unexpected structured template directive: set x\\n= 1"},
        {"a bad header", "a = [ {% for loop in xs %} 1 {% endfor %} ]",
         "parsing configuration: line 1: invalid template expression: for loop in xs"},
        {"an unclosed directive", "a = [ {% for x in xs ]", "parsing configuration: line 1: unmatched opening structured template delimiter"},
        {"no closing directive", "a = [ {% for x in xs %} 1 ]",
         "parsing configuration: line 1: missing endfor for structured array loop"},
        {"a body with a second field", "a = [ {% for x in xs %} 1\n b = 2 {% endfor %} ]",
         "parsing configuration: line 2: " + one_value},
        {"a body with an include statement", "a = [ {% for x in xs %} 1\ninclude \"x\" {% endfor %} ]",
         "parsing configuration: line 2: " + one_value},
        {"a body that does not parse", "a = [ {% for x in xs %} { {% endfor %} ]",
         "parsing configuration: line 1: expected '}' or a new field, found '{'"},
        {"a nested header checked where it stands",
         "a = [ {% for x in xs %} [\n {% for 1y in ys %} 1 {% endfor %} ] {% endfor %} ]",
         "parsing configuration: line 2: invalid template expression: for 1y in ys"},
        {"a block beside a string", "a = \"x\" {% for i in xs %} {b = 1} {% endfor %}", "parsing configuration: line 1: " + joined},
        {"a block beside a string in an array", "a = [ \"x\" {% for i in xs %} 1 {% endfor %} ]",
         "parsing configuration: line 1: " + joined},
        {"two blocks side by side without a comma",
         "a = [ {% for x in xs %} 1 {% endfor %} {% for y in ys %} 2 {% endfor %} ]", "parsing configuration: line 1: " + joined},
        {"a block beside a substitution", "b = 1\na = ${b} {% for x in xs %} 1 {% endfor %}",
         "resolving configuration: line 2: " + joined},
        {"a block meeting a later object", "a = {% for x in xs %} {n = 1} {% endfor %}\na = { m = 2 }",
         "resolving configuration: line 2: " + one_value},
        {"a block meeting an earlier object", "a { m = 2 }\na = {% for x in xs %} {n = 1} {% endfor %}",
         "resolving configuration: line 2: " + one_value},
        {"a block meeting a path key", "a = {% for x in xs %} 1 {% endfor %}\na.m = 2",
         "resolving configuration: line 2: " + one_value},
        {"a body that finds nothing", "a = [ {% for x in xs %} ${?none} {% endfor %} ]", "resolving configuration: line 1: " + one_value},
        {"appending to a block", "a = {% for x in xs %} 1 {% endfor %}\na += 2",
         "resolving configuration: line 2: '+=' appends to an array, but the field holds a structured loop block"},
        {"a block where a key stands", "{% for x in xs %} 1 {% endfor %} = 1",
         "parsing configuration: line 1: structured loop marker was not found"},
        {"a block after a key", "a {% for x in items %}1{% endfor %} = 1",
         "parsing configuration: line 1: a structured loop block cannot be part of a key"},
        {"a block in a path key", "a.{% for x in items %}1{% endfor %} = 1",
         "parsing configuration: line 1: a structured loop block cannot be part of a key"},
        {"a block in a substitution", "a = ${b.{% for x in xs %} 1 {% endfor %}}",
         "parsing configuration: line 1: structured loop marker was not found"},
        {"a line number after a block of several lines", "a = [{% for x in xs %}\n1\n{% endfor %}]\nb = {",
         "parsing configuration: line 4: expected '}' or a new field, found end of input"},
        {"nesting beyond the bound", nested, "parsing configuration: line 1: structured loop blocks nested deeper than 32"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), "error: " + c.message) << c.name;
}

// Included files and block bodies are read inside the text that holds them, so their depths add
// up; the tree they join is held to 256 levels, which bounds the stack the reading takes. At the
// bound, with the longest include chain and the deepest blocks at once, a load fits in 1 MiB.
TEST(Bounds, DeepestNestingLoadsOnASmallStack) {
    TempDir dir;
    // Files f0 .. f62 each open three objects and include the next; f62 holds arrays around 32
    // blocks nested inside each other, each body an array: with two arrays around them the
    // deepest body is 1 + 63 * 3 + 2 + 32 * 2 = 256 objects and arrays deep.
    auto write = [&](std::size_t arrays_in_last) {
        constexpr std::size_t files = 63;
        for (std::size_t i = 0; i < files; ++i) {
            std::string text = "v = 1\nk { l { m {\n";
            if (i + 1 < files) {
                text += "include \"" + dir.file("f" + std::to_string(i + 1) + ".conf") + "\"\n";
            } else {
                std::string body = "1";
                for (std::size_t b = 0; b < max_structured_loop_nesting; ++b)
                    body = "[{% for x in xs %}" + body + "{% endfor %}]";
                text += "z = " + std::string(arrays_in_last, '[') + body + std::string(arrays_in_last, ']') + "\n";
            }
            dir.write("f" + std::to_string(i) + ".conf", text + "} } }\n");
        }
    };
    write(2);
    on_small_stack(
        [&] {
            auto loaded = config_loader::load_str("include \"" + dir.file("f0.conf") + "\"", std::nullopt);
            ASSERT_TRUE(loaded.has_value()) << loaded.error();
            EXPECT_EQ(count_blocks(loaded->root), max_structured_loop_nesting);
        },
        sanitizer_stack_factor * 1024 * 1024);
    write(3);
    auto too_deep = config_loader::load_str("include \"" + dir.file("f0.conf") + "\"", std::nullopt);
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_TRUE(too_deep.error().ends_with("objects and arrays nest deeper than the limit of 256 levels")) << too_deep.error();
}

// A body is held to the nesting limit of a text as a text of its own would be: it may nest 63
// levels below its block wherever the block stands.
TEST(Bounds, BodiesCountTheirNestingFromTheirBlock) {
    auto nest = [](std::size_t levels) {
        return std::string(levels, '[') + "1" + std::string(levels, ']');
    };
    const std::string deep_block = "a = " + nest(40) + "\nb = " + std::string(40, '[') + "{% for x in xs %}" + nest(62) +
                                   "{% endfor %}" + std::string(40, ']');
    auto loaded = config_loader::load_str(deep_block, std::nullopt);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    const std::string too_deep = "b = [{% for x in xs %}" + nest(64) + "{% endfor %}]";
    EXPECT_EQ(outcome(too_deep), "error: parsing configuration: line 1: objects and arrays nest deeper than the limit of 64 levels");
}

// Small documents made of the pieces that once made the loader's scans disagree with the parser,
// written where fields and values stand: each loads, or fails with a message of one line.
TEST(Hostile, GeneratedDocumentsEndWithOneLineMessages) {
    TempDir dir;
    dir.write("x.conf", "inc = 1\n");
    ScopedCwd cwd(dir.path());
    const std::vector<std::string> pieces = {
        "\"", "\"\"\"", "\"\"\"\"", "\"\"\"o\"\"\"", "\r", "\n", "\r\n", "#", "//", " ", "include", "\"x.conf\"",
        "required(", ")", "{% for d in o %}", "{% endfor %}", "{% for d in o %}1{% endfor %}",
        "[{% for d in o %}{x=1}{% endfor %}]", "{%", "%}", "{", "}", "[", "]", ",", "=", ":", "a", "o.b", "${a}",
        "\\\"", "\\u005f", "1", "+=", "__veskora_internal_0_", "__veskora_internal_0_0__",
    };
    const std::vector<std::pair<std::string, std::string>> frames = {
        {"", ""}, {"{b:", "}"}, {"a = [", "]"}, {"r { a = [", "] }"}};
    std::mt19937 random(20261211);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<std::size_t> frame(0, frames.size() - 1);
    std::uniform_int_distribution<std::size_t> length(1, 14);
    for (int round = 0; round < 20000; ++round) {
        const auto& [open, close] = frames[frame(random)];
        std::string text = open;
        for (std::size_t n = length(random); n > 0; --n) text += pieces[piece(random)];
        text += close;
        auto loaded = config_loader::load_str(text, std::nullopt);
        if (!loaded) {
            EXPECT_FALSE(loaded.error().empty()) << text;
            EXPECT_EQ(loaded.error().find_first_of("\r\n"), std::string::npos) << text;
        }
    }
}

TEST(LoadStr, EmptyTextsGiveAnEmptyObject) {
    for (const std::string text : {"", " \n\t\n", "# one\n// two\n"}) EXPECT_EQ(outcome(text), "{}") << text;
}

TEST(LoadStr, ResolutionErrorsAreTheLibrarys) {
    auto unresolved = config_loader::load_str("a = ${missing_value_for_loader_test}", std::nullopt);
    ASSERT_FALSE(unresolved.has_value());
    auto resolved = hocon::resolve(*hocon::HoconParser("a = ${missing_value_for_loader_test}",
                                                       hocon::ConfigOptions::defaults())
                                        .parse());
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(unresolved.error(), "resolving configuration: " + resolved.error().render());
}

// Merging, path keys, numbers and escapes, as the tree of a whole load gives them.
TEST(LoadStr, DocumentsLoadToTheirValues) {
    TempDir dir;
    dir.write("part.conf", "p = { q = 1, r = [1, 2] }\np.q = 2\n");
    ScopedCwd cwd(dir.path());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a = 1\nb = x\na = 2\nb = y z\n", "{a:2,b:\"y z\"}"},
        {"a { b = 1, c { d = 2 } }\na.c.e = 3\na = { b = 4 }\na.c.d = 5\n", "{a:{b:4,c:{d:5,e:3}}}"},
        {"a = 1\na { b = 2 }\nc = null\nc { d = 3 }\ne { f = 1 }\ne = null\n", "{a:{b:2},c:{d:3},e:null}"},
        {"a = [1, 2]\na = [3]\nb { c = [1] }\nb.c = [{ d = 1 }]\n", "{a:[3],b:{c:[{d:1}]}}"},
        {"a = 9223372036854775808\nb = -9223372036854775809\nd = 0.1\ne = 18446744073709551615\n"
         "f = [1.50, -0, 1e300]\n",
         "{a:9223372036854775808,b:-9.22337e+18,d:0.1,e:18446744073709551615,f:[1.5,-0,1e+300]}"},
        {"a = \"tab\\there \\u00e9 \\\"q\\\" \\\\\"\nb = \"\"\"raw \\n \"quoted\" \"\"\"\nc = unquoted text\n",
         "{a:\"tab\there \u00e9 \"q\" \\\",b:\"raw \\n \"quoted\" \",c:\"unquoted text\"}"},
        {"\xEF\xBB\xBF" "a = 1\nb { c = 2 }\n", "{a:1,b:{c:2}}"},
        {"a = 1\r\nb {\r\n  c = two words\r\n}\r\nb.d = 3\r\n", "{a:1,b:{c:\"two words\",d:3}}"},
        {"a = [1] [2]\nb = { x = 1 } { y = 2 }\nc = 1 2 three\n", "{a:[1,2],b:{x:1,y:2},c:\"1 2 three\"}"},
        {"include \"part.conf\"\np.r = [3]\nq { include \"part.conf\" }\n", "{p:{q:2,r:[3]},q:{p:{q:2,r:[1,2]}}}"},
        {"a = 1\nb = ${a}\nc = [1] ${?none}\nd = ${?none}\nc += 2\n", "{a:1,b:1,c:[1,2]}"},
        {"a { b = 1 }\nc = ${a} { d = 2 }\na.b = 3\n", "{a:{b:3},c:{b:3,d:2}}"},
    };
    for (const auto& [text, root] : cases) EXPECT_EQ(outcome(text), root) << text;
}

// --- includes on the file road -----------------------------------------------------------------

TEST(Includes, MessagesCarryThePrefixesOutermostFirst) {
    {
        ScopedCwd cwd(kFixtures / "chain");
        auto loaded = config_loader::load_file("top.conf", file_options("top.conf"));
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), "top.conf: a.conf: b.conf: parsing configuration: " + parse_error_of("b = {\n"));
    }
    {
        ScopedCwd cwd(kFixtures / "cycle");
        auto loaded = config_loader::load_file("top.conf", file_options("top.conf"));
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), "top.conf: a.conf: include cycle at ./top.conf");
    }
    {
        // A text adds no prefix of its own.
        ScopedCwd cwd(kFixtures / "chain");
        auto loaded = config_loader::load_str("include \"a.conf\"", std::nullopt);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), "a.conf: b.conf: parsing configuration: " + parse_error_of("b = {\n"));
    }
}

TEST(Includes, FormatsMergeInCandidateOrder) {
    ScopedCwd cwd(kFixtures / "formats");
    auto loaded = config_loader::load_file("main.conf", file_options("main.conf"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(show(loaded->root),
              "{j:[1,2],only_conf:\"yes\",only_json:true,p:{q:\"r\"},shared:{a:1,b:2,c:2}}");

    // A path without an extension loads every candidate itself, conf first.
    auto settings = config_loader::load_file("settings", file_options("settings"));
    ASSERT_TRUE(settings.has_value()) << settings.error();
    EXPECT_EQ(show(settings->root), "{only_conf:\"yes\",only_json:true,shared:{a:1,b:2,c:2}}");
}

TEST(Includes, SearchListAndForms) {
    ScopedCwd cwd(kFixtures / "search");
    // The working directory's shared.conf wins over the top-level file's sibling; the classpath
    // form finds only_in_top.conf through the search list.
    auto loaded = config_loader::load_file("top/main.conf", file_options("top/main.conf"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(show(loaded->root), "{classpath_found:\"yes\",from:\"cwd\"}");

    // The file form looks only in the working directory.
    auto file_kind = config_loader::load_file("top/file_kind.conf", file_options("top/file_kind.conf"));
    ASSERT_FALSE(file_kind.has_value());
    EXPECT_EQ(file_kind.error(), "top/file_kind.conf: required include not found: only_in_top.conf");

    auto options = hocon::ConfigOptions::create(false, {"top"});
    struct Case {
        std::string text;
        std::string result;  // the root, or the error
    };
    const std::vector<Case> cases = {
        {"include classpath(\"/etc/x.conf\")", "error: absolute path in classpath include"},
        {"include required(classpath(\"only_in_top.conf\"))", "{classpath_found:\"yes\"}"},
        {"include \"only_in_top.conf\"", "{classpath_found:\"yes\"}"},
        {"include file(\"only_in_top.conf\")\na = 1", "{a:1}"},
        {"include required(\"top/notes.txt\")", "error: required include not found: top/notes.txt"},
        {"a { include \"shared.conf\" }\nb = [{ include \"shared.conf\" }]\nc = {} { include \"shared.conf\" }\n"
         "d = []\nd += { include \"shared.conf\" }",
         "{a:{from:\"cwd\"},b:[{from:\"cwd\"}],c:{from:\"cwd\"},d:[{from:\"cwd\"}]}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(outcome(c.text, options), c.result);
    }
}

// A chain of HOCON files f0 -> f1 -> ... in a scratch directory, each including the next by
// its absolute path; the last one includes `last_target` (or nothing).
void write_chain(const TempDir& dir, std::size_t files, const std::string& last_target) {
    for (std::size_t i = 0; i < files; ++i) {
        std::string text = "v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        const std::string next = i + 1 < files ? dir.file("f" + std::to_string(i + 1) + ".conf") : last_target;
        if (!next.empty()) text += "include \"" + next + "\"\n";
        dir.write("f" + std::to_string(i) + ".conf", text);
    }
}

std::string chain_prefixes(const TempDir& dir, std::size_t from, std::size_t to) {
    std::string prefixes;
    for (std::size_t i = from; i < to; ++i) prefixes += dir.file("f" + std::to_string(i) + ".conf") + ": ";
    return prefixes;
}

TEST(Includes, DepthIsBounded) {
    const std::size_t limit = hocon::ConfigOptions::default_include_depth;
    {
        TempDir dir;
        write_chain(dir, limit, "");
        auto loaded = config_loader::load_file(dir.file("f0.conf"), file_options(dir.file("f0.conf")));
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->root.as_object()->size(), limit);
    }
    {
        TempDir dir;
        write_chain(dir, limit + 1, "");
        auto loaded = config_loader::load_file(dir.file("f0.conf"), file_options(dir.file("f0.conf")));
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), chain_prefixes(dir, 0, limit) + "include depth exceeded at " +
                                      dir.file("f" + std::to_string(limit) + ".conf"));

        // Below a text the text itself is not on the stack: f1 .. f64 load.
        auto from_text = config_loader::load_str("include \"" + dir.file("f1.conf") + "\"", std::nullopt);
        ASSERT_TRUE(from_text.has_value()) << from_text.error();
        auto too_deep = config_loader::load_str("include \"" + dir.file("f0.conf") + "\"", std::nullopt);
        ASSERT_FALSE(too_deep.has_value());
        EXPECT_EQ(too_deep.error(), chain_prefixes(dir, 0, limit) + "include depth exceeded at " +
                                        dir.file("f" + std::to_string(limit) + ".conf"));
    }
    {
        // At the bound and back to the start: the cycle is reported.
        TempDir dir;
        write_chain(dir, limit, dir.file("f0.conf"));
        auto loaded = config_loader::load_file(dir.file("f0.conf"), file_options(dir.file("f0.conf")));
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), chain_prefixes(dir, 0, limit) + "include cycle at " + dir.file("f0.conf"));
    }
}

// Files f0 .. f(levels - 1) in a scratch directory, each including the next twice, so that
// the last one is reached 2^(levels - 1) times. `beside` is written into each file too.
void write_fan_out(const TempDir& dir, std::size_t levels, const std::string& beside) {
    for (std::size_t i = 0; i < levels; ++i) {
        std::string text = "v" + std::to_string(i) + " = " + std::to_string(i) + "\n" + beside;
        if (i + 1 < levels) {
            const std::string next = dir.file("f" + std::to_string(i + 1) + ".conf");
            text += "x { include \"" + next + "\" }\ny { include \"" + next + "\" }\n";
        }
        dir.write("f" + std::to_string(i) + ".conf", text);
    }
}

// Every reading of a file counts, so includes that fan out end at the read budget rather
// than reading an exponential number of files.
TEST(Includes, RepeatedReadingsAreBudgeted) {
    TempDir dir;
    write_fan_out(dir, 12, "");
    auto fanned = config_loader::load_file(dir.file("f0.conf"), file_options(dir.file("f0.conf")));
    const std::string over = ": the files read count more than " + std::to_string(hocon::ReadBudget::min_read_bytes) + " bytes";
    ASSERT_FALSE(fanned.has_value());
    EXPECT_EQ(fanned.error(), chain_prefixes(dir, 0, 11) + "include budget exceeded at " + dir.file("f11.conf") + over);

    TempDir mixed;
    mixed.write("leaf.conf", "leaf = 1\n");
    // Statements of every form count in the one budget.
    const std::string leaf = "include\n  \"" + mixed.file("leaf.conf") + "\"\n";
    write_fan_out(mixed, 8, leaf + leaf);
    auto both = config_loader::load_file(mixed.file("f0.conf"), file_options(mixed.file("f0.conf")));
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error(), chain_prefixes(mixed, 0, 5) + "include budget exceeded at " + mixed.file("f5.conf") + over);

    // The same files without the parser's includes are within the budget.
    TempDir within;
    write_fan_out(within, 8, "");
    auto loaded = config_loader::load_file(within.file("f0.conf"), file_options(within.file("f0.conf")));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
}

TEST(Includes, UnreadableFiles) {
    TempDir dir;
    dir.write("bad.conf", "a = \"\xFF\"\n");
    dir.write("top.conf", "include \"" + dir.file("bad.conf") + "\"\n");
    auto loaded = config_loader::load_file(dir.file("top.conf"), file_options(dir.file("top.conf")));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), dir.file("top.conf") + ": " + dir.file("bad.conf") + ": stream did not contain valid UTF-8");

    // The second candidate failing fails the include.
    dir.write("pair.conf", "a = 1\n");
    dir.write("pair.json", "{\"b\": }\n");
    auto pair = config_loader::load_str("include \"" + dir.file("pair") + "\"", std::nullopt);
    ASSERT_FALSE(pair.has_value());
    EXPECT_EQ(pair.error(), dir.file("pair.json") + ": parsing configuration: line 1: expected a JSON value, found '}'");
}

TEST(LoadFile, OtherPathsGoToTheLibrary) {
    TempDir dir;
    dir.write("rules.txt", "a = [{% for x in xs %} 1 {% endfor %}]\n");
    dir.write("plain.txt", "a = 1\n");
    for (const std::string& path : {dir.file("rules.txt"), dir.file("plain.txt"), dir.file("missing.conf"),
                                   dir.file("missing")}) {
        SCOPED_TRACE(path);
        auto loaded = config_loader::load_file(path, file_options(path));
        auto expected = hocon::load(path, file_options(path));
        ASSERT_EQ(loaded.has_value(), expected.has_value());
        if (loaded) {
            EXPECT_EQ(loaded->root, *expected);
            EXPECT_EQ(count_blocks(loaded->root), 0u);
        } else {
            EXPECT_EQ(loaded.error(), expected.error().render());
        }
    }
}

}  // namespace
}  // namespace veskora::render
