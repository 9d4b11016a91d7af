// White balance and white level of the scanner base: where the white reference strips are, the SCU's own balance
// of its six video channels (job 4, optionally keeping the gains it set as the calibrated ones), and the
// adjustment of the six target values until the brightest column of the white strip meets a requested level
// (job 18). All SCU traffic goes to the primary link.
#include "scanner/Scanner.h"

#include "scu/ScanSettingScu.h"
#include "scu/iScu.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace korva;

namespace
{
constexpr DWORD kCalibrationScanTimeoutMs = 10000;
constexpr DWORD kSettleMs = 500;
constexpr int kCalibrationLines = 50;
constexpr double kOnPositionMm = 0.7;
constexpr int kTolerance = 3; // levels around the target that end the adjustment
constexpr int kFineSteps = 8; // below this distance the set values move by 1
constexpr WORD kHighestRaised = 1015;
constexpr WORD kFullScale = 1023;
constexpr DWORD kWaitUserBreak = 1;

[[noreturn]] void UserBreak()
{
    throw CApiException(USER_BREAK_EVENT, ECL_RECOVERABLE, "User break!\n");
}

// The six target values in the order RO, RE, GO, GE, BO, BE.
WORD* SetValues(CScanSetting::CAMERA_PARAM& c, int i)
{
    WORD* const values[6] = {&c.SET_VALUE_RO, &c.SET_VALUE_RE, &c.SET_VALUE_GO,
                             &c.SET_VALUE_GE, &c.SET_VALUE_BO, &c.SET_VALUE_BE};
    return values[i];
}
} // namespace

// ---- where the white strips are ----

double CScanner::ActualWrefPos(int index) const
{
    const CALIB_MACHINE_PARAM& calib = m_pSettings->m_CalibParam;
    const CScanSetting::SCANNER_PARAM& param = m_pSettings->m_Param;
    double start = index == 0 ? calib.y_wref_start_1_mm : calib.y_wref_start_2_mm;
    double end = index == 0 ? calib.y_wref_end_1_mm : calib.y_wref_end_2_mm;
    if (start == 0.0 || end == 0.0)
    {
        start = index == 0 ? param.y_wref_start_1_mm : param.y_wref_start_2_mm;
        end = index == 0 ? param.y_wref_end_1_mm : param.y_wref_end_2_mm;
    }
    return double(float(start + std::fabs(start - end) / 3.0));
}

bool CScanner::OnWrefPos(int index, double pos) const
{
    return std::fabs(pos - ActualWrefPos(index)) < kOnPositionMm;
}

int CScanner::GetWhiteRefPixStartPos(int refPos, int index) const
{
    const CALIB_MACHINE_PARAM& calib = m_pSettings->m_CalibParam;
    const CScanSetting::SCANNER_PARAM& param = m_pSettings->m_Param;
    const auto pick = [](int calibrated, int fallback) { return calibrated != 0 ? calibrated : fallback; };
    const int first = param.x_wref_left_1_pix, second = param.x_wref_left_2_pix;
    switch (refPos)
    {
    case 0:
        if (index == 0)
            return pick(calib.PixPosWrefStart_1_Master, first);
        if (index == 1)
            return pick(calib.PixPosWrefStart_1_Slave, param.x_wref_1_start_pix_slave);
        break;
    case 1:
        if (index == 0)
            return pick(calib.PixPosWrefStart_2_Master, second);
        if (index == 1)
            return pick(calib.PixPosWrefStart_2_Slave, param.x_wref_2_start_pix_slave);
        break;
    case 2:
        return pick(calib.PixPosWrefStart_3, first);
    case 3:
        return pick(calib.PixPosWrefStart_4, second);
    case 4:
        return pick(calib.PixPosWrefStart_5, first);
    case 5:
        return pick(calib.PixPosWrefStart_6, second);
    case 6:
        return pick(calib.PixPosWrefStart_7, first);
    case 7:
        return pick(calib.PixPosWrefStart_8, second);
    default:
        break;
    }
    throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Error selecting white reference start position");
}

// ---- the SCU's balance ----

void CScanner::RunWhiteBalance(bool start)
{
    iScu& link = PrimaryLink();
    if (start)
    {
        ResetEvent(link.GetEvent_WhiteBalanceReady());
        link.StartWhiteBalance();
    }
    const DWORD waited =
        link.InterruptableWaitForSingleObject(link.GetEvent_WhiteBalanceReady(), m_dwWhiteBalanceTimeoutMs);
    if (waited == 0)
        return;
    // A balance that did not end is stopped before anything else happens.
    link.StopWhiteBalance();
    if (waited == kWaitUserBreak)
        UserBreak();
    // A balance that never ends is a failed calibration, not a warning.
    throw CApiException(CALIBRATION_ERROR, ECL_RECOVERABLE, "Timeout in white balance\n");
}

