// Global memory blocks: fixed and moveable handles, lock counting, sizes, and refusal of unknown handles.
#include "winshim/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace
{
// A fixed block has no lock count: locking returns the handle itself, and unlocking returns FALSE
// with nothing left to release. GPTR also asks for zeroed memory.
TEST(Memory, FixedBlockHandleIsItsAddress)
{
    HGLOBAL h = GlobalAlloc(GPTR, 16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalLock(h), h);
    EXPECT_EQ(GlobalSize(h), 16u);
    auto* bytes = static_cast<unsigned char*>(h);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bytes[i], 0);
    EXPECT_EQ(GlobalUnlock(h), FALSE);
    EXPECT_EQ(GlobalHandle(h), h);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(Memory, MoveableBlockCountsLocksAndFitsInAnInt)
{
    HGLOBAL h = GlobalAlloc(GHND, 5);
    ASSERT_NE(h, nullptr);
    auto value = reinterpret_cast<uintptr_t>(h);
    // Below 2^31 the value stays positive as an int, so widening it again adds no sign bits and
    // yields the same handle.
    EXPECT_LT(value, uintptr_t(1) << 31); // survives a round trip through int
    HGLOBAL viaInt = reinterpret_cast<HGLOBAL>(static_cast<intptr_t>(static_cast<int>(value)));
    EXPECT_EQ(GlobalSize(viaInt), 5u);

    auto* p = static_cast<char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    // Four letters and the terminator fill the five bytes exactly.
    memcpy(p, "data", 5);
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(GlobalHandle(p), h);
    EXPECT_EQ(GlobalUnlock(h), TRUE); // one lock left
    // FALSE is returned both when the last lock goes and when there was none; only the last error
    // tells them apart.
    EXPECT_EQ(GlobalUnlock(h), FALSE);
    EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));
    EXPECT_EQ(GlobalUnlock(h), FALSE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_LOCKED));
    // The contents must survive the time in which the block was unlocked.
    EXPECT_STREQ(static_cast<char*>(GlobalLock(h)), "data");
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(Memory, EmptyMoveableBlockHasNoMemory)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(Memory, UnknownAndFreedHandlesAreRefused)
{
    HGLOBAL h = GlobalAlloc(GHND, 8);
    ASSERT_EQ(GlobalFree(h), nullptr);
    // One handle that was valid until just now, and two values that no allocation here returned.
    for (HGLOBAL bad : {h, reinterpret_cast<HGLOBAL>(uintptr_t(12345)), reinterpret_cast<HGLOBAL>(uintptr_t(4))})
    {
        SetLastError(0);
        EXPECT_EQ(GlobalLock(bad), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_EQ(GlobalSize(bad), 0u);
        EXPECT_EQ(GlobalUnlock(bad), FALSE);
        // GlobalFree returns the handle on failure and null on success, so freeing null below
        // counts as success.
        EXPECT_EQ(GlobalFree(bad), bad);
    }
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST(Memory, ConcurrentAllocationsGetDistinctHandles)
{
    constexpr int kThreads = 4, kEach = 200;
    // Sized before the threads start. Each thread then appends to its own inner list only, so no
    // lock is needed.
    std::vector<std::vector<HGLOBAL>> handles(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&handles, t] {
            // Alternates fixed and moveable blocks of 1 to 200 bytes, so both kinds of handle must
            // stay distinct from each other.
            for (int i = 0; i < kEach; ++i)
                handles[t].push_back(GlobalAlloc((i & 1) ? GHND : GPTR, size_t(i + 1)));
        });
    for (auto& th : threads)
        th.join();
    std::set<HGLOBAL> distinct;
    for (auto& list : handles)
        for (HGLOBAL h : list)
        {
            ASSERT_NE(h, nullptr);
            distinct.insert(h);
        }
    // Nothing is freed before this count, so a handle given out twice would leave fewer than 800.
    EXPECT_EQ(distinct.size(), size_t(kThreads * kEach));
    for (HGLOBAL h : distinct)
        EXPECT_EQ(GlobalFree(h), nullptr);
}
} // namespace
