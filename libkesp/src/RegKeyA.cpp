// Registry accessor, narrow texts.
#include "libkesp/RegKeyA.h"
#include "RegKeyAccess.h"

#include <cstdio>
#include <exception>

namespace
{
// Reads and writes registry values through small accessor objects: calling a key with a value name
// and a default yields one, converting it reads the value, and assigning to it writes the value.
// An accessor copies its name and default text but only points at the key, so the key object must
// outlive it. The templates in regkey make most of the platform calls; number and text reads that
// fail give a default, while failed writes throw. Text reads share one buffer per thread, so the
// next successful one replaces the text returned before.
const unsigned int kTextRoom = 8192; // bytes of the text buffer, terminator included

// The text buffer of the class; one per thread so that reads on two threads do not overwrite each other.
thread_local char t_szText[kTextRoom];
} // namespace

using regkey::Duplicate;
using regkey::Handle;

// ---- key ----

RegKeyA::RegKeyA() : m_hKey(0)
{
}

// A path that cannot be opened or created leaves the handle at 0 and throws nothing; the trouble
// shows later, when reads give their defaults and writes throw.
RegKeyA::RegKeyA(const char* path, int root) : m_hKey(regkey::Create(root, path))
{
}

RegKeyA::~RegKeyA()
{
    regkey::Close(m_hKey);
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
    return regkey::Exists(Handle(this), name);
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

// With a double default the int default is 0 and the text default is null, so a text read of a
// missing value returns null here.
RegKeyA::AccObject::AccObject(const char* name, RegKeyA* key, double d)
    : m_pszName(Duplicate(name)), m_pKey(key), m_nDefault(0), m_pszDefault(nullptr), m_dDefault(d)
{
}

// Both texts are duplicated because each accessor deletes its own; sharing the pointers would free
// them twice.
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

// Tests the name and key pointers only; a key object whose handle is 0 still passes, and the
// platform call then fails.
bool RegKeyA::AccObject::ok() const
{
    return m_pszName != nullptr && m_pKey != nullptr;
}

int RegKeyA::AccObject::query(void* data, unsigned int& size, unsigned int* type) const
{
    return regkey::Query(Handle(m_pKey), m_pszName, data, size, type);
}

void RegKeyA::AccObject::write(const void* data, unsigned int size) const
{
    regkey::Write(Handle(m_pKey), m_pszName, data, size);
}

RegKeyA::AccObject::operator int()
{
    // Starts at 0 because a shorter value fills only its first bytes: a single stored byte 5 reads
    // as 5. A value longer than four bytes fails the query and gives the default.
    int v = 0;
    return ok() && regkey::Read(Handle(m_pKey), m_pszName, v) ? v : m_nDefault;
}

RegKeyA::AccObject::operator char()
{
    if (!ok())
        return char(m_nDefault);
    int v = m_nDefault;
    regkey::Read(Handle(m_pKey), m_pszName, v); // a failed read keeps the default
    return char(v & 0xFF);
}

RegKeyA::AccObject::operator float()
{
    float v = 0;
    return ok() && regkey::Read(Handle(m_pKey), m_pszName, v) ? v : float(m_nDefault);
}

// A double read falls back to the double default when one was given (the int default otherwise), so
// key("gain", 2.5) on a missing value gives 2.5 rather than 0.
RegKeyA::AccObject::operator double()
{
    double v = m_dDefault;
    return ok() && regkey::Read(Handle(m_pKey), m_pszName, v) ? v : m_dDefault;
}

RegKeyA::AccObject::operator char*()
{
    // The default returned here belongs to the accessor and lives as long as it does; a text that
    // was read stays in the thread's buffer until the next text read.
    if (!ok() || !regkey::ReadText(Handle(m_pKey), m_pszName, t_szText, kTextRoom))
        return m_pszDefault;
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
    // Widened to four bytes so that the value has the same form as an int: 'A' is stored as 65 and
    // reads back through either conversion.
    const int v = c;
    write(&v, 4);
    return c;
}

float RegKeyA::AccObject::operator=(float v)
{
    if (!ok())
        return float(m_nDefault);
    // A failed float write prints the status and throws a plain std::exception, where the other
    // writes throw std::logic_error; a handler for both must catch std::exception.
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
    if (t != nullptr) // nothing to write otherwise
        regkey::WriteText(Handle(m_pKey), m_pszName, t);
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
    regkey::WriteBlob(Handle(m_pKey), m_pszName, data);
    // Reached only after a successful write, since a failed one throws.
    return 0;
}

data_buffer_t RegKeyA::AccObject::get_binary_data()
{
    return ok() ? regkey::ReadBlob(Handle(m_pKey), m_pszName) : data_buffer_t();
}

int RegKeyA::AccObject::ReadBinary(unsigned char* data, unsigned int& size)
{
    // The size must match exactly: asking for 16 bytes of a 12-byte value returns 0 and sets size
    // to 12.
    return ok() ? regkey::ReadExact(Handle(m_pKey), m_pszName, data, size) : 0;
}

int RegKeyA::AccObject::WriteBinary(unsigned char* data, unsigned int size)
{
    if (!ok())
        return 0;
    // A failed write leaves by exception, so a result of 0 means only that the name or key object
    // is missing.
    write(data, size);
    return 1;
}