void CScanner::ProcessBalanceWhite()
{
    iScu& link = PrimaryLink();
    const IScannerOwner::WHITE_BALANCE_PAR request = m_pOwner->GetWhiteBalancePar();
    const CScanSetting::SCANNER_PARAM& param = m_pSettings->m_Param;
    const bool lamps = request.bFirst && m_bAutoIllumination;

    ResetEvent(link.GetEvent_WhiteBalanceReady());
    if (request.bFirst)
    {
        if (!m_ScanParam.scanmode.OmitScanMotion && param.y_wref_start_1_mm > 0.1)
        {
            const double position = ActualWrefPos(m_ScanParam.scanmode.WhiteRefPosNr);
            Log("Go to W-Ref-Pos %5.2fmm\n", position);
            GoTo(position, param.POSITIONING_SPEED, param.MOVEMENT_ACCEL_WAY, param.MOVEMENT_ACCEL_WAY,
                 param.MOTOR_MOVEMENT_TIMEOUT, param.DEFAULT_STEP_MODE_MOTOR_1,
                 param.GGeneric_UseAuxMotor ? BOTH_MOTORS : SCAN_MOTOR, PROFILE_MODE_POSITIONING, nullptr, nullptr,
                 -1.0);
        }
        if (lamps)
            IoSwitchIllu(1, -1);
    }
    try
    {
        if (request.bFirst)
            link.StartWhiteBalance();
        // Without the move-and-balance request this waits for a balance that something else has started.
        RunWhiteBalance(false);
        if (request.bSecond)
        {
            CScanSetting::SCU_READ_ONLY_VALUES values{};
            CScanSettingScu(*m_pSettings).ReadOperationalValues(&link, values, 0);
            // The block in flash is read whole before it is written back: a failed read keeps it as it is.
            CScanSettingScu(*m_pSettings)._DesCalibParameterForUpdate(&link);
            std::copy(std::begin(values.SET_GAIN), std::end(values.SET_GAIN), m_pSettings->m_CalibParam.GainInitial);
            CScanSettingScu(*m_pSettings)._SerializeCalibParameter(&link);
        }
    }
    catch (CApiException&)
    {
        // The lamps this job switched on go off again, whatever ended it.
        if (lamps)
            IoSwitchIllu(0, -1);
        throw;
    }
    if (lamps)
        IoSwitchIllu(0, -1);
}

// ---- the white level ----

void CScanner::ProcessAdjustWhiteLevel()
{
    iScu& link = PrimaryLink();
    CScanSetting& settings = *m_pSettings;
    settings.m_CameraAct = settings.m_CameraIni;
    CScanSetting::CAMERA_PARAM& camera = settings.m_CameraAct;
    const bool lamps = m_bAutoIllumination != 0;
    if (lamps)
        IoSwitchIllu(1, -1);
    try
    {
        AdjustWhiteLevel(link, camera);
    }
    catch (CApiException&)
    {
        if (lamps)
            IoSwitchIllu(0, -1);
        throw;
    }
    if (lamps)
        IoSwitchIllu(0, -1);
}

void CScanner::AdjustWhiteLevel(iScu& link, CScanSetting::CAMERA_PARAM& camera)
{
    RunWhiteBalance(true);

    // Calibration image: 50 lines of the whole sensor line, grey at twice the length on a grey tapped sensor.
    const long rawBytes = PrepareCalibrationImage(link, camera.HARDWARE_CONFIG_BIT_1 != 0, 300.0f, 300.0f, 0);
    IMG& img = m_CalImg.img;
    const int width = img.width, channels = img.numColorChannels, pitch = img.effLinePitch;

    for (int pass = 1;; ++pass)
    {
        if (pass > m_nWhiteLevelPassLimit)
            throw CApiException(CALIBRATION_ERROR, ECL_RECOVERABLE, "White level not reached in %d passes\n",
                                m_nWhiteLevelPassLimit);
        m_DataGrabber.stop_processing();
        Sleep(kSettleMs);
        if (m_pOwner->CheckStopJob())
            UserBreak();
        Log("Start next scan...");
        AcquireCalibrationImage(link, rawBytes);
        if (ICompletionEvent* sink = m_pOwner->GetCompletionSink())
            sink->CalImageAvailable();
        Sleep(kSettleMs);
        Log("Scan complete (AdjustWhiteLevel)");

        // Levels of the brightest column of each channel: an even column counts for the odd pixels' entry.
        int levels[6] = {};
        for (int k = 0; k < channels; ++k)
        {
            int column = 0, level = 0;
            m_LineShading.FindBrightestColumn(img.pImg + k, width, kCalibrationLines, channels, pitch, column, level);
            levels[column % 2 == 0 ? 2 * k + 1 : 2 * k] = level;
        }
        const int highestAt = int(std::max_element(levels, levels + 6) - levels);
        const int highest = levels[highestAt];
        Log("Highest video level: %d in channel %d", highest, highestAt);

        const int diff = highest - m_pOwner->GetWhiteLevelTarget();
        const bool done = std::abs(diff) <= kTolerance;
        if (done)
            Log("Max video level within tolerance ... ready\n");
        else
        {
            const int step = std::abs(diff) < kFineSteps ? 1 : std::abs(diff);
            for (int i = 0; i < 6; ++i)
            {
                WORD& v = *SetValues(camera, i);
                // Raised values stay on the 10-bit scale; lowered ones stay at 1 or above, never wrapping.
                if (diff < 0 && v < kHighestRaised)
                    v = WORD(std::min<int>(v + step, kFullScale));
                else if (diff > 0 && v != 0)
                    v = WORD(std::max<int>(v - step, 1));
            }
        }
        Log("Setting target values to %d,%d,%d,%d,%d,%d\n", camera.SET_VALUE_RO, camera.SET_VALUE_RE,
            camera.SET_VALUE_GO, camera.SET_VALUE_GE, camera.SET_VALUE_BO, camera.SET_VALUE_BE);
        CScanSettingScu(*m_pSettings).WriteAsMk(&link, 1, 0);
        RunWhiteBalance(true);
        Sleep(kSettleMs);
        if (done)
            break;
    }

    // The calibration block is read whole before it is written back.
    CScanSettingScu(*m_pSettings)._DesCalibParameterForUpdate(&link);
    for (int i = 0; i < 6; ++i)
        m_pSettings->m_CalibParam.CalibGainSetValuesPos0[i] = *SetValues(camera, i);
    CScanSettingScu(*m_pSettings)._SerializeCalibParameter(&link);
}

