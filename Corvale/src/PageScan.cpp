// The page scan: options to scan parameters, the mode file and dewarp filter of the needed mode, the set-up
// with its retries, the scan job with its time-out, and the channel order and brightness of the page.
#include "Corvale_Driver.h"

#include "Corvale/tiff.h"
#include "DriverClock.h"
#include "calibration.h"

#include <korvabase/ApiException.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

using namespace korva;

namespace
{
constexpr DWORD kCommErrorRecoverable = 0x03000003;
constexpr DWORD kCommErrorNotRecoverable = 0x04000003;
constexpr int kScanAgainOnLostLink = 2; // scans again on a new connection
constexpr int kSetupCalls = 4;
constexpr unsigned kBreakWaitMs = 5000;
constexpr BYTE kBlackReferenceMissing = 38;
constexpr BYTE kLineShadingMissing = 39;

struct SConfigMode
{
    const char* file;
    const char* filter;
};

// Modes 1 colour below 450 dpi, 2 colour from 450 dpi, 3 grey below 450 dpi, 4 grey from 450 dpi.
const SConfigMode kConfigModes[] = {
    {"Corvale.cfg", "BiLin.xml"},
    {"Corvale_HR.cfg", "OEFiltMitBiLinInt.xml"},
    {"Corvale_GREY.cfg", "BiLin.xml"},
    {"Corvale_HR_GREY.cfg", "OEFiltMitBiLinInt.xml"},
};

bool IsScuError(DWORD word, BYTE code)
{
    return (word & ERROR_CLASS_MASK) == ECL_SCU_ERROR && (word & 0xFF) == code;
}

double BrightnessFactor(int nBrightness)
{
    return nBrightness < 0 ? 1.0 + nBrightness / 30.0 : 1.0 + nBrightness / 15.0;
}

// The bytes a page's lines cover (line pitch 0: width x pixel pitch); 0 for impossible geometry.
uint64_t PageBytes(const IMG& image)
{
    if (image.width <= 0 || image.height <= 0 || image.pixelpitch <= 0)
        return 0;
    const uint64_t pitch =
        image.effLinePitch > 0 ? uint64_t(image.effLinePitch) : uint64_t(image.width) * uint64_t(image.pixelpitch);
    if (pitch < uint64_t(image.width) * uint64_t(image.pixelpitch))
        return 0;
    return pitch * uint64_t(image.height);
}

// One pass over the page: red and blue exchanged and every sample scaled, as asked.
void CorrectPage(IMG* pImage, bool bSwap, const BYTE* pLut)
{
    const size_t pitch =
        pImage->effLinePitch > 0 ? size_t(pImage->effLinePitch) : size_t(pImage->width) * size_t(pImage->pixelpitch);
    const size_t samples = size_t(pImage->width) * size_t(pImage->numColorChannels);
    for (int y = 0; y < pImage->height; ++y)
    {
        BYTE* line = pImage->pImg + size_t(y) * pitch;
        if (bSwap)
        {
            for (int x = 0; x < pImage->width; ++x)
                std::swap(line[size_t(x) * 3], line[size_t(x) * 3 + 2]);
        }
        if (pLut != nullptr)
        {
            for (size_t i = 0; i < samples; ++i)
                line[i] = pLut[line[i]];
        }
    }
}

void BrightnessLut(double fFactor, BYTE* lut)
{
    for (int v = 0; v < 256; ++v)
        lut[v] = BYTE(std::min(255, int(v * fFactor)));
}
} // namespace

