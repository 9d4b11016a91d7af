// Registry accessor, narrow texts.
#include "libkesp/RegKeyA.h"
#include "libkesp/data_buffer_t.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
const unsigned int kTextRoom = 8192; // bytes of the text buffer, terminator included

// The text buffer of the class; one per thread so that reads on two threads do not overwrite each other.
thread_local char t_szText[kTextRoom];

char* Duplicate(const char* s)
{
    if (s == nullptr)
        return nullptr;
    const size_t n = std::strlen(s) + 1;
    char* copy = new char[n];
    std::memcpy(copy, s, n);
    return copy;
}

HKEY Handle(const RegKeyA* key)
{
    return key != nullptr ? reinterpret_cast<HKEY>(static_cast<intptr_t>(key->handle())) : nullptr;
}
} // namespace

// ---- key ----

RegKeyA::RegKeyA() : m_hKey(0)
{
}

RegKeyA::RegKeyA(const char* path, int root) : m_hKey(0)
{
    HKEY h = nullptr;
    if (RegCreateKeyA(reinterpret_cast<HKEY>(static_cast<intptr_t>(root)), path, &h) == ERROR_SUCCESS)
        m_hKey = int(reinterpret_cast<intptr_t>(h));
}

RegKeyA::~RegKeyA()
{
    if (m_hKey != 0)
        RegCloseKey(reinterpret_cast<HKEY>(static_cast<intptr_t>(m_hKey)));
}

RegKeyA::AccObject RegKeyA::operator()(const char* name, int d)
{
    return AccObject(name, this, d);
}

RegKeyA::AccObject RegKeyA::operator()(const char* name, const char* d)
{
    return AccObject(name, this, d);
}

RegKeyA::AccObject RegKeyA::operator()(const char* name, double d)
{
    return AccObject(name, this, d);
}