long CScanner::PrepareCalibrationImage(iScu& link, bool grey, float resX, float resY, int flag)
{
    const CScanSetting::CAMERA_PARAM& camera = m_pSettings->m_CameraAct;
    const int width = int(camera.HSYNC_LENGHT) * (grey ? 2 : 1);
    const int channels = grey ? 1 : 3;
    const int rawLine = channels * width;
    const int pitch = (rawLine + 3) / 4 * 4;
    if (width == 0)
        throw CApiException(PARAMETER_OUT_OF_RANGE, ECL_ILLEGAL_PARAMS, "No sensor line length for the calibration");
    // The buffer holds the image as described; the SCU sends the raw lines without padding.
    if (!m_CalImg.Allocate(ULONGLONG(pitch) * kCalibrationLines))
        throw CApiException(OUT_OF_MEMORY, ECL_NOT_RECOVERABLE, "No memory for the calibration image");
    IMG& img = m_CalImg.img;
    img.width = width;
    img.height = kCalibrationLines;
    img.numColorChannels = channels;
    img.pixelpitch = channels;
    img.effLinePitch = pitch;
    img.bTopDown = 0;
    img.ColChannelUsage = CCH_RGB;
    img.res_dpi = resX;
    img.res_dpi_vert = resY;

    // The raw lines go to the grabber, and the window on the SCU is no longer a set-up scan's.
    m_ScanParam.scanmode.OmitImageProcessing = 1;
    m_bRawToGrabber = true;
    m_bScanSetUp = 0;
    link.PrepareScan(0, width, 0, kCalibrationLines, channels == 3 ? SCAN_CHANNEL_COLOUR : SCAN_CHANNEL_GREY, 0, 0, 1,
                     flag);
    return long(rawLine) * kCalibrationLines;
}

void CScanner::AcquireCalibrationImage(iScu& link, long rawBytes)
{
    if (!m_CalImg.Lock())
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Can't get space for next image");
    DWORD waited = 0;
    try
    {
        m_pDest = m_CalImg.img.pImg;
        m_nDestSize = ULONGLONG(rawBytes);
        ResetEvent(m_hProcessingComplete);
        // The calibration image is not the scan set-up's: the repair of lost lines takes its own raw line.
        const IMG& img = m_CalImg.img;
        m_DataGrabber.SetupDataGrabber(this, rawBytes, m_pDest, long(img.numColorChannels) * long(img.width));
        link.StartScan(1, 0, 0, -1);
        waited = link.InterruptableWaitForSingleObject(m_hProcessingComplete, kCalibrationScanTimeoutMs);
    }
    catch (CApiException&)
    {
        m_DataGrabber.stop_processing();
        m_CalImg.Unlock();
        throw;
    }
    if (waited != 0)
    {
        // Nothing writes into the image once this has failed, and the image is free again.
        link.CancelScan();
        m_DataGrabber.stop_processing();
        m_CalImg.Unlock();
        if (waited == kWaitUserBreak)
            UserBreak();
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Error receiving image data");
    }
    // The SCU's lines arrive back to back; the image record steps them at its padded line pitch.
    IMG& img = m_CalImg.img;
    const size_t line = size_t(img.numColorChannels) * size_t(img.width);
    const size_t pitch = size_t(img.effLinePitch);
    if (pitch > line)
        for (size_t y = size_t(img.height); y-- > 1;)
            std::memmove(img.pImg + y * pitch, img.pImg + y * line, line);
    m_CalImg.Unlock();
}