SCAN_PARAM Corvale_Driver::PageScanParameters()
{
    const SCANNER_PARAM_CORVALE& o = m_sParam;
    const bool grey = o.nMode != 6;
    const bool glass = o.bGlassPlate != FALSE;
    bUse2dShading = (o.bHighQuality || o.nBrightness == 0) ? TRUE : FALSE;

    SCAN_PARAM p{};
    p.roi.top = std::max(0.0f, float(o.nTop / 1000.0));
    p.roi.bottom = float((double(o.nTop) + double(o.nHeight)) / 1000.0);
    if (double(o.nTop) + double(o.nHeight) > 364066.6667)
        p.roi.bottom = 364.06668f;
    p.roi.left = 0.0f;
    p.roi.right = float(o.nMaxX / 1000.0);
    p.usm.Strength = o.nUnsharpMask_Amount;
    p.usm.Threshold = o.nUnsharpMask_Threshold;
    p.usm.Radius = o.nUnsharpMask_Radius;

    SCAN_PARAM::SCANMODE& m = p.scanmode;
    m.OutputResolutionCcdDir = m.OutputResolutionScanDir = m.ScanResolutionCcdDir = float(o.nResolution);
    m.ScanResolutionScanDir = float(o.nResolution);
    if (!o.bHighQuality && o.nAverageMode < 2)
    {
        // Speed mode scans two lines in three; grey never below 300 dpi.
        int scanDir = (2 * o.nResolution) / 3;
        if (scanDir < 300 && grey)
            scanDir = 300;
        m.ScanResolutionScanDir = float(scanDir);
    }
    m.BitsPerChannel = 8;
    m.ChannelCount = o.nMode == 6 ? 3 : 1;
    m.AverageMode = o.nAverageMode;
    m.HorReductionMode = 1;
    m.ShadingReferenceNr = (grey ? 2 : 0) + (o.nResolution > 449 ? 1 : 0) + (glass ? 4 : 0);
    m.OffsetReferenceNr = (grey ? 2 : 0) + (m.ScanResolutionCcdDir > 450 ? 1 : 0);
    m.WhiteRefPosNr = m.ScanResolutionCcdDir > 450 ? 1 : 0;
    m.StepMode = 3;
    m.IntegrationTime = grey ? 250.0f : 450.0f;
    m.CalFile = nullptr;
    m.Brightness = float(std::clamp(BrightnessFactor(o.nBrightness), 0.5, 1.99));
    double gamma = o.nGamma == 10 ? 2.2 : 1.2 + o.nGamma / 10.0;
    if (gamma < 0.1 || gamma > 5.1)
    {
        ERROR_MESSAGE_C(0, "Illegal gamma value used, set to standard gamma");
        gamma = 2.2;
    }
    m.Gamma = float(gamma);
    m.UseBlackReferenz = TRUE;
    m.UseLineShadingCorrection = TRUE;
    m.BrightnessTracingMode = bUse2dShading ? 0 : (glass ? 3 : 4);
    m.AreaShadingMode = bUse2dShading ? m.ShadingReferenceNr + 1 : 0;
    m.UseFolvexPlus = glass ? FALSE : o.bUse3D;
    m.Use3DFingerRemovalSide = glass ? FALSE : o.bUseFingerRemoval;
    m.Use3DFingerRemovalBottom = glass ? FALSE : o.bUseFingerRemovalBottom;
    m.Use3DShadingMode = glass ? FALSE : o.bUse3DShading;
    m.UseUnsharpMask = o.bDoUnsharpMask;
    m.ColorConversionMode = o.bUseColorEnhancement ? 2 : 0;
    m.ReturnMode = RMOD_RETURN_TO_START_POSITION;
    return p;
}

