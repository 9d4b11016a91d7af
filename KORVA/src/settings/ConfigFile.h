// A typed settings file in memory: sections of key/typed-value entries, read from and written to one text file
// that starts with the line "<<<VRNQ_INIFILE>>>". Entry lines read "KEY <type> value".
#pragma once

#include "settings/TypeValue.h"

#include <winshim/types.h>

#include <map>
#include <string>

// Removes leading and trailing blanks (code 32 only). A text of blanks only loses one blank, which is the one
// the writer puts after '>'.
void Trim(std::string& text);

class CConfigFile
{
public:
    static constexpr const char* MAGIC = "<<<VRNQ_INIFILE>>>";
    // Larger files are refused; settings files are a few kilobytes.
    static constexpr size_t MAX_FILE_SIZE = 16u * 1024u * 1024u;

    CConfigFile() = default;
    CConfigFile(const CConfigFile&) = default;
    CConfigFile& operator=(const CConfigFile&) = default;
    virtual ~CConfigFile() = default;

    void AssignIniFile(const char* path);
    std::string GetAssignedFile() const
    {
        return m_AssignedFile;
    }
    // Failed typed reads keep the caller's value silently from now on.
    void DisableException()
    {
        m_bExceptionsEnabled = false;
    }

    // Typed writers: insert or replace one entry, creating section and key.
    void SetInt(const char* section, const char* key, const int& value);
    void SetBool(const char* section, const char* key, const bool& value);
    void SetBOOL(const char* section, const char* key, const BOOL& value); // stored as an int (type 1)
    void SetWord(const char* section, const char* key, const WORD& value);
    void SetDoubleWord(const char* section, const char* key, const DWORD& value);
    void SetDouble(const char* section, const char* key, const double& value);
    void SetString(const char* section, const char* key, const std::string& value);
    // Appends a continuation line's text to a string entry; std::invalid_argument when the entry is no string.
    void AddString(const char* section, const char* key, const std::string& text);

    // Typed readers: the entry must have exactly the reader's type (GetBOOL reads int entries). A failed read
    // creates the missing section/key as an empty entry; with exceptions on it prints "Value not found" and
    // throws std::exception, otherwise the variable keeps its value.
    void GetInt(const char* section, const char* key, int& value);
    void GetBool(const char* section, const char* key, bool& value);
    void GetBOOL(const char* section, const char* key, BOOL& value);
    void GetWord(const char* section, const char* key, WORD& value);
    void GetDoubleWord(const char* section, const char* key, DWORD& value);
    void GetDouble(const char* section, const char* key, double& value);
    void GetString(const char* section, const char* key, std::string& value);

    // Reads the assigned file and merges its entries into the content. CApiException when the file cannot be
    // read, is too large or lacks the magic line.
    void DeSerialize();
    // Writes the whole content to the assigned file. The file is replaced atomically: on failure the old file
    // stays as it was. CApiException on failure.
    void Serialize();
    void Serialize_bin()
    {
    }
    // The assigned file can be read and its first line holds the magic text. Never throws.
    bool IsFileAvailable() const;

    // The file text as Serialize writes it.
    std::string SerializeToText() const;
    // Merges a file's text into the content, as DeSerialize does after reading the file.
    void DeSerializeText(const std::string& text);

    typedef std::map<std::string, type_value> Section;
    typedef std::map<std::string, Section> Content;
    const Content& GetContent() const
    {
        return m_Content;
    }

private:
    type_value& Entry(const char* section, const char* key);
    template <typename T> void Read(const char* section, const char* key, T& value);

    Content m_Content;
    bool m_bExceptionsEnabled = true;
    std::string m_AssignedFile;
};
