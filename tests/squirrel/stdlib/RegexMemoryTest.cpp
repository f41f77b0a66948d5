// What a regexp run holds on the heap, counted by a replaced global
// allocator. Every block made while counting is on carries its size, so the
// test sees the peak of what the run holds whatever structure holds it; a
// table the run forgets to charge to its budget shows up here too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "sqstdrex.h"

namespace {

struct Tally {
    bool on = false;
    int64_t live = 0;
    int64_t peak = 0;
};
Tally g_tally;

// Each block starts with its size and whether it was counted, so a block
// made before counting began does not lower the count when it is freed.
struct BlockHeader {
    size_t size;
    size_t counted;
};
constexpr size_t kHeaderBytes = alignof(std::max_align_t);
static_assert(sizeof(BlockHeader) <= kHeaderBytes);

void* Allocate(size_t size) noexcept {
    auto* base = static_cast<unsigned char*>(std::malloc(size + kHeaderBytes));
    if (!base) return nullptr;
    auto* header = reinterpret_cast<BlockHeader*>(base);
    header->size = size;
    header->counted = g_tally.on ? 1 : 0;
    if (g_tally.on) {
        g_tally.live += static_cast<int64_t>(size);
        g_tally.peak = std::max(g_tally.peak, g_tally.live);
    }
    return base + kHeaderBytes;
}

void Free(void* p) noexcept {
    if (!p) return;
    auto* base = static_cast<unsigned char*>(p) - kHeaderBytes;
    auto* header = reinterpret_cast<BlockHeader*>(base);
    if (header->counted) g_tally.live -= static_cast<int64_t>(header->size);
    std::free(base);
}

void* AllocateOrThrow(size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace {

using sqstd::Regex;

// Sixty-four loops each walk the whole text; only the last one looks for a
// `1`. Past the first sixteen the run takes long enough to remember where its
// loops end, a cell per position and loop: 96 MB for half a million
// characters if nothing held it back.
std::string ManyLoops() {
    std::string pattern = ".*0";
    for (int i = 1; i < 63; ++i) pattern += "|.*0";
    return pattern + "|.*1";
}

TEST(RegexMemory, RememberingStaysWithinItsBudget) {
    const std::string text(500'000, 'a');
    const struct {
        const char* name;
        std::string text;
        bool search;
        const char* answer;
    } cases[] = {
        {"match finding nothing", text, false, "no match"},
        // The last loop finds its digit, after the others have run.
        {"search finding the last digit", text + "1", true, "0..500001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Regex re;
        const char* error = nullptr;
        ASSERT_TRUE(re.Compile(ManyLoops(), error)) << error;
        const char* t = c.text.c_str();
        const char* end = t + c.text.size();
        const char* begin = nullptr;
        const char* found = nullptr;
        g_tally = Tally{};
        g_tally.on = true;
        Regex::Result r = c.search ? re.Search(t, end, begin, found) : re.Match(t, end);
        g_tally.on = false;
        std::string answer = "too complex";
        if (r == Regex::Result::NoMatch) answer = "no match";
        else if (r == Regex::Result::Match && !c.search) answer = "match";
        else if (r == Regex::Result::Match) answer = std::to_string(begin - t) + ".." + std::to_string(found - t);
        EXPECT_EQ(answer, c.answer);
        // The run reached its budget, so the bound is what held it.
        EXPECT_GT(g_tally.peak, static_cast<int64_t>(Regex::kRememberBytes / 2));
        // It checks before each addition: the peak never passes the budget
        // by more than one small block.
        EXPECT_LE(g_tally.peak, static_cast<int64_t>(Regex::kRememberBytes + 4096));
        // Nothing of the run stays behind.
        EXPECT_EQ(g_tally.live, 0);
    }
}

}  // namespace
