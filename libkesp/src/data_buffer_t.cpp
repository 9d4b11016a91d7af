// Byte buffer and its stored forms (see data_buffer_t.h).
#include "libkesp/data_buffer_t.h"

#include "winshim/files.h"
#include "winshim/memory.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <vector>

// Holds a block of bytes that is either owned or attached, meaning borrowed from the caller, and
// converts it to and from files, streams and a zlib form. File reads, stream reads and both zlib
// directions build their result in separate memory first, so a failure leaves the old content in
// place. The stream and zlib forms start with a four-byte length, which counts the bytes that
// follow in the first and the expanded bytes in the second.
static_assert(sizeof(data_buffer_t) == 24, "vtable pointer, data pointer, 32-bit size, attached flag");

namespace
{
constexpr int kHeaderSize = 4;
// Deflate cannot expand its input by more than about 1032:1; a header claiming more than that for the bytes
// that follow it is a lie, refused before the output is allocated.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Stream reads grow their buffer by at most this much ahead of the bytes actually read.
constexpr size_t kReadChunk = size_t(1) << 20;

// Stores the low byte first whatever the machine's own order: 300 becomes 2C 01 00 00.
void PutU32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t GetU32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

unsigned char* AllocateZeroed(size_t n)
{
    // A request for 0 still allocates one byte, so callers can take null to mean that memory ran
    // out.
    return new (std::nothrow) unsigned char[n > 0 ? n : 1]();
}
} // namespace

data_buffer_t::data_buffer_t() : m_pData(nullptr), m_nSize(0), m_bAttached(false)
{
}

data_buffer_t::data_buffer_t(const data_buffer_t& other) : data_buffer_t()
{
    assign(other);
}

data_buffer_t::data_buffer_t(unsigned long n) : data_buffer_t()
{
    // A size above INT_MAX or a failed allocation leaves the buffer empty without an exception, so
    // callers must check the size.
    if (n <= static_cast<unsigned long>(INT_MAX))
        create(static_cast<int>(n));
}

// An int is taken as a memory handle, not a size: 16 is looked up as a handle, whereas 16ul makes
// a buffer of 16 bytes.
data_buffer_t::data_buffer_t(int handle) : data_buffer_t(reinterpret_cast<void*>(static_cast<intptr_t>(handle)))
{
}

data_buffer_t::data_buffer_t(void* handle) : data_buffer_t()
{
    if (!handle)
        return;
    // This is the size of the allocated block, which can exceed what was asked for. The bytes are
    // copied and the handle stays the caller's to free.
    SIZE_T size = GlobalSize(handle);
    if (size == 0 || size > static_cast<SIZE_T>(INT_MAX))
        return;
    const void* bytes = GlobalLock(handle);
    if (!bytes)
        return;
    if (create(static_cast<int>(size)))
        memcpy(m_pData, bytes, size);
    GlobalUnlock(handle);
}

data_buffer_t::~data_buffer_t()
{
    free();
}

data_buffer_t& data_buffer_t::operator=(const data_buffer_t& other)
{
    if (this != &other)
        assign(other);
    return *this;
}

bool data_buffer_t::create(int n)
{
    if (n < 0)
        return false;
    // A buffer that already has this size is kept with its old bytes, not zeroed, even when the
    // memory is attached.
    if (n == m_nSize)
        return m_pData != nullptr && m_nSize > 0;
    free();
    if (n == 0)
        return false;
    // The old block is already gone at this point, so a failed allocation leaves the buffer empty.
    unsigned char* bytes = AllocateZeroed(size_t(n));
    if (!bytes)
        return false;
    adopt(bytes, n);
    return true;
}

bool data_buffer_t::set(unsigned char* data, int n)
{
    // The old block goes first, so data must not point into memory this buffer owns. The new
    // memory is only borrowed and must outlive its use here.
    free();
    m_bAttached = true;
    if (data && n >= 0)
    {
        m_pData = data;
        m_nSize = n;
    }
    return m_pData != nullptr; // a negative size attaches nothing
}

