// CCameraControl: motor controllers, white balance, ADC, FPGA identity, image sync number, SCU log and settings.
#include "scu/CameraControl.h"
#include "scu/ScanSettingScu.h"

#include "scu/AnswerWatch.h"
#include "scu/IScuOwner.h"
#include "scu/ScuTags.h"
#include "settings/ScanSetting.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>
#include <libvesk/Vesk.h>
#include <winshim/sync.h>

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace korva;
using namespace scutags;

namespace
{
// Start word bits (TAG_SMC_START).
constexpr WORD START_DIR0 = 0x001;
constexpr WORD START_STOP0 = 0x002;
constexpr WORD START_DIR1 = 0x004;
constexpr WORD START_STOP1 = 0x008;
constexpr WORD START_LB0 = 0x010;
constexpr WORD START_LB1 = 0x020;
constexpr WORD START_LB0_INIT = 0x040;
constexpr WORD START_LB1_INIT = 0x080;
// These two bits select which motors the start word addresses; the lower bits only qualify a
// selected motor.
constexpr WORD START_SMC0 = 0x100;
constexpr WORD START_SMC1 = 0x200;

constexpr const char* kPxLength = "Length error, px response";
constexpr const char* kPxLengthCapreg = "Length error, px response capreg";

// Serves as the receive limit and as the bound for parsing, so the standard reply buffer must hold
// at least this many bytes.
constexpr size_t kLogReplySize = 2048;
constexpr int kLogTimeoutMs = 2000;

// A tag the frame had no room for would go out missing: refuse the command instead.
void Added(int ok)
{
    if (!ok)
        throw CApiException(ERROR_CREATING_VESK, ECL_NOT_RECOVERABLE, "Command frame too small");
}
} // namespace

CCameraControl::CCameraControl() : CCameraControl(nullptr, "")
{
}

// A null name becomes an empty string, since a std::string must not be built from a null pointer.
// A null owner is allowed, and the methods that need one test for it.
CCameraControl::CCameraControl(IScuOwner* owner, const char* name)
    : m_pOwner(owner), m_strName(name != nullptr ? name : ""), m_pSink(nullptr), m_bIgnoreJobStop(0),
      m_nExpectedImageBytes(0)
{
}

CCameraControl::~CCameraControl()
{
    m_pSink = nullptr;
}

void CCameraControl::SetEventSink(iCameraEvent* sink)
{
    m_pSink = sink;
}

void CCameraControl::SetIgnoreJobStop(int ignore)
{
    m_bIgnoreJobStop = ignore;
}

// Without an owner, or with any value other than 1, the link counts as first generation.
bool CCameraControl::IsQB47() const
{
    return m_pOwner != nullptr && m_pOwner->GetQB47Scu() == 1;
}

// Without an owner nothing is stored, but the caller still gets the combined error word.
DWORD CCameraControl::SetError(KORVA_ERROR code, ERROR_CLASS errorClass)
{
    return m_pOwner != nullptr ? m_pOwner->SetError(code, errorClass) : MakeErrorWord(errorClass, code);
}

DWORD CCameraControl::SetError(DWORD word)
{
    return m_pOwner != nullptr ? m_pOwner->SetError(word) : word;
}

DWORD CCameraControl::SetError(DWORD word, const char* text)
{
    return m_pOwner != nullptr ? m_pOwner->SetError(word, text) : word;
}

void CCameraControl::Command(CVesk& frame, int timeoutMs)
{
    VeskCommand(frame.GetBuffer(), timeoutMs);
}

void CCameraControl::ReadOut(std::initializer_list<WORD> tags)
{
    // The frame is sized at two units per tag, so two tags ask for 4. Added throws before anything
    // is sent if a tag does not fit.
    CVesk px("PX", (unsigned long)(2 * tags.size()));
    for (WORD tag : tags)
        Added(px.AddBinTag(tag, 0));
    Command(px);
}

