// The engine's binding of the finger-removal library, its debug bitmap of an image and the turning-centre scan.
#include "TEXTCURVE.h"
#include "base/FvTrace.h"

#include "dactro/IDactro.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace
{
// The factory of the library bound by path, once per process (no lock: bindings run on one thread).
typedef IDactro* (*CreateDactro_t)();
CreateDactro_t g_boundFactory = nullptr;

// Writes the bytes low-order first whatever the host's byte order, as BMP requires; 0x0436 becomes
// 36 04. Going byte by byte also lets the fields sit at unaligned offsets such as 2 and 10.
void Put16(unsigned char* p, unsigned v)
{
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
}

void Put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char)((v >> (8 * i)) & 0xFF);
}
} // namespace

// With both switches zero it returns at once and leaves an existing object in place. Otherwise the
// engine ends up owning one object: from the factory already bound, from the library loaded here,
// or from the CreateDactro linked into the program.
void TEXTCURVE::setFingerExtraction(int side, int bottom)
{
    if (!side && !bottom)
        return;
    if (g_boundFactory)
    {
        // Bound by an engine before: every engine gets its own object from the bound library.
        if (!m_pDactro)
            m_pDactro = g_boundFactory();
        return;
    }
    std::string folder;
    if (m_dllPath && *m_dllPath)
    {
        folder = m_dllPath;
        if (folder.back() != '/' && folder.back() != '\\')
            folder += '/';
    }
    else
    {
        // Only the address of this static matters: it lies inside the module holding this code, so
        // the lookup starts from that module. If the folder comes back empty, the bare file name
        // is passed to LoadLibraryA.
        static const char anchor = 0;
        folder = winshim::GetModuleFolderFromAddress(&anchor);
        if (folder.empty())
            OutputDebugStringA("FV+:  couldn't get Module path\n");
    }
    const std::string path = folder + "libDactro.so";
    FvTrace("%s\n", path.c_str());

    IDactro* object = nullptr;
    if (HMODULE module = LoadLibraryA(path.c_str()))
    {
        auto factory = reinterpret_cast<CreateDactro_t>(GetProcAddress(module, "CreateDactro"));
        object = factory ? factory() : nullptr;
        if (object)
        {
            OutputDebugStringA("FV+: Successfully loaded IDactro dll\n");
            g_boundFactory = factory; // the library stays loaded for the process
        }
        else
        {
            OutputDebugStringA("FV+:  unable load IDactro dll\n");
            // The library can be released here because it produced no object; once one exists its
            // code has to stay loaded.
            FreeLibrary(module);
        }
    }
    else
        OutputDebugStringA("FV+:  Dactro.dll not found \n");
    // The fallback leaves g_boundFactory null, so a later call tries the library again and
    // replaces this object.
    if (!object)
        object = CreateDactro();
    delete m_pDactro;
    m_pDactro = object;
}

// The header buffer must hold 1078 bytes when pixelpitch is 1 (14 + 40 bytes of headers plus 256
// palette entries of 4 bytes) and 54 otherwise. SaveRawImage sizes it by the same test, so the two
// must change together.
void TEXTCURVE::SetBMPHeader(unsigned char* header, IMG* img)
{
    const bool grey = img->pixelpitch == 1;
    const uint32_t headerSize = grey ? 54 + 1024 : 54;
    const uint32_t imageSize = uint32_t(img->height) * uint32_t(img->effLinePitch);
    std::memset(header, 0, headerSize);
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, headerSize + imageSize);
    Put32(header + 10, headerSize);
    Put32(header + 14, 40);
    Put32(header + 18, uint32_t(img->width));
    Put32(header + 22, uint32_t(img->height));
    Put16(header + 26, 1);
    Put16(header + 28, unsigned(img->pixelpitch * 8));
    Put32(header + 30, 0);
    Put32(header + 34, imageSize);
    // BMP stores resolution in pixels per metre: 300 dpi gives 300 * 10000 / 254, truncated to
    // 11811.
    Put32(header + 38, uint32_t(int32_t(img->res_dpi * 10000 / 254)));
    Put32(header + 42, uint32_t(int32_t(img->res_dpi_vert * 10000 / 254)));
    if (grey)
        for (unsigned i = 0; i < 256; ++i)
        {
            unsigned char* entry = header + 54 + 4 * i;
            entry[0] = entry[1] = entry[2] = (unsigned char)i;
        }
}