void data_buffer_t::assign(const data_buffer_t& other)
{
    if (&other == this)
        return;
    // Copying an attached buffer shares the borrowed memory, so a change through one shows in the
    // other; an owned buffer is copied byte by byte.
    if (other.m_bAttached)
    {
        free();
        m_pData = other.m_pData;
        m_nSize = other.m_nSize;
        m_bAttached = true;
        return;
    }
    free();
    if (other.m_nSize > 0 && create(other.m_nSize))
        memcpy(m_pData, other.m_pData, size_t(other.m_nSize));
}

void data_buffer_t::free()
{
    // Attached memory is only let go. The reset below leaves an empty, owning buffer, so a second
    // call does no harm.
    if (!m_bAttached)
        delete[] m_pData;
    m_pData = nullptr;
    m_nSize = 0;
    m_bAttached = false;
}

// As create(n) does, a buffer of the same size (attached memory too) is kept and receives the bytes.
void data_buffer_t::keep_or_adopt(unsigned char* data, int n)
{
    if (m_pData != nullptr && m_nSize == n)
    {
        memcpy(m_pData, data, size_t(n));
        delete[] data;
        return;
    }
    adopt(data, n);
}

void data_buffer_t::adopt(unsigned char* data, int n)
{
    // Takes over data, which must come from new[] and must not be the current block, since that
    // may be deleted here.
    free();
    m_pData = data;
    m_nSize = n;
    m_bAttached = false;
}

int data_buffer_t::write_to_file(const char* path) const
{
    FILE* file = _tfopen(path, "w+b");
    if (!file)
        return -1;
    size_t written = m_nSize > 0 ? fwrite(m_pData, 1, size_t(m_nSize), file) : 0;
    bool ok = written == size_t(m_nSize > 0 ? m_nSize : 0);
    // Buffered bytes may reach the disk only on closing, so a failure here counts as a failed
    // write.
    if (fclose(file) != 0)
        ok = false;
    return ok ? 0 : -1;
}