// Works on whatever the standard reply holds at the moment, so the caller must keep m_csReply
// locked from ReadOut to the last ReplyValue. A missing tag and a wrong length throw the same
// error.
DWORD CCameraControl::ReplyValue(WORD tag, WORD words, const char* lengthError)
{
    WORD* at = nullptr;
    WORD length = 0;
    FindVeskTag(GetStdResponse(), 0, tag, &at, &length, SCU_STD_RESPONSE_SIZE);
    if (at == nullptr || length != words)
        throw CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE, "%s", lengthError);
    // These tags have no length word, so the value starts 2 bytes after the tag, not 4 as in a
    // block tag.
    const BYTE* value = reinterpret_cast<const BYTE*>(at) + 2;
    // Two-word values arrive low word first: 0x2345, 0x0001 gives 0x00012345.
    return words == 1 ? DWORD(ScuWordAt(value, 0)) : DWORD(ScuWordAt(value, 0)) | DWORD(ScuWordAt(value, 2)) << 16;
}

void CCameraControl::StartWhiteBalance()
{
    CVesk bx("BX");
    bx.AddBinTag(TAG_WHITE_BALANCE, 1);
    Command(bx);
}

void CCameraControl::StopWhiteBalance()
{
    CVesk bx("BX");
    bx.AddBinTag(TAG_WHITE_BALANCE, 0);
    Command(bx);
}

void CCameraControl::GetAdcValue(WORD& value)
{
    // Taken before the send, otherwise another thread's reply could overwrite the buffer before
    // the value is read.
    std::lock_guard<std::recursive_mutex> lock(m_csReply);
    ReadOut({TAG_ADC_VALUE});
    value = WORD(ReplyValue(TAG_ADC_VALUE, 1, kPxLength));
}

void CCameraControl::ReadCurrentFpgaId(FPGA_ID& id, DWORD& timePerPixelPs)
{
    std::lock_guard<std::recursive_mutex> lock(m_csReply);
    ReadOut({TAG_FPGA_ID, TAG_TIME_PER_PIXEL});
    const DWORD fpga = ReplyValue(TAG_FPGA_ID, 1, kPxLength);
    timePerPixelPs = ReplyValue(TAG_TIME_PER_PIXEL, 2, kPxLength);
    // Any nonzero value selects the secondary FPGA. Assigned last, so if either tag is missing
    // both outputs keep their old values.
    id = fpga == 0 ? PRIMARY_FPGA : SECONDARY_FPGA;
}

// Does not pass a CApiException on: 255 tells the caller that no number could be read, whether the
// command failed or the tag was absent or of another length.
void CCameraControl::QuerryImgSyncNum(BYTE& number)
{
    number = 255;
    try
    {
        std::lock_guard<std::recursive_mutex> lock(m_csReply);
        ReadOut({TAG_IMG_SYNC});
        WORD* at = nullptr;
        WORD length = 0;
        FindVeskTag(GetStdResponse(), 0, TAG_IMG_SYNC, &at, &length, SCU_STD_RESPONSE_SIZE);
        // The tag must carry two words, though only the first byte of its value is used.
        if (at != nullptr && length == 2)
            number = reinterpret_cast<const BYTE*>(at)[2];
    }
    catch (CApiException& e)
    {
        Log("Error reading img sync: %s\n", e.what());
        number = 255;
    }
}

void CCameraControl::GetMotorPosition(DWORD& smc0, DWORD& smc1)
{
    std::lock_guard<std::recursive_mutex> lock(m_csReply);
    // Both counters are requested in one frame, so the two positions come from the same reply.
    ReadOut({TAG_SMC0_POSITION, TAG_SMC1_POSITION});
    smc0 = ReplyValue(TAG_SMC0_POSITION, 2, kPxLength);
    smc1 = ReplyValue(TAG_SMC1_POSITION, 2, kPxLength);
}

void CCameraControl::GetMotorCapturePosition(DWORD& smc0, DWORD& smc1)
{
    std::lock_guard<std::recursive_mutex> lock(m_csReply);
    ReadOut({TAG_SMC0_CAPTURE_REG, TAG_SMC1_CAPTURE_REG});
    smc0 = ReplyValue(TAG_SMC0_CAPTURE_REG, 2, kPxLengthCapreg);
    smc1 = ReplyValue(TAG_SMC1_CAPTURE_REG, 2, kPxLengthCapreg);
}

