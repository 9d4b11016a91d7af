// Feeds one reply to everything that reads replies: the check against the command it would answer and a
// fixed one, the tag search at the top level and inside a container, the word length and checksum, and the
// settings readers (the reply handed out by a link that plays the SCU), with exceptions on and off.
#include "libvesk/LibVesk.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
class CReplayLink : public CLibVesk
{
public:
    const uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
    void SendVesk(const unsigned char*, unsigned char* reply, size_t replySize, int, int) override
    {
        if (m_pData == nullptr)
            throw CApiException(korva::SCU_COMM_ERROR, korva::ECL_NOT_RECOVERABLE, "no reply");
        std::memset(reply, 0, replySize);
        std::memcpy(reply, m_pData, std::min(m_nSize, replySize));
    }
};

template <typename F> void Guarded(F f)
{
    try
    {
        f();
    }
    catch (const CApiException&)
    {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The SCU error history goes to standard output; keep the run quiet.
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;

    unsigned char* reply = const_cast<unsigned char*>(data);
    CLibVesk lib;
    const unsigned char pk[12] = {'K', 'P', 1, 0, 0, 0, 0, 0, 0, 0, 0x4C, 0x50};
    unsigned char echo[12] = {};
    if (size >= 2)
    {
        echo[0] = (unsigned char)(data[0] - 0x20);
        echo[1] = (unsigned char)(data[1] - 0x20);
    }
    Guarded([&] { lib.CheckVeskResponse(pk, reply, size); });
    Guarded([&] { lib.CheckVeskResponse(echo, reply, size); });
    lib.CheckVesk(data, size);
    if (size >= 6)
    {
        lib.GetVeskWordLength(data);
        lib.ComputeChkSum(reinterpret_cast<TYPE_VESK_STRUCT*>(reply), size);
    }
    unsigned short tag = size >= 12 ? (unsigned short)(data[10] | data[11] << 8) : 0x10;
    for (unsigned short container : {0, 0x901, 0x902})
    {
        for (unsigned short t : {tag, (unsigned short)0x10, (unsigned short)0x100})
        {
            unsigned short* value = nullptr;
            unsigned short length = 0;
            Guarded([&] { lib.FindVeskTag(reply, container, t, &value, &length, size); });
            if (value != nullptr)
            {
                // The value words of a found tag lie within the reply.
                const unsigned char* end = reinterpret_cast<const unsigned char*>(value) + 2 * (size_t(length) + 1);
                if (end > data + size)
                    __builtin_trap();
            }
        }
    }

    for (int exceptions = 0; exceptions < 2; ++exceptions)
    {
        CReplayLink link;
        link.m_pData = data;
        link.m_nSize = size;
        link.SetEnableExceptions(exceptions);
        Guarded([&] { link.GetSettingShortTag(0, tag, 1); });
        Guarded([&] { link.GetSettingLongTag(0x901, 0x10, 0); });
        Guarded([&] { link.GetSettingBinTag(0, 0x100, 0); });
        Guarded([&] { link.VeskCommand(pk, nullptr, 100, 0); });
    }
    return 0;
}
