// Tree memory: which containers draw on a source, and how long the source lives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "hocon/parser.hpp"
#include "hocon/resolve.hpp"
#include "hocon/tree.hpp"
#include "hocon/tree_memory.hpp"
#include "hocon/value.hpp"
#include "value_text.hpp"

namespace hocon {
namespace {

// A source that counts what it hands out and says when it is destroyed.
struct Ledger {
    std::size_t allocations = 0;
    bool destroyed = false;
};

class CountingMemory final : public TreeMemory {
public:
    explicit CountingMemory(Ledger& ledger) : ledger_(ledger) {}
    ~CountingMemory() override {
        for (void* block : blocks_) std::free(block);
        ledger_.destroyed = true;
    }
    void* allocate(std::size_t bytes) override {
        ++ledger_.allocations;
        return blocks_.emplace_back(std::malloc(bytes));
    }

private:
    Ledger& ledger_;
    std::vector<void*> blocks_;  // from the heap, as the memory is never freed one by one
};

Value sample_tree(TreeMemory* memory) {
    Value::Array tags = Value::array_in(memory);
    tags.emplace_back(std::string("a"));
    tags.emplace_back(std::string("b"));
    Value::Object object(memory);
    object.append("level", Value(Number{std::uint64_t{3}}));
    object.append("tags", Value(std::move(tags)));
    return Value(std::move(object));
}

TEST(TreeMemory, ContainersDrawOnTheirSourceAndKeepItAliveTillTheLastGoes) {
    Ledger ledger;
    std::optional<Value> kept;
    {
        const TreeAllocator<std::byte> maker(new CountingMemory(ledger));
        Value tree = sample_tree(maker.memory());
        EXPECT_GE(ledger.allocations, 2u);
        kept = std::move(tree.as_object()->at("tags"));
    }
    EXPECT_FALSE(ledger.destroyed);
    kept->as_array()->emplace_back(std::string("c"));
    EXPECT_EQ(*kept, Value(Value::Array{Value(std::string("a")), Value(std::string("b")), Value(std::string("c"))}));
    kept.reset();
    EXPECT_TRUE(ledger.destroyed);
}

// A copy owes the source nothing, wherever it is made. A container moved from keeps its source,
// as its allocator does: growing it again draws on the source, which stays until it goes too.
TEST(TreeMemory, CopiesUseTheHeapAndMovedFromContainersKeepTheirSource) {
    Ledger ledger;
    Value copy;
    std::optional<Value::Array> emptied;
    {
        const TreeAllocator<std::byte> maker(new CountingMemory(ledger));
        Value tree = sample_tree(maker.memory());
        const std::size_t made = ledger.allocations;
        std::thread([&] { copy = tree; }).join();
        EXPECT_EQ(ledger.allocations, made);
        Value::Array& tags = *tree.as_object()->at("tags").as_array();
        Value::Array moved = std::move(tags);
        EXPECT_EQ(moved.get_allocator().memory(), maker.memory());
        EXPECT_EQ(tags.get_allocator().memory(), maker.memory());
        tags.emplace_back(std::string("x"));
        EXPECT_EQ(ledger.allocations, made + 1);
        emptied = std::move(tags);
    }
    // The copy holds nothing of the source; the array last moved from still does.
    EXPECT_FALSE(ledger.destroyed);
    EXPECT_EQ(copy.as_object()->at("tags").as_array()->size(), 2u);
    emptied.reset();
    EXPECT_TRUE(ledger.destroyed);
}

// An allocator moved from, by construction or by assignment, stays equal to what it was: it
// holds its source, and allocates from it, after everything moved out of it has gone.
TEST(TreeMemory, AMovedFromAllocatorStaysWhatItWas) {
    Ledger ledger;
    {
        TreeAllocator<std::uint64_t> source(new CountingMemory(ledger));
        TreeMemory* const memory = source.memory();
        {
            TreeAllocator<std::uint64_t> constructed(std::move(source));
            EXPECT_EQ(source.memory(), memory);
            EXPECT_TRUE(source == constructed);
            TreeAllocator<std::uint64_t> assigned;
            assigned = std::move(constructed);
            EXPECT_EQ(constructed.memory(), memory);
            EXPECT_TRUE(constructed == assigned);
            TreeAllocator<std::uint64_t>& same = source;  // assigned to itself, it keeps its source
            source = std::move(same);
            EXPECT_EQ(source.memory(), memory);
        }
        EXPECT_FALSE(ledger.destroyed);
        const std::size_t before = ledger.allocations;
        std::uint64_t* const words = source.allocate(4);
        words[3] = 7;
        source.deallocate(words, 4);
        EXPECT_EQ(ledger.allocations, before + 1);
    }
    EXPECT_TRUE(ledger.destroyed);
}

// A document read into a builder with a source is made from it, unresolved parts and what
// resolution puts in their places too, and the source goes with the resolved tree.
TEST(TreeMemory, ADocumentReadWithASourceIsMadeFromIt) {
    Ledger ledger;
    std::optional<Value> resolved;
    {
        const TreeAllocator<std::byte> memory(new CountingMemory(ledger));
        const std::string text = "a { b = [1, 2] }\nc = ${a} { d = ${a.b} }\ne = [${a.b}]\n";
        DocumentReader reader(ConfigOptions::defaults(), nullptr, memory.memory());
        ASSERT_TRUE(reader.read_text(text));
        Document document = std::move(reader).finish();
        EXPECT_EQ(detail::memory_of(document.root), memory.memory());
        auto result = resolve(std::move(document));
        ASSERT_TRUE(result.has_value()) << result.error().render();
        EXPECT_EQ(detail::memory_of(result->as_object()->at("c")), memory.memory());
        resolved = std::move(*result);
    }
    EXPECT_FALSE(ledger.destroyed);
    EXPECT_EQ(testing::json(*resolved), R"({"a":{"b":[1,2]},"c":{"b":[1,2],"d":[1,2]},"e":[[1,2]]})");
    resolved.reset();
    EXPECT_TRUE(ledger.destroyed);
}

}  // namespace
}  // namespace hocon
