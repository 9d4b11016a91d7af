// Temporary places for tests: a fresh folder that goes with everything in it, and an environment variable set
// for the life of an object.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace korvatest
{
// A fresh folder below the system's temporary folder (canonical path), removed with its contents at the end.
class CTempFolder
{
public:
    // The folder is named prefix-XXXXXX.
    explicit CTempFolder(const std::string& prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
        m_path = std::filesystem::canonical(pattern);
    }
    ~CTempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::filesystem::path& Path() const
    {
        return m_path;
    }
    // The path with a trailing '/'.
    std::string Folder() const
    {
        return m_path.string() + "/";
    }

private:
    std::filesystem::path m_path;
};

// Sets an environment variable while it lives; the old value (or its absence) comes back at the end.
class CScopedEnvironment
{
public:
    CScopedEnvironment(const std::string& name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name.c_str()))
        {
            m_hadOld = true;
            m_old = old;
        }
        if (::setenv(name.c_str(), value.c_str(), 1) != 0)
            throw std::runtime_error("setenv " + name + ": " + std::strerror(errno));
    }
    ~CScopedEnvironment()
    {
        if (m_hadOld)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    CScopedEnvironment(const CScopedEnvironment&) = delete;
    CScopedEnvironment& operator=(const CScopedEnvironment&) = delete;

private:
    std::string m_name;
    bool m_hadOld = false;
    std::string m_old;
};

// The path written the Windows way: every '/' turned into '\'.
inline std::string Backslashed(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}
} // namespace korvatest