void Corvale_Driver::LogScanParameters(const SCAN_PARAM& p, bool bWhiteRef)
{
    const SCAN_PARAM::SCANMODE& m = p.scanmode;
    Log("ROI top: %f, bottom %f, left %f, right %f", double(p.roi.top), double(p.roi.bottom), double(p.roi.left),
        double(p.roi.right));
    Log("UnsharpMask %d, Radius %d, Threshold %d, Strength %d", m.UseUnsharpMask, p.usm.Radius, p.usm.Threshold,
        p.usm.Strength);
    Log("Resolution: OutputCCD %f, OutputScan %f, ScannerCCD %f, ScannerScan %f", double(m.OutputResolutionCcdDir),
        double(m.OutputResolutionScanDir), double(m.ScanResolutionCcdDir), double(m.ScanResolutionScanDir));
    Log("BitsPerChannel %d, ChannelCount %d, AverageMode %d, HorReductionMode %d", m.BitsPerChannel, m.ChannelCount,
        m.AverageMode, m.HorReductionMode);
    Log("ShadingRefNr %d, BlackRefNr %d, WhiteRefPosNr %d StepMode %d", m.ShadingReferenceNr, m.OffsetReferenceNr,
        m.WhiteRefPosNr, m.StepMode);
    Log("IntegrationTime %f, Gamma %f, CalFile %s", double(m.IntegrationTime), double(m.Gamma),
        m.CalFile != nullptr ? m.CalFile : "(not set)");
    if (bWhiteRef)
        Log("Brightness %f, AreaShadingMode %d", double(m.Brightness), m.AreaShadingMode);
    else
        Log("Brightness %f", double(m.Brightness));
    Log("UseBlackReferenz %d, UseLineShadingCorrection %d, BrightnessTracingMode %d, AreaShadingMode: %d",
        m.UseBlackReferenz, m.UseLineShadingCorrection, m.BrightnessTracingMode, m.AreaShadingMode);
    Log("Destaggering/Lineshift %d, ColorAbCorr %d, OmitFocusTracing %d", m.UseDestagLineshift,
        m.UseColourAberrationCorrection, m.OmitFocusTracing);
    Log("ShowWhiteRefBorder %d, ReturnMode %d, OmitImageProc %d, OmitScanMotion %d, nTestImage %d",
        m.ShowWhiteRefBorder, m.ReturnMode, m.OmitImageProcessing, m.OmitScanMotion, m.nTestImage);
    Log("Use3DBook %d Use3DFingerRemovalSide %d Use3DFingerRemovalBottom %d", m.Use3DBook, m.Use3DFingerRemovalSide,
        m.Use3DFingerRemovalBottom);
}

int Corvale_Driver::StartScan(IMG* pImg)
{
    if (pImg == nullptr)
        return ERR_ILLEGAL_VALUE;
    m_bLinkLost = false;
    m_bScannerSilent = false;
    m_nScanFailure = 0;
    m_nReconnectDeadlineMs = 0;
    m_bReconnectFailed = false;
    m_nScanFinished = kFinishedHeld;
    int result = ScanOnce(pImg);
    // A scan that failed because the SCU could not be reached (the connection dropped, the SCU went away and came
    // back) is scanned again on a new connection, twice at most: the user asked for one page. A scanner that
    // could not be connected again fails the scan at once.
    // A scanner that stopped answering while its connection stayed open is not connected again: it would keep the
    // caller for the same silence once more.
    for (int again = 0; again < kScanAgainOnLostLink && result != 0 && result != ERR_NO_MEMORY && !m_bReconnectFailed &&
                        !(m_bScannerSilent.load() && !ConnectionLost()) && (m_bLinkLost.load() || ConnectionLost());
         ++again)
    {
        Log("The scanner connection was lost during the scan: scanning again on a new one");
        if (Reconnect() != 0)
            break;
        result = ScanOnce(pImg);
    }
    if (m_bReconnectFailed)
        result = -1;
    if (result != 0 && m_bScannerSilent.load() && !m_bReconnectFailed)
        ERROR_MESSAGE_C(0, kSilentText);
    if (result != 0 && m_nScanFailure.load() != 0)
        ReportError(m_nScanFailure.load());
    m_nScanFinished = kFinishedEach;
    m_nReconnectDeadlineMs = 0;
    m_bReconnectFailed = false;
    return result;
}

