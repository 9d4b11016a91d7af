// CLibVesk: reply checks, SCU error replies, tag search and the settings reply.
#include "libvesk/LibVesk.h"

#include "korvabase/LogToFile.h"
#include "libvesk/Vesk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using korva::CHECK_VESK_DATA_MISSING;
using korva::ECL_NOT_RECOVERABLE;
using korva::ECL_SCU_ERROR;
using korva::KORVA_ERROR;
using korva::SCU_COMM_ERROR;

namespace
{
// Replies are judged here against the command they answer, and values are looked up inside them by
// walking tag words. CheckReply is the gate: it compares the letters, then the frame's claimed
// length, then the checksum, and turns an SCU error reply into an exception. Failures go through
// __throw, which raises or logs depending on what the calling thread chose. The settings getters
// go through GetSettingsTag, which fetches the "PK" reply when needed, has it checked and then
// runs FindVeskTag on the stored bytes. The length test must precede the checksum and tag reads,
// because those trust the count in the header.
constexpr size_t kMinFrame = VESK_HEADER_SIZE + 2; // header and checksum word
constexpr size_t kErrorRecordSize = 42;            // u16 code, 40-byte text
constexpr size_t kErrorRecordsAt = 12;
constexpr size_t kErrorTextSize = 40;
constexpr size_t kErrorTextMax = 39;
constexpr unsigned kMaxHistory = 10;

// Builds the word from two bytes, low byte first, so the frame needs no alignment and the result
// does not depend on the host's byte order. Needs byte + 1 to lie inside the buffer.
unsigned short WordAt(const unsigned char* frame, size_t byte)
{
    return (unsigned short)(frame[byte] | frame[byte + 1] << 8);
}

unsigned long long CountOf(const unsigned char* frame)
{
    // Widened to 64 bits so that FrameBytes cannot wrap. A count of 0xFFFFFFFF gives 0x200000008
    // bytes and is rejected; in 32 bits it would come out as 8 and pass the size test.
    return (unsigned long long)frame[2] | (unsigned long long)frame[3] << 8 | (unsigned long long)frame[4] << 16 |
           (unsigned long long)frame[5] << 24;
}

// Bytes of the frame by its header.
unsigned long long FrameBytes(const unsigned char* frame)
{
    return (CountOf(frame) + 5) * 2;
}

// The whole frame, checksum word included, lies within size bytes.
bool FrameFits(const unsigned char* frame, size_t size)
{
    // A count of 0 is refused because the count includes the checksum word, so an empty frame has
    // count 1 and takes 12 bytes. FindVeskTag relies on this when it subtracts 1 from the count.
    return size >= kMinFrame && CountOf(frame) >= 1 && FrameBytes(frame) <= size;
}

// Sum of the first words of a frame known to hold them.
unsigned short SumWords(const unsigned char* frame, unsigned long long words)
{
    unsigned int sum = 0;
    for (unsigned long long i = 0; i < words; ++i)
        sum += WordAt(frame, size_t(2 * i));
    // Dropping the upper bits is the carry rule of the checksum: 0xFFFF + 0x0002 gives 0x0001.
    return (unsigned short)sum;
}

// The checksum word of a frame known to fit its buffer is the sum of the words before it.
bool ChecksumRight(const unsigned char* frame)
{
    // With count 1 the five header words are summed and the checksum is read at byte 10. Call this
    // after FrameFits, since the index comes straight from the header.
    const unsigned long long words = CountOf(frame) + 4;
    return WordAt(frame, size_t(2 * words)) == SumWords(frame, words);
}

char Printable(unsigned char c)
{
    return (c >= 0x20 && c < 0x7F) ? char(c) : '?';
}

// An SCU error text: zero-terminated within its 40 bytes, cut at 39 characters.
std::string ErrorText(const unsigned char* record)
{
    const char* text = reinterpret_cast<const char*>(record + 2);
    // The search for the terminator stops after 39 characters, so a text without one cannot run
    // into the next record.
    return std::string(text, strnlen(text, std::min(kErrorTextSize, kErrorTextMax)));
}
} // namespace

