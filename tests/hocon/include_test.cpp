// Include loading by the parser itself, and reading files by extension, over temporary files.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>

#include "dump.hpp"
#include "hocon/parser.hpp"
#include "hocon/text.hpp"
#include "hocon/resolve.hpp"

namespace hocon {
namespace {

namespace fs = std::filesystem;
using testing::dump;

// A scratch tree: <root>/work is the working directory during the test, <root>/lib a search
// directory. The previous working directory is restored afterwards.
class Includes : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hocon-include-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "work" / "sub");
        fs::create_directories(root_ / "lib");
        previous_ = fs::current_path();
        fs::current_path(root_ / "work");
    }
    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void write(const fs::path& relative, const std::string& content) {
        std::ofstream out(root_ / relative, std::ios::binary);
        out << content;
    }
    std::string lib() const { return (root_ / "lib").string(); }

    std::expected<Document, Error> parse_text(const std::string& text, std::vector<std::string> search = {}) {
        return HoconParser(text, ConfigOptions::create(false, std::move(search)), "main.conf").parse();
    }
    std::string tree(const std::string& text, std::vector<std::string> search = {}) {
        auto parsed = parse_text(text, std::move(search));
        return parsed ? dump(parsed->root) : "error: " + parsed.error().render();
    }

    // A chain of files whose objects nest down to `depth` (the root at 1), the innermost object
    // including `leaf`: main.txt, read as HOCON for its unknown extension, and the .conf files
    // after it each open up to 60 objects "a" and include the next file in the innermost.
    void nest_to(std::size_t depth, const std::string& leaf) {
        std::size_t level = 1;
        for (std::size_t file = 0;; ++file) {
            const std::size_t opened = std::min<std::size_t>(depth - level, 60);
            level += opened;
            const std::string next = level == depth ? leaf : "nest" + std::to_string(file + 1) + ".conf";
            std::string text;
            for (std::size_t k = 0; k < opened; ++k) text += "a { ";
            text += "include \"" + next + "\"" + std::string(opened, '}') + "\n";
            write("work/" + (file == 0 ? std::string("main.txt") : "nest" + std::to_string(file) + ".conf"), text);
            if (level == depth) return;
        }
    }

    fs::path root_;
    fs::path previous_;
};

// How deep a chain of one-member objects goes, and the string at its end: "3 levels to x".
std::string deepest(const Value& root) {
    std::size_t levels = 0;
    const Value* value = &root;
    while (const Value::Object* object = value->as_object()) {
        if (object->size() != 1) return "an object of " + std::to_string(object->size()) + " members";
        ++levels;
        value = &object->begin()->second;
    }
    return std::to_string(levels) + " levels to " + (value->as_string() ? *value->as_string() : dump(*value));
}

template <class Result>
std::string depth_outcome(const std::expected<Result, Error>& result) {
    if (!result) return "error: " + result.error().render();
    if constexpr (std::is_same_v<Result, Document>)
        return deepest(result->root);
    else
        return deepest(*result);
}

TEST_F(Includes, LookupByForm) {
    write("work/here.conf", "w = 1");
    write("lib/here.conf", "l = 1");
    write("lib/only-lib.conf", "l = 2");
    struct Case {
        const char* text;
        const char* tree;
    };
    const Case cases[] = {
        // The working directory comes first for the plain and file forms.
        {"include \"here.conf\"", "{w: #1}"},
        {"include file(\"here.conf\")", "{w: #1}"},
        // The search list serves the plain and classpath forms only.
        {"include \"only-lib.conf\"", "{l: #2}"},
        {"include file(\"only-lib.conf\")", "{}"},
        {"include classpath(\"here.conf\")", "{l: #1}"},
        {"include required(classpath(\"only-lib.conf\"))", "{l: #2}"},
        // Other extensions name nothing.
        {"include \"notes.txt\"", "{}"},
    };
    write("work/notes.txt", "x = 1");
    for (const Case& c : cases) EXPECT_EQ(tree(c.text, {lib()}), c.tree) << c.text;
}

TEST_F(Includes, NeverRelativeToTheIncludingFile) {
    write("work/sub/outer.conf", "include \"inner.conf\"");
    write("work/sub/inner.conf", "x = 1");
    EXPECT_EQ(tree("include \"sub/outer.conf\""), "{}");
    write("work/inner.conf", "y = 2");
    EXPECT_EQ(tree("include \"sub/outer.conf\""), "{y: #2}");
}

