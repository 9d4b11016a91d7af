// Bringing the API up and down: InitApi connects the primary control unit (or the simulated one), DeInitApi
// stores the counters and closes everything, aInitScanner picks the model of the device type, reads its
// parameter file and starts the scanner's initialisation job.
#include "api/Korva.h"

#include "api/TextCopy.h"
#include "devicetypes/DeviceTypes.h"
#include "scanner/ModuleFolder.h"
#include "scanner/Scanner.h"
#include "scu/GigE.h"
#include "scu/LinkAddresses.h"
#include "scu/ScanSettingScu.h"
#include "scu/ScuTags.h"
#include "scu/VirtualScu.h"

#include "KORVA/IFVPlus.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>
#include <libvesk/Vesk.h>
#include <netrova/NetrovaTypes.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace korva;
using namespace scutags;

#ifndef KORVA_BUILD_REVISION
#define KORVA_BUILD_REVISION 0
#endif
#ifndef KORVA_BUILD_HOST
#define KORVA_BUILD_HOST "unknown"
#endif

namespace
{
constexpr DWORD PRIMARY_CHIP_ID = 0x10;
constexpr DWORD SECONDARY_CHIP_ID = 0x20;
constexpr const char* CONF_BASE_VARIABLE = "KORVA_USER_CONF_BASE";

// The device selector of a slave SCU opened by chip id: bit 28 of the scanner word.
SCU_DEVICE_SELECTOR SlaveSelector(DWORD scannerWord)
{
    return (scannerWord >> 28) & 1u;
}

// One "BX" packet with a short tag set to all ones, sent to every link that exists; failures are logged.
void SendToAllLinks(std::initializer_list<iScu*> links, unsigned short tag, const char* failureFormat)
{
    CVesk frame("BX");
    frame.AddShortTag(tag, 0xFFFF);
    for (iScu* link : links)
    {
        if (link == nullptr)
            continue;
        try
        {
            link->VeskCommand(frame.GetBuffer(), -1);
        }
        catch (CApiException& e)
        {
            Log(failureFormat, e.what());
        }
    }
}
} // namespace

const char* CKorva::ParameterFileBaseName(DWORD deviceType)
{
    const devicetypes::DEVICE_TYPE* row = devicetypes::Find(deviceType);
    return row != nullptr ? row->paramFile : nullptr;
}

