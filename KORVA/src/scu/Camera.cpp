// CCamera: identity, scan preparation and scan start.
#include "scu/Camera.h"
#include "scu/ScuTags.h"

#include "scu/IScuOwner.h"
#include "settings/ScanSetting.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>
#include <libvesk/Vesk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

using namespace korva;
using namespace scutags;

namespace
{
// FindVeskTag reports the length in data words, so 33 words are 66 bytes. ReadDeviceProperties
// takes the package text from byte 16 on, which leaves at most 50 bytes for it; QPAK_PackText must
// not grow beyond that.
constexpr WORD kDescriptorWords = 33; // of TAG_SET_PACKET_DESCRIPTOR
constexpr DWORD kPackageValid = 0x321608;

constexpr int kPacketSize = 4096;

// Text of a block tag (tag word, length word, `words` data words) from data word `first`, cut after maxChars
// characters and terminated.
void CopyBlockText(const BYTE* tag, WORD words, size_t first, size_t maxChars, char* field)
{
    // Data starts 4 bytes after the tag, behind the tag and length words; first counts words,
    // hence the factor 2.
    const char* text = reinterpret_cast<const char*>(tag + 4 + 2 * first);
    // The comparison keeps the unsigned subtraction from wrapping when the tag is shorter than
    // first. With 11 words and first = 1, 20 bytes of text remain.
    const size_t bytes = words > first ? 2 * (words - first) : 0;
    const size_t n = strnlen(text, std::min(bytes, maxChars));
    std::memcpy(field, text, n);
    // n can reach maxChars, so field must hold maxChars + 1 bytes: a caller passing 19 needs room
    // for 20.
    field[n] = '\0';
}

// An out-of-range value is replaced by the fallback, not moved to the nearer bound: ClampOr(1200,
// 80, 1000, 160) gives 160. Both bounds are themselves accepted.
int ClampOr(int value, int low, int high, int fallback)
{
    return value < low || value > high ? fallback : value;
}
} // namespace

CCamera::CCamera() = default;

CCamera::CCamera(IScuOwner* owner, const char* name) : CCameraControl(owner, name)
{
}

void CCamera::ConnectDevice(DWORD, SCU_DEVICE_SELECTOR)
{
}

void CCamera::ConnectDevice(DWORD, char*, unsigned short)
{
}

void CCamera::CloseDevice()
{
}

void CCamera::DisconnectDevice()
{
}

// Because the error ends here, callers carry on regardless. PrepareScan sends its own "RS" so that
// the error reaches its caller.
void CCamera::RequestScuState()
{
    try
    {
        CVesk rs("RS");
        Command(rs);
    }
    catch (CApiException& e)
    {
        Log("Scu State : %s", e.what());
    }
}

