// Registry accessor, wide texts.
#include "libkesp/RegKeyW.h"
#include "RegKeyAccess.h"

namespace
{
const unsigned int kTextChars = 8192 / sizeof(wchar_t); // characters of the text buffer, terminator included

// The text buffer of the class; one per thread so that reads on two threads do not overwrite each other.
thread_local wchar_t t_szText[kTextChars];
} // namespace

using regkey::Duplicate;
using regkey::Handle;

// ---- key ----

RegKeyW::RegKeyW() : m_hKey(0)
{
}

RegKeyW::RegKeyW(const wchar_t* path, int root) : m_hKey(regkey::Create(root, path))
{
}

RegKeyW::~RegKeyW()
{
    regkey::Close(m_hKey);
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
    return regkey::Exists(Handle(this), name);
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
    return regkey::Query(Handle(m_pKey), m_pszName, data, size, type);
}

void RegKeyW::AccObject::write(const void* data, unsigned int size) const
{
    regkey::Write(Handle(m_pKey), m_pszName, data, size);
}

RegKeyW::AccObject::operator int()
{
    int v = 0;
    return ok() && regkey::Read(Handle(m_pKey), m_pszName, v) ? v : m_nDefault;
}

RegKeyW::AccObject::operator wchar_t()
{
    if (!ok())
        return wchar_t(m_nDefault);
    int v = m_nDefault;
    regkey::Read(Handle(m_pKey), m_pszName, v); // a failed read keeps the default
    return wchar_t(v);
}

RegKeyW::AccObject::operator float()
{
    float v = 0;
    return ok() && regkey::Read(Handle(m_pKey), m_pszName, v) ? v : float(m_nDefault);
}

// No double default here: a missing value gives the int default.
RegKeyW::AccObject::operator double()
{
    double v = m_nDefault;
    if (ok())
        regkey::Read(Handle(m_pKey), m_pszName, v); // a failed read keeps the default
    return v;
}

// A missing value gives the empty text (not the text default).
RegKeyW::AccObject::operator wchar_t*()
{
    if (!ok())
        return m_pszDefault;
    if (!regkey::ReadText(Handle(m_pKey), m_pszName, t_szText, kTextChars))
        t_szText[0] = L'\0';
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
    if (t != nullptr) // nothing to write otherwise
        regkey::WriteText(Handle(m_pKey), m_pszName, t);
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
    regkey::WriteBlob(Handle(m_pKey), m_pszName, data);
    return 0;
}

data_buffer_t RegKeyW::AccObject::get_binary_data()
{
    return ok() ? regkey::ReadBlob(Handle(m_pKey), m_pszName) : data_buffer_t();
}

int RegKeyW::AccObject::ReadBinary(unsigned char* data, unsigned int& size)
{
    return ok() ? regkey::ReadExact(Handle(m_pKey), m_pszName, data, size) : 0;
}

int RegKeyW::AccObject::WriteBinary(unsigned char* data, unsigned int size)
{
    if (!ok())
        return 0;
    write(data, size);
    return 1;
}
