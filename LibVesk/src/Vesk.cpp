// CVesk: building a tagged command packet in one fixed allocation.
#include "libvesk/Vesk.h"

#include "korvabase/ApiException.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>

using korva::ECL_NOT_RECOVERABLE;
using korva::ERROR_CREATING_VESK;
using korva::SOFTWARE_ERROR;

namespace
{
// Frames are assembled in a zeroed buffer whose size is set once, and the count in the header is
// the sole record of where the frame ends. The constructors write the letters and a starting
// count. The add methods ask HasRoom, write from the checksum's place onwards and then raise the
// count, so a refused add changes nothing. The checksum is written when the frame is handed out by
// GetBuffer, GetBufferCs or Write2File, and has to be renewed that way after further adds. One
// open container is remembered between AddContainerTag and CloseContainer.
constexpr size_t kHeaderWords = 5;
constexpr unsigned long long kMaxCount = 0xFFFFFFFFull;

// Written without a line end, as the rest of the stack's console notes.
void Note(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}
} // namespace

CVesk::CVesk() : m_nCapacity(0), m_nContainerCount(0), m_wContainerTag(0)
{
}

CVesk::CVesk(const char* cmd) : CVesk()
{
    // 10 header bytes, 8 data words and the checksum word: 10 + 16 + 2.
    Allocate(28);
    if (!m_pBuffer)
        throw CApiException(ERROR_CREATING_VESK, ECL_NOT_RECOVERABLE, "Error creating VESK 4");
    InitHeader(cmd);
    // The count includes the checksum word, so a frame without data starts at 1, not 0.
    SetCount(1);
}

CVesk::CVesk(const char* cmd, unsigned long capacity) : CVesk()
{
    // The first test keeps the addition from wrapping, the second keeps the count within its 32
    // bits. If either fails nothing is allocated and the constructor throws below. A capacity of
    // 16 gives 28 bytes, room for 8 data words.
    if (capacity <= SIZE_MAX - 16 && capacity / 2 + kHeaderWords + 1 <= kMaxCount)
        Allocate(size_t(capacity) + 12);
    if (!m_pBuffer)
        throw CApiException(ERROR_CREATING_VESK, ECL_NOT_RECOVERABLE, "Error creating VESK 5");
    InitHeader(cmd);
    SetCount(1);
}

CVesk::CVesk(const char* cmd, unsigned long words, void* data) : CVesk()
{
    // Fills the buffer exactly: 3 words need 18 bytes and give count 4, and (4 + 5) * 2 is 18
    // again. Later adds are therefore refused. Null data is accepted for 0 words.
    if (words < kMaxCount - 1 && (data != nullptr || words == 0))
        Allocate(2 * size_t(words) + 12);
    if (!m_pBuffer)
        throw CApiException(ERROR_CREATING_VESK, ECL_NOT_RECOVERABLE, "Error creating VESK 5");
    InitHeader(cmd);
    if (words > 0)
        std::memcpy(&m_pBuffer[VESK_HEADER_SIZE], data, 2 * size_t(words));
    SetCount((unsigned int)(words + 1));
}

CVesk::CVesk(char* cmd2, char* cmd) : CVesk()
{
    // Two bytes more than the single-pair form, so 8 data words still fit after the second pair.
    Allocate(30);
    if (!m_pBuffer)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Error creating VESK 1");
    InitHeader(cmd);
    PutLetters(&m_pBuffer[VESK_HEADER_SIZE], cmd2);
    // The second pair is data word 0, so the count starts at 2: that word and the checksum.
    SetCount(2);
}

CVesk::CVesk(char* cmd2, char* cmd, unsigned long capacity) : CVesk()
{
    // The 14 extra bytes are the header, the second pair and the checksum.
    if (capacity <= SIZE_MAX - 16 && capacity / 2 + kHeaderWords + 2 <= kMaxCount)
        Allocate(size_t(capacity) + 14);
    if (!m_pBuffer)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Error creating VESK 2");
    InitHeader(cmd);
    PutLetters(&m_pBuffer[VESK_HEADER_SIZE], cmd2);
    SetCount(2);
}