// Each output may be null and is then skipped. A state of 0x12 (bits 1 and 4) gives in1 = 1, in2 =
// 0, in3 = 1, in4 = 0, and in5 = in6 = 1 because bits 0 and 3 are clear.
void CCameraControl::GetSmcState(int* in1, int* in2, int* in3, int* in4, int* in5, int* in6)
{
    DWORD state;
    {
        std::lock_guard<std::recursive_mutex> lock(m_csReply);
        ReadOut({TAG_SMC_STATE});
        state = ReplyValue(TAG_SMC_STATE, 1, kPxLengthCapreg);
    }
    if (in1 != nullptr)
        *in1 = (state >> 1) & 1;
    if (in2 != nullptr)
        *in2 = (state >> 2) & 1;
    if (in3 != nullptr)
        *in3 = (state >> 4) & 1;
    if (in4 != nullptr)
        *in4 = (state >> 5) & 1;
    if (in5 != nullptr)
        *in5 = (state & 0x1) == 0 ? 1 : 0;
    if (in6 != nullptr)
        *in6 = (state & 0x8) == 0 ? 1 : 0;
}

namespace
{
// Position counter, and when a capture set point is given the capture check with it.
void AddPosition(CVesk& bx, WORD posTag, WORD captureTag, DWORD position, DWORD capture, int direction, WORD tolerance)
{
    Added(bx.AddLongTag(posTag, position));
    // A set point of 0 means no capture check, and direction and tolerance are then left out as
    // well.
    if (capture != 0)
    {
        Added(bx.AddLongTag(captureTag, capture));
        // Direction and tolerance tags are derived from the set point's tag; the static_asserts in
        // both callers guard this numbering.
        Added(bx.AddBinTag(WORD(captureTag + 1), direction));
        Added(bx.AddShortTag(WORD(captureTag + 2), tolerance));
    }
}
} // namespace

void CCameraControl::SetMotorPositionSMC0(DWORD position, DWORD captureSetPoint, int captureDirection, WORD tolerance)
{
    static_assert(TAG_SMC0_CAPTURE_DIR == TAG_SMC0_CAPTURE + 1 && TAG_SMC0_CAPTURE_TOL == TAG_SMC0_CAPTURE + 2,
                  "capture tags follow the set point");
    CVesk bx("BX", 32);
    AddPosition(bx, TAG_SMC0_SET_POS, TAG_SMC0_CAPTURE, position, captureSetPoint, captureDirection, tolerance);
    Command(bx);
}

void CCameraControl::SetMotorPositionSMC1(DWORD position, DWORD captureSetPoint, int captureDirection, WORD tolerance)
{
    static_assert(TAG_SMC1_CAPTURE_DIR == TAG_SMC1_CAPTURE + 1 && TAG_SMC1_CAPTURE_TOL == TAG_SMC1_CAPTURE + 2,
                  "capture tags follow the set point");
    CVesk bx("BX", 32);
    AddPosition(bx, TAG_SMC1_SET_POS, TAG_SMC1_CAPTURE, position, captureSetPoint, captureDirection, tolerance);
    Command(bx);
}

namespace
{
// Calls VeskCommand directly because Command is protected and out of reach for a free function; -1
// selects the link's default time-out.
void SendStartWord(CCameraControl& link, WORD word)
{
    CVesk bx("BX");
    bx.AddShortTag(TAG_SMC_START, word);
    link.VeskCommand(bx.GetBuffer(), -1);
}
} // namespace

// The light barrier bits are set only together with the stop bit, so lightBarrierInitState has no
// effect without stopAtLightBarrier. With all three arguments 1 the word is 0x100 + 0x01 + 0x02 +
// 0x10 + 0x40 = 0x153.
void CCameraControl::StartSmc0(int direction, int stopAtLightBarrier, int lightBarrierInitState)
{
    WORD word = START_SMC0;
    if (direction != 0)
        word |= START_DIR0;
    if (stopAtLightBarrier != 0)
        word |= START_STOP0 | START_LB0 | (lightBarrierInitState != 0 ? START_LB0_INIT : 0);
    SendStartWord(*this, word);
}

