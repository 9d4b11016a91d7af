// A received frame, parsed from bytes with every length checked against what actually arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scuemu
{

struct STag
{
    uint16_t word = 0;            // the tag word with its kind bits
    uint16_t id = 0;              // low 13 bits
    uint16_t kind = 0;            // top 3 bits as 0..7
    uint16_t container = 0;       // id of the container it lies in; 0: top level (a container tag itself: 0)
    size_t position = 0;          // index of the tag word among the data words
    std::vector<uint16_t> values; // short: 1, long: 2 (low first), block: its data; container: its length
};

class CFrame
{
public:
    enum class EParse
    {
        Ok,
        Incomplete, // more bytes are needed
        Invalid,    // the header cannot start a frame (count 0 or beyond maxBytes)
    };

    // Parses the frame at the start of data. On Ok, frameBytes is the size it occupies; on Invalid, error
    // tells why. A wrong checksum still parses (see ChecksumOk).
    static EParse Parse(const uint8_t* data, size_t size, size_t maxBytes, CFrame& frame, size_t& frameBytes,
                        std::string* error = nullptr);

    const std::string& Letters() const
    {
        return m_strLetters;
    } // first letter first
    uint32_t Count() const
    {
        return m_nCount;
    }
    const std::vector<uint16_t>& Data() const
    {
        return m_vData;
    }
    uint16_t StoredChecksum() const
    {
        return m_nStoredChecksum;
    }
    bool ChecksumOk() const
    {
        return m_bChecksumOk;
    }
    const std::vector<uint8_t>& Raw() const
    {
        return m_vRaw;
    }

    // Walks the data words as tags. The walk stops at kinds 6 and 7 and at a tag whose values would run
    // past the data (*truncated is then set).
    std::vector<STag> Tags(bool* truncated = nullptr) const;
    // First tag with that id in frame order; container 0 matches anywhere, otherwise only inside a
    // container of that id.
    std::optional<STag> FindTag(uint16_t id, uint16_t container = 0) const;

private:
    std::string m_strLetters;
    uint32_t m_nCount = 0;
    std::vector<uint16_t> m_vData;
    uint16_t m_nStoredChecksum = 0;
    bool m_bChecksumOk = false;
    std::vector<uint8_t> m_vRaw;
};

} // namespace scuemu