// The zeroed reply buffers matter: a tag search before a successful "PK" finds count 0, which
// FrameFits refuses.
CLibVesk::CLibVesk() : m_CmdReply(), m_SettingsReply(), m_bSettingsValid(0), m_nActiveScu(0)
{
}

CLibVesk::~CLibVesk() = default;

// GetSettingsTag sends its request to this unit; VeskCommand takes the unit as an argument
// instead.
void CLibVesk::SetLibVesk_ActiveScu(int scu)
{
    m_nActiveScu = scu;
}

void CLibVesk::SendVesk(const unsigned char*, unsigned char*, size_t, int, int)
{
}

// Keeps one list entry per switch-off, so calls nest: after two switch-offs and one switch-on the
// thread is still quiet. A switch-on without a matching entry changes nothing. A thread should
// undo its switch-offs before it ends, since a later thread may get the same id.
void CLibVesk::SetEnableExceptions(int on)
{
    // Per thread: a reader that tolerates missing tags must not silence the checks of another thread's commands.
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m_QuietLock);
    if (!on)
        m_QuietThreads.push_back(self);
    else
    {
        const auto at = std::find(m_QuietThreads.begin(), m_QuietThreads.end(), self);
        if (at != m_QuietThreads.end())
            m_QuietThreads.erase(at);
    }
}

bool CLibVesk::ExceptionsOffHere()
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m_QuietLock);
    return std::find(m_QuietThreads.begin(), m_QuietThreads.end(), self) != m_QuietThreads.end();
}

// May return, so callers must follow it with their own return or fallback. The lock is already
// released when the exception is thrown or the text is logged.
void CLibVesk::__throw(CApiException e)
{
    if (!ExceptionsOffHere())
        throw e;
    Log("LibVesk Exception %s\n", e.what());
}

bool CLibVesk::CheckReply(const unsigned char* command, const unsigned char* reply, size_t replySize)
{
    if (command == nullptr || reply == nullptr)
    {
        __throw(CApiException(CHECK_VESK_DATA_MISSING, ECL_NOT_RECOVERABLE, "Data missing"));
        return false;
    }
    // Twelve bytes are needed for the letters and count, and for the history word the error branch
    // reads at byte 10.
    if (replySize < kMinFrame)
    {
        __throw(CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE, "Device Response, reply of %zu bytes too short",
                              replySize));
        return false;
    }

    // The comparison is made on the stored order: "PK" lies as 'K', 'P' and its answer as 'k',
    // 'p'. The cast keeps the sum within a byte, as the addition itself is done in int.
    if (reply[0] == (unsigned char)(command[0] + 0x20) && reply[1] == (unsigned char)(command[1] + 0x20))
    {
        if (!FrameFits(reply, replySize))
        {
            __throw(CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE,
                                  "Device Response, frame of %llu bytes does not fit the reply of %zu bytes",
                                  FrameBytes(reply), replySize));
            return false;
        }
        if (!ChecksumRight(reply))
        {
            __throw(CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE, "Checksum error in Response"));
            return false;
        }
        return true;
    }

    // Tested after the normal match, so a command whose own answer carries these letters is
    // treated as answered.
    if (reply[0] == 'e' && reply[1] == 'f')
    {
        // Records lie in the data words: before the checksum word and within the bytes received.
        unsigned long long frameBytes = FrameBytes(reply);
        unsigned long long dataEnd = std::min<unsigned long long>(frameBytes >= 2 ? frameBytes - 2 : 0, replySize);
        // Counts whole 42-byte records behind the history word. A frame of 56 bytes ends its data
        // at 54, and (54 - 12) / 42 gives one record; a partly received record is not counted.
        unsigned long long fitting = dataEnd >= kErrorRecordsAt ? (dataEnd - kErrorRecordsAt) / kErrorRecordSize : 0;
        if (fitting == 0)
        {
            __throw(CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE, "Device Response, incomplete SCU error reply"));
            return false;
        }
        unsigned history = WordAt(reply, 10);
        // The SCU's own number is capped by 10 and by the records that are really there. It may be
        // 0: then nothing is logged, but the first record still supplies the exception, because
        // fitting is at least 1.
        unsigned records = (unsigned)std::min<unsigned long long>({history, kMaxHistory, fitting});
        const unsigned char* current = reply + kErrorRecordsAt;
        std::string text = "SCU_Error: " + ErrorText(current);
        for (unsigned i = 0; i < records; ++i)
        {
            const unsigned char* record = reply + kErrorRecordsAt + kErrorRecordSize * i;
            unsigned code = WordAt(record, 0);
            std::string recordText = ErrorText(record);
            Log("Scu errorhistory: 0x%X: %s\n", code, recordText.c_str());
            std::printf("%s(%d):\nScu error history: %u\nError text: %s\n", __FILE__, __LINE__, code,
                        recordText.c_str());
        }
        std::fflush(stdout);
        // The added bit 0x10000 keeps SCU codes apart from 16-bit values: code 0x0123 is raised as
        // 0x10123.
        __throw(CApiException(KORVA_ERROR(WordAt(current, 0) | 0x10000u), ECL_SCU_ERROR, "%s", text.c_str()));
        return false;
    }

    __throw(CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE, "Device Response, wrong response for Cmd:%c%c Rsp:%c%c",
                          Printable(command[1]), Printable(command[0]), Printable(reply[1]), Printable(reply[0])));
    return false;
}

