// Registry accessor, wide texts.
#include "libkesp/RegKeyW.h"
#include "libkesp/data_buffer_t.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
const unsigned int kTextChars = 8192 / sizeof(wchar_t); // characters of the text buffer, terminator included

// The text buffer of the class; one per thread so that reads on two threads do not overwrite each other.
thread_local wchar_t t_szText[kTextChars];

wchar_t* Duplicate(const wchar_t* s)
{
    if (s == nullptr)
        return nullptr;
    const size_t n = std::wcslen(s) + 1;
    wchar_t* copy = new wchar_t[n];
    std::wmemcpy(copy, s, n);
    return copy;
}

HKEY Handle(const RegKeyW* key)
{
    return key != nullptr ? reinterpret_cast<HKEY>(static_cast<intptr_t>(key->handle())) : nullptr;
}
} // namespace

// ---- key ----

RegKeyW::RegKeyW() : m_hKey(0)
{
}

RegKeyW::RegKeyW(const wchar_t* path, int root) : m_hKey(0)
{
    HKEY h = nullptr;
    if (RegCreateKey(reinterpret_cast<HKEY>(static_cast<intptr_t>(root)), path, &h) == ERROR_SUCCESS)
        m_hKey = int(reinterpret_cast<intptr_t>(h));
}

RegKeyW::~RegKeyW()
{
    if (m_hKey != 0)
        RegCloseKey(reinterpret_cast<HKEY>(static_cast<intptr_t>(m_hKey)));
}

RegKeyW::AccObject RegKeyW::operator()(const wchar_t* name, int d)
{
    return AccObject(name, this, d);
}

RegKeyW::AccObject RegKeyW::operator()(const wchar_t* name, const wchar_t* d)
{
    return AccObject(name, this, d);
}