void CCamera::ReadDeviceProperties(SCANNER_DEVICE_INFO* info)
{
    if (info == nullptr)
        throw CApiException(PARAMETER_OUT_OF_RANGE, ECL_ILLEGAL_PARAMS, "No device information record");
    // Held to the end because the descriptor values are parsed from the shared standard reply
    // after ReadOut returns. The mutex is recursive, so the link's sends can take it again on this
    // thread.
    std::lock_guard<std::recursive_mutex> lock(m_csReply);
    // Comes first so that an SCU error still pending is cleared before the settings are read.
    RequestScuState();

    // A block tag of the settings reply; its data words follow the tag and length words.
    auto block = [this](WORD tagId, WORD container, int reload, WORD& words) {
        WORD* tag = nullptr;
        words = 0;
        GetSettingsTag(&tag, &words, tagId, container, reload);
        const BYTE* bytes = reinterpret_cast<const BYTE*>(tag);
        // A missing tag and a tag of another kind are refused alike, since the callers read data
        // words at offset 4, which only the block layout has.
        if (bytes == nullptr || (ScuWordAt(bytes, 0) & VESK_TAG_KIND_MASK) != VESK_TAG_BLOCK)
            throw CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE, "Tag-Type wrong");
        return bytes;
    };
    auto text = [&](WORD tagId, WORD container, size_t first, size_t maxChars, char* field) {
        WORD words = 0;
        const BYTE* tag = block(tagId, container, 0, words);
        CopyBlockText(tag, words, first, maxChars, field);
    };
    // Confines a failure to one field: a CApiException is logged and the next row still runs.
    // Other exception types pass through.
    auto row = [](const std::function<void()>& read) {
        try
        {
            read();
        }
        catch (CApiException& e)
        {
            Log("WARNING: Error reading Scu info: ");
            Log("%s\n", e.what());
        }
    };

    // The first read fetches the settings anew; its failure is the operation's.
    WORD words = 0;
    const BYTE* version = block(TAG_FIRMWARE_VERSION, 0, 1, words);
    // The three version words lie at bytes 4, 6 and 8; a shorter tag would make the reads below
    // run past its data.
    if (words < 3)
        throw CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE, "Length error, firmware version");
    info->FirmwareVers = ScuWordAt(version, 4);
    info->FirmwareVersM = ScuWordAt(version, 6);
    info->FirmwareVersL = ScuWordAt(version, 8);

    try
    {
        text(TAG_FIRMWARE_TEXT, 0, 0, 19, info->FirmwareText);
    }
    catch (CApiException& e)
    {
        Log("WARNING: Error reading Scu info!: %s\n", e.what());
    }
    row([&] { info->FpgaVersion = GetSettingShortTag(0, TAG_FPGA_VERSION, 0); });
    row([&] { info->SecondaryFpgaVersion = GetSettingShortTag(0, TAG_FPGA2_VERSION, 0); });
    row([&] {
        const WORD board = GetSettingShortTag(0, TAG_BOARD, 0);
        // Low byte is the revision, high byte the type: 0x0203 gives BoardRev 3 and TypeOfBoard 2.
        info->BoardRev = BYTE(board & 0xFF);
        info->TypeOfBoard = BYTE(board >> 8);
    });
    row([&] { text(TAG_FPGA_TEXT, 0, 0, 30, info->FpgaVersionText); });
    row([&] {
        // Emptied before the read, so a failure leaves an empty text and not the caller's old
        // content.
        info->SecondaryFpgaVersionText[0] = '\0';
        text(TAG_FPGA2_TEXT, 0, 0, 39, info->SecondaryFpgaVersionText);
    });
    row([&] { info->ScanCount = GetSettingLongTag(0, TAG_SCAN_COUNT, 0); });
    row([&] { info->LampOpCountSec = GetSettingLongTag(0, TAG_LAMP_COUNT, 0); });
    // Must be zero first, because the two halves are ORed in by separate rows. Low 0x5678 and high
    // 0x0001 give 0x00015678; if one row fails, the other half remains.
    info->SerialNumberScuBoard = 0;
    row([&] { info->SerialNumberScuBoard |= GetSettingShortTag(0, TAG_BOARD_SERIAL_LOW, 0); });
    row([&] { info->SerialNumberScuBoard |= DWORD(GetSettingShortTag(0, TAG_BOARD_SERIAL_HIGH, 0)) << 16; });
    row([&] { info->SerialNumberDevice = GetSettingLongTag(TAG_IDENTITY_CONTAINER, TAG_DEVICE_SERIAL, 0); });
    row([&] { info->ScannerType = GetSettingLongTag(TAG_IDENTITY_CONTAINER, TAG_DEVICE_TYPE, 0); });
    row([&] { text(TAG_DEVICE_TYPE_TEXT, TAG_IDENTITY_CONTAINER, 0, 19, info->ScannerTypeText); });
    row([&] {
        WORD sensorWords = 0;
        const BYTE* sensor = block(TAG_SENSOR_FILE, 0, 0, sensorWords);
        if (sensorWords < 1)
            throw CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE, "Length error, sensor file");
        // Data word 0 is the file id and the text begins at data word 1, hence first = 1 in the
        // copy.
        info->SensorFileId = ScuWordAt(sensor, 4);
        CopyBlockText(sensor, sensorWords, 1, 39, info->SensorFileText);
    });
    info->HardwareInstalled = 0;
    row([&] { info->HardwareInstalled = GetSettingShortTag(0, TAG_HARDWARE_INSTALLED, 0); });

    // The firmware package status comes from a read-out.
    try
    {
        // This tag is requested with "PX" and found in the standard reply, unlike the fields
        // above, which come from the settings.
        ReadOut({TAG_SET_PACKET_DESCRIPTOR});
        WORD* tag = nullptr;
        WORD length = 0;
        FindVeskTag(GetStdResponse(), 0, TAG_SET_PACKET_DESCRIPTOR, &tag, &length, SCU_STD_RESPONSE_SIZE);
        if (tag == nullptr || length != kDescriptorWords)
            throw CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE,
                                "Length error, px response TAG_SET_PACKET_DESCRIPTOR");
        const BYTE* d = reinterpret_cast<const BYTE*>(tag) + 4;
        SCANNER_DEVICE_INFO::FIRMWARE_STATUS& fw = info->fw_status;
        // The low word comes first: 0x1608 followed by 0x0032 matches kPackageValid. The word at
        // byte 4 is not read.
        fw.QPAK_Valid = (DWORD(ScuWordAt(d, 0)) | DWORD(ScuWordAt(d, 2)) << 16) == kPackageValid ? 1 : 0;
        fw.QPAK_Variant = ScuWordAt(d, 6);
        fw.QPAK_Data_Release_H = ScuWordAt(d, 8);
        fw.QPAK_Data_Release_MH = ScuWordAt(d, 10);
        fw.QPAK_Data_Release_ML = ScuWordAt(d, 12);
        fw.QPAK_Data_Release_L = ScuWordAt(d, 14);
        std::memcpy(fw.QPAK_PackText, d + 16, sizeof(fw.QPAK_PackText));
        fw.QPAK_PackText[sizeof(fw.QPAK_PackText) - 1] = '\0'; // always a terminated text
    }
    catch (CApiException& e)
    {
        Log("WARNING: Error reading Scu info: ");
        Log("%s\n", e.what());
    }
}