int data_buffer_t::read_from_file(const char* path)
{
    FILE* file = _tfopen(path, "rb");
    if (!file)
        return -1;
    struct _stat status;
    // Takes regular files only, and only sizes that fit the int size field.
    if (_stat(path, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<unsigned long long>(status.st_size) > static_cast<unsigned long long>(INT_MAX))
    {
        fclose(file);
        return -1;
    }
    int n = static_cast<int>(status.st_size);
    unsigned char* bytes = AllocateZeroed(size_t(n));
    if (!bytes)
    {
        fclose(file);
        return -1;
    }
    size_t got = n > 0 ? fread(bytes, 1, size_t(n), file) : 0;
    fclose(file);
    // A file that yields fewer bytes than its reported size is refused, and the old content stays.
    if (got != size_t(n))
    {
        delete[] bytes;
        return -1;
    }
    if (n == 0)
    {
        // Even an empty file got a one-byte block, which must be released here.
        delete[] bytes;
        free();
    }
    else
    {
        keep_or_adopt(bytes, n);
    }
    return 0;
}

int data_buffer_t::compress()
{
    // zlib's worst-case bound, so incompressible and empty content compresses too.
    uLong bound = compressBound(static_cast<uLong>(m_nSize));
    if (bound > static_cast<uLong>(INT_MAX - kHeaderSize))
        return -1;
    unsigned char* out = AllocateZeroed(size_t(bound) + kHeaderSize);
    if (!out)
        return -1;
    // The zlib stream does not record its expanded length, so uncompress() depends on this header
    // to size its output.
    PutU32(out, static_cast<uint32_t>(m_nSize));
    uLongf length = bound;
    static const Bytef kNothing = 0;
    // The leading :: selects zlib's function; without it the name would mean this member.
    int rc = ::compress(out + kHeaderSize, &length, m_nSize > 0 ? m_pData : &kNothing, static_cast<uLong>(m_nSize));
    if (rc != Z_OK)
    {
        delete[] out;
        return -1;
    }
    int total = static_cast<int>(length) + kHeaderSize;
    unsigned char* exact = AllocateZeroed(size_t(total)); // do not keep the worst-case slack
    if (!exact)
    {
        delete[] out;
        return -1;
    }
    memcpy(exact, out, size_t(total));
    delete[] out;
    adopt(exact, total);
    return 0;
}

int data_buffer_t::uncompress()
{
    if (!m_pData || m_nSize < kHeaderSize)
        return -1;
    uint32_t n = GetU32(m_pData);
    uint64_t streamLength = uint64_t(m_nSize - kHeaderSize);
    // The product is taken in 64 bits so it cannot overflow. A 10-byte stream may claim at most
    // 10320 bytes.
    if (n > uint32_t(INT_MAX) || uint64_t(n) > streamLength * kMaxDeflateRatio)
        return -1;
    unsigned char* out = AllocateZeroed(n);
    if (!out)
        return -1;
    uLongf produced = n;
    unsigned char dummy = 0; // zlib wants somewhere to write even when nothing is expected
    int rc = ::uncompress(n > 0 ? out : &dummy, &produced, m_pData + kHeaderSize, static_cast<uLong>(streamLength));
    // The stream must expand to exactly the length in the header; a shorter result is refused as
    // well.
    if (rc != Z_OK || produced != n)
    {
        delete[] out;
        return -1;
    }
    if (n == 0)
    {
        delete[] out;
        free();
    }
    else
    {
        adopt(out, static_cast<int>(n));
    }
    return 0;
}

int data_buffer_t::write_to_stream(std::ostream& out) const
{
    unsigned char header[kHeaderSize];
    PutU32(header, static_cast<uint32_t>(m_nSize > 0 ? m_nSize : 0));
    out.write(reinterpret_cast<const char*>(header), kHeaderSize);
    if (m_nSize > 0)
        out.write(reinterpret_cast<const char*>(m_pData), m_nSize);
    // Returns 0 whatever became of the output; a failed write shows only in the state of the
    // stream.
    return 0;
}

int data_buffer_t::read_from_stream(std::istream& in)
{
    unsigned char header[kHeaderSize];
    // 1 means that no complete header could be read, 2 that the length is too large, bytes are
    // missing or memory ran out.
    if (!in.read(reinterpret_cast<char*>(header), kHeaderSize))
        return 1;
    uint32_t n = GetU32(header);
    if (n > uint32_t(INT_MAX))
        return 2;
    std::vector<unsigned char> bytes;
    while (bytes.size() < n)
    {
        // Growing in steps means a header that claims far more than the stream holds fails at the
        // first short chunk, before the full size is allocated. A length of 2.5 MiB is read as 1,
        // 1 and 0.5 MiB.
        size_t chunk = n - bytes.size() < kReadChunk ? n - bytes.size() : kReadChunk;
        size_t have = bytes.size();
        bytes.resize(have + chunk);
        if (!in.read(reinterpret_cast<char*>(bytes.data() + have), std::streamsize(chunk)))
            return 2;
    }
    if (n == 0)
    {
        free();
        return 0;
    }
    if (m_pData != nullptr && m_nSize == static_cast<int>(n))
    {
        memcpy(m_pData, bytes.data(), n); // a buffer of the same size, attached or owned, is filled in place
        return 0;
    }
    // The vector cannot give up its memory, so the bytes move to a new[] block that free() can
    // delete.
    unsigned char* owned = AllocateZeroed(n);
    if (!owned)
        return 2;
    memcpy(owned, bytes.data(), n);
    adopt(owned, static_cast<int>(n));
    return 0;
}

void* data_buffer_t::operator new(std::size_t size)
{
    // Single objects use the array form of the global allocator too, so the matching delete must
    // stay the array form.
    return ::operator new[](size);
}

void data_buffer_t::operator delete(void* p)
{
    ::operator delete[](p);
}

void* data_buffer_t::operator new[](std::size_t size)
{
    return ::operator new[](size);
}

void data_buffer_t::operator delete[](void* p)
{
    ::operator delete[](p);
}
