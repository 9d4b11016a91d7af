// Global memory blocks of the compatibility layer (see winshim/memory.h).
#include "winshim/memory.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace
{
// Emulates global memory handles on the C++ heap through one mutex-guarded table that maps each
// handle value to its Block. GlobalAlloc enters a block, and the other calls search the table
// under the same mutex, so a value that is not in it yields ERROR_INVALID_HANDLE instead of being
// dereferenced. A fixed block's handle is its address, while a moveable one gets a number that
// GlobalLock turns into an address. Memory is never really moved: the lock count shapes what
// GlobalUnlock returns and does not hold back GlobalFree.
struct Block
{
    std::unique_ptr<unsigned char[]> bytes; // null for a moveable block of 0 bytes
    size_t size = 0;
    bool moveable = false;
    unsigned locks = 0;
};

// Moveable handles are index * 8 + 4: below 2^31 and never aligned like an address from the allocator, so they
// cannot collide with fixed blocks, whose handle is their address.
constexpr uintptr_t kMaxIndex = (uintptr_t(1) << 28) - 1;

uintptr_t MoveableHandle(uintptr_t index)
{
    // Index 1 gives 12 and index 2 gives 20; the largest index, 2^28 - 1, gives 2^31 - 4.
    return index * 8 + 4;
}

struct Table
{
    std::mutex lock;
    std::unordered_map<uintptr_t, Block> blocks;
    uintptr_t nextIndex = 1;
};

Table& table()
{
    static Table* t = new Table; // never destroyed: blocks may be freed during other objects' static destruction
    return *t;
}

uintptr_t Key(HGLOBAL mem)
{
    return reinterpret_cast<uintptr_t>(mem);
}
} // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    Block block;
    block.size = bytes;
    block.moveable = (flags & GMEM_MOVEABLE) != 0;
    // A fixed block of 0 bytes still gets one byte, because its address has to serve as its
    // handle; its recorded size stays 0.
    if (bytes > 0 || !block.moveable)
    {
        // The trailing parentheses zero the memory, whatever the flags ask for.
        block.bytes.reset(new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]());
        if (!block.bytes)
        {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t key;
    if (block.moveable)
    {
        // After the index wraps, a number may still belong to a live block, so taken ones are
        // skipped; the try count ends the loop once every index has been tested.
        uintptr_t tries = 0;
        do
        {
            if (++tries > kMaxIndex)
            {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            key = MoveableHandle(t.nextIndex);
            t.nextIndex = t.nextIndex >= kMaxIndex ? 1 : t.nextIndex + 1;
        } while (t.blocks.count(key) != 0);
    }
    else
    {
        key = reinterpret_cast<uintptr_t>(block.bytes.get());
    }
    t.blocks.emplace(key, std::move(block));
    return reinterpret_cast<HGLOBAL>(key);
}

LPVOID GlobalLock(HGLOBAL mem)
{
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.blocks.find(Key(mem));
    if (it == t.blocks.end())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Block& block = it->second;
    if (!block.bytes)
        return nullptr; // moveable block without memory
    if (block.moveable)
        ++block.locks;
    return block.bytes.get();
}

BOOL GlobalUnlock(HGLOBAL mem)
{
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.blocks.find(Key(mem));
    if (it == t.blocks.end())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Block& block = it->second;
    if (!block.moveable)
    {
        SetLastError(NO_ERROR);
        return FALSE;
    }
    if (block.locks == 0)
    {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    // After two locks the first unlock returns TRUE and the second FALSE with NO_ERROR, which
    // callers must tell apart from a failure by the last error.
    if (--block.locks > 0)
        return TRUE;
    SetLastError(NO_ERROR);
    return FALSE;
}

SIZE_T GlobalSize(HGLOBAL mem)
{
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.blocks.find(Key(mem));
    if (it == t.blocks.end())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return it->second.size;
}

HGLOBAL GlobalFree(HGLOBAL mem)
{
    if (!mem)
        return nullptr;
    std::unique_ptr<unsigned char[]> released; // freed outside the lock
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.blocks.find(Key(mem));
        if (it == t.blocks.end())
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return mem;
        }
        released = std::move(it->second.bytes);
        t.blocks.erase(it);
    }
    return nullptr;
}

HGLOBAL GlobalHandle(LPCVOID address)
{
    if (!address)
        return nullptr;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // Only the start address of a block matches, not one inside it, and the search visits the
    // blocks one by one.
    for (const auto& entry : t.blocks)
        if (entry.second.bytes && entry.second.bytes.get() == address)
            return reinterpret_cast<HGLOBAL>(entry.first);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}
