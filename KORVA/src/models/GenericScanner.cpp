// The generic scanner's life cycle, its motors, its initialisation, the document height and the link events.
#include "models/GenericScanner.h"

#include "models/ModelSupport.h"
#include "scanner/ModuleFolder.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace korva;

namespace
{
constexpr int kProcessConfigSize = 7324;

// Gives the settings as a reference, so callers need no null check of their own; a scanner without
// settings ends here with a non-recoverable error.
CScanSetting& SettingsOf(CScanner& s)
{
    if (s.m_pSettings == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Scanner model without settings");
    return *s.m_pSettings;
}

// The returned factory captures conf by reference and hands its address to the motor, so conf must
// outlive both the factory and the call. The callers pass the members m_ScanMotConf and
// m_AuxMotConf for that reason; a local record would leave a dangling address.
models::MotorFactory GenericMotor(MOT_CONF& conf, unsigned short index)
{
    return [&conf, index](CScanSetting* settings) { return std::make_unique<CMotorGeneric>(settings, &conf, index); };
}
} // namespace

CGenericScanner::CGenericScanner(IScannerOwner* owner, unsigned scannerId) : m_pBookSource(0)
{
    // Has to come before the motors: the next line reads the settings and throws if m_pSettings is
    // still null after this call.
    AttachOwner(owner, int(scannerId));
    const CScanSetting::SCANNER_PARAM& p = SettingsOf(*this).m_Param;
    m_ScanMotConf = {p.GScanMotorFullStepsPerMM, p.y_max_mm, p.BASE_FREQ_SCANMOTOR};
    m_AuxMotConf = {p.GFocusMotorFullStepsPerMM, p.MaxPosAuxDriveMM, p.BASE_FREQ_FOCUSMOTOR};
    // Both motors stay in smart pointers until both exist. If the second one throws, the
    // destructor of this unfinished object does not run, so only the smart pointer frees the
    // first.
    std::unique_ptr<CMotor> scan = GenericMotor(m_ScanMotConf, 0)(m_pSettings);
    std::unique_ptr<CMotor> aux = p.GGeneric_UseAuxMotor ? GenericMotor(m_AuxMotConf, 1)(m_pSettings) : nullptr;
    // From here the raw pointers own the motors; m_pFocusMotor is null when no auxiliary motor is
    // configured, and users of it have to test for that.
    m_pScanMotor = scan.release();
    m_pFocusMotor = aux.release();
    m_bInvertStart[0] = 0;
    m_bInvertStart[1] = 0;
    AdoptCalibrationData(nullptr, 0);
}

CGenericScanner::~CGenericScanner()
{
    // Runs in the destructor body, while the MOT_CONF members still exist; the motors were given
    // the addresses of those members and so must go before them.
    models::Destroy(*this);
}

void CGenericScanner::ProgressEvent(iScu*, PROCESS_ID job, int percent)
{
    models::ForwardProgress(*this, job, percent);
}

void CGenericScanner::ErrorEvent(iScu*, PROCESS_ID, unsigned error)
{
    models::ForwardError(*this, error);
}

void CGenericScanner::CamLiveImageAvailable(iScu*)
{
    models::ForwardLiveImage(*this);
}

void CGenericScanner::SetDeviceDisconnect(iScu*)
{
    models::ForwardDisconnect(*this);
}

void CGenericScanner::ReMakeMotorInstance()
{
    // The mechanics follow the settings; the step-clock selectors stay those of the construction.
    const CScanSetting::SCANNER_PARAM& p = SettingsOf(*this).m_Param;
    // The records are changed in place because the factories below capture their addresses. The
    // auxiliary record is updated even when that motor is switched off.
    m_ScanMotConf.fullStepsPerMM = p.GScanMotorFullStepsPerMM;
    m_ScanMotConf.maxPositionMM = p.y_max_mm;
    m_AuxMotConf.fullStepsPerMM = p.GFocusMotorFullStepsPerMM;
    m_AuxMotConf.maxPositionMM = p.MaxPosAuxDriveMM;
    // An empty factory stands for "no auxiliary motor", so switching GGeneric_UseAuxMotor on or
    // off takes effect in the motors here and not when the setting is changed.
    models::ReplaceMotors(*this, GenericMotor(m_ScanMotConf, 0),
                          p.GGeneric_UseAuxMotor ? GenericMotor(m_AuxMotConf, 1) : models::MotorFactory());
}

void CGenericScanner::ScannerInit()
{
    CScanSetting& settings = SettingsOf(*this);
    InitScu(m_pScu0);
    CScanner::ScannerInit();
    SetScanModeDefaults();
    LoadImageProcDLL("zarvowrap.dll");
    std::string calibration = JoinPath(m_pOwner != nullptr ? m_pOwner->GetConfFilePath() : nullptr, "default.cal");
    LoadImgProcCorrData(calibration);

    process_config& pc = m_ProcessConfig;
    std::memset(pc.cac.reserved, 0, sizeof pc.cac.reserved);
    pc.size = kProcessConfigSize;
    pc.general.max_threads = 0;
    // Three identity ramps of 256 bytes.
    for (int ramp = 0; ramp < 3; ++ramp)
        for (int i = 0; i < 256; ++i)
            pc.reserved_block_1[ramp * 256 + i] = static_cast<unsigned char>(i);

    m_nStepModeSmc[0] = -1;
    m_nStepModeSmc[1] = -1;
    if (m_pScanMotor == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Scanner model without scan motor");
    m_pScanMotor->CreateRampTemplate(static_cast<CMotor::enRampUpMode>(settings.m_Param.RAMP_PROFILE));
    // A re-made auxiliary motor gets its ramp template with the motor; the first one gets it here.
    if (m_pFocusMotor != nullptr)
        m_pFocusMotor->CreateRampTemplate(static_cast<CMotor::enRampUpMode>(settings.m_Param.RAMP_PROFILE));
    InitSMC0(1);
    // Both conditions count: the setting can have changed since the motors were made, and flag and
    // pointer may then disagree until ReMakeMotorInstance has run.
    if (settings.m_Param.GGeneric_UseAuxMotor && m_pFocusMotor != nullptr)
        InitSMC1(1);
}

void CGenericScanner::PostScannerInit()
{
}

void CGenericScanner::SetDocHeight(float mm)
{
    const double largest = SettingsOf(*this).m_Param.z_max_height_document_mm;
    // The comparisons are negated so that NaN, for which every comparison is false, is refused
    // too. Both limits themselves are accepted, and isfinite still catches infinity should the
    // configured maximum be infinite.
    if (!(mm >= 0.0f) || !(double(mm) <= largest) || !std::isfinite(mm))
        throw CApiException(INVALID_SCAN_HEIGHT, ECL_RECOVERABLE, "Document height value is invalid!");
    if (m_pScanMotor == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Scanner model without scan motor");
    // Only the scan motor is told; the auxiliary motor does not follow the document.
    // Whole mm, cut to the 16 bits of the motor's field.
    m_pScanMotor->SetDocumentHeight(short(int64_t(std::fmod(std::trunc(double(mm)), 65536.0))));
    // Stored last, so a refused height leaves the old one in place. The fraction is kept here: for
    // 12.7 the motor is told 12, while this field holds 12.7.
    m_fDocHeight = mm;
}

void CGenericScanner::SignalNewScu0Buffer()
{
    models::RouteScu0Buffer(*this);
}

void CGenericScanner::SignalNewScu1Buffer()
{
    models::DropScu1Buffer(*this);
}