// Drops the result of CheckReply, so with exceptions off a failed check shows up in the log alone.
void CLibVesk::CheckVeskResponse(const unsigned char* command, unsigned char* reply, size_t replySize)
{
    CheckReply(command, reply, replySize);
}

// Judges a frame without knowing its command and reports through the log and the result, not
// through __throw. The size test comes before the letters are read.
int CLibVesk::CheckVesk(const unsigned char* frame, size_t size)
{
    if (frame == nullptr || size < 2 || frame[0] < 'A' || frame[0] > 'z' || frame[1] < 'A' || frame[1] > 'z')
    {
        Log("No VESK data\n");
        return 0;
    }
    if (!FrameFits(frame, size))
    {
        Log("Wrong VESK length\n");
        return 0;
    }
    if (!ChecksumRight(frame))
    {
        Log("Wrong CheckSum\n");
        return 0;
    }
    return 1;
}

unsigned short CLibVesk::ComputeChkSum(TYPE_VESK_STRUCT* frame, size_t size)
{
    // The count occupies bytes 2 to 5, so six bytes must be present before it can be read.
    if (frame == nullptr || size < 6)
        return 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(frame);
    // With count 3 and 12 bytes, 7 words are asked for but 6 are summed, so a truncated frame
    // yields a partial sum rather than an error.
    return SumWords(bytes, std::min<unsigned long long>(CountOf(bytes) + 4, size / 2));
}

// No size is passed, so the caller must supply at least six readable bytes.
unsigned long CLibVesk::GetVeskWordLength(const unsigned char* frame)
{
    if (frame == nullptr)
        return 0;
    for (int i = 0; i < 2; ++i)
    {
        unsigned c = frame[i];
        // Raises capitals to lower case, 'K' (0x4B) to 'k' (0x6B). Other characters below 'a' are
        // shifted too, but land outside 'a'..'z' and are refused next.
        if (c < 'a')
            c += 0x20;
        if (c < 'a' || c > 'z')
            return 0;
    }
    return (unsigned long)(CountOf(frame) + 5);
}