int Corvale_Driver::ScanOnce(IMG* pImg)
{
    m_pImg = pImg;
    pImg->pImg = nullptr;
    // The set-up's strip scans are not told to the caller, nor is a page scan of an earlier try whose end never came.
    int due = kFinishedDue;
    m_nScanFinished.compare_exchange_strong(due, kFinishedHeld);
    size_t bytes = 0;
    bool bCheck = false;
    m_nLastSetupAnswer = 0;
    int setup = SetParameter(&bytes, pImg, &bCheck);
    // The set-up could not reach the SCU: once more on a new connection. The API learns of a lost connection
    // only some time after its command failed.
    const bool unreachable =
        m_nLastSetupAnswer == kCommErrorRecoverable || m_nLastSetupAnswer == kCommErrorNotRecoverable;
    if (setup != 0 && setup != kErrWhiteReference && !m_bReconnectFailed &&
        (unreachable || m_bLinkLost.load() || ConnectionLost()))
    {
        if (Reconnect() != 0)
            return -1;
        setup = SetParameter(&bytes, pImg, &bCheck);
    }
    if (setup != 0 && setup != kErrWhiteReference)
        return setup;
    // A failed white reference leaves the gains in place and the scan goes on.
    if (bytes > SIZE_MAX - 256)
        return ERR_NO_MEMORY;
    pImg->pImg = static_cast<BYTE*>(std::malloc(bytes + 256));
    if (pImg->pImg == nullptr)
        return ERR_NO_MEMORY;
    m_nState = STATE_SCANNING;
    // The end of this scan's motion is told to the caller, also when its event comes after the page (the SCU's stop
    // event and the page's end reach the driver on different threads).
    int held = kFinishedHeld;
    m_nScanFinished.compare_exchange_strong(held, kFinishedDue);
    int result = DoScan(pImg, bytes);
    if (result == kErrMotorNotNormalized && pImg->pImg != nullptr)
        result = DoScan(pImg, bytes);
    if (result != 0)
    {
        std::free(pImg->pImg); // null when the API may still write it (kept by DoScan)
        pImg->pImg = nullptr;
    }
    return result;
}

