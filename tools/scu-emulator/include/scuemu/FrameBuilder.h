// Builds one command or reply frame: 10-byte header (letters stored second letter first, u32 word count
// including the checksum word, 4 reserved zero bytes), 16-bit data words, closing 16-bit checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scuemu
{

// Tag kinds: the top three bits of a tag word.
enum ETagKind : uint16_t
{
    TAG_PLAIN = 0x0000, // also a bool tag that is off
    TAG_BOOL_ON = 0x2000,
    TAG_SHORT = 0x4000,     // one value word
    TAG_LONG = 0x6000,      // two value words, low word first
    TAG_BLOCK = 0x8000,     // length word n, then n words
    TAG_CONTAINER = 0xA000, // length word n = words of the enclosed tags
};

constexpr uint16_t kTagIdMask = 0x1FFF;
constexpr size_t kHeaderBytes = 10;

// 16-bit wrapping sum of the first `words` little-endian words at `frame`.
uint16_t FrameChecksum(const uint8_t* frame, size_t words);

// The reply letters for a command: each letter + 0x20 ("PK" -> "pk").
std::string ReplyLetters(const std::string& commandLetters);

class CFrameBuilder
{
public:
    // letters: the command as it reads, first letter first ("PK"); only the first two characters count.
    explicit CFrameBuilder(const std::string& letters);

    CFrameBuilder& AddWord(uint16_t word);
    CFrameBuilder& AddDWord(uint32_t value); // low word first
    CFrameBuilder& AddPlainTag(uint16_t id);
    CFrameBuilder& AddBoolTag(uint16_t id, bool on);
    CFrameBuilder& AddShortTag(uint16_t id, uint16_t value);
    CFrameBuilder& AddLongTag(uint16_t id, uint32_t value);
    CFrameBuilder& AddBlockTag(uint16_t id, const std::vector<uint16_t>& words);
    // Block holding text and its terminating zero, packed two bytes per word (first byte low), cut so that
    // the block has at most maxWords words.
    CFrameBuilder& AddTextBlockTag(uint16_t id, const std::string& text, size_t maxWords = 64);
    // Containers do not nest; opening one while another is open closes the open one first.
    CFrameBuilder& OpenContainer(uint16_t id);
    CFrameBuilder& CloseContainer();
    // Raw bytes as data words (first byte low); an odd count is padded with a zero byte.
    CFrameBuilder& AddBytes(const uint8_t* bytes, size_t size);

    size_t DataWords() const
    {
        return m_vData.size();
    }
    size_t FrameBytes() const
    {
        return (m_vData.size() + 6) * 2;
    }
    // The whole frame with its checksum (an open container is closed in the copy).
    std::vector<uint8_t> Bytes() const;

private:
    static uint16_t Kinded(uint16_t kind, uint16_t id)
    {
        return static_cast<uint16_t>(kind | (id & kTagIdMask));
    }

    uint8_t m_cFirst;
    uint8_t m_cSecond;
    std::vector<uint16_t> m_vData;
    size_t m_nOpenContainer; // index of the open container's length word; npos: none
};

} // namespace scuemu
