// Value access shared by RegKeyA and RegKeyW. Both keep raw bytes of type 0 under a name of their own character
// type; they differ only in the character type of names and texts (wide texts are stored as wchar_t units).
#pragma once
#include "libkesp/data_buffer_t.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace regkey
{
// A new[] copy with its terminator; null for null.
template <class C> C* Duplicate(const C* s)
{
    if (s == nullptr)
        return nullptr;
    const size_t n = std::char_traits<C>::length(s) + 1;
    C* copy = new C[n];
    std::char_traits<C>::copy(copy, s, n);
    return copy;
}

// The key classes keep their handle as an int.
inline HKEY ToHandle(int h)
{
    return reinterpret_cast<HKEY>(static_cast<intptr_t>(h));
}

template <class Key> HKEY Handle(const Key* key)
{
    return key != nullptr ? ToHandle(key->handle()) : nullptr;
}

// Creates or opens path below root; the handle as an int, 0 when that failed.
template <class C> int Create(int root, const C* path)
{
    HKEY h = nullptr;
    if (RegCreateKey(ToHandle(root), path, &h) != ERROR_SUCCESS)
        return 0;
    return int(reinterpret_cast<intptr_t>(h));
}

inline void Close(int h)
{
    if (h != 0)
        RegCloseKey(ToHandle(h));
}

template <class C> bool Exists(HKEY key, const C* name)
{
    return RegQueryValueEx(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// size: the room in, the bytes of the value out. The platform's status.
template <class C> int Query(HKEY key, const C* name, void* data, unsigned int& size, unsigned int* type)
{
    DWORD n = size;
    DWORD t = 0;
    const LSTATUS rc = RegQueryValueEx(key, name, nullptr, &t, static_cast<BYTE*>(data), &n);
    size = n;
    if (type != nullptr)
        *type = t;
    return rc;
}

// Writes the bytes as a value of type 0; a failed write throws std::logic_error "Error writing registry<n>".
template <class C> void Write(HKEY key, const C* name, const void* data, unsigned int size)
{
    const LSTATUS rc = RegSetValueEx(key, name, 0, REG_NONE, static_cast<const BYTE*>(data), size);
    if (rc != ERROR_SUCCESS)
        throw std::logic_error("Error writing registry" + std::to_string(rc));
}

// Reads into v with sizeof v bytes of room; true when the query succeeded. A shorter value fills only its bytes,
// so v's initial value decides the rest.
template <class T, class C> bool Read(HKEY key, const C* name, T& v)
{
    unsigned int size = sizeof v;
    return Query(key, name, &v, size, nullptr) == ERROR_SUCCESS;
}

// Reads a text value into buf (room characters, terminator included), cut to room - 1 characters and always
// terminated. False when the value cannot be queried; buf is left as it was then.
template <class C> bool ReadText(HKEY key, const C* name, C* buf, unsigned int room)
{
    unsigned int size = 0;
    if (Query(key, name, nullptr, size, nullptr) != ERROR_SUCCESS)
        return false;
    buf[0] = C(0);
    // Read the whole value, then keep what fits: a longer text is cut, never written past the buffer.
    std::vector<C> all(size / sizeof(C) + 1, C(0));
    unsigned int got = size;
    if (Query(key, name, all.data(), got, nullptr) == ERROR_SUCCESS)
    {
        unsigned int n = got / unsigned(sizeof(C));
        if (n > room - 1)
            n = room - 1;
        std::char_traits<C>::copy(buf, all.data(), n);
        buf[n] = C(0);
    }
    return true;
}

// Writes the text with its terminator.
template <class C> void WriteText(HKEY key, const C* name, const C* text)
{
    Write(key, name, text, unsigned((std::char_traits<C>::length(text) + 1) * sizeof(C)));
}

// The value's bytes when it exists with type 0; empty otherwise.
template <class C> data_buffer_t ReadBlob(HKEY key, const C* name)
{
    data_buffer_t result;
    unsigned int size = 0;
    unsigned int type = 0;
    if (Query(key, name, nullptr, size, &type) != ERROR_SUCCESS || type != REG_NONE || size == 0 || size > 0x7FFFFFFFu)
        return result;
    std::vector<unsigned char> bytes(size);
    unsigned int got = size;
    if (Query(key, name, bytes.data(), got, nullptr) != ERROR_SUCCESS || got != size)
        return result;
    result.create(int(size));
    std::memcpy(result.get_buffer(), bytes.data(), size);
    return result;
}

template <class C> void WriteBlob(HKEY key, const C* name, const data_buffer_t& data)
{
    const int size = data.get_size();
    Write(key, name, data.get_buffer(), size > 0 ? unsigned(size) : 0u);
}

// size: the room in, the bytes read out; 1 when exactly the room was read, else 0.
template <class C> int ReadExact(HKEY key, const C* name, unsigned char* data, unsigned int& size)
{
    const unsigned int room = size;
    return Query(key, name, data, size, nullptr) == ERROR_SUCCESS && size == room ? 1 : 0;
}
} // namespace regkey