int Corvale_Driver::SetParameter(size_t* pSCI_Bytes, IMG* pImage, bool* pCheckReferencesNow)
{
    Log("Setting up Scan in Corvale driver.");
    SCAN_PARAM p = PageScanParameters();
    const SCANNER_PARAM_CORVALE& o = m_sParam;

    const DWORD now = DWORD(uint64_t(DriverClock().Now()) * 1000u);
    const bool bTimeout = m_nLastWhiteRef == 0 || DWORD(now - m_nLastWhiteRef) > m_nWhiteRefTimeout;
    const bool bMaxScansReached = m_nScansWithoutWhiteReference >= o.nMaxScansWithoutWhiteReference;
    const bool bHardwareChanged = m_bGlassPlateLastTime != o.bGlassPlate || m_b3DLastTime != o.bUse3D;
    const bool bCheckReferencesNow = bTimeout || bMaxScansReached || bHardwareChanged;
    Log("m_bGlassPlateLastTime: %d, m_sParam.bGlassPlate: %d", m_bGlassPlateLastTime, o.bGlassPlate);
    Log("m_b3DLastTime: %d, m_sParam.bUse3D: %d", m_b3DLastTime, o.bUse3D);
    Log("bTimeout: %d, bMaxScansReached: %d, bHardwareChanged: %d", bTimeout, bMaxScansReached, bHardwareChanged);
    Log("bCheckReferencesNow: %d", bCheckReferencesNow);
    m_bGlassPlateLastTime = o.bGlassPlate;
    m_b3DLastTime = o.bUse3D;
    *pCheckReferencesNow = bCheckReferencesNow;
    LogScanParameters(p, false);

    int result = Wait4ScannerReady();
    if (result != 0)
        return result;
    m_bModeFileRefused = false;
    const bool bConfigModeSwitched = SwitchConfigFile(&p, o.bGlassPlate);
    if (m_bModeFileRefused)
        return ERR_UNKNOWN;

    bool bPositionAdjustWorked = false;
    if (o.bWhiteReference)
    {
        Calibration calibration(pKorva, this);
        const double position = calibration.PositionAdjust(Calibration::ITERATIVE_RETRY, bPositionAdjustWorked);
        Log("New positon found: %d", int(position));
        result = Wait4ScannerReady();
        if (result != 0)
            return result;
    }

    Log("Setting scan parameters.");
    size_t bytes = 0;
    IMG image{};
    DWORD answer = 0;
    for (int call = 0; call < kSetupCalls; ++call)
    {
        answer = pKorva->SetScanParameter(&p, bytes, image, FALSE);
        if (answer == 0 || answer == kCommErrorNotRecoverable || answer == kCommErrorRecoverable)
        {
            if (answer == 0)
                break;
            continue;
        }
        if (IsScuError(answer, kBlackReferenceMissing))
        {
            ERROR_MESSAGE_C(0, "Blackreference is missing, switched off");
            p.scanmode.UseBlackReferenz = FALSE;
        }
        else if (IsScuError(answer, kLineShadingMissing))
        {
            ERROR_MESSAGE_C(0, "Line-Shading is missing, switched off");
            p.scanmode.UseLineShadingCorrection = FALSE;
        }
        else
            break;
    }
    m_nLastSetupAnswer = answer;
    if (answer != 0)
    {
        m_nScanFailure = answer;
        ERROR_MESSAGE_C(62430, "Couldn't set scan parameter");
        // Why the API refused them (a calibration the scanner lacks, say): what the user can act on.
        if (const std::string why = LastErrorText(); !why.empty())
            ERROR_MESSAGE_C(0, why.c_str());
        return -3;
    }
    *pSCI_Bytes = bytes;
    image.pImg = nullptr;
    *pImage = image;
    UpdateMotorCurrents(o.nScannerId, int(p.scanmode.ScanResolutionScanDir), o.nAverageMode,
                        (o.bHighQuality || o.nAverageMode > 1) ? 1 : 0);

    if (bCheckReferencesNow || bConfigModeSwitched)
    {
        if (o.bWhiteReference && bPositionAdjustWorked)
        {
            Log("Doing white reference, PermanentPositionAdjust switched on.");
            result = WhiteReference(o.bGlassPlate, FALSE, FALSE);
            if (result != 0)
                return result;
        }
    }
    else
        ++m_nScansWithoutWhiteReference;
    m_nConfigModeLastScan = m_nConfigMode;
    return 0;
}

bool Corvale_Driver::SwitchConfigFile(SCAN_PARAM* pAPI_ScanParameter, BOOL bGlass)
{
    const SCAN_PARAM::SCANMODE& m = pAPI_ScanParameter->scanmode;
    int mode;
    if (m.ScanResolutionCcdDir < 450)
        mode = m.ChannelCount == 1 ? 3 : 1;
    else
        mode = m.ChannelCount == 1 ? 4 : 2;
    return SwitchConfigFile(mode, bGlass);
}

