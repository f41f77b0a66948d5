#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using BlockFunction = char* (*)();

constexpr std::uintptr_t kPage = 4096;
// Where the sanitizer runtime expects an old C library's header in front of
// a dynamic thread-local block.
constexpr std::uintptr_t kHeaderOffset = 16;
constexpr std::size_t kBlockSize = 32;
constexpr std::size_t kMostHeld = 4096;
constexpr int kAttempts = 16;

std::uintptr_t Address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// Takes blocks of the module's size until the allocator's next one would
// start kHeaderOffset bytes into a page, then touches the calling thread's
// block, which the dynamic loader allocates there. True when it landed there.
bool PlaceBlock(BlockFunction threadBlock, std::vector<void*>& held)
{
    held.reserve(kMostHeld);
    held.push_back(std::malloc(kBlockSize));
    held.push_back(std::malloc(kBlockSize));
    const std::uintptr_t stride = Address(held[1]) - Address(held[0]);
    while (held.size() < kMostHeld && (Address(held.back()) + stride) % kPage != kHeaderOffset)
        held.push_back(std::malloc(kBlockSize));
    return Address(threadBlock()) % kPage == kHeaderOffset;
}

// Runs in the death test's child, whose end status is the answer: 0 when the
// leak check ran with such a block and found nothing, 2 when no block could
// be placed there.
[[noreturn]] void CheckWithABlockAtTheHeaderOffset()
{
    void* module = dlopen(THREAD_BLOCK_MODULE, RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::_Exit(3);
    }
    auto threadBlock = reinterpret_cast<BlockFunction>(dlsym(module, "ThreadBlock"));
    // Each attempt is a new thread: a thread's block is allocated only once.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        bool placed = false;
        int leaks = 0;
        std::thread worker([&] {
            std::vector<void*> held;
            placed = PlaceBlock(threadBlock, held);
            // The checking thread's own blocks are scanned too.
            if (placed) leaks = __lsan_do_recoverable_leak_check();
            for (void* block : held) std::free(block);
        });
        worker.join();
        if (placed) std::_Exit(leaks ? 1 : 0);
    }
    std::fprintf(stderr, "no thread-local block landed %zu bytes into a page\n", static_cast<std::size_t>(kHeaderOffset));
    std::_Exit(2);
}

// The leak check at the end of every sanitized program survives a dynamic
// thread-local block that starts 16 bytes into a page, as the GL driver's
// compiler library's block does by chance.
TEST(LeakCheck, SurvivesAThreadLocalBlockSixteenBytesIntoAPage)
{
    EXPECT_EXIT(CheckWithABlockAtTheHeaderOffset(), testing::ExitedWithCode(0), "");
}

}  // namespace
