#include "ScuState.h"

#include "scuemu/FrameBuilder.h"

namespace scuemu
{

namespace
{
// Identity and configuration tags of the settings reply.
constexpr uint16_t TAG_SCAN_COUNTER = 1;
constexpr uint16_t TAG_LAMP_TIME = 2;
constexpr uint16_t TAG_DEVICE_SERIAL = 3;
constexpr uint16_t TAG_DEVICE_TYPE = 4;
constexpr uint16_t TAG_DEVICE_TYPE_TEXT = 5;
constexpr uint16_t TAG_FIRMWARE_VERSION = 263;
constexpr uint16_t TAG_FIRMWARE_TEXT = 265;
constexpr uint16_t TAG_BOARD = 528;
constexpr uint16_t TAG_FPGA_VERSION = 529;
constexpr uint16_t TAG_SENSOR_FILE = 530;
constexpr uint16_t TAG_SETTINGS_STORED = 577;
constexpr uint16_t TAG_FPGA_TEXT = 597;
constexpr uint16_t TAG_FPGA2_VERSION = 599;
constexpr uint16_t TAG_FPGA2_TEXT = 600;
constexpr uint16_t TAG_BOARD_SERIAL_LOW = 610;
constexpr uint16_t TAG_BOARD_SERIAL_HIGH = 611;
constexpr uint16_t TAG_TRACE_MASK = 783;
constexpr uint16_t TAG_LAMP_COUNT = 1808;
constexpr uint16_t TAG_SCAN_COUNT = 1809;
constexpr uint16_t TAG_HARDWARE_INSTALLED = 1824;
constexpr uint16_t TAG_SET_GAIN = 448;
constexpr uint16_t TAG_ACTUAL_WHITE_REFERENCE = 451;
constexpr uint16_t TAG_RB_EXCHANGE = 662;

// Read-outs ("PX").
constexpr uint16_t TAG_SMC0_POSITION = 1;
constexpr uint16_t TAG_SMC1_POSITION = 2;
constexpr uint16_t TAG_LIGHT_CONTROLLER = 21;
constexpr uint16_t TAG_PACKAGE_STATUS = 59;
constexpr uint16_t TAG_OFFSET_CORRECTION = 80;

constexpr uint32_t kPackageValid = 0x321608;

std::string TextOfBlock(const std::vector<uint16_t>& words)
{
    std::string text;
    for (uint16_t w : words)
    {
        for (int half = 0; half < 2; ++half)
        {
            const char c = static_cast<char>((w >> (8 * half)) & 0xFF);
            if (c == '\0')
                return text;
            text += c;
        }
    }
    return text;
}

uint32_t LongOf(const STag& tag)
{
    return tag.values.size() >= 2 ? tag.values[0] | (static_cast<uint32_t>(tag.values[1]) << 16) : 0;
}

void AddStored(CFrameBuilder& frame, const STag& tag)
{
    frame.AddWord(tag.word);
    if (tag.kind == 4)
        frame.AddWord(static_cast<uint16_t>(tag.values.size()));
    for (uint16_t v : tag.values)
        frame.AddWord(v);
}

STag MakeTag(uint16_t kind, uint16_t id, std::vector<uint16_t> values)
{
    STag tag;
    tag.id = id & kTagIdMask;
    tag.word = static_cast<uint16_t>(kind | tag.id);
    tag.kind = kind >> 13;
    tag.values = std::move(values);
    return tag;
}
} // namespace

CScuState::CScuState(uint32_t deviceType)
    : m_nDeviceType(deviceType), m_strDeviceTypeText("Emulated " + std::to_string(deviceType))
{
    // Settings an SCU reports before the host has written any.
    StoreSetting(MakeTag(TAG_SHORT, TAG_SETTINGS_STORED, {1}));
    StoreSetting(MakeTag(TAG_BLOCK, TAG_SET_GAIN, {100, 100, 100, 100, 100, 100}));
    StoreSetting(MakeTag(TAG_BLOCK, TAG_ACTUAL_WHITE_REFERENCE, {3800, 3800, 3800, 3800, 3800, 3800}));
    StoreSetting(MakeTag(TAG_PLAIN, TAG_RB_EXCHANGE, {}));
}

void CScuState::Register(CCommandTable& table)
{
    table.Set("PK", [this](const CFrame&) { return SettingsReply(); });
    table.Set("MK", [this](const CFrame& f) { return WriteSettings(f); });
    table.Set("MS", [this](const CFrame&) { return MonitorReply(); });
    table.Set("PX", [this](const CFrame& f) { return ReadOut(f); });
    table.Set("BX", [this](const CFrame& f) { return Execute(f); });
}

size_t CScuState::SettingsWords() const
{
    size_t words = 0;
    for (const STag& tag : m_vSettings)
        words += 1 + (tag.kind == 4 ? 1 : 0) + tag.values.size();
    return words;
}

void CScuState::StoreSetting(const STag& tag)
{
    if (tag.kind > 4)
        return;
    for (STag& stored : m_vSettings)
    {
        if (stored.id == tag.id)
        {
            const size_t before = 1 + (stored.kind == 4 ? 1 : 0) + stored.values.size();
            const size_t after = 1 + (tag.kind == 4 ? 1 : 0) + tag.values.size();
            if (SettingsWords() - before + after <= kSettingsWordBudget)
                stored = tag;
            return;
        }
    }
    if (SettingsWords() + 1 + (tag.kind == 4 ? 1 : 0) + tag.values.size() <= kSettingsWordBudget)
        m_vSettings.push_back(tag);
}

std::vector<uint8_t> CScuState::SettingsReply() const
{
    CFrameBuilder reply(ReplyLetters("PK"));
    reply.OpenContainer(kIdentityContainer)
        .AddLongTag(TAG_DEVICE_SERIAL, m_nSerialNumber)
        .AddLongTag(TAG_DEVICE_TYPE, m_nDeviceType)
        .AddTextBlockTag(TAG_DEVICE_TYPE_TEXT, m_strDeviceTypeText, 10)
        .CloseContainer();
    reply.OpenContainer(kSettingsContainer)
        .AddBlockTag(TAG_FIRMWARE_VERSION, {2, 1, 0})
        .AddTextBlockTag(TAG_FIRMWARE_TEXT, "SCU emulator 2.1.0", 10)
        .AddShortTag(TAG_FPGA_VERSION, 0x0110)
        .AddShortTag(TAG_FPGA2_VERSION, 0x0100)
        .AddShortTag(TAG_BOARD, 0x0203)
        .AddTextBlockTag(TAG_FPGA_TEXT, "emulated FPGA 1.16", 16)
        .AddTextBlockTag(TAG_FPGA2_TEXT, "emulated FPGA 1.00", 20)
        .AddLongTag(TAG_SCAN_COUNT, m_nScanCount)
        .AddLongTag(TAG_LAMP_COUNT, m_nLampSeconds)
        .AddShortTag(TAG_BOARD_SERIAL_LOW, 0x0042)
        .AddShortTag(TAG_BOARD_SERIAL_HIGH, 0x0001)
        .AddShortTag(TAG_HARDWARE_INSTALLED, 0)
        .AddShortTag(TAG_TRACE_MASK, m_nTraceMask);
    {
        std::vector<uint16_t> sensor{1};
        const std::string text = "emulated sensor";
        std::vector<uint16_t> textWords((text.size() + 2) / 2, 0);
        for (size_t i = 0; i < text.size(); ++i)
            textWords[i / 2] |= static_cast<uint16_t>(static_cast<uint8_t>(text[i]) << (8 * (i % 2)));
        sensor.insert(sensor.end(), textWords.begin(), textWords.end());
        reply.AddBlockTag(TAG_SENSOR_FILE, sensor);
    }
    for (const STag& tag : m_vSettings)
        AddStored(reply, tag);
    reply.CloseContainer();
    return reply.Bytes();
}

std::vector<uint8_t> CScuState::WriteSettings(const CFrame& mk)
{
    for (const STag& tag : mk.Tags())
        StoreSetting(tag);
    return CFrameBuilder(ReplyLetters("MK")).Bytes();
}

std::vector<uint8_t> CScuState::MonitorReply() const
{
    // Temperatures in degrees Celsius, voltages in millivolts; the environment values are neutral.
    static const std::vector<std::pair<uint16_t, uint16_t>> kValues = {
        {822, 48},   {823, 36},    {816, 3300}, {818, 5000}, {819, 12000}, {820, 15000},
        {817, 1200}, {821, 24000}, {824, 5000}, {825, 21},   {932, 0},     {928, 0},
        {929, 0},    {930, 0},     {931, 0},    {933, 0},    {934, 0},     {935, 0}};
    CFrameBuilder reply(ReplyLetters("MS"));
    reply.OpenContainer(kMonitorContainer);
    for (const auto& [tag, value] : kValues)
        reply.AddShortTag(tag, value);
    reply.CloseContainer();
    return reply.Bytes();
}

std::vector<uint8_t> CScuState::ReadOut(const CFrame& px) const
{
    CFrameBuilder reply(ReplyLetters("PX"));
    for (const STag& asked : px.Tags())
    {
        switch (asked.id)
        {
        case TAG_SMC0_POSITION:
        case TAG_SMC1_POSITION:
            reply.AddLongTag(asked.id, m_aMotorPosition[asked.id - TAG_SMC0_POSITION]);
            break;
        case TAG_PACKAGE_STATUS: {
            std::vector<uint16_t> status(33, 0);
            status[0] = kPackageValid & 0xFFFF;
            status[1] = kPackageValid >> 16;
            status[3] = 1; // variant
            status[4] = 2; // release 2.1.0.0
            status[5] = 1;
            const std::string text = "emulated package";
            for (size_t i = 0; i < text.size(); ++i)
                status[8 + i / 2] |= static_cast<uint16_t>(static_cast<uint8_t>(text[i]) << (8 * (i % 2)));
            reply.AddBlockTag(asked.id, status);
            break;
        }
        case TAG_LIGHT_CONTROLLER: {
            std::vector<uint16_t> values(18, 0);
            values[16] = 141; // light-controller id
            values[17] = 1;   // its release
            reply.AddBlockTag(asked.id, values);
            break;
        }
        case TAG_OFFSET_CORRECTION:
            reply.AddBlockTag(asked.id, std::vector<uint16_t>(6, 0));
            break;
        default:
            reply.AddShortTag(asked.id, 0);
            break;
        }
    }
    return reply.Bytes();
}

std::vector<uint8_t> CScuState::Execute(const CFrame& bx)
{
    for (const STag& tag : bx.Tags())
    {
        if (tag.container != 0)
            continue;
        if (tag.kind == 3 && tag.id == TAG_SCAN_COUNTER)
            m_nScanCount = LongOf(tag);
        else if (tag.kind == 3 && tag.id == TAG_LAMP_TIME)
            m_nLampSeconds = LongOf(tag);
        else if (tag.kind == 3 && tag.id == TAG_DEVICE_SERIAL)
            m_nSerialNumber = LongOf(tag);
        else if (tag.kind == 3 && tag.id == TAG_DEVICE_TYPE)
            m_nDeviceType = LongOf(tag);
        else if (tag.kind == 4 && tag.id == TAG_DEVICE_TYPE_TEXT)
            m_strDeviceTypeText = TextOfBlock(tag.values);
        else if (tag.kind == 2 && tag.id == TAG_TRACE_MASK)
            m_nTraceMask = tag.values[0];
    }
    return CFrameBuilder(ReplyLetters("BX")).Bytes();
}

} // namespace scuemu
