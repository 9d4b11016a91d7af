// Helpers of the raster tests: a scratch folder where Debian's python3 (numpy, cv2, struct) checks our results,
// binary files to pass arrays through, and random views.
#pragma once

#include "PythonScript.h"
#include "TempFolder.h"
#include "libkesp/data_buffer_t.h"
#include "libpixmo/pixel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace raster_test
{
class Oracle
{
public:
    std::string file(const std::string& name) const
    {
        return (m_folder.Path() / name).string();
    }
    template <class T> void write(const std::string& name, const std::vector<T>& values) const
    {
        std::ofstream out(file(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(T)));
    }
    void write(const std::string& name, const unsigned char* bytes, size_t n) const
    {
        std::ofstream out(file(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes), std::streamsize(n));
    }
    template <class T> std::vector<T> read(const std::string& name) const
    {
        std::ifstream in(file(name), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<T> values(bytes.size() / sizeof(T));
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
        return values;
    }
    // Runs the script in the folder (its working directory) and returns what it printed; fails the test when it
    // exits non-zero. The script starts with numpy as np, struct and sys imported.
    std::string run(const std::string& script, const std::vector<std::string>& args = {}) const
    {
        std::string output;
        const std::string prologue = "import os, struct, sys\nimport numpy as np\nos.chdir(" + std::string("'") +
                                     m_folder.Path().string() + "')\n";
        int status = korvatest::RunPython(m_folder.Path(), prologue + script, args, output);
        EXPECT_EQ(status, 0) << output;
        return output;
    }

private:
    korvatest::CTempFolder m_folder{"pixmo-oracle"};
};

// A one-channel view of w x h samples of T over bytes, with pad extra bytes at the end of each line.
template <class T> struct PaddedView
{
    std::vector<unsigned char> bytes;
    raster_descriptor_t view;
    int line_bytes;

    PaddedView(int w, int h, int pad, int sample_type) : bytes(size_t((w * int(sizeof(T)) + pad) * h)), view()
    {
        line_bytes = w * int(sizeof(T)) + pad;
        view = raster_descriptor_t(libkesp::vector2t_t<int>(w, h), 1);
        view.bits_per_sample = int(sizeof(T)) * 8;
        view.channel_step = view.bits_per_sample;
        view.pixel_stride = view.bits_per_sample;
        view.line_stride = line_bytes * 8;
        view.sample_type = sample_type;
        view.data_pointer = bytes.data();
    }
    // The view points into bytes: moving keeps the buffer, copying would not.
    PaddedView(const PaddedView&) = delete;
    PaddedView& operator=(const PaddedView&) = delete;
    PaddedView(PaddedView&&) = default;

    void fill_random(unsigned seed)
    {
        std::mt19937 rng(seed);
        for (auto& b : bytes)
            b = uint8_t(rng());
    }
    T at(int x, int y) const
    {
        T v;
        std::memcpy(&v, bytes.data() + size_t(y * line_bytes) + size_t(x) * sizeof(T), sizeof(T));
        return v;
    }
    void set(int x, int y, T v)
    {
        std::memcpy(bytes.data() + size_t(y * line_bytes) + size_t(x) * sizeof(T), &v, sizeof(T));
    }
    // The samples row by row without padding.
    std::vector<T> samples() const
    {
        std::vector<T> out;
        for (int y = 0; y < view.dim.y; ++y)
            for (int x = 0; x < view.dim.x; ++x)
                out.push_back(at(x, y));
        return out;
    }
};

// The bytes of a buffer, and a buffer of bytes.
inline std::vector<unsigned char> Bytes(const data_buffer_t& b)
{
    return std::vector<unsigned char>(b.get_buffer(), b.get_buffer() + b.get_size());
}

inline data_buffer_t Blob(const std::vector<unsigned char>& bytes)
{
    data_buffer_t b;
    if (!bytes.empty() && b.create(int(bytes.size())))
        std::memcpy(b.get_buffer(), bytes.data(), bytes.size());
    return b;
}

inline std::vector<unsigned char> RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes)
        b = uint8_t(rng());
    return bytes;
}
} // namespace raster_test