DWORD CKorva::InitApi(BOOL load3dModule, SCANNER_DEVICE_INFO* info, ICompletionEvent* completion,
                      IProgressEvent* progress, ILogSink* logSink, const char* configFolder, const char* libraryFolder,
                      DWORD scannerWord, DWORD, char* scuAddress, WORD basePort)
{
    // A caller without a record of its own still gets a consistent run.
    SCANNER_DEVICE_INFO spare{};
    if (info == nullptr)
        info = &spare;

    m_dwSimulation = scannerWord;
    m_nSimFamily = int((scannerWord & 0x0FFFFFFFu) / 1000);
    std::memset(info, 0, sizeof *info);
    if (GetApiState() != KOV_UNINIT)
        return SetError(NOT_PERMISSIBLE_IN_STATE, ECL_RECOVERABLE);

    SetCallbacks(completion, progress, logSink);

    SetDllsPath(nullptr);
    if (libraryFolder != nullptr)
        SetDllsPath(libraryFolder);
    else
        DetermineMyPath();

    char stamp[512];
    std::snprintf(stamp, sizeof stamp, "[InitApi]: Revision: %d, Date: %s\n", KORVA_BUILD_REVISION, __DATE__);
    OutputDebugString(stamp);
    Log("%s", stamp);
    std::snprintf(stamp, sizeof stamp, "[InitApi]: machine: %s, Date: %s, time: %s\n", KORVA_BUILD_HOST, __DATE__,
                  __TIME__);
    OutputDebugString(stamp);
    Log("%s", stamp);

    OutputDebugString("Getting config file path!\n");
    SetConfFilePath(nullptr);
    if (configFolder != nullptr)
        SetConfFilePath(configFolder);
    else
    {
        std::vector<char> base(4096);
        const DWORD length = GetEnvironmentVariable(CONF_BASE_VARIABLE, base.data(), DWORD(base.size()));
        if (length > 0)
        {
            // A value longer than the buffer comes back as its size alone: read it again in full, cut at 4095.
            if (length >= base.size())
            {
                std::vector<char> whole(length + 1);
                GetEnvironmentVariable(CONF_BASE_VARIABLE, whole.data(), DWORD(whole.size()));
                std::memcpy(base.data(), whole.data(), base.size() - 1);
            }
            base[base.size() - 1] = '\0';
            Log("Expecting config files in: %s\n", base.data());
            SetConfFilePath(JoinPath(base.data(), "Korva/").c_str());
        }
        else
        {
            std::printf("Failed to get GetEnvironmentVariable(CommonProgramFiles) ....\n");
            std::fflush(stdout);
            SetConfFilePath("");
        }
    }

    Log("InitApi\n");
    // Without its job thread the API cannot work: it stays uninitialised.
    const bool threadWasRunning = GetThreadHandle() != nullptr;
    if (!InitJobThread())
        return SetError(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE);
    auto stopOwnThread = [this, threadWasRunning] {
        if (!threadWasRunning)
            Stop();
    };

    // A model of an earlier initialisation was built on the links replaced below and would keep their pointers:
    // it goes with them (its job, if one still runs, first), and aInitScanner makes the next one.
    if (m_pScanner != nullptr)
    {
        if (!IsIdle() && !StopJob(2000))
            Log("Unable to stop active job\n");
        SetEventSinks(this);
        delete m_pScanner;
        m_pScanner = nullptr;
    }
    delete m_pPrimaryScu;
    m_pPrimaryScu = nullptr;

    // Without a base port the registry's (so several API users can run side by side on loopback).
    const WORD port = basePort != 0 ? basePort : WORD(scunet::ReadLinkAddresses().nScuBasePort);
    // Where the link went and how far it got, for the user's message when it fails.
    char reached[16] = "";
    bool opened = false;

    try
    {
        OutputDebugString("Check for Ethernet first");
        try
        {
            m_pPrimaryScu = new CGigE(this, "PRIMARY_SCU");
            OutputDebugString("Ethernet object created");
        }
        catch (CApiException&)
        {
            OutputDebugString("Failed to create GigE Object try firewire!");
        }
        if (m_pPrimaryScu == nullptr)
            throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Primary scu object == null");

        if (m_nSimFamily == 0)
        {
            // Without an address the control unit's default is the one the link was configured with.
            char defaultAddress[16];
            BoundedCopy(defaultAddress, sizeof defaultAddress,
                        static_cast<CGigE*>(m_pPrimaryScu)->getCurrentIpAddress());
            BoundedCopy(reached, sizeof reached, scuAddress != nullptr ? scuAddress : defaultAddress);
            m_pPrimaryScu->ConnectDevice(PRIMARY_CHIP_ID, scuAddress != nullptr ? scuAddress : defaultAddress, port);
            opened = true;
            m_pPrimaryScu->ReadDeviceProperties(info);
        }
        else
        {
            delete m_pPrimaryScu;
            m_pPrimaryScu = new CVirtualScu;
            std::memset(info, 0, sizeof *info);
            // The scanner word without its top four bits: 80000, the generic scanner, does not fit 16 bits.
            info->ScannerType = scannerWord & 0x0FFFFFFFu;
            BoundedCopy(info->ScannerTypeText, sizeof info->ScannerTypeText, "Simulated scanner");
        }
        OutputDebugString("Setting Event sink!");
        m_pPrimaryScu->SetEventSink(this);
    }
    catch (CApiException& e)
    {
        if (load3dModule)
        {
            OutputDebugString("Trying to load Folvex!");
            Load3dProcessing(false);
            info->FolvexAvailable = m_n3dState == 2 ? 1 : 0;
        }
        else
            info->FolvexAvailable = 0;
        if (m_pPrimaryScu != nullptr)
            m_pPrimaryScu->CloseDevice();
        Log("Exception connecting camera: %s \n", e.what());

        if (e.Error() != ONLY_SLAVE_DEVICE_ON_BUS)
        {
            stopOwnThread();
            const DWORD word = SetError(e);
            if (reached[0] != '\0')
            {
                // What the user can act on, beside the link's own words.
                char text[255];
                std::snprintf(text, sizeof text,
                              opened ? "The scanner at %s (port %u) accepted the connection but does not answer: "
                                       "switch it off and on again"
                                     : "The scanner cannot be reached at %s (port %u): is it switched on, its "
                                       "network cable plugged in and its address right?",
                              reached, unsigned(port) + 1u);
                Log("%s\n", text);
                SetError(word, text);
            }
            return word;
        }
        try
        {
            Log("Opening SLAVE as primary scu!\n");
            m_pPrimaryScu->ConnectDevice(SECONDARY_CHIP_ID, SlaveSelector(scannerWord));
            m_pPrimaryScu->ReadDeviceProperties(info);
            m_pPrimaryScu->SetEventSink(this);
            Log("WARNING: using SECONDARY as Primary!\n");
        }
        catch (CApiException& slaveFailure)
        {
            m_pPrimaryScu->CloseDevice();
            stopOwnThread();
            return SetError(slaveFailure);
        }
    }

    m_DeviceInfo = *info;

    if (info->ScannerType / 1000 == 14)
    {
        delete m_pSecondaryScu;
        m_pSecondaryScu = nullptr;
        if (m_nSimFamily != 0)
            m_pSecondaryScu = new CVirtualScu;
        else if (m_pPrimaryScu->GetChipId() == SECONDARY_CHIP_ID)
        {
            Log("Only Slave SCU active on bus");
            SetApiState(KOV_INIT);
            return SetError(ONLY_SLAVE_DEVICE_ON_BUS, ECL_RECOVERABLE);
        }
        else
        {
            // The slave SCU gets a network link of its own; when it cannot be opened the API goes on with
            // the primary SCU alone.
            m_pSecondaryScu = new CGigE(this, "SECONDARY_SCU");
            try
            {
                SCANNER_DEVICE_INFO slaveInfo{};
                m_pSecondaryScu->ConnectDevice(SECONDARY_CHIP_ID, SlaveSelector(scannerWord));
                m_pSecondaryScu->ReadDeviceProperties(&slaveInfo);
                m_pSecondaryScu->SetEventSink(this);
            }
            catch (CApiException& e)
            {
                m_pSecondaryScu->CloseDevice();
                Log("Exception connecting SCU 2: %s \n", e.what());
                delete m_pSecondaryScu;
                m_pSecondaryScu = nullptr;
            }
        }
    }
    else
    {
        delete m_pSecondaryScu;
        m_pSecondaryScu = nullptr;
    }

    if (load3dModule)
    {
        OutputDebugString("Trying to load Folvex(regular)!");
        Load3dProcessing(false);
        info->FolvexAvailable = m_n3dState == 2 ? 1 : 0;
    }
    else
        info->FolvexAvailable = 0;

    SetApiState(KOV_INIT);
    return 0;
}

