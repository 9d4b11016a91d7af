// The optional 3-D book module: loading by name from the module folder, release, pass-through and its
// calibration job.
#include "api/ScuControl.h"

#include "scanner/Scanner.h"

#include "KORVA/ITridexa.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>

#include <windows.h>

#include <cstdio>
#include <string>

using namespace korva;

// Deletes the object before freeing the library, since the code that destroys it lives in that
// module. Does nothing harmful when nothing is loaded, and leaves m_n3dState to the caller.
void CScuControl::Unload3dProcessing()
{
    delete m_p3dProc;
    m_p3dProc = nullptr;
    if (m_h3dLib != nullptr)
        FreeLibrary(m_h3dLib);
    m_h3dLib = nullptr;
}

// Returns nothing: the outcome is read from m_n3dState, which is 1 while loading, 2 once the
// module is usable and 3 after a failure.
void CScuControl::Load3dProcessing(bool mode)
{
    if (m_p3dProc != nullptr || m_h3dLib != nullptr)
    {
        Unload3dProcessing();
        m_n3dState = 3;
    }
    m_n3dState = 1;

    // The module is loaded by its full path; the process's current folder is left alone, since other threads
    // may be opening files relative to it meanwhile.
    std::string path;
    if (const char* folder = GetDllsPath(); folder != nullptr && folder[0] != '\0')
    {
        path = folder;
        // A folder "x/dlls" becomes "x/dlls/" before the name is added; without a folder the bare
        // name is left to the loader's search.
        if (path.back() != '/' && path.back() != '\\')
            path += '/';
    }
    path += TRIDEXA_MODULE_NAME;
    // Lets the loader find libraries the module itself depends on; the null call after loading
    // restores the default search order.
    SetDllDirectory(GetDllsPath());
    Log("Loading 3d processing DLL from: %s\n", path.c_str());
    HMODULE module = LoadLibrary(path.c_str());
    SetDllDirectory(nullptr);
    if (module == nullptr)
    {
        Log("Cant load 3d DLL\n");
        m_p3dProc = nullptr;
        m_n3dState = 3;
        return;
    }

    auto create = reinterpret_cast<PFN_CREATE_TRIDEXA>(GetProcAddress(module, TRIDEXA_FACTORY_NAME));
    ITridexa* proc = create != nullptr ? create() : nullptr;
    if (proc == nullptr)
    {
        Log("Error in 'GetProcAddress'\n");
        FreeLibrary(module);
        m_n3dState = 3;
        return;
    }
    // Both members are set before Initialise, so that Unload3dProcessing can undo everything if it
    // fails.
    m_h3dLib = module;
    m_p3dProc = proc;
    Log("Successfully loaded 3d proc dll\n");
    const int result =
        proc->Initialise(0, this, GetProgressSink(), m_DeviceInfo.ScannerType, m_DeviceInfo.SerialNumberDevice, mode);
    // -99 is tolerated although negative: the module stays loaded and the state becomes 2.
    if (result < 0 && result != -99)
    {
        Unload3dProcessing();
        m_n3dState = 3;
        return;
    }
    m_n3dState = 2;
}

DWORD CScuControl::Interface3dProcessing(void** a, void* b)
{
    if (m_p3dProc == nullptr)
        return SetError(SOFTWARE_ERROR, ECL_RECOVERABLE);
    m_p3dProc->PassThrough(a, b);
    return 0;
}

DWORD CScuControl::aCalibrate3D(BOOK_3D_CALIBRATION_RES* result)
{
    try
    {
        const JOB_START_RULE rule = {StateBit(KOV_READY) | StateBit(KOV_SCAN_READY) | StateBit(KOV_BUSY) |
                                         StateBit(KOV_SCANNING) | StateBit(KOV_LIVE_MODE),
                                     false, MakeErrorWord(ECL_RECOVERABLE, SOFTWARE_ERROR), true};
        // Only the pointer is stored for Process3DCalibration, so the caller's result must stay
        // valid until the job ends.
        return StartJob(PROC_CALIB_3D, rule, [this, result] { m_p3dCalibResult = result; });
    }
    catch (CApiException& e)
    {
        Log("Exception in aCalibrate3D: %s", e.what());
        return SetError(e);
    }
}

void CScuControl::Process3DCalibration()
{
    Scanner();
    if (m_p3dProc == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "No 3d proc object\n");
    const int result = m_p3dProc->Calibrate(GetProgressSink(), m_p3dCalibResult);
    char line[64];
    std::snprintf(line, sizeof line, "Calibration returned with: %d", result);
    OutputDebugString(line);
    // Here positive values fail too, unlike with Initialise. For this error class ReadLastError
    // takes its text from the module, not from the exception.
    if (result != 0)
        throw CApiException(static_cast<KORVA_ERROR>(result), ECL_3D_BOOK_ERR, "Process3DCalibration error\n");
}