TEST_F(Includes, ExtensionlessTargetLoadsEveryFormatInOrder) {
    write("work/base.properties", "p.q = from properties\n");
    write("work/base.json", "{ \"j\": [1, 2] }");
    write("work/base.conf", "c = ${x}");
    EXPECT_EQ(tree("include \"base\""), "{c: ${x}; j: [#1, #2]; p: {q: \"from properties\"}}");
    auto merged = parse_file((root_ / "work" / "base").string(), ConfigOptions::defaults());
    ASSERT_TRUE(merged.has_value()) << merged.error();
    EXPECT_EQ(dump(merged->root), "{c: ${x}; j: [#1, #2]; p: {q: \"from properties\"}}");
}

TEST_F(Includes, IncludesAreFoundAtAnyDepthOfTheTree) {
    write("work/x.conf", "x = 1");
    EXPECT_EQ(tree("a = [ { include \"x.conf\" } ]\nb = { include \"x.conf\" } { y = 2 }\nc += { include \"x.conf\" }"),
              "{a: [{x: #1}]; b: {x: #1; y: #2}; c: +=({x: #1})}");
}

TEST_F(Includes, Errors) {
    write("work/broken.conf", "a = 1\nb = [\n");
    write("work/self.conf", "include \"self.conf\"");
    write("work/ping.conf", "include \"pong.conf\"");
    write("work/pong.conf", "x = 1\ninclude required(\"ping.conf\")");
    write("work/bad-utf8.conf", "a = \"\xFF\"");
    write("work/array.json", "[1, 2]");
    write("work/bad.json", "{ \"a\": 1, }");
    write("work/bad.properties", "a = \\u12G4");
    write("work/plain", "secret = 1");  // what a name cut at U+0000 would open
    struct Case {
        const char* text;
        const char* error;
    };
    // An error names the files it passed through, outermost first, and where in a text it is.
    const Case cases[] = {
        {"a = 1\ninclude required(\"missing.conf\")", "main.conf: required include not found: missing.conf"},
        {"include required(file(\"missing\"))", "main.conf: required include not found: missing"},
        {"include required(\"plain\\u0000.conf\")", "main.conf: required include not found: plain\\u0000.conf"},
        {"include required(\"plain\\u0000x\")", "main.conf: required include not found: plain\\u0000x"},
        {"a = 1\nb = [", "main.conf: line 2: expected ']' or a new element, found end of input"},
        {"include \"broken.conf\"", "main.conf: broken.conf: line 3: expected ']' or a new element, found end of input"},
        {"include \"self.conf\"", "main.conf: self.conf: include cycle at self.conf"},
        {"include \"ping.conf\"", "main.conf: ping.conf: pong.conf: include cycle at ping.conf"},
        {"include \"bad-utf8.conf\"", "main.conf: bad-utf8.conf: stream did not contain valid UTF-8"},
        {"include \"array.json\"", "main.conf: array.json: line 1: the JSON root must be an object, found an array"},
        {"include \"bad.json\"", "main.conf: bad.json: line 1: expected a quoted key, found '}'"},
        {"include \"bad.properties\"", "main.conf: bad.properties: line 1: malformed \\uxxxx escape in a value"},
    };
    for (const Case& c : cases) EXPECT_EQ(tree(c.text), std::string("error: ") + c.error) << c.text;
    // An absolute classpath target is refused when there is a search list to look in.
    const std::string absolute = (root_ / "work" / "self.conf").string();
    auto parsed = parse_text("include classpath(\"" + absolute + "\")", {lib()});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().render(), "main.conf: absolute path in classpath include");
}

// The files of an include chain, from `first` to `last`, each followed by ": ".
std::string chain(std::size_t first, std::size_t last) {
    std::string names;
    for (std::size_t i = first; i <= last; ++i) names += "chain" + std::to_string(i) + ".conf: ";
    return names;
}