// Returns 0 on success, -1 for a null argument or a failed header write, the errno value when the
// file can't be opened, -2 for missing or partly written pixels and -3 when closing fails. If the
// header can't be allocated, the pixels are written without one.
int TEXTCURVE::SaveRawImage(const char* path, IMG* img)
{
    OutputDebugStringA("FV+: Textcurve: SaveRawImage().\n");
    if (!img || !path)
        return -1;
    const size_t headerSize = img->pixelpitch == 1 ? 54 + 1024 : 54;
    const size_t pixels = img->height > 0 && img->effLinePitch > 0 ? size_t(img->height) * img->effLinePitch : 0;
    std::unique_ptr<unsigned char[]> header(new (std::nothrow) unsigned char[headerSize]);
    if (header)
        SetBMPHeader(header.get(), img);
    else
        OutputDebugStringA("FV+: Couldn't get memory for image header");
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
    {
        // Saved before the trace call, which could overwrite errno.
        const int error = errno;
        OutputDebugStringA("FV+: Couldn't open file to save input image.");
        return error;
    }
    if (header && std::fwrite(header.get(), 1, headerSize, file) < headerSize)
    {
        OutputDebugStringA("FV+: Couldn't write BMP header to save input image.");
        std::fclose(file);
        return -1;
    }
    if (pixels && (!img->pImg || std::fwrite(img->pImg, 1, pixels, file) < pixels))
    {
        OutputDebugStringA("FV+: Couldn't write complete open file to save input image.");
        std::fclose(file);
        return -2;
    }
    // Closing flushes buffered data, so a full disk may only show up here.
    if (std::fclose(file) != 0)
    {
        OutputDebugStringA("FV+: Couldn't close file to save input image.");
        return -3;
    }
    return 0;
}

int TEXTCURVE::detectTurningCenter(IMG* img, unsigned char threshold, CPoint*)
{
    if (!img || !img->pImg || img->width < 4 || img->height <= 0 || img->pixelpitch <= 0 || img->effLinePitch <= 0)
        return 0;
    // The window height scales with resolution: 50 lines at 300 dpi, 25 at 150.
    const int n = int(img->res_dpi / 300.0 * 50.0);
    // The scan needs two windows of at least one line above and below its boundary.
    if (n < 1 || img->height < 2 * n + 1)
        return 0;
    const int q = img->width / 4;
    // Taking the smaller count keeps the sum inside one pixel.
    const int channels = std::min(img->numColorChannels, img->pixelpitch);
    auto value = [&](int column, int row) {
        const unsigned char* p = img->pImg + size_t(row) * img->effLinePitch + size_t(column) * img->pixelpitch;
        int sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += p[c];
        return sum;
    };
    // The threshold is a mean step per channel and line: 3 channels, threshold 20 and n = 50 need
    // a difference of 3000.
    const long need = long(img->numColorChannels) * threshold * n;
    long D[4];
    bool found[4] = {false, false, false, false};
    int columns[4];
    for (int k = 0; k < 4; ++k)
    {
        // Samples the middle of each quarter: a width of 1000 gives columns 125, 375, 625 and 875.
        columns[k] = k * q + q / 2;
        long sum = 0;
        for (int r = n; r < 2 * n; ++r)
            sum += value(columns[k], r);
        for (int r = 0; r < n; ++r)
            sum -= value(columns[k], r);
        // D[k] is the sum of the n lines from the boundary row down minus the sum of the n lines
        // above it, so a positive value means brighter below.
        D[k] = sum;
    }
    int open = 4;
    for (int row = n; row <= img->height - n - 1 && open > 0; ++row)
        for (int k = 0; k < 4; ++k)
        {
            if (found[k])
                continue;
            if (D[k] >= need)
            {
                found[k] = true;
                --open;
                continue;
            }
            // Slides both windows down one line without summing again: row + n enters the lower
            // window, row moves from lower to upper and so counts twice, and row - n leaves the
            // upper one. The last boundary row needs no update.
            if (row + n < img->height && row + 1 <= img->height - n - 1)
                D[k] += value(columns[k], row + n) - 2 * value(columns[k], row) + value(columns[k], row - n);
        }
    return 0;
}
