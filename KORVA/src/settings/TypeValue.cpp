// One typed entry of a settings file.
#include "settings/TypeValue.h"

#include <stdexcept>
#include <type_traits>

namespace
{
// Keeps a type number and a value in step: each constructor sets both, and each conversion goes
// through Checked, which throws unless number and variant alternative are the wanted ones. Nothing
// is converted on the way, so an entry built from an int cannot be read as a DWORD, and an empty
// entry throws for every conversion.
template <typename T>
const T& Checked(uint32_t type, uint32_t wanted,
                 const std::variant<std::monostate, int, bool, WORD, DWORD, double, std::string>& data)
{
    const T* p = std::get_if<T>(&data);
    if (type != wanted || p == nullptr)
        throw std::invalid_argument("Wrong data type");
    return *p;
}
} // namespace

type_value::type_value(int value) : m_nType(TYPE_INT), m_Data(value)
{
}
type_value::type_value(bool value) : m_nType(TYPE_BOOL), m_Data(value)
{
}
type_value::type_value(WORD value) : m_nType(TYPE_WORD), m_Data(value)
{
}
type_value::type_value(DWORD value) : m_nType(TYPE_DWORD), m_Data(value)
{
}
type_value::type_value(double value) : m_nType(TYPE_DOUBLE), m_Data(value)
{
}
type_value::type_value(const std::string& value) : m_nType(TYPE_STRING), m_Data(value)
{
}

type_value::operator int() const
{
    return Checked<int>(m_nType, TYPE_INT, m_Data);
}
type_value::operator bool() const
{
    return Checked<bool>(m_nType, TYPE_BOOL, m_Data);
}
type_value::operator WORD() const
{
    return Checked<WORD>(m_nType, TYPE_WORD, m_Data);
}
type_value::operator DWORD() const
{
    return Checked<DWORD>(m_nType, TYPE_DWORD, m_Data);
}
type_value::operator double() const
{
    return Checked<double>(m_nType, TYPE_DOUBLE, m_Data);
}
type_value::operator std::string() const
{
    return Checked<std::string>(m_nType, TYPE_STRING, m_Data);
}

// For a string this is the address of the std::string object, not of its characters. It is valid
// no longer than the entry itself.
void* type_value::GetData()
{
    return std::visit(
        [](auto& v) -> void* {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                return nullptr;
            else
                return &v;
        },
        m_Data);
}

const void* type_value::GetData() const
{
    // The cast lets both overloads share one body; the other one merely takes an address.
    return const_cast<type_value*>(this)->GetData();
}