CVesk::CVesk(char* cmd2, char* cmd, unsigned long words, void* data) : CVesk()
{
    if (words < kMaxCount - 2 && (data != nullptr || words == 0))
        Allocate(2 * size_t(words) + 14);
    if (!m_pBuffer)
        throw CApiException(ERROR_CREATING_VESK, ECL_NOT_RECOVERABLE, "Error creating VESK 3");
    InitHeader(cmd);
    PutLetters(&m_pBuffer[VESK_HEADER_SIZE], cmd2);
    // Copied behind the second pair, in memory order. With 3 words the count becomes 5 and the
    // frame takes 20 bytes.
    if (words > 0)
        std::memcpy(&m_pBuffer[VESK_HEADER_SIZE + 2], data, 2 * size_t(words));
    SetCount((unsigned int)(words + 2));
}

// Delegating to the empty constructor first gives the assignment a valid object without a buffer
// to work on.
CVesk::CVesk(const CVesk& other) : CVesk()
{
    *this = other;
}

CVesk& CVesk::operator=(const CVesk& other)
{
    // Without this test the reset below would free the frame that is about to be copied.
    if (this == &other)
        return *this;
    m_pBuffer.reset();
    m_nCapacity = 0;
    if (other.m_pBuffer)
    {
        // Sized by the frame in use, not by the other's capacity. The old buffer is already gone,
        // so if the allocation fails this object is left without one.
        size_t size = (size_t(other.Count()) + kHeaderWords) * 2;
        Allocate(size);
        if (!m_pBuffer)
            throw CApiException(ERROR_CREATING_VESK, ECL_NOT_RECOVERABLE, "Error creating VESK 5");
        std::memcpy(m_pBuffer.get(), other.m_pBuffer.get(), size);
    }
    // A copy taken while a container is open can still close it, because closing rewrites an
    // existing word and needs no room.
    m_nContainerCount = other.m_nContainerCount;
    m_wContainerTag = other.m_wContainerTag;
    return *this;
}

CVesk::~CVesk() = default;

void CVesk::Allocate(size_t bytes)
{
    // The trailing parentheses zero the bytes, which the reserved header bytes rely on. Failure
    // gives null instead of an exception, so each caller tests m_pBuffer.
    m_pBuffer.reset(new (std::nothrow) unsigned char[bytes]());
    m_nCapacity = m_pBuffer ? bytes : 0;
}

void CVesk::InitHeader(const char* cmd)
{
    PutLetters(m_pBuffer.get(), cmd);
}

// A letter pair is stored second letter first; a missing letter is stored as 0.
void CVesk::PutLetters(unsigned char* at, const char* letters)
{
    unsigned char first = 0, second = 0;
    // A non-zero first letter guarantees that the second position can be read, if only as the
    // terminator. "P" is stored as 0, 'P'.
    if (letters != nullptr && letters[0] != '\0')
    {
        first = (unsigned char)letters[0];
        second = (unsigned char)letters[1];
    }
    at[0] = second;
    at[1] = first;
}

unsigned int CVesk::Count() const
{
    if (!m_pBuffer)
        return 0;
    return (unsigned int)m_pBuffer[2] | (unsigned int)m_pBuffer[3] << 8 | (unsigned int)m_pBuffer[4] << 16 |
           (unsigned int)m_pBuffer[5] << 24;
}

// Needs a buffer; callers have tested for one, directly or through HasRoom.
void CVesk::SetCount(unsigned int count)
{
    m_pBuffer[2] = (unsigned char)count;
    m_pBuffer[3] = (unsigned char)(count >> 8);
    m_pBuffer[4] = (unsigned char)(count >> 16);
    m_pBuffer[5] = (unsigned char)(count >> 24);
}

