// The flash memory of the emulated SCU (second generation: 4 KiB sectors). Only the named spaces of that
// generation exist (main spaces, black, white and area-shading reference spaces); "DX" writes bytes into one
// of them, "DT" stores an area-shading record (its data words, container tag first) in the "2D" space of its
// reference number, "UX" reads them back in chunks of at most 2036 bytes, and a bulk read ("UX" modes 1 and 2) is
// accepted without data. Unwritten flash reads 0xFF. Requests outside the spaces, chunks that are too large
// and malformed frames get SCU error replies.
//
// With a file the flash outlives the run: it is read at start and rewritten (through a temporary file) after
// every write. File: "SCUFLSH1", then per written sector a u32 sector number and its 4096 bytes.
#pragma once

#include "ScuDomain.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace scuemu
{

struct SFlashSpace
{
    const char* name;
    uint32_t sector;
    uint32_t offset;
    uint32_t size;
};

class CFlash : public CScuDomain
{
public:
    static constexpr uint32_t kSectorBytes = 0x1000;
    static constexpr uint32_t kMaxChunk = 2036;
    static constexpr uint16_t kFlashErrorCode = 0x30;
    static constexpr uint16_t kAreaShadingContainer = 0xA701;

    void Register(CCommandTable& table) override;

    // Empty path: memory only. False (with the reason) when the file exists but cannot be read or is damaged.
    bool Open(const std::string& path, std::string* error);
    // True when a byte of the space has been written.
    bool Holds(const SFlashSpace& space) const;
    // The space reads as unwritten again; false when the file cannot be written.
    bool Erase(const SFlashSpace& space);
    // Puts the data into main space spaceId (0 to 3) as the binary block a host stores there; false when it does
    // not fit (or the file cannot be written).
    bool StoreBlock(uint16_t spaceId, const std::vector<uint8_t>& data);

    // The spaces of the second generation's tables, main spaces first.
    static const std::vector<SFlashSpace>& Spaces();
    // The "2D" space of an area-shading record (reference number - 1, from 0); null beyond the 24 spaces.
    static const SFlashSpace* AreaShadingSpace(uint32_t reference);

    // Direct access for tests; false when the range lies outside every space (or the file cannot be written).
    bool Write(uint32_t sector, uint32_t offset, const std::vector<uint8_t>& bytes);
    bool Read(uint32_t sector, uint32_t offset, size_t count, std::vector<uint8_t>& bytes) const;

    // The binary-block record a host stores in a main space: u16 magic 0x0AA0, u16 space id, the space's name in
    // 16 bytes, u32 data length, the data padded to even length, u16 sum of all words before it.
    static std::vector<uint8_t> BinaryBlock(uint16_t spaceId, const char* name, const std::vector<uint8_t>& data);
    // Puts the file's bytes, as a binary block, into space 2 (GEO_REF_DATA); false with the reason when the file
    // cannot be read or the block does not fit the space.
    bool LoadGeoRef(const std::string& path, std::string* error);

    // Parses a flash file's bytes into sectors; false with the reason when it is damaged.
    static bool ParseFile(const std::vector<uint8_t>& file, std::map<uint32_t, std::vector<uint8_t>>& sectors,
                          std::string* error);

private:
    std::vector<uint8_t> WriteCommand(const CFrame& dx);
    std::vector<uint8_t> ReadCommand(const CFrame& ux) const;
    std::vector<uint8_t> AreaShadingCommand(const CFrame& dt);
    static bool InsideOneSpace(uint64_t address, uint64_t count);
    bool Save(std::string* error) const;

    std::map<uint32_t, std::vector<uint8_t>> m_Sectors; // written sectors only
    std::string m_strPath;
};

} // namespace scuemu
