// Reply frames written out from the documented byte layout, independently of the frame builder under test:
// header (letters second first, 32-bit count, 4 zero bytes), data words, checksum of all words before it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vesktest
{
inline void PutWord(std::vector<uint8_t>& f, uint16_t w)
{
    f.push_back(uint8_t(w & 0xFF));
    f.push_back(uint8_t(w >> 8));
}

inline uint16_t Sum(const std::vector<uint8_t>& f)
{
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < f.size(); i += 2)
        s += uint32_t(f[i] | f[i + 1] << 8);
    return uint16_t(s);
}

// A frame with the command letters first, second (in command order) and the data words given.
inline std::vector<uint8_t> Frame(char first, char second, const std::vector<uint16_t>& data)
{
    std::vector<uint8_t> f;
    f.push_back(uint8_t(second));
    f.push_back(uint8_t(first));
    uint32_t count = uint32_t(data.size() + 1);
    PutWord(f, uint16_t(count & 0xFFFF));
    PutWord(f, uint16_t(count >> 16));
    PutWord(f, 0);
    PutWord(f, 0);
    for (uint16_t w : data)
        PutWord(f, w);
    PutWord(f, Sum(f));
    return f;
}

struct ErrorRecord
{
    uint16_t code;
    std::string text; // at most 40 bytes are stored; shorter texts are zero-padded
};

// The SCU error reply: bytes 'e', 'f', header, history count, 42-byte records (code, 40-byte text).
inline std::vector<uint8_t> ErrorReply(uint16_t historyCount, const std::vector<ErrorRecord>& records)
{
    std::vector<uint16_t> data;
    data.push_back(historyCount);
    for (const auto& r : records)
    {
        data.push_back(r.code);
        uint8_t text[40] = {};
        std::memcpy(text, r.text.data(), r.text.size() < 40 ? r.text.size() : 40);
        for (int i = 0; i < 40; i += 2)
            data.push_back(uint16_t(text[i] | text[i + 1] << 8));
    }
    return Frame('f', 'e', data);
}

inline void SetCount(std::vector<uint8_t>& f, uint32_t count)
{
    f[2] = uint8_t(count);
    f[3] = uint8_t(count >> 8);
    f[4] = uint8_t(count >> 16);
    f[5] = uint8_t(count >> 24);
}

// Recomputes the checksum word at the end of a frame after its words were changed.
inline void Reseal(std::vector<uint8_t>& f)
{
    f.resize(f.size() - 2);
    PutWord(f, Sum(f));
}
} // namespace vesktest
