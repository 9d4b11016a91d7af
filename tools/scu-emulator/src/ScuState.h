// What the emulated SCU knows about itself: identity (device type, serial numbers, firmware and FPGA
// versions), the camera settings last written with "MK", counters and monitor read-outs. Its handlers
// answer "PK" (settings and identity), "MK", "MS" (hardware monitor), "PX" (read-outs) and "BX" (the
// identity writes). Not locked: the emulator runs one command at a time.
#pragma once

#include "CommandTable.h"
#include "scuemu/Frame.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace scuemu
{

class CScuState
{
public:
    explicit CScuState(uint32_t deviceType);

    void Register(CCommandTable& table);

    std::vector<uint8_t> SettingsReply() const;           // "pk"
    std::vector<uint8_t> WriteSettings(const CFrame& mk); // stores the tags, answers "mk"
    std::vector<uint8_t> MonitorReply() const;            // "ms"
    std::vector<uint8_t> ReadOut(const CFrame& px) const; // "px"
    std::vector<uint8_t> Execute(const CFrame& bx);       // "bx"

    uint32_t DeviceType() const
    {
        return m_nDeviceType;
    }
    uint32_t SerialNumber() const
    {
        return m_nSerialNumber;
    }
    const std::string& DeviceTypeText() const
    {
        return m_strDeviceTypeText;
    }

    // Tags of the settings reply: identity container and settings container.
    static constexpr uint16_t kIdentityContainer = 1801;
    static constexpr uint16_t kSettingsContainer = 520;
    static constexpr uint16_t kMonitorContainer = 658;
    // Room the stored settings may take in the settings reply, so that it stays one TCP read (< 1446 bytes).
    static constexpr size_t kSettingsWordBudget = 480;

private:
    void StoreSetting(const STag& tag);
    size_t SettingsWords() const;

    uint32_t m_nDeviceType;
    uint32_t m_nSerialNumber = 1500001;
    std::string m_strDeviceTypeText;
    uint32_t m_nScanCount = 0;
    uint32_t m_nLampSeconds = 0;
    uint16_t m_nTraceMask = 0;
    std::array<uint32_t, 2> m_aMotorPosition{}; // SMC0, SMC1 step counters
    std::vector<STag> m_vSettings;              // in the order first written
};

} // namespace scuemu
