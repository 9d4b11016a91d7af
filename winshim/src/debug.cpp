// Debug output: standard error under WINSHIM_DEBUG=1, and an optional sink.
#include "winshim/debug.h"

#include "handle.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace
{
// Sends each debug text to up to two places: standard error, when the environment switch is on,
// and a registered callback. The callback and its context are guarded by one mutex, while an
// atomic flag lets callers skip that mutex when no callback is set. The callback runs with the
// mutex held, so it must not emit debug text or change the sink itself. Wide text is converted to
// UTF-8 first and then takes the same path.
std::mutex& SinkLock()
{
    static std::mutex* lock = new std::mutex; // never destroyed: static objects may write at exit
    return *lock;
}
winshim::DebugSink g_sink = nullptr;
void* g_sinkContext = nullptr;
std::atomic<bool> g_haveSink{false};

void WriteStderr(const char* text, size_t length)
{
    // One call per text, so texts of different threads do not interleave.
    std::fwrite(text, 1, length, stderr);
}

void Emit(const char* text)
{
    if (text == nullptr)
        return;
    if (winshim::IsDebugOutputEnabled())
        WriteStderr(text, std::strlen(text));
    if (g_haveSink.load(std::memory_order_acquire))
    {
        std::lock_guard<std::mutex> lock(SinkLock());
        // Tested again under the lock, because the sink may have been removed after the flag was
        // read.
        if (g_sink != nullptr)
            g_sink(text, g_sinkContext);
    }
}

void AppendUtf8(std::string& out, uint32_t cp)
{
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = '?';
    if (cp < 0x80)
        out += static_cast<char>(cp);
    else if (cp < 0x800)
    {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
} // namespace

void OutputDebugStringA(LPCSTR text)
{
    Emit(text);
}

void OutputDebugStringW(LPCWSTR text)
{
    if (text == nullptr)
        return;
    std::string narrow;
    for (const wchar_t* p = text; *p != L'\0'; ++p)
        AppendUtf8(narrow, static_cast<uint32_t>(*p)); // wchar_t is UTF-32 here
    Emit(narrow.c_str());
}

namespace winshim
{
void SetDebugSink(DebugSink sink, void* context)
{
    // Waits for a sink call in progress, so once this returns the previous sink is no longer
    // running and its context can be released.
    std::lock_guard<std::mutex> lock(SinkLock());
    g_sink = sink;
    g_sinkContext = context;
    g_haveSink.store(sink != nullptr, std::memory_order_release);
}

bool IsDebugOutputEnabled()
{
    const char* value = std::getenv("WINSHIM_DEBUG");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

namespace detail
{
void ReportAlways(const std::string& text)
{
    // Exactly one branch runs, since OutputDebugStringA already writes to standard error when the
    // switch is on.
    if (IsDebugOutputEnabled())
        OutputDebugStringA(text.c_str());
    else
    {
        WriteStderr(text.data(), text.size());
        // The sink still hears it, as it hears every debug text.
        if (g_haveSink.load(std::memory_order_acquire))
        {
            std::lock_guard<std::mutex> lock(SinkLock());
            if (g_sink != nullptr)
                g_sink(text.c_str(), g_sinkContext);
        }
    }
}
} // namespace detail
} // namespace winshim