void CVesk::PutWord(size_t word, unsigned short value)
{
    m_pBuffer[2 * word] = (unsigned char)value;
    m_pBuffer[2 * word + 1] = (unsigned char)(value >> 8);
}

bool CVesk::HasRoom(unsigned long long words) const
{
    if (!m_pBuffer)
        return false;
    // Added in 64 bits, so a huge request cannot wrap to a small one. With 28 bytes the highest
    // count is 9, since (9 + 5) * 2 = 28, which means 8 data words.
    unsigned long long count = Count() + words;
    return count <= kMaxCount && (count + kHeaderWords) * 2 <= m_nCapacity;
}

int CVesk::AddWord(unsigned short w)
{
    if (!HasRoom(1))
    {
        Note("Out of mem!");
        return 0;
    }
    unsigned int count = Count();
    // This is the checksum's place. On an empty frame the count is 1 and the word goes to index 5,
    // byte 10; a checksum already there is overwritten and InsertChecksum puts a new one at the
    // new end.
    PutWord(kHeaderWords + count - 1, w);
    SetCount(count + 1);
    return 1;
}

int CVesk::AddDWord(unsigned int d)
{
    // Room for both halves is asked for at once, so half a value is not left behind.
    if (!HasRoom(2))
    {
        Note("Out of mem!");
        return 0;
    }
    unsigned int count = Count();
    PutWord(kHeaderWords + count - 1, (unsigned short)d);
    PutWord(kHeaderWords + count, (unsigned short)(d >> 16));
    SetCount(count + 2);
    return 1;
}

int CVesk::AddShortTag(unsigned short tag, unsigned short value)
{
    return AddTag(VESK_TAG_SHORT, tag, &value);
}

int CVesk::AddLongTag(unsigned short tag, unsigned int value)
{
    // Split by value, so the low word comes first whatever the host's byte order.
    unsigned short words[2] = {(unsigned short)value, (unsigned short)(value >> 16)};
    return AddTag(VESK_TAG_LONG, tag, words);
}

int CVesk::AddBinTag(unsigned short tag, int on)
{
    return AddTag(on != 0 ? VESK_TAG_BOOL_ON : VESK_TAG_PLAIN, tag, nullptr);
}

// The id must fit in the low 13 bits: it is combined with the kind by OR, and higher bits would
// change the kind. Kind 0x4000 with id 0x12 gives 0x4012.
int CVesk::AddTag(unsigned short kind, unsigned short tag, unsigned short* data)
{
    unsigned int values;
    switch (kind)
    {
    case VESK_TAG_PLAIN:
    case VESK_TAG_BOOL_ON:
        values = 0;
        break;
    case VESK_TAG_SHORT:
        values = 1;
        break;
    case VESK_TAG_LONG:
        values = 2;
        break;
    default:
        Note("Invalid TagID");
        return 0;
    }
    if (values > 0 && data == nullptr)
    {
        Note("Invalid TagID");
        return 0;
    }
    if (!HasRoom(1 + values))
    {
        Note("Out of mem!");
        return 0;
    }
    unsigned int count = Count();
    size_t at = kHeaderWords + count - 1;
    PutWord(at, (unsigned short)(tag | kind));
    for (unsigned int i = 0; i < values; ++i)
    {
        unsigned short w;
        // Copied bytewise, so data need not be aligned for 16-bit access.
        std::memcpy(&w, &data[i], sizeof(w));
        PutWord(at + 1 + i, w);
    }
    SetCount(count + 1 + values);
    return 1;
}

// Appends a finished block or container in one step and leaves the open-container record alone.
// With 0 words it still writes the tag and a zero length.
int CVesk::AddTag(unsigned short kind, unsigned short tag, unsigned short* data, unsigned short words)
{
    if ((kind != VESK_TAG_BLOCK && kind != VESK_TAG_CONTAINER) || (words > 0 && data == nullptr))
    {
        Note("Invalid TagID");
        return 0;
    }
    if (!HasRoom(2ull + words))
    {
        Note("Out of mem!");
        return 0;
    }
    unsigned int count = Count();
    size_t at = kHeaderWords + count - 1;
    PutWord(at, (unsigned short)(tag | kind));
    PutWord(at + 1, words);
    if (words > 0)
        std::memcpy(&m_pBuffer[2 * (at + 2)], data, 2 * size_t(words));
    SetCount(count + 2 + words);
    return 1;
}