DWORD CKorva::DeInitApi(BOOL clearPowerOnFpga)
{
    if (clearPowerOnFpga)
        SendToAllLinks({m_pPrimaryScu, m_pSecondaryScu}, TAG_POWER_ON_FPGA,
                       "Failed to update Power-On-FPGA in SCU: %s\n");
    // The SCU stores its operation counters.
    if (GetApiState() != KOV_UNINIT)
        SendToAllLinks({m_pPrimaryScu, m_pSecondaryScu}, TAG_STORE_COUNTERS,
                       "Failed to store operation counters in SCU: %s\n");

    if (GetThreadHandle() != nullptr)
        Stop();
    // Only live mode has a live image to stop; in any other state the call would only store a refusal.
    if (GetApiState() == KOV_LIVE_MODE)
        StopLiveImage();
    if (m_pScanner != nullptr)
    {
        OutputDebugString("[DeInitApi]: Stop data grabber");
        m_pScanner->m_DataGrabber.stop_processing();
        if (m_pScanner->m_pProcessor != nullptr)
            m_pScanner->m_pProcessor->stop_processing();
    }
    // The links report to this object again and are closed; they stay allocated.
    for (iScu* link : {m_pPrimaryScu, m_pSecondaryScu})
    {
        if (link == nullptr)
            continue;
        try
        {
            link->SetEventSink(this);
            link->CloseDevice();
        }
        catch (CApiException& e)
        {
            Log("Exception in DeInitApi: %s", e.what());
        }
    }
    SetApiState(KOV_UNINIT);
    return 0;
}