bool Corvale_Driver::SwitchConfigFile(int nConfigMode, BOOL bGlass)
{
    bool result = false;
    bool bModeLoaded = true;
    if (nConfigMode != m_nConfigMode)
    {
        if (pKorva == nullptr)
            return false;
        if (nConfigMode < 1 || nConfigMode > 4)
        {
            ERROR_MESSAGE_C(0, "Illegal config mode found");
            return false;
        }
        const SConfigMode& cfg = kConfigModes[nConfigMode - 1];
        const std::string path = config_file_path + "PARAM/" + cfg.file;
        std::FILE* probe = std::fopen(path.c_str(), "r");
        if (probe == nullptr)
        {
            // Not recorded as loaded: the next scan tries again.
            Log("Couldn't open config file %s", path.c_str());
            bModeLoaded = false;
        }
        else
        {
            std::fclose(probe);
            Log("Reading new config from file: %s", path.c_str());
            DWORD read = 0;
            std::string why;
            try
            {
                read = pKorva->ReadConfigFile(path.c_str());
            }
            catch (const CApiException& e)
            {
                // The API reads the file without a guard: a file that is not a parameter file is refused here,
                // with its reason, and the scan does not go on in another mode's settings.
                why = e.what();
                read = e;
            }
            catch (const std::exception& e)
            {
                why = e.what();
                read = MakeErrorWord(ECL_NOT_RECOVERABLE, INI_FILE_NOT_FOUND);
            }
            Log("Reading new config finished");
            if (read != 0)
            {
                Log("Couldn't read config file %s", path.c_str());
                // The file is there (it was opened above): it is damaged, or no parameter file.
                const std::string text = "The mode file " + path + " cannot be read as a parameter file" +
                                         (why.empty() ? "" : " (" + why + ")") +
                                         "; install the driver's PARAM files again";
                ERROR_MESSAGE_C(0, text.c_str());
                m_bModeFileRefused = true;
                m_nScanFailure = read;
                return false;
            }
            Log("Reading current dewarp filter file name.");
            char* x = nullptr;
            char* y = nullptr;
            int xLength = 0, yLength = 0;
            if (pKorva->GetDewarpFilterFile(&x, xLength, &y, yLength) != 0)
            {
                ERROR_MESSAGE_C(0, "Couldn't read dewarp filter file");
                return false;
            }
            // The API's path, at most 4096 bytes, cut after its last separator of either kind.
            std::string filter = x != nullptr ? std::string(x, strnlen(x, 4096)) : std::string();
            const size_t cut = filter.find_last_of("/\\");
            if (filter.empty() || cut == std::string::npos)
            {
                ERROR_MESSAGE_C(0, "Couldn't find begin of file name of dewarp filter file");
                return false;
            }
            Log("Checking for correct value.");
            if (filter.compare(cut + 1, std::string::npos, cfg.filter) != 0)
            {
                Log("Found that changes are necessary.");
                filter = filter.substr(0, cut + 1) + cfg.filter;
                if (pKorva->SetDewarpFilterFile(filter.c_str(), filter.c_str()) != 0)
                {
                    ERROR_MESSAGE_C(0, "Couldn't set dewarp filter file");
                    return false;
                }
                Log("New dewarp filter set sucessfully.");
            }
            else
                Log("Found that necessary filter is loaded.");
            result = true;
        }
    }
    if (bGlass != m_bGlassLastGainReset || result)
    {
        SET_GAIN_VALUES gains{};
        const int initial = GetInitialGainValues(&gains, nullptr, nConfigMode, bGlass);
        if (initial < 0)
            ERROR_MESSAGE_C(0, "Couldn't get gain values for new config mode");
        else if (initial == 0)
        {
            const DWORD set = m_pMaintenance->SetActualGainValues(&gains, 0);
            if (set != 0)
                Log("Couldn't set gain values to initial value for new mode, Errorcode: %d", int(set));
        }
        m_bGlassLastGainReset = bGlass;
    }
    if (bModeLoaded)
        m_nConfigMode = nConfigMode;
    return result;
}

