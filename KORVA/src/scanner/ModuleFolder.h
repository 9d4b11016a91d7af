// Paths of the folders the API works with and the scope in which a module is loaded from its folder. Folders
// are joined with '/', whatever separator the caller's folder ends with.
#pragma once

#include <string>

// folder + '/' + name, without doubling a separator the folder already ends with ('/' or '\'); a null or empty
// folder gives the name alone.
std::string JoinPath(const char* folder, const std::string& name);

// While it lives, the module folder is the platform's extra library folder and the process's current folder,
// for a module that loads its own dependencies or files relative to it; both are restored when it ends. A null
// or empty folder changes neither.
class CModuleFolderScope
{
public:
    explicit CModuleFolderScope(const char* folder);
    ~CModuleFolderScope();
    CModuleFolderScope(const CModuleFolderScope&) = delete;
    CModuleFolderScope& operator=(const CModuleFolderScope&) = delete;

private:
    bool m_bActive = false;
    std::string m_strPrevious; // empty when the current folder could not be read
};