DWORD CKorva::aInitScanner()
{
    Log("InitScanner\n");
    if (!StopJob(2000))
        Log("Unable to stop active job\n");
    if (GetApiState() != KOV_INIT)
        return SetError(NOT_PERMISSIBLE_IN_STATE, ECL_RECOVERABLE);

    try
    {
        const DWORD type = m_DeviceInfo.ScannerType;
        const char* baseName = ParameterFileBaseName(type);
        if (baseName == nullptr)
        {
            Log("Unsupported Scanner");
            return SetError(UNKNOWN_SCANNER, ECL_NOT_RECOVERABLE);
        }
        try
        {
            m_Settings.AssignIniFile(JoinPath(GetConfFilePath(), std::string("PARAM/") + baseName + ".cfg").c_str());
        }
        catch (CApiException&)
        {
            const std::string finalTest = JoinPath(GetConfFilePath(), std::string("PARAM/") + baseName + "_FT.cfg");
            Log("Trying to load INI-File for Final-Test setup\n");
            m_Settings.m_ConfigFile.AssignIniFile(finalTest.c_str());
            if (!m_Settings.IsFileAvailable())
            {
                m_Settings.m_ConfigFile.AssignIniFile("");
                throw CApiException(INI_FILE_NOT_FOUND, ECL_NOT_RECOVERABLE, "End test cfg file not found");
            }
        }
        m_Settings.SetDeviceInfo(m_DeviceInfo);
        CScanSettingScu(m_Settings)._ReadFromIniFile(m_pPrimaryScu, nullptr);

        // The links report to this object while the old scanner goes, so no event reaches it after its end.
        SetEventSinks(this);
        delete m_pScanner;
        m_pScanner = nullptr;

        // Every device type of the table names its model class, so none is unknown here.
        switch (devicetypes::Find(type)->family)
        {
        case devicetypes::EModel::Brisko:
            Log("Init Scanner Brisko familiy\n");
            m_pScanner = NewBrisko(type);
            break;
        case devicetypes::EModel::Corvale:
            Log("Init Scanner Corvale familiy\n");
            m_pScanner = NewCorvale(type);
            break;
        case devicetypes::EModel::Dravik:
            Log("Init Scanner Dravik familiy\n");
            m_pScanner = NewDravik(type);
            break;
        case devicetypes::EModel::Generic:
            m_pScanner = NewGenericScanner(type);
            Log("Init Generic Scanner\n");
            break;
        case devicetypes::EModel::None:
            break; // parameter files, but no model class (the families 10 and 14)
        }
        PassBookHeightParameters();
    }
    catch (CApiException& e)
    {
        Log("Exception in aInitScanner: %s", e.what());
        return SetError(e);
    }

    // Without a model the API object keeps the links' events: a lost link or an SCU error still reaches the
    // caller.
    if (m_pScanner != nullptr)
        SetEventSinks(m_pScanner);
    if (!Start(PROC_INIT_SCANNER))
        return SetError(BUSY, ECL_RECOVERABLE);
    return 0;
}

DWORD CKorva::ReadConfigFile(const char* parameterFile)
{
    m_Settings._ReadFromIniFile(nullptr, parameterFile);
    if (m_pScanner != nullptr)
        m_pScanner->ReInitScanner();
    PassBookHeightParameters();
    return 0;
}

IFVPlus* CKorva::GetTheFVPlus()
{
    return GetFVPlus();
}

void CKorva::SetEventSinks(iCameraEvent* sink)
{
    for (iScu* link : {m_pPrimaryScu, m_pSecondaryScu})
        if (link != nullptr)
            link->SetEventSink(sink);
}

void CKorva::PassBookHeightParameters()
{
    if (IFVPlus* engine = GetFVPlus())
        engine->setHebornParams(m_Settings.m_Param.folvex3_height_offset, m_Settings.m_Param.folvex3_y_offset);
}