bool RegKeyA::ValueExists(const char* name)
{
    return RegQueryValueExA(Handle(this), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// ---- accessor ----

RegKeyA::AccObject::AccObject(const char* name, RegKeyA* key, int d)
    : m_pszName(Duplicate(name)), m_pKey(key), m_nDefault(d), m_pszDefault(Duplicate("")), m_dDefault(d)
{
}

RegKeyA::AccObject::AccObject(const char* name, RegKeyA* key, const char* d)
    : m_pszName(Duplicate(name)), m_pKey(key), m_nDefault(0), m_pszDefault(Duplicate(d)), m_dDefault(0)
{
}

RegKeyA::AccObject::AccObject(const char* name, RegKeyA* key, double d)
    : m_pszName(Duplicate(name)), m_pKey(key), m_nDefault(0), m_pszDefault(nullptr), m_dDefault(d)
{
}

RegKeyA::AccObject::AccObject(const AccObject& other)
    : m_pszName(Duplicate(other.m_pszName)), m_pKey(other.m_pKey), m_nDefault(other.m_nDefault),
      m_pszDefault(Duplicate(other.m_pszDefault)), m_dDefault(other.m_dDefault)
{
}

RegKeyA::AccObject::~AccObject()
{
    delete[] m_pszName;
    delete[] m_pszDefault;
}

bool RegKeyA::AccObject::ok() const
{
    return m_pszName != nullptr && m_pKey != nullptr;
}

int RegKeyA::AccObject::query(void* data, unsigned int& size, unsigned int* type) const
{
    DWORD n = size;
    DWORD t = 0;
    const LSTATUS rc = RegQueryValueExA(Handle(m_pKey), m_pszName, nullptr, &t, static_cast<BYTE*>(data), &n);
    size = n;
    if (type != nullptr)
        *type = t;
    return rc;
}

void RegKeyA::AccObject::write(const void* data, unsigned int size) const
{
    const LSTATUS rc = RegSetValueExA(Handle(m_pKey), m_pszName, 0, REG_NONE, static_cast<const BYTE*>(data), size);
    if (rc != ERROR_SUCCESS)
        throw std::logic_error("Error writing registry" + std::to_string(rc));
}

RegKeyA::AccObject::operator int()
{
    if (!ok())
        return m_nDefault;
    int v = 0;
    unsigned int size = 4;
    return query(&v, size) == ERROR_SUCCESS ? v : m_nDefault;
}

RegKeyA::AccObject::operator char()
{
    if (!ok())
        return char(m_nDefault);
    int v = m_nDefault;
    unsigned int size = 4;
    query(&v, size);
    return char(v & 0xFF);
}

RegKeyA::AccObject::operator float()
{
    if (!ok())
        return float(m_nDefault);
    float v = 0;
    unsigned int size = 4;
    return query(&v, size) == ERROR_SUCCESS ? v : float(m_nDefault);
}

// A double read falls back to the double default when one was given (the int default otherwise), so
// key("gain", 2.5) on a missing value gives 2.5 rather than 0.
RegKeyA::AccObject::operator double()
{
    if (!ok())
        return m_dDefault;
    double v = m_dDefault;
    unsigned int size = 8;
    if (query(&v, size) != ERROR_SUCCESS)
        return m_dDefault;
    return v;
}

RegKeyA::AccObject::operator char*()
{
    if (!ok())
        return m_pszDefault;
    unsigned int size = 0;
    if (query(nullptr, size) != ERROR_SUCCESS)
        return m_pszDefault;
    t_szText[0] = '\0';
    // Read the whole value, then keep what fits: a longer text is cut, never written past the buffer.
    std::vector<char> all(size + 1, '\0');
    unsigned int got = size;
    if (query(all.data(), got) == ERROR_SUCCESS)
    {
        const unsigned int n = got < kTextRoom - 1 ? got : kTextRoom - 1;
        std::memcpy(t_szText, all.data(), n);
        t_szText[n] = '\0';
    }
    return t_szText;
}

RegKeyA::AccObject::operator const char*()
{
    return static_cast<char*>(*this);
}

int RegKeyA::AccObject::operator=(int v)
{
    if (!ok())
        return m_nDefault;
    write(&v, 4);
    return v;
}

char RegKeyA::AccObject::operator=(char c)
{
    if (!ok())
        return char(m_nDefault);
    const int v = c;
    write(&v, 4);
    return c;
}

float RegKeyA::AccObject::operator=(float v)
{
    if (!ok())
        return float(m_nDefault);
    const LSTATUS rc = RegSetValueExA(Handle(m_pKey), m_pszName, 0, REG_NONE, reinterpret_cast<const BYTE*>(&v), 4);
    if (rc != ERROR_SUCCESS)
    {
        std::printf("Error writing registry%d\n", int(rc));
        throw std::exception();
    }
    return v;
}

double RegKeyA::AccObject::operator=(double v)
{
    if (!ok())
        return m_dDefault;
    write(&v, 8);
    return v;
}

const char* RegKeyA::AccObject::operator=(const char* t)
{
    if (!ok())
        return m_pszDefault;
    if (t == nullptr)
        return t; // nothing to write
    write(t, unsigned(std::strlen(t) + 1));
    return t;
}

char* RegKeyA::AccObject::operator=(char* t)
{
    if (!ok())
        return m_pszDefault;
    operator=(static_cast<const char*>(t));
    return t;
}

int RegKeyA::AccObject::set_binary_data(const data_buffer_t& data)
{
    // Without a key object this is a write to no key, reported like any failed write.
    const int size = data.get_size();
    write(data.get_buffer(), size > 0 ? unsigned(size) : 0u);
    return 0;
}

data_buffer_t RegKeyA::AccObject::get_binary_data()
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

int RegKeyA::AccObject::ReadBinary(unsigned char* data, unsigned int& size)
{
    if (!ok())
        return 0;
    const unsigned int room = size;
    return query(data, size) == ERROR_SUCCESS && size == room ? 1 : 0;
}

int RegKeyA::AccObject::WriteBinary(unsigned char* data, unsigned int size)
{
    if (!ok())
        return 0;
    write(data, size);
    return 1;
}