// A chain of open HOCON files is bounded; the parsed text itself is not a file on the chain.
TEST_F(Includes, DepthIsBounded) {
    const std::size_t limit = ConfigOptions::default_include_depth;
    for (std::size_t i = 1; i <= limit + 1; ++i)
        write("work/chain" + std::to_string(i) + ".conf",
              "n" + std::to_string(i) + " = 1\ninclude \"chain" + std::to_string(i + 1) + ".conf\"");
    // chain(limit + 1) includes a file that does not exist, which is fine.
    auto at_limit = HoconParser("include \"chain2.conf\"", ConfigOptions::defaults()).parse();
    EXPECT_TRUE(at_limit.has_value()) << at_limit.error();
    auto over = HoconParser("include \"chain1.conf\"", ConfigOptions::defaults()).parse();
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().render(), chain(1, 64) + "include depth exceeded at chain65.conf");
    // From a file, the file itself is the first on the chain: again 64 files.
    EXPECT_TRUE(parse_file("chain2.conf", ConfigOptions::defaults()).has_value());
    auto from_file = parse_file("chain1.conf", ConfigOptions::defaults());
    ASSERT_FALSE(from_file.has_value());
    EXPECT_EQ(from_file.error().render(), chain(1, 64) + "include depth exceeded at chain65.conf");
    auto tight = HoconParser("include \"chain1.conf\"", ConfigOptions::defaults().with_include_depth(2)).parse();
    ASSERT_FALSE(tight.has_value());
    EXPECT_EQ(tight.error().render(), chain(1, 2) + "include depth exceeded at chain3.conf");
}

// Every reading of a file counts, a file read again too: includes that fan out end at the
// budget, while reading files again in proportion to the distinct text read is fine.
TEST_F(Includes, RepeatedReadingsAreBudgeted) {
    for (int i = 1; i <= 12; ++i) {
        const std::string next = "fan" + std::to_string(i + 1) + ".conf";
        write("work/fan" + std::to_string(i) + ".conf",
              i < 12 ? "x { include \"" + next + "\" }\ny { include \"" + next + "\" }\n" : "v = 1\n");
    }
    auto fanned = parse_file("fan1.conf", ConfigOptions::defaults());
    ASSERT_FALSE(fanned.has_value());
    std::string fans;
    for (int i = 1; i <= 10; ++i) fans += "fan" + std::to_string(i) + ".conf: ";
    EXPECT_EQ(fanned.error().render(), fans + "include budget exceeded at fan11.conf: the files read count more than " +
                                           std::to_string(ReadBudget::min_read_bytes) + " bytes");

    // Twelve readings of a mebibyte pass the floor but stay within 16 times the distinct text.
    write("work/big.conf", "k = " + std::string(std::size_t{1} << 20, 'x') + "\n");
    std::string twelve;
    for (int i = 0; i < 12; ++i) twelve += "a" + std::to_string(i) + " { include \"big.conf\" }\n";
    EXPECT_TRUE(parse_text(twelve).has_value());
}

// Each file of a chain includes the next from inside its objects, where the file's fields join
// the tree: loading them stays within a modest stack whichever bound the chain meets first,
// the chain's length or the depth of the tree it builds.
TEST_F(Includes, DeepChainFitsInAModestStack) {
    const std::size_t depth = ConfigOptions::default_include_depth;
    auto chain = [&](const std::string& name, std::size_t nesting) {
        for (std::size_t i = 1; i <= depth + 1; ++i) {
            std::string opened, closed;
            for (std::size_t k = 0; k < nesting; ++k) {
                opened += "a {";
                closed += "}";
            }
            write("work/" + name + std::to_string(i) + ".conf",
                  "n = 1\n" + opened + " include \"" + name + std::to_string(i + 1) + ".conf\" " + closed + "\n");
        }
    };
    chain("deep", 3);
    chain("deeper", ConfigOptions::default_nesting_limit - 2);
    struct Job {
        std::string text;
        std::string outcome;
    };
    auto run = [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        auto parsed = HoconParser(job->text, ConfigOptions::defaults()).parse();
        job->outcome = parsed ? "parsed" : parsed.error().render();
        return nullptr;
    };
#if defined(__SANITIZE_ADDRESS__)
    const std::size_t stack = std::size_t{8} << 20;  // sanitizer frames are several times larger
#else
    const std::size_t stack = std::size_t{1} << 20;
#endif
    auto files = [](const std::string& name, std::size_t last) {
        std::string names;
        for (std::size_t i = 1; i <= last; ++i) names += name + std::to_string(i) + ".conf: ";
        return names;
    };
    const std::pair<std::string, std::string> cases[] = {
        {"include \"deep1.conf\"", files("deep", 64) + "include depth exceeded at deep65.conf"},
        {"include \"deeper1.conf\"",
         files("deeper", 4) + "deeper5.conf: line 2: objects and arrays nest deeper than the limit of 256 levels"},
    };
    for (const auto& [text, expected] : cases) {
        Job job{text, {}};
        pthread_attr_t attr;
        ASSERT_EQ(pthread_attr_init(&attr), 0);
        ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_EQ(job.outcome, expected);
    }
}