// Walks the data words from tag to tag, using the kind in the top 3 bits to know how far to step.
// The first match wins. The result points into reply, so it holds only until that buffer is
// overwritten or released.
void CLibVesk::FindVeskTag(unsigned char* reply, unsigned short container, unsigned short tag, unsigned short** value,
                           unsigned short* length, size_t replySize)
{
    unsigned short* dummyValue = nullptr;
    unsigned short dummyLength = 0;
    if (value == nullptr)
        value = &dummyValue;
    if (length == nullptr)
        length = &dummyLength;
    *value = nullptr;
    *length = 0;
    if (reply == nullptr)
    {
        __throw(CApiException(CHECK_VESK_DATA_MISSING, ECL_NOT_RECOVERABLE, "Data missing"));
        return;
    }
    if (!FrameFits(reply, replySize))
    {
        __throw(CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE,
                              "FindVeskTag: frame does not fit the reply of %zu bytes", replySize));
        return;
    }

    const unsigned short wantedId = tag & VESK_TAG_ID_MASK;
    const unsigned short containerId = container & VESK_TAG_ID_MASK;
    const unsigned long long dataWords = CountOf(reply) - 1; // the checksum word is never examined
    auto word = [&](unsigned long long p) { return WordAt(reply, size_t(VESK_HEADER_SIZE + 2 * p)); };
    auto runsPast = [&](unsigned short id, unsigned long long p) {
        __throw(CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE,
                              "FindVeskTag: Tag 0x%X at word %llu runs past the end of the reply", id, p));
    };

    unsigned long long p = 0;
    bool inContainer = false;
    unsigned long long containerEnd = 0;
    while (p < dataWords)
    {
        unsigned short w = word(p);
        unsigned short id = w & VESK_TAG_ID_MASK;
        unsigned kind = w >> 13;
        // These kinds have no known extent, so the walk cannot find the next tag. It stops, and
        // the search ends as not found.
        if (kind == 6 || kind == 7)
        {
            std::fputs("error in FindVeskTag 2", stdout);
            std::fflush(stdout);
            break;
        }
        // Words the tag occupies, its own word included. 0x4012 is kind 2 with id 0x12 and takes 2
        // words; a block with n = 3 takes 5.
        unsigned long long extent = 1;
        unsigned short n = 0;
        if (kind == 2)
            extent = 2;
        else if (kind == 3)
            extent = 3;
        else if (kind == 4 || kind == 5)
        {
            // The length word itself must lie before the checksum word, or the checksum would be
            // taken for a length.
            if (p + 1 >= dataWords)
                return runsPast(id, p);
            n = word(p + 1);
            extent = 2ull + n;
        }
        // Applies to skipped tags as well as the wanted one. With 5 data words, a block at word 2
        // with n = 2 would end at 6 and is refused.
        if (p + extent > dataWords)
            return runsPast(id, p);

        if (kind == 5)
        {
            // Container 0 means anywhere, so every container is entered. Otherwise one with
            // another id is stepped over whole, and its contents cannot match.
            if (container != 0 && id != containerId)
            {
                p += extent; // skip the whole container
            }
            else
            {
                inContainer = true;
                // Where the enclosed tags stop. The flag set above stays set after the container,
                // so it is this limit that excludes later tags from a match.
                containerEnd = p + extent;
                p += 2;
            }
            continue;
        }
        // The kind is not compared, so callers judge it from the tag word or the length. Kinds 0
        // and 1 report length 1 although no value word follows; GetSettingBinTag depends on that.
        if (id == wantedId && (container == 0 || (inContainer && p < containerEnd)))
        {
            *value = reinterpret_cast<unsigned short*>(reply + VESK_HEADER_SIZE + 2 * p);
            *length = kind == 3 ? 2 : kind == 4 ? n : 1;
            return;
        }
        p += extent;
    }
    __throw(CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE, "FindVeskTag: Tag 0x%X not found", wantedId));
}