int Corvale_Driver::DoScan(IMG* pImage, size_t nSCI_Bytes)
{
    m_cProcessState.SetRunning(PROC_SCAN);
    m_cProcessState.ClearImageAvailable();
    m_bImageThisScan = false;
    Log("Start to scan.");
    const DWORD started = pKorva->aScan(pImage->pImg, nSCI_Bytes);
    if (started != 0)
    {
        Log("Couldn't start scan, error code: %d", int(started));
        m_cProcessState.Stop(PROC_SCAN);
        return -1;
    }
    Log("Scanning for image at 0x%p, width = %d, height = %d with %d Bytes", static_cast<void*>(pImage->pImg),
        pImage->width, pImage->height, int(nSCI_Bytes));
    const int polls = m_sParam.nAverageMode * 1800 + 500 + (m_sParam.bUse3D ? 1000 : 0);
    const unsigned timeoutMs = unsigned(polls) * 10u;
    Log("Scan timeout: %dms", int(timeoutMs));

    // Ends with the image, or with the job's end (the image is read once more then).
    const uint64_t start = DriverClock().Milliseconds();
    const bool ended = m_cProcessState.WaitFor(
        [](const PROCESS_STATE& s) { return s.bImageReady || !s.bProcessState[PROC_SCAN]; }, timeoutMs);
    BOOL bTopDown = TRUE;
    const bool image = m_cProcessState.IsImageAvailable(&bTopDown);
    if (!ended && !image)
    {
        Log("Scantimeout occured while scanning normal, breaking scan process");
        pKorva->SetBreak(PROC_SCAN);
        ERROR_MESSAGE_C(62333, "Scan timeout ocurred, request reset");
        m_pMaintenance->SwitchIllumination(IMaintenance::ILL_OFF, -1);
        m_pMaintenance->SwitchIllumination(IMaintenance::ILL_AUTO, -1);
        // The running flag goes with the job's completion. Until then the API may write the buffer, so it is
        // freed only once the job has ended.
        if (!m_cProcessState.WaitFor([](const PROCESS_STATE& s) { return !s.bProcessState[PROC_SCAN]; }, kBreakWaitMs))
        {
            KeepWhileWritten(pImage->pImg);
            pImage->pImg = nullptr;
        }
        // This result reports the scan; its completion, now or late, is no news for the next wait.
        m_cProcessState.Collected(PROC_SCAN);
        return -1;
    }
    const uint64_t waited = DriverClock().Milliseconds() - start;
    Log("aScan finished in time, %d ms waiting time left over", int(waited < timeoutMs ? timeoutMs - waited : 0));

    if (image)
    {
        pImage->bTopDown = bTopDown;
        const bool bSwap =
            pImage->ColChannelUsage == CCH_BGR && pImage->numColorChannels == 3 && pImage->pixelpitch >= 3;
        if (pImage->ColChannelUsage == CCH_BGR)
            pImage->ColChannelUsage = CCH_RGB;
        const bool bBrightness = m_sParam.nBrightness != 0 && bUse2dShading;
        if (bSwap || bBrightness)
        {
            const uint64_t touched = PageBytes(*pImage);
            if (touched == 0 || touched > nSCI_Bytes)
            {
                Log("Page of %d x %d, %d bytes per line, does not fit its %d bytes; refused", pImage->width,
                    pImage->height, pImage->effLinePitch, int(nSCI_Bytes));
                return -1;
            }
            BYTE lut[256];
            if (bBrightness)
            {
                Log("Adjust brightness.");
                BrightnessLut(BrightnessFactor(m_sParam.nBrightness), lut);
            }
            if (bSwap)
                Log("Swapping red-blue.");
            CorrectPage(pImage, bSwap, bBrightness ? lut : nullptr);
            if (bSwap)
                Log("Swapping red-blue finished.");
        }
    }
    if (m_cProcessState.IsMotorNotNormalizedError())
    {
        Log("Motor was not in normalized state while trying to start a scan.");
        NormalizeMotors(1);
        return kErrMotorNotNormalized;
    }
    if (!image)
    {
        // The job ended without an image: this result reports it.
        m_cProcessState.Collected(PROC_SCAN);
        return -1;
    }
    // A job that has ended well with its page has nothing left to report; one that still runs (the page came
    // before its end) or ended with an error reports that to the next wait.
    m_cProcessState.CollectedIfClean(PROC_SCAN);
    return 0;
}

int Corvale_Driver::SwapRedBlue(IMG* pImage)
{
    Log("Swapping red-blue.");
    if (pImage != nullptr && pImage->pImg != nullptr && pImage->numColorChannels == 3 && pImage->pixelpitch >= 3)
        CorrectPage(pImage, true, nullptr);
    Log("Swapping red-blue finished.");
    return 0;
}

int Corvale_Driver::AdjustBrightness(IMG* pImage, double fFactor)
{
    Log("Adjust brightness.");
    if (fFactor < 0.5)
        return -1;
    if (fFactor > 2.0)
        return -2;
    if (pImage == nullptr || pImage->pImg == nullptr)
        return 0;
    BYTE lut[256];
    BrightnessLut(fFactor, lut);
    CorrectPage(pImage, false, lut);
    return 0;
}