// A properties file is an object of its own, the object winning over a value under one key
// within the file, before it merges where it is included like any included object.
TEST_F(Includes, PropertiesFileMergesAsOneObject) {
    write("work/p.properties", "a = x\na.b = y\nc = z\n");
    struct Case {
        const char* text;
        const char* tree;
    };
    const Case cases[] = {
        {"a { c = 1 }\ninclude \"p.properties\"", "{a: {b: \"y\"; c: #1}; c: \"z\"}"},
        {"a = 5\ninclude \"p.properties\"", "{a: {b: \"y\"}; c: \"z\"}"},
        {"include \"p.properties\"\na = 5", "{a: #5; c: \"z\"}"},
        {"include \"p.properties\"\na { d = 1 }", "{a: {b: \"y\"; d: #1}; c: \"z\"}"},
        {"o { include \"p.properties\" }", "{o: {a: {b: \"y\"}; c: \"z\"}}"},
    };
    for (const Case& c : cases) EXPECT_EQ(tree(c.text), c.tree) << c.text;
}

// However a file is read, and whatever its extension, its objects count from the depth where it
// is included, and the whole document nests at most 256 deep: a key of sixty segments in a
// properties file, its JSON twin and its HOCON twin load below an object at depth 197 and fail
// below one at 198. The chain starts at main.txt, which parse_file and load read as HOCON.
TEST_F(Includes, EveryKindOfFileMeetsTheDocumentDepth) {
    std::string key = "k", json = "{\"k\":";
    for (int i = 1; i < 60; ++i) {
        key += ".k";
        json += "\n{\"k\":";
    }
    write("work/deep.properties", "# sixty segments\n" + key + " = x\n");
    write("work/deep.json", json + " \"x\"" + std::string(60, '}'));
    write("work/deep.conf", key + " = x\n");
    struct Case {
        std::size_t depth;
        const char* leaf;
        std::string outcome;
    };
    // An error names the files on the way, outermost first.
    const std::string chain = "error: main.txt: nest1.conf: nest2.conf: nest3.conf: ";
    const Case cases[] = {
        {197, "deep.properties", "256 levels to x"},
        {197, "deep.json", "256 levels to x"},
        {197, "deep.conf", "256 levels to x"},
        {198, "deep.properties",
         chain + "deep.properties: line 2: the key has 60 dot-separated parts, which nest deeper than the limit of 256 "
                 "levels"},
        {198, "deep.json", chain + "deep.json: line 60: objects and arrays nest deeper than the limit of 256 levels"},
        {198, "deep.conf", chain + "deep.conf: line 1: the key '" + text::printable(key) +
                               "' nests deeper than the limit of 256 levels"},
        {240, "deep.properties",
         chain + "deep.properties: line 2: the key has 60 dot-separated parts, which nest deeper than the limit of 256 "
                 "levels"},
    };
    const ConfigOptions options = ConfigOptions::defaults();
    for (const Case& c : cases) {
        nest_to(c.depth, c.leaf);
        EXPECT_EQ(depth_outcome(parse_file("main.txt", options)), c.outcome) << c.leaf << " at " << c.depth;
        EXPECT_EQ(depth_outcome(load("main.txt", options)), c.outcome) << c.leaf << " at " << c.depth;
    }
}

