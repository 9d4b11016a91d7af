// One typed entry of a settings file: a type number and the value it owns. The numbers are those of the file
// format (1 int, 2 bool, 3 WORD, 4 DWORD, 5 double, 6 string; 7, a string continuation, exists only in files).
#pragma once

#include <winshim/types.h>

#include <cstdint>
#include <string>
#include <variant>

class type_value
{
public:
    enum : uint32_t
    {
        TYPE_EMPTY = 0,
        TYPE_INT = 1,
        TYPE_BOOL = 2,
        TYPE_WORD = 3,
        TYPE_DWORD = 4,
        TYPE_DOUBLE = 5,
        TYPE_STRING = 6,
        TYPE_CONTINUATION = 7,
    };

    type_value() = default;
    type_value(int value);
    type_value(bool value);
    type_value(WORD value);
    type_value(DWORD value);
    type_value(double value);
    type_value(const std::string& value);
    type_value(const char* value) = delete; // would silently pick bool

    // Each conversion succeeds only for its own type number; otherwise std::invalid_argument "Wrong data type".
    explicit operator int() const;
    explicit operator bool() const;
    explicit operator WORD() const;
    explicit operator DWORD() const;
    explicit operator double() const;
    explicit operator std::string() const;

    uint32_t GetType() const
    {
        return m_nType;
    }
    // The address of the value; null for an empty entry.
    void* GetData();
    const void* GetData() const;

private:
    uint32_t m_nType = TYPE_EMPTY;
    std::variant<std::monostate, int, bool, WORD, DWORD, double, std::string> m_Data;
};