// The flag m_bSettingsValid decides whether the SCU is asked again. It survives only a reply that
// passed CheckReply, so after a failure the next call sends a new request. The returned pointer
// lies in m_SettingsReply and is overwritten by the next fetch.
void CLibVesk::GetSettingsTag(unsigned short** value, unsigned short* length, unsigned short tag,
                              unsigned short container, int refresh)
{
    CVesk request("PK", 16);
    if (!m_bSettingsValid || refresh)
    {
        bool sent = false;
        try
        {
            SendVesk(request.GetBuffer(), m_SettingsReply, VESK_REPLY_SIZE, 2000, m_nActiveScu);
            sent = true;
        }
        catch (CApiException& e)
        {
            Log("Error requesting configuration %s\n", e.what());
            m_bSettingsValid = 0;
            // Replaces the link's own error by one code for the caller. With exceptions off,
            // control continues to the search below.
            __throw(CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE, "GetSettingsTag: Firewire error"));
        }
        // A request that failed (logged only) marks nothing valid; the search below runs on what the buffer holds.
        if (sent)
        {
            m_bSettingsValid = 1;
            bool ok = false;
            try
            {
                ok = CheckReply(request.GetBuffer(), m_SettingsReply, VESK_REPLY_SIZE);
            }
            catch (CApiException&)
            {
                m_bSettingsValid = 0;
                Log("Error in PK respnse\n");
                // Passes the original exception on unchanged, so an SCU error keeps its code.
                throw;
            }
            if (!ok)
            {
                m_bSettingsValid = 0;
                Log("Error in PK respnse\n");
            }
        }
    }
    FindVeskTag(m_SettingsReply, container, tag, value, length, VESK_REPLY_SIZE);
}

namespace
{
// The bytes of a settings tag (its tag word, then its values) when it has exactly `words` value words; null
// after the error otherwise.
const unsigned char* SettingTag(CLibVesk& vesk, unsigned short container, unsigned short tag, int refresh,
                                unsigned short words)
{
    unsigned short* value = nullptr;
    unsigned short length = 0;
    vesk.GetSettingsTag(&value, &length, tag, container, refresh);
    // A null value occurs when the search failed with exceptions off; the length test catches a
    // tag of another size.
    if (value == nullptr || length != words)
    {
        vesk.__throw(CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE, "Tag-Type wrong"));
        return nullptr;
    }
    return reinterpret_cast<const unsigned char*>(value);
}
} // namespace

unsigned short CLibVesk::GetSettingShortTag(unsigned short container, unsigned short tag, int refresh)
{
    const unsigned char* bytes = SettingTag(*this, container, tag, refresh, 1);
    // Bytes 0 and 1 are the tag word, so the value starts at byte 2.
    return bytes != nullptr ? WordAt(bytes, 2) : 0;
}

unsigned int CLibVesk::GetSettingLongTag(unsigned short container, unsigned short tag, int refresh)
{
    const unsigned char* bytes = SettingTag(*this, container, tag, refresh, 2);
    // Low word first: 0x5678 followed by 0x1234 gives 0x12345678. The casts keep the shift out of
    // signed arithmetic.
    return bytes != nullptr ? (unsigned int)WordAt(bytes, 2) | (unsigned int)WordAt(bytes, 4) << 16 : 0;
}

int CLibVesk::GetSettingBinTag(unsigned short container, unsigned short tag, int refresh)
{
    const unsigned char* bytes = SettingTag(*this, container, tag, refresh, 1);
    // The state is in the tag word itself: 0x2012 is on, 0x0012 is off. A short tag also has
    // length 1 and yields 0 here.
    return bytes != nullptr && (WordAt(bytes, 0) & VESK_TAG_KIND_MASK) == VESK_TAG_BOOL_ON ? 1 : 0;
}

// The reply stays in m_CmdReply until the next command overwrites it. An exception from SendVesk
// passes straight through, before the check.
void CLibVesk::VeskCommand(const unsigned char* frame, unsigned short*, int timeout, int scu)
{
    if (frame == nullptr)
    {
        __throw(CApiException(CHECK_VESK_DATA_MISSING, ECL_NOT_RECOVERABLE, "Data missing"));
        return;
    }
    int effective = timeout == -1 ? 5000 : timeout;
    SendVesk(frame, m_CmdReply, VESK_REPLY_SIZE, effective, scu);
    if (effective != 0)
        CheckReply(frame, m_CmdReply, VESK_REPLY_SIZE);
}