int Corvale_Driver::SetDefaultParameter(float fIntegrationTime, size_t* pSCI_Bytes, IMG* pImage, bool bVirginal,
                                        bool bGeoRef, bool b2DShading, BOOL bOmitScanMotion, bool bGlasplate)
{
    if (pKorva == nullptr || pSCI_Bytes == nullptr || pImage == nullptr)
        return -1;
    const SCANNER_PARAM_CORVALE& o = m_sParam;
    const bool grey = o.nMode != 6;
    SCAN_PARAM p{};
    p.roi.top = 0.0f;
    p.roi.bottom = float(o.nMaxY / 1000.0);
    p.roi.left = 0.0f;
    p.roi.right = float(o.nMaxX / 1000.0);
    SCAN_PARAM::SCANMODE& m = p.scanmode;
    m.OutputResolutionCcdDir = m.OutputResolutionScanDir = m.ScanResolutionCcdDir = m.ScanResolutionScanDir =
        float(o.nResolution);
    m.BitsPerChannel = 8;
    m.ChannelCount = grey ? 1 : 3;
    m.AverageMode = 1;
    m.HorReductionMode = 1;
    m.ShadingReferenceNr = (grey ? 2 : 0) + (o.nResolution > 449 ? 1 : 0) + (bGlasplate ? 4 : 0);
    m.OffsetReferenceNr = (grey ? 2 : 0) + (m.ScanResolutionCcdDir > 450 ? 1 : 0);
    m.WhiteRefPosNr = m.ScanResolutionCcdDir > 450 ? 1 : 0;
    m.StepMode = 3;
    m.IntegrationTime = fIntegrationTime;
    m.Brightness = 1.0f;
    m.Gamma = 1.8f;
    m.UseBlackReferenz = bVirginal ? FALSE : TRUE;
    m.UseLineShadingCorrection = bVirginal ? FALSE : TRUE;
    m.AreaShadingMode = b2DShading ? m.ShadingReferenceNr + 1 : 0;
    m.ReturnMode = RMOD_RETURN_TO_START_POSITION;
    m.OmitImageProcessing = TRUE;
    m.OmitScanMotion = bOmitScanMotion;
    LogScanParameters(p, false);

    size_t bytes = 0;
    IMG image{};
    DWORD answer = 0;
    for (int call = 0; call < kSetupCalls; ++call)
    {
        answer = pKorva->SetScanParameter(&p, bytes, image, FALSE);
        if (answer != kCommErrorNotRecoverable && answer != kCommErrorRecoverable)
            break;
    }
    if (answer != 0)
    {
        ERROR_MESSAGE_C(62430, "Couldn't set scan parameter");
        // Why the API refused them (a calibration the scanner lacks, say): what the user can act on.
        if (const std::string why = LastErrorText(); !why.empty())
            ERROR_MESSAGE_C(0, why.c_str());
        return -3;
    }
    *pSCI_Bytes = bytes;
    image.pImg = nullptr;
    *pImage = image;
    UpdateMotorCurrents(o.nScannerId, int(m.ScanResolutionScanDir), 1, 1);
    return 0;
}

int Corvale_Driver::StartScanFileDummy(IMG* pImg)
{
    if (pImg == nullptr)
        return -1;
    std::free(m_sImg.pImg);
    m_sImg = IMG{};
    const std::string path = config_file_path + "sampleScan.tif";
    if (CTiff::ReadTiff(path.c_str(), &m_sImg) != 0)
        return -1;
    pImg->res_dpi = pImg->res_dpi_vert = float(m_sParam.nResolution);
    pImg->ColChannelUsage = CCH_RGB;
    m_sParam.nWidth = m_sImg.width;
    m_sParam.nHeight = m_sImg.height;
    m_sParam.nMode = m_sImg.numColorChannels >= 3 ? 6 : 3;
    m_nState = STATE_SCANNING;
    return 0;
}