// Same scheme with the second motor's bits: direction 0, stop 1 and initial state 0 give 0x200 +
// 0x08 + 0x20 = 0x228.
void CCameraControl::StartSmc1(int direction, int stopAtLightBarrier, int lightBarrierInitState)
{
    WORD word = START_SMC1;
    if (direction != 0)
        word |= START_DIR1;
    if (stopAtLightBarrier != 0)
        word |= START_STOP1 | START_LB1 | (lightBarrierInitState != 0 ? START_LB1_INIT : 0);
    SendStartWord(*this, word);
}

// Starts both motors with a single start word instead of two commands. The stop arguments set only
// the STOP bits; the light barrier bits stay clear. direction0 = 1 and stop1 = 1 with the others 0
// give 0x300 + 0x001 + 0x008 = 0x309.
void CCameraControl::StartSmc0andSmc1(int direction0, int stop0, int direction1, int stop1)
{
    WORD word = START_SMC0 | START_SMC1;
    if (direction0 != 0)
        word |= START_DIR0;
    if (stop0 != 0)
        word |= START_STOP0;
    if (direction1 != 0)
        word |= START_DIR1;
    if (stop1 != 0)
        word |= START_STOP1;
    SendStartWord(*this, word);
}

void CCameraControl::StopSmc(MOTOR_ACCESS_MODE motors)
{
    try
    {
        CVesk bx("BX");
        // The tag's value names the motor to stop, 0 for scan and 1 for focus. For both motors the
        // tag is added twice to the same frame.
        if (motors == SCAN_MOTOR || motors == BOTH_MOTORS)
            bx.AddShortTag(TAG_SMC_STOP, 0);
        if (motors == FOCUS_MOTOR || motors == BOTH_MOTORS)
            bx.AddShortTag(TAG_SMC_STOP, 1);
        Command(bx);
    }
    catch (CApiException& e)
    {
        Log("StopSmc: %s\n", e.what()); // stopping must not fail
    }
}

void CCameraControl::EnableStateSmc0(int enable)
{
    CVesk bx("BX");
    bx.AddBinTag(TAG_SMC0_ENABLE, enable);
    Command(bx);
    // Reached only when the command succeeded, so the sink never records a state the SCU did not
    // accept. Without a sink the command alone is sent.
    if (iCameraEvent* sink = Sink())
    {
        sink->SetSmc0EnaState(enable);
        if (enable == 0)
            sink->InvalidateMotorNormSmc1();
    }
}

void CCameraControl::EnableStateSmc1(int enable)
{
    CVesk bx("BX");
    bx.AddBinTag(TAG_SMC1_ENABLE, enable);
    Command(bx);
    // Same order as for the other motor: the command first, then the sink; disabling also
    // invalidates the motor's norm there.
    if (iCameraEvent* sink = Sink())
    {
        sink->SetSmc1EnaState(enable);
        if (enable == 0)
            sink->InvalidateMotorNormSmc2();
    }
}

// A stop event still signalled from an earlier move would end the next
// InterruptableWaitForMotorStop at once, so reset before starting a motor, not after. Links
// without such an event return null and are skipped.
void CCameraControl::ResetMotorStopEvents()
{
    for (HANDLE event : {GetEvent_ScuEventSmc0Stop(), GetEvent_ScuEventSmc1Stop()})
        if (event != nullptr)
            ResetEvent(event);
}

// Stops both motors even when only one was waited for. It relies on StopSmc swallowing the
// command's error: otherwise the sink would not be told, and the wait's own exception would be
// lost.
void CCameraControl::HandleMotorBreak()
{
    StopSmc(BOTH_MOTORS);
    if (iCameraEvent* sink = Sink())
    {
        sink->InvalidateMotorNormSmc1();
        sink->InvalidateMotorNormSmc2();
    }
}

