// What the TIFF tests share: test images with a known pattern, golden bytes laid out by hand, file access,
// and the real TIFF clients (libtiff's tools, ImageMagick, Python's tifffile) run as oracles.
#pragma once

#include "Corvale/tiff.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tifftest
{
using Bytes = std::vector<uint8_t>;

// Little-endian bytes written out by hand from a layout.
struct Golden
{
    Bytes b;
    Golden& u16(uint64_t v)
    {
        return put(v, 2);
    }
    Golden& u32(uint64_t v)
    {
        return put(v, 4);
    }
    Golden& u64(uint64_t v)
    {
        return put(v, 8);
    }
    Golden& text(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // A classic entry: tag, type, count, value field.
    Golden& entry(uint64_t tag, uint64_t type, uint64_t count, uint64_t value)
    {
        return u16(tag).u16(type).u32(count).u32(value);
    }
    Golden& bigEntry(uint64_t tag, uint64_t type, uint64_t count, uint64_t value)
    {
        return u16(tag).u16(type).u64(count).u64(value);
    }
    Golden& put(uint64_t v, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
};

inline Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes values little-endian into a file's bytes at offset.
inline void Poke(Bytes& bytes, size_t offset, uint64_t value, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        bytes.at(offset + i) = uint8_t(value >> (8 * i));
}

inline uint64_t Peek(const Bytes& bytes, size_t offset, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v |= uint64_t(bytes.at(offset + i)) << (8 * i);
    return v;
}

inline bool FileExists(const std::string& path)
{
    return std::ifstream(path).good();
}

// A page with a pattern that differs in every byte position of a line and from line to line.
struct TestImage
{
    std::vector<BYTE> memory;
    IMG img{};

    // bytesPerSample 1 or 2; pitch 0: no padding.
    TestImage(int width, int height, int channels, int bytesPerSample = 1, int pitch = 0, float dpi = 300.0f)
    {
        const int lineBytes = width * channels * bytesPerSample;
        img.width = width;
        img.height = height;
        img.numColorChannels = channels;
        img.pixelpitch = channels * bytesPerSample;
        img.effLinePitch = pitch != 0 ? pitch : lineBytes;
        img.res_dpi = dpi;
        memory.assign(size_t(img.effLinePitch) * size_t(height), 0xEE); // padding bytes stand out
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < lineBytes; ++x)
                memory[size_t(y) * size_t(img.effLinePitch) + size_t(x)] = BYTE((x * 7 + y * 13 + (x >> 8)) & 0xFF);
        img.pImg = memory.data();
    }
    // The pixels without line padding, as a decoder delivers them.
    Bytes Unpadded() const
    {
        const size_t lineBytes = size_t(img.width) * size_t(img.pixelpitch);
        Bytes out;
        for (int y = 0; y < img.height; ++y)
        {
            const BYTE* line = memory.data() + size_t(y) * size_t(img.effLinePitch);
            out.insert(out.end(), line, line + lineBytes);
        }
        return out;
    }
};

struct CommandResult
{
    int status = -1;
    std::string out; // standard output, standard error merged in when asked
};

inline CommandResult RunCommand(const std::string& command, bool withStderr = true)
{
    CommandResult r;
    FILE* pipe = ::popen((command + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (pipe == nullptr)
        return r;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
    r.status = ::pclose(pipe);
    return r;
}

inline bool HaveTool(const std::string& tool)
{
    return RunCommand("command -v " + tool + " >/dev/null", true).status == 0;
}

// The Python that has tifffile, or empty.
inline std::string TifffilePython()
{
    for (const char* python : {"/usr/bin/python3", "python3"})
        if (RunCommand(std::string(python) + " -c 'import tifffile, numpy' >/dev/null").status == 0)
            return python;
    return "";
}

// Pixels as ImageMagick decodes them: raw samples, 16-bit ones little-endian.
inline Bytes MagickPixels(const std::string& path, bool colour, int depth = 8)
{
    const std::string format = colour ? "rgb:-" : "gray:-";
    CommandResult r =
        RunCommand("convert '" + path + "' -depth " + std::to_string(depth) + " -endian LSB " + format, false);
    return Bytes(r.out.begin(), r.out.end());
}

#define REQUIRE_TOOL(tool)                                                                                             \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!tifftest::HaveTool(tool))                                                                                 \
            GTEST_SKIP() << tool << " is not installed";                                                               \
    } while (false)
} // namespace tifftest