// A JSON file nests as deeply as the options it is read with allow, whether it is the file read
// or an included one, and never deeper than the whole document's bound.
TEST_F(Includes, JsonNestsAsItsOptionsAllow) {
    auto nested = [](std::size_t levels) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) text += "{\"k\":";
        return text + "\"x\"" + std::string(levels, '}');
    };
    write("work/d40.json", nested(40));
    write("work/d80.json", nested(80));
    write("work/d300.json", nested(300));
    struct Case {
        const char* file;
        std::size_t limit;
        std::string outcome;
    };
    const Case cases[] = {
        {"d40.json", 64, "40 levels to x"},
        {"d40.json", 40, "40 levels to x"},
        {"d40.json", 39, "error: d40.json: line 1: objects and arrays nest deeper than the limit of 39 levels"},
        {"d80.json", 64, "error: d80.json: line 1: objects and arrays nest deeper than the limit of 64 levels"},
        {"d80.json", 100, "80 levels to x"},
        {"d300.json", 1000, "error: d300.json: line 1: objects and arrays nest deeper than the limit of 256 levels"},
    };
    for (const Case& c : cases) {
        const ConfigOptions options = ConfigOptions::defaults().with_nesting_limit(c.limit);
        EXPECT_EQ(depth_outcome(parse_file(c.file, options)), c.outcome) << c.file << " under " << c.limit;
        const std::string included = "include \"" + std::string(c.file) + "\"";
        EXPECT_EQ(depth_outcome(HoconParser(included, options).parse()), c.outcome) << c.file << " under " << c.limit;
    }
}

// A file of any other extension is read as HOCON, nested as deeply as its options allow up to
// the whole document's bound.
TEST_F(Includes, OtherExtensionsNestAsTheirOptionsAllow) {
    auto nested = [](std::size_t levels) {
        std::string text;
        for (std::size_t i = 1; i < levels; ++i) text += "k { ";
        return text + "k = x" + std::string(levels - 1, '}');
    };
    write("work/d256.txt", nested(256));
    write("work/d257.txt", nested(257));
    const ConfigOptions options = ConfigOptions::defaults().with_nesting_limit(1000);
    const std::string over = "error: d257.txt: line 1: objects and arrays nest deeper than the limit of 256 levels";
    EXPECT_EQ(depth_outcome(parse_file("d256.txt", options)), "256 levels to x");
    EXPECT_EQ(depth_outcome(load("d256.txt", options)), "256 levels to x");
    EXPECT_EQ(depth_outcome(parse_file("d257.txt", options)), over);
    EXPECT_EQ(depth_outcome(load("d257.txt", options)), over);
}

TEST_F(Includes, ParseFileByExtension) {
    write("work/doc.conf", "a = 1");
    write("work/doc.json", "{\"b\": 2}");
    write("work/other.txt", "c = 3");
    struct Case {
        const char* path;
        const char* result;
    };
    const Case cases[] = {
        {"doc.conf", "{a: #1}"},
        {"doc.json", "{b: #2}"},
        {"doc", "{a: #1; b: #2}"},
        {"other.txt", "{c: #3}"},
        {"missing.conf", "error: file not found: missing.conf"},
        {"missing", "error: no file found for missing (looked for .conf, .json and .properties)"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_file(c.path, ConfigOptions::defaults());
        EXPECT_EQ(parsed ? dump(parsed->root) : "error: " + parsed.error().render(), c.result) << c.path;
    }
}

// The files a path stands for: itself by its extension, or every format when it has none.
TEST_F(Includes, CandidatesByExtension) {
    for (const char* name : {"both.conf", "both.properties", "only.json", "upper.CONF", "notes.txt", "dot.",
                             ".conf.conf", ".conf.json", "all.conf", "all.json", "all.properties"}) {
        write(fs::path("work") / name, "a = 1\n");
    }
    fs::create_directories(root_ / "work" / "folder.conf");
    fs::create_symlink(root_ / "work" / "only.json", root_ / "work" / "link.json");
    const std::string abs = (root_ / "work").string();
    struct Case {
        std::string path;
        std::vector<std::string> candidates;
    };
    const std::vector<Case> cases = {
        {"both", {"both.conf", "both.properties"}},
        {"all", {"all.conf", "all.json", "all.properties"}},
        {abs + "/only", {abs + "/only.json"}},
        {"only.json", {"only.json"}},
        {"link.json", {"link.json"}},
        {"missing", {}},
        {"missing.conf", {}},
        {"upper.CONF", {}},
        {"upper", {}},
        {"notes.txt", {}},
        {"dot.", {}},
        {"folder.conf", {}},
        {".conf", {".conf.conf", ".conf.json"}},
        {"./both/", {"./both.conf", "./both.properties"}},
        {"", {}},
        {"/", {}},
        {".", {}},
        {"..", {}},
        {std::string("both.conf\0.json", 15), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(candidates(c.path), c.candidates) << "path: " << c.path;
    }
}

}  // namespace
}  // namespace hocon
