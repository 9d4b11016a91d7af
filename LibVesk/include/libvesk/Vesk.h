// A tagged command packet ("frame") for the scanner control unit, built in place in one allocation:
//
//   bytes 0-1   command word: the two letters stored second letter first ("PK" is 'K', 'P')
//   bytes 2-5   count: words after the header, checksum included (data words + 1), little-endian
//   bytes 6-9   reserved, zero
//   bytes 10..  data words (plain words, tag words and their values) in the order they were added
//   last word   checksum: 16-bit sum of the count + 4 words before it
//
// A frame occupies (count + 5) * 2 bytes. Tag words carry their kind in the top 3 bits (VESK_TAG_*) and the
// id in the low 13 bits. The capacity is fixed at construction: an add that would not fit is refused (result
// 0, "Out of mem!" on standard output) and leaves the frame unchanged.
#pragma once

#include "libvesk/libvesk_export.h"

#include <cstddef>
#include <memory>

// Tag kinds (top 3 bits of a tag word).
constexpr unsigned short VESK_TAG_PLAIN = 0x0000;     // no value; also a bool tag that is off
constexpr unsigned short VESK_TAG_BOOL_ON = 0x2000;   // no value
constexpr unsigned short VESK_TAG_SHORT = 0x4000;     // one value word
constexpr unsigned short VESK_TAG_LONG = 0x6000;      // two value words, low word first
constexpr unsigned short VESK_TAG_BLOCK = 0x8000;     // a length word n, then n words
constexpr unsigned short VESK_TAG_CONTAINER = 0xA000; // a length word n, then n words of enclosed tags
constexpr unsigned short VESK_TAG_KIND_MASK = 0xE000;
constexpr unsigned short VESK_TAG_ID_MASK = 0x1FFF;

constexpr size_t VESK_HEADER_SIZE = 10; // bytes before data word 0

class LIBVESK_API CVesk
{
public:
    // No buffer: every read gives 0 or null, every add is refused.
    CVesk();
    // Room for 8 data words.
    explicit CVesk(const char* cmd);
    // Room for capacity bytes of data words.
    CVesk(const char* cmd, unsigned long capacity);
    // A copy of words data words.
    CVesk(const char* cmd, unsigned long words, void* data);
    // With a second letter pair as data word 0 (stored swapped like the command word).
    CVesk(char* cmd2, char* cmd);
    CVesk(char* cmd2, char* cmd, unsigned long capacity);
    CVesk(char* cmd2, char* cmd, unsigned long words, void* data);
    // Exactly as large as the copied frame: nothing more fits into a copy.
    CVesk(const CVesk& other);
    CVesk& operator=(const CVesk& other);
    virtual ~CVesk();

    // Appending at data word count - 1. Each returns 1, or 0 when the words do not fit (frame unchanged).
    int AddWord(unsigned short w);
    int AddDWord(unsigned int d); // low word first
    int AddShortTag(unsigned short tag, unsigned short value);
    int AddLongTag(unsigned short tag, unsigned int value);
    int AddBinTag(unsigned short tag, int on);
    // Kinds VESK_TAG_PLAIN, _BOOL_ON (no data), _SHORT (one word from data), _LONG (two words from data, the
    // 32-bit value in memory order). Another kind prints "Invalid TagID" and returns 0.
    int AddTag(unsigned short kind, unsigned short tag, unsigned short* data);
    // Kinds VESK_TAG_BLOCK and _CONTAINER: tag word, length word = words, then words words from data.
    int AddTag(unsigned short kind, unsigned short tag, unsigned short* data, unsigned short words);
    // Opens a container whose length word is length; callers that know the enclosed size never close it.
    int AddContainerTag(unsigned short tag, unsigned short length);
    // Writes the number of words added since the open container's length word into it and closes it.
    int CloseContainer(unsigned short tag);
    // Accounts for n words the caller wrote straight into the buffer after the current end; refused (0)
    // when they would not fit.
    int Finalize(unsigned int n);

    // Stores and returns the checksum; 0 without a buffer.
    unsigned short InsertChecksum();
    // (count + 5) * 2; 0 without a buffer.
    unsigned long GetCmdSize();
    // Inserts the checksum and returns the frame; the object keeps owning it.
    unsigned char* GetBuffer();
    unsigned char* GetBufferCs(unsigned short* checksum);
    // Writes the frame (checksum inserted) to path, truncating it; false when it cannot be written.
    bool Write2File(const char* path);

    // Bytes allocated; the frame never grows beyond them.
    size_t GetCapacity() const
    {
        return m_nCapacity;
    }

private:
    void Allocate(size_t bytes);
    void InitHeader(const char* cmd);
    static void PutLetters(unsigned char* at, const char* letters);
    unsigned int Count() const;
    void SetCount(unsigned int count);
    void PutWord(size_t word, unsigned short value); // word index from the frame's start
    bool HasRoom(unsigned long long words) const;    // words more fit, checksum included

    std::unique_ptr<unsigned char[]> m_pBuffer;
    size_t m_nCapacity;
    unsigned int m_nContainerCount; // count when the open container was opened; 0: none open
    unsigned short m_wContainerTag;
};
