// Folder joining and the module-loading scope.
#include "scanner/ModuleFolder.h"

#include <windows.h>

#include <vector>

std::string JoinPath(const char* folder, const std::string& name)
{
    if (folder == nullptr || folder[0] == '\0')
        return name;
    std::string path = folder;
    // The early return for an empty folder is what makes back() valid here.
    if (path.back() != '/' && path.back() != '\\')
        path += '/';
    return path + name;
}

CModuleFolderScope::CModuleFolderScope(const char* folder)
{
    if (folder == nullptr || folder[0] == '\0')
        return;
    m_bActive = true;
    std::vector<char> current(4096);
    const DWORD length = GetCurrentDirectory(DWORD(current.size()), current.data());
    // The call returns 0 on failure and, when the buffer is too small, the size it needs, which
    // exceeds 4095; both leave m_strPrevious empty.
    if (length > 0 && length < current.size())
        m_strPrevious.assign(current.data(), length);
    SetDllDirectory(folder);
    SetCurrentDirectory(folder);
}

CModuleFolderScope::~CModuleFolderScope()
{
    // A scope that changed nothing must not clear a library folder set elsewhere in the process.
    if (!m_bActive)
        return;
    SetDllDirectory(nullptr);
    if (!m_strPrevious.empty())
        SetCurrentDirectory(m_strPrevious.c_str());
}