bool RegKeyW::ValueExists(const wchar_t* name)
{
    return RegQueryValueExW(Handle(this), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// ---- accessor ----

RegKeyW::AccObject::AccObject(const wchar_t* name, RegKeyW* key, int d)
    : m_pszName(Duplicate(name)), m_pKey(key), m_nDefault(d), m_pszDefault(Duplicate(L""))
{
}

RegKeyW::AccObject::AccObject(const wchar_t* name, RegKeyW* key, const wchar_t* d)
    : m_pszName(Duplicate(name)), m_pKey(key), m_nDefault(0), m_pszDefault(Duplicate(d))
{
}

RegKeyW::AccObject::AccObject(const AccObject& other)
    : m_pszName(Duplicate(other.m_pszName)), m_pKey(other.m_pKey), m_nDefault(other.m_nDefault),
      m_pszDefault(Duplicate(other.m_pszDefault))
{
}

RegKeyW::AccObject::~AccObject()
{
    delete[] m_pszName;
    delete[] m_pszDefault;
}

bool RegKeyW::AccObject::ok() const
{
    return m_pszName != nullptr && m_pKey != nullptr;
}

int RegKeyW::AccObject::query(void* data, unsigned int& size, unsigned int* type) const
{
    DWORD n = size;
    DWORD t = 0;
    const LSTATUS rc = RegQueryValueExW(Handle(m_pKey), m_pszName, nullptr, &t, static_cast<BYTE*>(data), &n);
    size = n;
    if (type != nullptr)
        *type = t;
    return rc;
}

void RegKeyW::AccObject::write(const void* data, unsigned int size) const
{
    const LSTATUS rc = RegSetValueExW(Handle(m_pKey), m_pszName, 0, REG_NONE, static_cast<const BYTE*>(data), size);
    if (rc != ERROR_SUCCESS)
        throw std::logic_error("Error writing registry" + std::to_string(rc));
}

RegKeyW::AccObject::operator int()
{
    if (!ok())
        return m_nDefault;
    int v = 0;
    unsigned int size = 4;
    return query(&v, size) == ERROR_SUCCESS ? v : m_nDefault;
}

RegKeyW::AccObject::operator wchar_t()
{
    if (!ok())
        return wchar_t(m_nDefault);
    int v = m_nDefault;
    unsigned int size = 4;
    query(&v, size);
    return wchar_t(v);
}

RegKeyW::AccObject::operator float()
{
    if (!ok())
        return float(m_nDefault);
    float v = 0;
    unsigned int size = 4;
    return query(&v, size) == ERROR_SUCCESS ? v : float(m_nDefault);
}

RegKeyW::AccObject::operator double()
{
    if (!ok())
        return double(m_nDefault);
    double v = m_nDefault;
    unsigned int size = 8;
    query(&v, size);
    return v;
}

RegKeyW::AccObject::operator wchar_t*()
{
    if (!ok())
        return m_pszDefault;
    t_szText[0] = L'\0';
    unsigned int size = 0;
    if (query(nullptr, size) != ERROR_SUCCESS)
        return t_szText;
    // Read the whole value, then keep what fits: a longer text is cut, never written past the buffer.
    std::vector<wchar_t> all(size / sizeof(wchar_t) + 1, L'\0');
    unsigned int got = size;
    if (query(all.data(), got) == ERROR_SUCCESS)
    {
        unsigned int n = got / unsigned(sizeof(wchar_t));
        if (n > kTextChars - 1)
            n = kTextChars - 1;
        std::wmemcpy(t_szText, all.data(), n);
        t_szText[n] = L'\0';
    }
    return t_szText;
}

RegKeyW::AccObject::operator const wchar_t*()
{
    return static_cast<wchar_t*>(*this);
}

int RegKeyW::AccObject::operator=(int v)
{
    if (!ok())
        return m_nDefault;
    write(&v, 4);
    return v;
}

wchar_t RegKeyW::AccObject::operator=(wchar_t c)
{
    if (!ok())
        return wchar_t(m_nDefault);
    write(&c, sizeof c);
    return c;
}

float RegKeyW::AccObject::operator=(float v)
{
    if (!ok())
        return float(m_nDefault);
    write(&v, 4);
    return v;
}

double RegKeyW::AccObject::operator=(double v)
{
    if (!ok())
        return double(m_nDefault);
    write(&v, 8);
    return v;
}

const wchar_t* RegKeyW::AccObject::operator=(const wchar_t* t)
{
    if (!ok())
        return m_pszDefault;
    if (t == nullptr)
        return t; // nothing to write
    write(t, unsigned((std::wcslen(t) + 1) * sizeof(wchar_t)));
    return t;
}

wchar_t* RegKeyW::AccObject::operator=(wchar_t* t)
{
    if (!ok())
        return m_pszDefault;
    operator=(static_cast<const wchar_t*>(t));
    return t;
}

int RegKeyW::AccObject::set_binary_data(const data_buffer_t& data)
{
    // Without a key object this is a write to no key, reported like any failed write.
    const int size = data.get_size();
    write(data.get_buffer(), size > 0 ? unsigned(size) : 0u);
    return 0;
}

data_buffer_t RegKeyW::AccObject::get_binary_data()
{
    data_buffer_t result;
    if (!ok())
        return result;
    unsigned int size = 0;
    unsigned int type = 0;
    if (query(nullptr, size, &type) != ERROR_SUCCESS || type != REG_NONE || size == 0 || size > 0x7FFFFFFFu)
        return result;
    std::vector<unsigned char> bytes(size);
    unsigned int got = size;
    if (query(bytes.data(), got) != ERROR_SUCCESS || got != size)
        return result;
    result.create(int(size));
    std::memcpy(result.get_buffer(), bytes.data(), size);
    return result;
}

int RegKeyW::AccObject::ReadBinary(unsigned char* data, unsigned int& size)
{
    if (!ok())
        return 0;
    const unsigned int room = size;
    return query(data, size) == ERROR_SUCCESS && size == room ? 1 : 0;
}

int RegKeyW::AccObject::WriteBinary(unsigned char* data, unsigned int size)
{
    if (!ok())
        return 0;
    write(data, size);
    return 1;
}