int CVesk::AddContainerTag(unsigned short tag, unsigned short length)
{
    if (!HasRoom(2))
    {
        Note("Out of mem!");
        return 0;
    }
    unsigned int count = Count();
    size_t at = kHeaderWords + count - 1;
    PutWord(at, (unsigned short)(tag | VESK_TAG_CONTAINER));
    PutWord(at + 1, length);
    SetCount(count + 2);
    // The count before the add equals the data word index of the length word. It is at least 1 in
    // a constructed frame, which leaves 0 free to mean that none is open. Opening another
    // container replaces this record.
    m_nContainerCount = count;
    m_wContainerTag = tag;
    return 1;
}

int CVesk::CloseContainer(unsigned short tag)
{
    if (m_nContainerCount == 0 || !m_pBuffer)
    {
        Note("Container not open");
        return 0;
    }
    if (tag != m_wContainerTag)
    {
        Note("Wrong Container, nested container not supported");
        return 0;
    }
    // The length word is data word m_nContainerCount; everything after it belongs to the container.
    unsigned int length = Count() - m_nContainerCount - 2;
    // Opened on an empty frame, the container records 1; after one short tag the count is 5, so 5
    // - 1 - 2 = 2 is stored at word 6.
    PutWord(kHeaderWords + m_nContainerCount, (unsigned short)length);
    m_nContainerCount = 0;
    m_wContainerTag = 0;
    return 1;
}

// The caller's words must start at byte GetCmdSize() - 2, the checksum's place, and be kept within
// GetCapacity() before they are written; the test here guards only the count.
int CVesk::Finalize(unsigned int n)
{
    if (!HasRoom(n))
    {
        Note("Out of mem!");
        return 0;
    }
    SetCount(Count() + n);
    return 1;
}

unsigned short CVesk::InsertChecksum()
{
    if (!m_pBuffer)
        return 0;
    // The checksum's own place is left out of the sum, so repeated calls give the same result.
    // HasRoom counts that word, so it lies inside the buffer.
    size_t words = size_t(Count()) + kHeaderWords - 1; // header and data words
    unsigned int sum = 0;
    for (size_t i = 0; i < words; ++i)
        sum += (unsigned int)m_pBuffer[2 * i] | (unsigned int)m_pBuffer[2 * i + 1] << 8;
    unsigned short checksum = (unsigned short)sum;
    PutWord(words, checksum);
    return checksum;
}

unsigned long CVesk::GetCmdSize()
{
    if (!m_pBuffer)
        return 0;
    return (unsigned long)(Count() + kHeaderWords) * 2;
}

// The pointer stays valid across adds, as the buffer is not reallocated by them, but not across an
// assignment to this object or its destruction.
unsigned char* CVesk::GetBuffer()
{
    InsertChecksum();
    return m_pBuffer.get();
}

unsigned char* CVesk::GetBufferCs(unsigned short* checksum)
{
    unsigned short cs = InsertChecksum();
    if (checksum != nullptr)
        *checksum = cs;
    return m_pBuffer.get();
}

bool CVesk::Write2File(const char* path)
{
    if (path == nullptr)
        return false;
    // Opening truncates the file even when there is no buffer; the result is then an empty file
    // and true.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    unsigned long size = GetCmdSize();
    unsigned char* frame = GetBuffer();
    if (frame != nullptr)
        out.write(reinterpret_cast<const char*>(frame), std::streamsize(size));
    // Pushes the bytes out before the state is read, so that a failed write shows in the result.
    out.flush();
    return bool(out);
}