// Returns normally only when every motor asked for has signalled its stop. A job stop or a
// time-out first halts both motors through HandleMotorBreak and then throws. For BOTH_MOTORS there
// are two waits in a row, so the call may last up to twice timeoutMs.
void CCameraControl::InterruptableWaitForMotorStop(DWORD timeoutMs, MOTOR_ACCESS_MODE waitFor)
{
    if (m_pOwner == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Motor wait without an API object");
    const HANDLE jobStop = m_pOwner->GetThreadJobStopEvent();
    const HANDLE smc0 = GetEvent_ScuEventSmc0Stop();
    const HANDLE smc1 = GetEvent_ScuEventSmc1Stop();
    // The lambdas return the exception instead of throwing it, so that the throw stays visible at
    // the place of the decision.
    auto userBreak = [this] {
        HandleMotorBreak();
        return CApiException(USER_BREAK_EVENT, ECL_RECOVERABLE, "User break");
    };
    auto timeout = [this](const char* text) {
        HandleMotorBreak();
        return CApiException(MOTOR_TIMEOUT, ECL_NOT_RECOVERABLE, "%s", text);
    };

    // The wait is cut into slices; between them the SCU is asked for an answer, so a scanner lost while its
    // motor runs ends the wait within a slice and a reply's time-out instead of the whole time-out.
    const auto watched = [this](DWORD count, HANDLE* handles, DWORD total) {
        // The steady clock keeps the remaining time right even if the system time is changed
        // during the wait.
        const auto start = std::chrono::steady_clock::now();
        for (;;)
        {
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            // Time spent in CheckAnswers counts too and can push spent past total; the test keeps
            // the unsigned subtraction from wrapping to a huge wait.
            const DWORD left = spent >= (long long)total ? 0 : DWORD(total - DWORD(spent));
            const DWORD slice = CAnswerWatch::kSliceMs;
            // FALSE waits for any one handle. If several are signalled the lowest index is
            // returned, so jobStop at index 0 wins over a motor stop.
            const DWORD r = WaitForMultipleObjects(count, handles, FALSE, std::min(left, slice));
            // When left is no more than a slice, the wait just done was the last one and its
            // time-out is final. A total of 0 therefore polls once and returns without asking the
            // SCU.
            if (r != WAIT_TIMEOUT || left <= slice)
                return r;
            CheckAnswers(CAnswerWatch::kReplyMs);
        }
    };
    // For a single motor only the first two entries are waited on; the third counts for
    // BOTH_MOTORS alone.
    HANDLE first[3] = {jobStop, waitFor == FOCUS_MOTOR ? smc1 : smc0, smc1};
    const DWORD count = waitFor == BOTH_MOTORS ? 3 : 2;
    const DWORD r = watched(count, first, timeoutMs);
    if (r == WAIT_OBJECT_0)
        throw userBreak();
    // Any result other than an awaited handle ends here, a failed wait included.
    if (r != WAIT_OBJECT_0 + 1 && !(waitFor == BOTH_MOTORS && r == WAIT_OBJECT_0 + 2))
        throw timeout("Timeout waiting for motor stop");
    if (waitFor != BOTH_MOTORS)
        return;

    // One of the two has stopped; the other one gets the full time-out again.
    const bool smc0First = r == WAIT_OBJECT_0 + 1;
    // If SMC0 stopped first, SMC1 is awaited, and the reverse. When both were already signalled,
    // the first wait reports SMC0 and this one finds SMC1 signalled.
    HANDLE second[2] = {jobStop, smc0First ? smc1 : smc0};
    const DWORD r2 = watched(2, second, timeoutMs);
    if (r2 == WAIT_OBJECT_0)
        throw userBreak();
    // The texts count the motors from 1, so motor 2 is SMC1.
    if (r2 != WAIT_OBJECT_0 + 1)
        throw timeout(smc0First ? "Timeout waiting for motor 2 to stop" : "Timeout waiting for motor 1 to stop");
}

void CCameraControl::CheckAnswers(int timeoutMs)
{
    CVesk px("PX", 2);
    Added(px.AddBinTag(TAG_SMC_STATE, 0));
    try
    {
        // Any reply is an answer, an error frame too: only the transport's failure is looked at. The frame goes
        // between the job's own commands like any other (the reply buffer's lock is held from send to reply).
        std::lock_guard<std::recursive_mutex> lock(m_csReply);
        // Sent with no reply buffer, and CheckVeskResponse is not called, so an error frame does
        // not throw here.
        SendVesk(px.GetBuffer(), nullptr, 0, timeoutMs);
    }
    catch (CApiException& e)
    {
        // Separates a connection known to be closing from a scanner that is merely silent, so the
        // caller gets a different error code for each.
        if (ConnectionClosing())
            throw CApiException(DEVICE_DISCONNECT, ECL_RECOVERABLE, "The scanner's connection has closed (%s)",
                                e.what());
        throw CApiException(SCANNER_NOT_PRESENT, ECL_RECOVERABLE,
                            "The scanner stopped answering: no reply within %d ms (%s)", timeoutMs, e.what());
    }
}

void CCameraControl::Scu_UploadScuLog(void* buffer, size_t bufferSize, size_t& length)
{
    // Positions are 16-bit on the wire; a larger buffer is used up to 65535 bytes.
    const unsigned room = unsigned(std::min<size_t>(bufferSize, 0xFFFF));
    BYTE* out = static_cast<BYTE*>(buffer);
    unsigned position = 0;
    WORD request = 0;
    // Held over the whole loop because each chunk arrives in the shared standard reply and is
    // copied out before the next request overwrites it.
    std::lock_guard<std::recursive_mutex> lock(m_csReply);
    for (;;)
    {
        CVesk ul("UL");
        ul.AddWord(request);
        // Requests are numbered from 0 on the wire; the log line below prints the number already
        // advanced, so the first appears as 1.
        ++request;
        BYTE* reply = GetStdResponse();
        SendVesk(ul.GetBuffer(), reply, kLogReplySize, kLogTimeoutMs);
        CheckVeskResponse(ul.GetBuffer(), reply, kLogReplySize);
        const unsigned frameBytes = unsigned(GetVeskWordLength(reply)) * 2;
        // Only the bytes asked for are the reply's: a header that claims more (which the reply check refuses,
        // unless it is switched off) does not make more of the buffer the chunk's.
        const unsigned held = unsigned(std::min<size_t>(frameBytes, kLogReplySize));
        // The chunk's size is the word at byte 10 and its data starts at byte 12. A reply of 12
        // bytes or fewer has no room for data and counts as empty.
        const unsigned chunk = held > 12 ? ScuWordAt(reply, 10) : 0;
        Log("Request %d, size %d\n", int(request), int(chunk));
        // The chunk lies between the size word and the checksum.
        if (chunk != 0 && (frameBytes > kLogReplySize || 12 + chunk + 2 > held))
            throw CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE,
                                "SCU log: reply of %u bytes announces %u log bytes", frameBytes, chunk);
        // A chunk that does not fit is dropped whole. The error is set but not thrown, and the
        // caller gets the chunks copied so far.
        if (position + chunk > room)
        {
            Log("Space for logdata not sufficient\n");
            SetError(MEM_SPACE_NOT_SUFFICIENT, ECL_ILLEGAL_PARAMS);
            break;
        }
        // An empty chunk marks the end of the log.
        if (chunk == 0)
            break;
        std::memcpy(out + position, reply + 12, chunk);
        position += chunk;
    }
    // Set only on a normal end; when an exception leaves the loop, length keeps the caller's value
    // although out may already hold chunks.
    length = position;
}

void CCameraControl::WriteSetting()
{
    // The settings record belongs to the owner, so without one there is nothing to write and the
    // call throws.
    if (m_pOwner == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "WriteSetting: no settings record");
    CScanSettingScu(m_pOwner->GetSettings()).WriteAsMk(this, 1, 0);
}