int CCamera::PrepareScan(int firstPixel, int pixelCount, int firstLine, int lineCount, SCAN_CHANNEL_MODE mode,
                         int withMotion, unsigned int motionValue, int roundToFour, int flag)
{
    if (roundToFour != 0)
    {
        // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. Everything below, the expected
        // byte count included, uses the rounded values.
        firstPixel = (firstPixel + 3) / 4 * 4;
        pixelCount = (pixelCount + 3) / 4 * 4;
    }
    // A pending SCU error aborts the preparation.
    CVesk rs("RS");
    Command(rs);

    const CScanSetting::SCANNER_PARAM defaults{};
    const CScanSetting::SCANNER_PARAM& param = m_pOwner != nullptr ? m_pOwner->GetSettings().m_Param : defaults;
    // A setting outside 80 to 1000, such as 0, falls back to 160 stream packets per buffer.
    const int streamsPerBuffer = ClampOr(param.STREAMS_PER_BUFFER, 80, 1000, 160);
    const int fifoSize = IsQB47() ? ClampOr(param.FIFO_SIZE_IN_STREAM_BUFFERS, 1000, 5000, 2000)
                                  : ClampOr(param.FIFO_SIZE_IN_STREAM_BUFFERS, 20, 1000, 40);

    const unsigned channels = mode == SCAN_CHANNEL_GREY ? 1 : 3;
    // Widened to 64 bits before multiplying: 10000 pixels by 150000 lines in 3 channels is 4.5
    // billion bytes, too much for 32 bits.
    const ULONGLONG expected = ULONGLONG(unsigned(pixelCount)) * unsigned(lineCount) * channels;
    // Set before InitIsoPath because the stream set-up reads it. It counts the requested lines,
    // not the enlarged line count computed below.
    m_nExpectedImageBytes = expected;
    InitIsoPath(kPacketSize, streamsPerBuffer, fifoSize);

    const unsigned lineBytes = unsigned(pixelCount) * channels;
    // QB47 keeps the requested line count. The pixel test also prevents a division by zero.
    if (!IsQB47() && pixelCount > 0)
    {
        // One more whole stream buffer than the image, in the single precision the SCU's line count takes.
        const float bytes = float(streamsPerBuffer) * kPacketSize + float(expected) + 1.0f;
        // For 1000 grey pixels, 100 lines and 160 packets per buffer: 655360 + 100000 + 1 = 755361
        // bytes, divided by 1000 and rounded up, gives 756 lines.
        lineCount = int(unsigned(std::ceil(bytes / float(lineBytes))));
    }
    Log("SCU CCD pixel start %d stop %d", firstPixel, pixelCount);
    Log("SCU scan startline %d number of lines %d", firstLine, lineCount);

    CVesk pa("PA", 64);
    // The 10 equals the words of the two block tags that follow: 2 + 2 for the pixels and 2 + 4
    // for the lines. Keep it in step with them.
    pa.AddContainerTag(mode == SCAN_CHANNEL_GREY ? TAG_WINDOW_GREY : TAG_WINDOW_COLOUR, 10);
    WORD pixels[2] = {WORD(firstPixel), WORD(pixelCount)};
    pa.AddTag(VESK_TAG_BLOCK, TAG_PIXELS, pixels, 2);
    // Line values are 32-bit, sent low word first: 70000 goes out as 0x1170, 1.
    WORD lines[4] = {WORD(unsigned(firstLine) & 0xFFFF), WORD(unsigned(firstLine) >> 16),
                     WORD(unsigned(lineCount) & 0xFFFF), WORD(unsigned(lineCount) >> 16)};
    pa.AddTag(VESK_TAG_BLOCK, TAG_LINES, lines, 4);
    pa.AddBinTag(TAG_MOTION, withMotion != 0);
    if (withMotion != 0)
        pa.AddLongTag(TAG_MOTION_VALUE, motionValue);
    pa.AddBinTag(TAG_FLAG, flag != 0);
    Command(pa);
    CVesk de("DE");
    Command(de);
    return lineCount;
}

void CCamera::StartScan(int forward, DWORD triggerStart, DWORD triggerStop, int extra)
{
    CVesk bs("BS");
    // The wire flag is inverted: 1 means backward.
    bs.AddWord(forward == 0 ? 1 : 0);
    bs.AddDWord(triggerStart);
    bs.AddDWord(triggerStop);
    // An extra of 0 is still sent; a negative one shortens the frame by a word.
    if (extra >= 0)
        bs.AddWord(WORD(extra));
    Command(bs);
}
