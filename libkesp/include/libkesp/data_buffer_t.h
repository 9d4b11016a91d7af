// A block of bytes passed between the libraries: owned, or attached to memory that belongs to someone else, with
// its stored forms.
//
// Stored forms (integers little-endian):
//   stream form      u32 size n, then n bytes                                   write_to_stream / read_from_stream
//   compressed form  u32 uncompressed size n, then a zlib (RFC 1950) stream     compress / uncompress (in place)
//   file form        the bytes alone                                            write_to_file / read_from_file
// A compressed buffer written in stream form therefore reads: u32 4 + stream length, u32 n, zlib stream.
//
// Input from streams, files and compressed headers is checked before anything is allocated: a size must fit in
// 31 bits, must be backed by the bytes that are really there (a compressed size by what zlib can expand them to),
// and a failed read or inflate leaves the buffer as it was.
#pragma once
#include "libkesp/kesp_export.h"

#include <cstddef>
#include <iosfwd>

class KESP_API data_buffer_t
{
public:
    data_buffer_t();
    data_buffer_t(const data_buffer_t& other);
    // n zero bytes.
    explicit data_buffer_t(unsigned long n);
    // A copy of the bytes of a platform global-memory block (empty when the block is empty or unknown). The int
    // form takes the handle value as it is kept in an int; the moveable handles of the layer fit.
    explicit data_buffer_t(int handle);
    explicit data_buffer_t(void* handle);
    // A byte pointer is no handle: attach memory with set().
    template <class T> explicit data_buffer_t(T* pointer) = delete;
    virtual ~data_buffer_t();

    data_buffer_t& operator=(const data_buffer_t& other);

    // Releases the content and allocates n owned zero bytes, unless n is the current size: then the content (and
    // whether it is owned) stays. False when the buffer has no bytes afterwards (n = 0, a negative n, or no
    // memory; a negative n changes nothing).
    bool create(int n);
    // Releases owned content and attaches data without copying; the bytes are never released by this buffer.
    // set(nullptr, 0) detaches. A null pointer or negative size attaches nothing (size 0). True when data is set.
    bool set(unsigned char* data, int n);
    unsigned char* get_buffer() const
    {
        return m_pData;
    }
    int get_size() const
    {
        return m_nSize;
    }
    bool is_attached() const
    {
        return m_bAttached;
    }
    // Attached source: share its memory. Owned source: deep copy. Assigning a buffer to itself does nothing.
    void assign(const data_buffer_t& other);
    // Releases owned bytes (never attached memory); afterwards empty and owned.
    void free();

    // 0, or -1 when the file cannot be opened or not all bytes were written.
    int write_to_file(const char* path) const;
    // 0, or -1 when the file cannot be opened, its size cannot be had or held, or it cannot be read whole; the
    // buffer is unchanged on failure.
    int read_from_file(const char* path);
    // Replaces the content by its compressed form; 0, or -1 (content unchanged) when zlib fails.
    int compress();
    // Replaces the compressed form by the bytes it holds; 0, or -1 (content unchanged) when the form is shorter
    // than its header, its size is not plausible for its length, or the stream does not inflate to exactly the
    // size in the header.
    int uncompress();
    // Writes the stream form; always 0 (stream errors stay in the stream's state).
    int write_to_stream(std::ostream& out) const;
    // Reads the stream form: 1 when the 4 size bytes cannot be read, 2 when the bytes cannot be read (a size
    // above 2^31 - 1 included), 0 on success. The buffer is unchanged unless 0 is returned; memory grows with
    // the bytes actually read, so a lying size cannot make it allocate.
    int read_from_stream(std::istream& in);

    // Objects are allocated with the array forms of the global allocator, so any library may release them.
    static void* operator new(std::size_t size);
    static void operator delete(void* p);
    static void* operator new[](std::size_t size);
    static void operator delete[](void* p);

private:
    void adopt(unsigned char* data, int n); // takes ownership of an array of n bytes
    void keep_or_adopt(unsigned char* data, int n); // fills a same-size buffer in place, else adopts

    unsigned char* m_pData;
    int m_nSize;
    bool m_bAttached;
};
