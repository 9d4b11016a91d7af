// The book-page correction library: loading its engine by name from the module folder, and the stream
// processor's unsharp masking of a finished image (the page is sharpened after its correction).
#include "api/ScuControl.h"
#include "scanner/ModuleFolder.h"

#include "scanner/Scanner.h"

#include "KORVA/IFVPlus.h"

#include <korvabase/LogToFile.h>

#include <windows.h>

using namespace korva;

namespace
{
constexpr const char* FVPLUS_MODULE_NAME = "libFVPlus.so";
constexpr const char* FVPLUS_FACTORY_NAME = "Setup_TEXTCURVE";
typedef IFVPlus* (*PFN_SETUP_TEXTCURVE)();
} // namespace

IFVPlus* CScuControl::GetFVPlus()
{
    std::lock_guard<std::mutex> lock(m_FVPlusLock);
    if (m_hFVPlusLib != nullptr)
        return m_pFVPlus;

    const char* dir = GetDllsPath();
    const std::string path = JoinPath(dir, FVPLUS_MODULE_NAME);
    // The engine is made with the module folder as the current folder; the caller's comes back afterwards.
    CModuleFolderScope scope(dir);
    Log("Loading FVPlus DLL from: %s\n", path.c_str());
    HMODULE module = LoadLibrary(path.c_str());
    if (module == nullptr)
    {
        Log("Can't load FVPlus.chr. Does it exist?\n");
        m_pFVPlus = nullptr;
        return nullptr;
    }
    m_hFVPlusLib = module;
    Log("Loaded .... FVPlus.so .... \n");
    auto setup = reinterpret_cast<PFN_SETUP_TEXTCURVE>(GetProcAddress(module, FVPLUS_FACTORY_NAME));
    if (setup == nullptr)
    {
        Log("Could not call 'Setup_TEXTCURVE' -> GetProcAddress failed!");
        m_pFVPlus = nullptr;
        return nullptr;
    }
    m_pFVPlus = setup();
    return m_pFVPlus;
}

void CScuControl::ReleaseFVPlus()
{
    if (m_pFVPlus != nullptr)
    {
        m_pFVPlus->ClearImageBuffers();
        delete m_pFVPlus;
        m_pFVPlus = nullptr;
    }
    if (m_hFVPlusLib != nullptr)
        FreeLibrary(m_hFVPlusLib);
    m_hFVPlusLib = nullptr;
}

int CScuControl::pp_usm(BYTE* image, int width, int height, int channels)
{
    if (m_pScanner == nullptr || m_pScanner->m_pProcessor == nullptr)
        return 0;
    Log("Calling Offline USM module\n");
    if (image == nullptr || width < 1 || height < 0 || channels < 1 || channels > 3)
        return PARAMETER_OUT_OF_RANGE;
    const int result = m_pScanner->m_pProcessor->pp_usm(image, width, height, channels);
    Log("Finished Offline USM module:%d\n", result);
    return result;
}
