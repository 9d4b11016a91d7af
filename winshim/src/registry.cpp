// Registry on a text file. Layout of registry.txt (one item a line, texts in double quotes with C-like escapes
// \\ \" \xHH, every byte outside the printable ASCII range written as \xHH so any bytes round-trip):
//   key "HKEY_CURRENT_USER\\SOFTWARE\\Vendor\\Product"
//   value "name" <type number> "<data bytes>"
//   value "name" dword 0x0000002a        (a REG_DWORD of exactly 4 bytes, kept readable)
// Lines that do not parse are skipped. The lock file registry.lock serialises the processes sharing the store.
#include "winshim/registry.h"
#include "winshim/files.h"

#include "nocase.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using winshim::detail::EqualNoCase;

// One value as held in memory. data keeps the raw bytes, including any text terminators the writer
// passed, so its size is the number of bytes stored.
struct Value
{
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

// Keys form a flat list, not a tree. A parent such as HKEY_USERS\A may have no record of its own
// and exist only because HKEY_USERS\A\B has one.
struct Key
{
    std::string path; // full path, root name first, '\' between the parts
    std::vector<Value> values;
};

// The whole file in memory, in file order. It lives for one operation only, so the next call sees
// what other processes wrote meanwhile.
struct Store
{
    std::vector<Key> keys;
};

// What a handle stands for: a path, not a pointer into a Store, because the store is loaded anew
// for each operation. If the key is deleted, the handle stays in the table and reads through it
// give ERROR_FILE_NOT_FOUND.
struct OpenKey
{
    std::string path;
    bool writable = true;
};

std::mutex g_mutex; // guards the handle table and every store access of this process
std::map<uintptr_t, OpenKey> g_handles;
// Starts at 1 because 0 would be a null handle. It moves on after each use, so a closed handle's
// number does not come back until the counter wraps.
uintptr_t g_nextHandle = 1;

// Callers append '\' to the prefix when they look for subkeys; without it A\BC would pass for a
// child of A\B.
bool StartsWithNoCase(const std::string& s, const std::string& prefix)
{
    return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

// Types whose data the wide functions convert and the numeric getters parse as text. Data of other
// types passes through as raw bytes.
bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// ---- text form ----

std::string Escape(const std::string& bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    // The loop variable must be unsigned: a negative char would give a negative index into hex
    // below.
    for (unsigned char c : bytes)
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += char(c);
        }
        else if (c >= 0x20 && c < 0x7f)
            out += char(c);
        else
        {
            // The high four bits come first: byte 0xe9 gives hex[14] and hex[9], written as \xe9.
            // A line feed becomes \x0a, so a text can never break the one-item-a-line layout.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out += '"';
    return out;
}

// Value of a hex digit in either case, or -1 for other characters, which Unescape uses as its
// validity test.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a quoted text at pos (after blanks); pos moves past it. False on a malformed text.
bool Unescape(const std::string& line, size_t& pos, std::string& out)
{
    out.clear();
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    while (pos < line.size())
    {
        const char c = line[pos++];
        if (c == '"')
            return true;
        if (c != '\\')
        {
            out += c;
            continue;
        }
        // A backslash as the last character has nothing to escape, so the text is malformed.
        if (pos >= line.size())
            return false;
        const char e = line[pos++];
        if (e == '\\' || e == '"')
            out += e;
        else if (e == 'x' && pos + 1 < line.size() && HexDigit(line[pos]) >= 0 && HexDigit(line[pos + 1]) >= 0)
        {
            // Both digits were checked by the condition above. For \x2a this gives 2 * 16 + 10 =
            // 42.
            out += char(HexDigit(line[pos]) * 16 + HexDigit(line[pos + 1]));
            pos += 2;
        }
        else
            return false;
    }
    // The line ended before the closing quote. out may hold a partial text by now, so callers must
    // drop it.
    return false;
}

// Takes the next run of characters up to a blank and leaves pos behind it. False means the line
// has no further word, which is also how blank lines are recognised.
bool Word(const std::string& line, size_t& pos, std::string& out)
{
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    const size_t start = pos;
    while (pos < line.size() && line[pos] != ' ')
        ++pos;
    out = line.substr(start, pos - start);
    return !out.empty();
}

// Accepts the whole text as a number from 0 to max, or fails. v may be overwritten even when the
// result is false.
bool ParseNumber(const std::string& s, unsigned long long max, unsigned long long& v)
{
    // strtoull accepts a minus sign and wraps the result to a large unsigned number, so signs are
    // refused before the call.
    if (s.empty() || s[0] == '-' || s[0] == '+')
        return false;
    // strtoull sets errno on overflow but does not clear it, so an older error would otherwise
    // look like a failure here.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix decide: 42 and 0x2a both give 42, while 052 is read as octal and also
    // gives 42.
    v = std::strtoull(s.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0' && v <= max;
}

// Goes through the text line by line. A value line belongs to the last key read before it, so the
// order of lines matters, and a value line before the first key is ignored.
Store ParseStore(const std::string& text)
{
    Store store;
    size_t pos = 0;
    while (pos < text.size())
    {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        // Splitting at raw line feeds is enough because Escape never leaves one inside a quoted
        // text.
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Accepts files saved with CR LF line ends; the CR would otherwise stick to the last word
        // and make a number invalid.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t p = 0;
        std::string word;
        if (!Word(line, p, word))
            continue;
        if (word == "key")
        {
            Key k;
            if (Unescape(line, p, k.path))
                store.keys.push_back(std::move(k));
        }
        else if (word == "value" && !store.keys.empty())
        {
            Value v;
            std::string type;
            if (!Unescape(line, p, v.name) || !Word(line, p, type))
                continue;
            unsigned long long n = 0;
            if (type == "dword")
            {
                std::string number;
                if (!Word(line, p, number) || !ParseNumber(number, 0xFFFFFFFFull, n))
                    continue;
                // The data is the number in the machine's own byte order, as a caller storing a
                // DWORD would pass it. On a little-endian machine 0x0000002a becomes the bytes 2a
                // 00 00 00.
                const DWORD d = DWORD(n);
                v.type = REG_DWORD;
                v.data.assign(reinterpret_cast<const char*>(&d), 4);
            }
            else
            {
                // The general form: the second word is the type as a number, followed by the
                // quoted data.
                if (!ParseNumber(type, 0xFFFFFFFFull, n) || !Unescape(line, p, v.data))
                    continue;
                v.type = DWORD(n);
            }
            store.keys.back().values.push_back(std::move(v));
        }
    }
    return store;
}

// Builds the complete file from the parsed store, so only the keys and values ParseStore
// understood, plus this heading, are in the result.
std::string SerializeStore(const Store& store)
{
    std::string out = "# Registry of the compatibility layer. Texts are quoted with \\\\ \\\" \\xHH escapes.\n";
    for (const Key& k : store.keys)
    {
        out += "key " + Escape(k.path) + "\n";
        for (const Value& v : k.values)
        {
            out += "value " + Escape(v.name) + " ";
            // A REG_DWORD of another size cannot be shown as one number without losing its length,
            // so it takes the general form below.
            if (v.type == REG_DWORD && v.data.size() == 4)
            {
                DWORD d;
                std::memcpy(&d, v.data.data(), 4);
                char buf[16];
                std::snprintf(buf, sizeof buf, "0x%08x", unsigned(d));
                out += std::string("dword ") + buf + "\n";
            }
            else
                out += std::to_string(v.type) + " " + Escape(v.data) + "\n";
        }
    }
    return out;
}

// ---- store file ----

std::string StoreFile()
{
    return winshim::RegistryFolder() + "registry.txt";
}

// Creates the folder and its missing parents from the top down. For /home/u/.config it handles
// /home, then /home/u, then /home/u/.config. An empty name does nothing and succeeds.
DWORD MakeFolders(const std::string& folder)
{
    // Starting at 1 skips the leading '/', and running up to size() itself covers the last part,
    // which has no '/' behind it.
    for (size_t i = 1; i <= folder.size(); ++i)
    {
        if (i < folder.size() && folder[i] != '/')
            continue;
        const std::string part = folder.substr(0, i);
        // An existing entry is fine, also when another process created it a moment ago. EEXIST
        // does not tell a folder from a file, hence the stat check that follows.
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return winshim::ErrorFromErrno(errno);
        struct stat st;
        if (::stat(part.c_str(), &st) != 0)
            return winshim::ErrorFromErrno(errno);
        if (!S_ISDIR(st.st_mode))
            return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

DWORD LoadStore(Store& store)
{
    std::string text;
    const DWORD err = winshim::ReadFileContents(StoreFile(), text);
    // Only a missing file counts as an empty store. Other read errors must reach the caller,
    // because a change based on an empty store would replace the real contents when saved.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
    {
        store = Store();
        return ERROR_SUCCESS;
    }
    if (err != ERROR_SUCCESS)
        return err;
    store = ParseStore(text);
    return ERROR_SUCCESS;
}

// Writes the whole store, not just the change. The caller must have loaded it under the same
// exclusive lock, or changes saved by another process in between would be lost.
DWORD SaveStore(const Store& store)
{
    return winshim::ReplaceFileContents(StoreFile(), SerializeStore(store));
}

// The store for one operation: the cross-process lock held (exclusive for a change) and the file loaded. A
// store that cannot be locked (no folder yet for a read) is used without the lock: reads of a store that does
// not exist see an empty one.
class LockedStore
{
public:
    // The lock comes before the load, so that a change works on the latest contents. Callers must
    // test error() before they use store().
    explicit LockedStore(bool exclusive)
    {
        m_error = Lock(exclusive);
        if (m_error == ERROR_SUCCESS)
            m_error = LoadStore(m_store);
    }
    ~LockedStore()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    LockedStore(const LockedStore&) = delete;
    LockedStore& operator=(const LockedStore&) = delete;
    // ERROR_SUCCESS, or why the store could not be locked or read.
    DWORD error() const
    {
        return m_error;
    }
    Store& store()
    {
        return m_store;
    }
    LSTATUS Save() const
    {
        return LSTATUS(SaveStore(m_store));
    }

private:
    // Opens the lock file and waits until the lock is granted. Changes exclude each other and the
    // readers, while readers share.
    DWORD Lock(bool exclusive)
    {
        const std::string folder = winshim::RegistryFolder();
        if (exclusive)
        {
            // Only a change creates the folders. The folder name ends in '/', which is cut off
            // here because MakeFolders adds no part for it.
            const DWORD err = MakeFolders(folder.substr(0, folder.size() - 1));
            if (err != ERROR_SUCCESS)
                return err;
        }
        // O_CLOEXEC keeps the descriptor out of programs started meanwhile; an inherited copy
        // would hold the lock after this object has closed its own.
        m_fd = ::open((folder + "registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return exclusive ? winshim::ErrorFromErrno(errno) : ERROR_SUCCESS;
        // A signal can interrupt the wait, so the call is repeated for EINTR.
        while (::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR)
        {
        }
        return ERROR_SUCCESS;
    }

    int m_fd = -1;
    DWORD m_error = ERROR_SUCCESS;
    Store m_store;
};

// Compares without regard to case; the first match counts. The pointer goes stale once keys grows
// or is replaced. Null means no record, which does not prove that the key is absent: see
// KeyExists.
Key* FindKey(Store& store, const std::string& path)
{
    for (Key& k : store.keys)
        if (EqualNoCase(k.path, path))
            return &k;
    return nullptr;
}

// A key also exists when it is a parent of a recorded key: with only HKEY_USERS\A\B in the file,
// HKEY_USERS\A is found too.
bool KeyExists(Store& store, const std::string& path)
{
    if (path.find('\\') == std::string::npos)
        return true; // a root
    for (const Key& k : store.keys)
        if (EqualNoCase(k.path, path) || StartsWithNoCase(k.path, path + "\\"))
            return true;
    return false;
}

// Takes a null key so that the result of FindKey can be passed straight in; a key without a record
// simply has no values.
Value* FindValue(Key* key, const std::string& name)
{
    if (key == nullptr)
        return nullptr;
    for (Value& v : key->values)
        if (EqualNoCase(v.name, name))
            return &v;
    return nullptr;
}

// ---- handles and paths ----

const char* RootName(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT)
        return "HKEY_CLASSES_ROOT";
    if (key == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    if (key == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    if (key == HKEY_USERS)
        return "HKEY_USERS";
    if (key == HKEY_CURRENT_CONFIG)
        return "HKEY_CURRENT_CONFIG";
    return nullptr;
}

// Path and access of a root or an open handle (caller holds g_mutex).
bool Resolve(HKEY key, OpenKey& out)
{
    // Roots are tried first because they have no entry in g_handles, and they are always writable.
    if (const char* root = RootName(key))
    {
        out.path = root;
        out.writable = true;
        return true;
    }
    const auto it = g_handles.find(reinterpret_cast<uintptr_t>(key));
    if (it == g_handles.end())
        return false;
    out = it->second;
    return true;
}

// Runs change(store, path of the key) for a change of a writable key's values, with the process lock and the
// store's exclusive lock held; change saves the store.
template <class Change> LSTATUS ChangeValues(HKEY key, Change change)
{
    // Held until change returns. change must not call the Reg functions or GetValue, which lock
    // the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(g_mutex);
    OpenKey k;
    if (!Resolve(key, k))
        return ERROR_INVALID_HANDLE;
    if (!k.writable)
        return ERROR_ACCESS_DENIED;
    // Declared in this scope so that the file lock outlives the call of change, which covers load,
    // edit and save as one step.
    LockedStore store(true);
    if (store.error() != ERROR_SUCCESS)
        return LSTATUS(store.error());
    return change(store, k.path);
}

// Joins a subkey below a path, dropping empty parts (leading, trailing or doubled '\').
std::string Join(const std::string& base, const char* subKey)
{
    std::string out = base;
    if (subKey == nullptr)
        return out;
    std::string part;
    for (const char* c = subKey;; ++c)
    {
        if (*c == '\\' || *c == '\0')
        {
            if (!part.empty())
                out += "\\" + part;
            part.clear();
            if (*c == '\0')
                break;
        }
        else
            part += *c;
    }
    return out;
}

// Issues a free handle number for the key. The caller holds g_mutex, and RegCloseKey removes the
// entry again.
HKEY NewHandle(const OpenKey& key)
{
    // Handles stay small and positive so that they fit the int that some callers keep them in.
    while (g_handles.count(g_nextHandle) != 0 || g_nextHandle == 0 || g_nextHandle > 0x7FFFFFFF)
        g_nextHandle = (g_nextHandle == 0 || g_nextHandle > 0x7FFFFFFF) ? 1 : g_nextHandle + 1;
    const uintptr_t h = g_nextHandle++;
    g_handles[h] = key;
    return reinterpret_cast<HKEY>(h);
}

// Shared body of the create and open functions; create tells whether a missing key is added or
// reported as ERROR_FILE_NOT_FOUND. A null or empty subKey opens the base key again under a new
// handle. *result is written only on success.
LSTATUS CreateKey(HKEY key, const char* subKey, REGSAM access, PHKEY result, LPDWORD disposition, bool create)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(g_mutex);
    OpenKey base;
    if (!Resolve(key, base))
        return ERROR_INVALID_HANDLE;
    OpenKey opened;
    opened.path = Join(base.path, subKey);
    // This flag is what ChangeValues checks later. Opening with KEY_READ alone gives a handle
    // whose value changes fail with ERROR_ACCESS_DENIED.
    opened.writable = (access & KEY_SET_VALUE) != 0;
    // A path without '\' is a root, which exists by definition, so opening it needs no file
    // access.
    if (opened.path.find('\\') == std::string::npos && !create)
    {
        *result = NewHandle(opened);
        return ERROR_SUCCESS;
    }
    {
        // The lock is exclusive only when a key may be added. The inner block releases it before
        // the handle is made.
        LockedStore store(create);
        if (store.error() != ERROR_SUCCESS)
            return LSTATUS(store.error());
        const bool exists = KeyExists(store.store(), opened.path);
        if (!exists && !create)
            return ERROR_FILE_NOT_FOUND;
        // Set before the save, so it can hold REG_CREATED_NEW_KEY although the save then fails;
        // the return code decides.
        if (disposition != nullptr)
            *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
        if (!exists)
        {
            Key k;
            k.path = opened.path;
            store.store().keys.push_back(k);
            // A failed save returns before NewHandle, so no handle is issued for a key that is not
            // on disk.
            if (LSTATUS err = store.Save())
                return err;
        }
    }
    *result = NewHandle(opened);
    return ERROR_SUCCESS;
}

// Adds or replaces a value and saves the store. The data is stored byte for byte; converting wide
// text is the job of RegSetValueExW.
LSTATUS SetValue(HKEY key, const std::string& name, DWORD type, const BYTE* data, DWORD size)
{
    if (data == nullptr && size != 0)
        return ERROR_INVALID_PARAMETER;
    return ChangeValues(key, [&](LockedStore& store, const std::string& path) {
        Key* stored = FindKey(store.store(), path);
        // A root, or a parent known only through its subkeys, has no record yet and gets one with
        // its first value.
        if (stored == nullptr)
        {
            store.store().keys.push_back(Key{path, {}});
            stored = &store.store().keys.back();
        }
        Value* v = FindValue(stored, name);
        if (v == nullptr)
        {
            stored->values.push_back(Value{name, type, {}});
            // Taken after push_back, because growing the vector may move its elements.
            v = &stored->values.back();
        }
        // An existing value gets the new type and data but keeps the spelling of its name.
        v->type = type;
        v->data.assign(reinterpret_cast<const char*>(data), size);
        return store.Save();
    });
}

// Reads a value as stored (text values as UTF-8).
LSTATUS GetValue(HKEY key, const std::string& name, DWORD& type, std::string& data)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    OpenKey k;
    if (!Resolve(key, k))
        return ERROR_INVALID_HANDLE;
    LockedStore store(false);
    if (store.error() != ERROR_SUCCESS)
        return LSTATUS(store.error());
    // Null covers both a key without a record and a missing value, and both are reported the same
    // way. The data is copied out below because the store ends with this function.
    const Value* v = FindValue(FindKey(store.store(), k.path), name);
    if (v == nullptr)
        return ERROR_FILE_NOT_FOUND;
    type = v->type;
    data = v->data;
    return ERROR_SUCCESS;
}

// Hands a value to the caller under the platform's rules; never writes beyond *size bytes.
LSTATUS CopyOut(const std::string& bytes, DWORD type, LPDWORD typeOut, LPBYTE data, LPDWORD size)
{
    if (data != nullptr && size == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Sizes are reported in a DWORD, so longer data could not be described without cutting its
    // length.
    if (bytes.size() > 0xFFFFFFFFu)
        return ERROR_MORE_DATA;
    if (typeOut != nullptr)
        *typeOut = type;
    // With neither buffer nor size the caller learns only the type and that the value exists.
    if (size == nullptr)
        return ERROR_SUCCESS;
    const DWORD needed = DWORD(bytes.size());
    // Nothing is copied in part: for 5 bytes and a buffer of 4, *size becomes 5 and the buffer
    // stays as it was. With a null buffer the call just reports the size, so callers can ask first
    // and allocate then.
    if (data != nullptr && *size < needed)
    {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data != nullptr && needed != 0)
        std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

std::string Narrow(const wchar_t* s)
{
    return winshim::PathFromWide(s);
}

// Wide text data (wchar_t units, size in bytes) to UTF-8; a terminator in the data stays a terminator.
std::string WideDataToUtf8(const BYTE* data, DWORD size)
{
    std::string out;
    // Bytes at the end that do not fill a whole unit are dropped: with a 4-byte wchar_t, 10 bytes
    // give 2 units.
    const size_t count = size / sizeof(wchar_t);
    std::wstring unit;
    for (size_t i = 0; i < count; ++i)
    {
        wchar_t c;
        // Copied because data is a byte pointer and need not be aligned for wchar_t.
        std::memcpy(&c, data + i * sizeof(wchar_t), sizeof c);
        if (c == L'\0')
        {
            // Each piece is converted on its own since PathFromWide takes a terminated string;
            // this keeps the separators of a REG_MULTI_SZ list.
            out += winshim::PathFromWide(unit.c_str());
            out += '\0';
            unit.clear();
        }
        else
            unit += c;
    }
    // Text behind the last terminator. No terminator is added, so unterminated data stays
    // unterminated.
    out += winshim::PathFromWide(unit.c_str());
    return out;
}

// The reverse of WideDataToUtf8: converts piece by piece between terminators and returns the
// wchar_t units as raw bytes.
std::string Utf8ToWideData(const std::string& text)
{
    std::wstring wide;
    size_t start = 0;
    for (;;)
    {
        const size_t zero = text.find('\0', start);
        // After a terminator at the very end, start equals text.size(), which find and substr both
        // accept.
        const std::string part = text.substr(start, zero == std::string::npos ? std::string::npos : zero - start);
        wide += winshim::PathToWide(part.c_str());
        if (zero == std::string::npos)
            break;
        wide += L'\0';
        start = zero + 1;
    }
    // The size counts bytes, not characters: two letters and a terminator give 3 units, or 12
    // bytes with a 4-byte wchar_t.
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

LSTATUS DeleteValue(HKEY key, const std::string& name)
{
    return ChangeValues(key, [&](LockedStore& store, const std::string& path) -> LSTATUS {
        Key* stored = FindKey(store.store(), path);
        if (stored == nullptr)
            return ERROR_FILE_NOT_FOUND;
        for (auto it = stored->values.begin(); it != stored->values.end(); ++it)
            if (EqualNoCase(it->name, name))
            {
                // erase invalidates the iterator, so the function returns at once instead of going
                // on with the loop.
                stored->values.erase(it);
                return store.Save();
            }
        return ERROR_FILE_NOT_FOUND;
    });
}

// Removes a key that has no subkeys, together with its values. A null or empty subKey means the
// key of the handle itself.
LSTATUS DeleteKey(HKEY key, const char* subKey)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    OpenKey base;
    if (!Resolve(key, base))
        return ERROR_INVALID_HANDLE;
    const std::string path = Join(base.path, subKey);
    if (path.find('\\') == std::string::npos)
        return ERROR_ACCESS_DENIED; // a root cannot go
    LockedStore store(true);
    if (store.error() != ERROR_SUCCESS)
        return LSTATUS(store.error());
    std::vector<Key>& keys = store.store().keys;
    bool found = false;
    // The whole list is checked before anything changes, because a subkey may stand before or
    // after its parent in the file.
    for (const Key& k : keys)
    {
        if (StartsWithNoCase(k.path, path + "\\"))
            return ERROR_ACCESS_DENIED; // has subkeys
        found = found || EqualNoCase(k.path, path);
    }
    if (!found)
        return ERROR_FILE_NOT_FOUND;
    // Drops each record with this path, so a key listed twice in the file does not reappear after
    // the delete.
    std::vector<Key> kept;
    for (Key& k : keys)
        if (!EqualNoCase(k.path, path))
            kept.push_back(std::move(k));
    keys.swap(kept);
    return store.Save();
}
} // namespace

namespace
{
// The variable's value; empty when it is not set or empty.
std::string EnvironmentText(const char* name)
{
    std::string value;
    // The first call asks for the size including the terminator, so 1 means set but empty.
    const DWORD n = GetEnvironmentVariableA(name, nullptr, 0);
    if (n > 1)
    {
        std::vector<char> buf(n + 1);
        const DWORD got = GetEnvironmentVariableA(name, buf.data(), DWORD(buf.size()));
        // On success the result is the length without the terminator. A result not below the
        // buffer size means the value grew between the two calls, and it is then treated as not
        // set.
        if (got > 0 && got < buf.size())
            value.assign(buf.data(), got);
    }
    return value;
}
} // namespace

namespace winshim
{
// Worked out anew on each call, so a changed environment takes effect at the next operation.
// KORVA_REGISTRY_DIR comes first, then the home folder from HOME or the user database, then /tmp.
// The result ends in '/', which StoreFile and LockedStore::Lock rely on.
std::string RegistryFolder()
{
    std::string folder = EnvironmentText("KORVA_REGISTRY_DIR");
    if (folder.empty())
    {
        std::string home = EnvironmentText("HOME");
        if (home.empty())
        {
            struct passwd pw;
            struct passwd* found = nullptr;
            // The strings of pw point into this buffer, so pw_dir must be copied into home before
            // the block ends.
            std::vector<char> buf(16384);
            if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
                found->pw_dir != nullptr)
                home = found->pw_dir;
        }
        if (home.empty())
            home = "/tmp";
        folder = home + "/.config/korva/";
    }
    folder = NormalizePath(folder);
    if (folder.back() != '/')
        folder += '/';
    return folder;
}
} // namespace winshim

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, LPSECURITY_ATTRIBUTES,
                        PHKEY result, LPDWORD disposition)
{
    return CreateKey(key, subKey, access, result, disposition, true);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, LPSECURITY_ATTRIBUTES,
                        PHKEY result, LPDWORD disposition)
{
    const std::string sub = Narrow(subKey);
    return CreateKey(key, subKey != nullptr ? sub.c_str() : nullptr, access, result, disposition, true);
}

// The short form has no access argument, so the handle gets full access and can be used for
// changes.
LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result)
{
    return CreateKey(key, subKey, KEY_ALL_ACCESS, result, nullptr, true);
}

LSTATUS RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result)
{
    const std::string sub = Narrow(subKey);
    return CreateKey(key, subKey != nullptr ? sub.c_str() : nullptr, KEY_ALL_ACCESS, result, nullptr, true);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    const LSTATUS rc = CreateKey(key, subKey, access, result, nullptr, false);
    // CreateKey leaves *result alone on failure; it is cleared here so that callers who test the
    // handle instead of the return code see null.
    if (rc != ERROR_SUCCESS && result != nullptr)
        *result = nullptr;
    return rc;
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    const std::string sub = Narrow(subKey);
    return RegOpenKeyExA(key, subKey != nullptr ? sub.c_str() : nullptr, options, access, result);
}

LSTATUS RegCloseKey(HKEY key)
{
    // Roots are not in the handle table, and closing one has no effect. An ordinary handle can be
    // closed once; a second close gives ERROR_INVALID_HANDLE.
    if (RootName(key) != nullptr)
        return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_handles.erase(reinterpret_cast<uintptr_t>(key)) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegFlushKey(HKEY key)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    OpenKey k;
    return Resolve(key, k) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; // every change is on disk already
}

// A null name means the key's unnamed default value, stored under the empty name. Text is stored
// as passed, and the wide functions later read it as UTF-8.
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    return SetValue(key, name != nullptr ? name : "", type, data, size);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    // Must come before the conversion, which reads size bytes from data.
    if (data == nullptr && size != 0)
        return ERROR_INVALID_PARAMETER;
    if (!IsStringType(type))
        return SetValue(key, Narrow(name), type, data, size);
    // Text is stored as UTF-8, so the narrow and wide functions can read each other's values and
    // the file does not depend on the width of wchar_t.
    const std::string text = WideDataToUtf8(data, size);
    if (text.size() > 0xFFFFFFFFu)
        return ERROR_INVALID_PARAMETER;
    return SetValue(key, Narrow(name), type, reinterpret_cast<const BYTE*>(text.data()), DWORD(text.size()));
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    // Repeats the test in CopyOut so that a bad call fails before the store is locked and read.
    if (data != nullptr && size == nullptr)
        return ERROR_INVALID_PARAMETER;
    DWORD storedType = REG_NONE;
    std::string bytes;
    const LSTATUS rc = GetValue(key, name != nullptr ? name : "", storedType, bytes);
    if (rc != ERROR_SUCCESS)
        return rc;
    return CopyOut(bytes, storedType, type, data, size);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (data != nullptr && size == nullptr)
        return ERROR_INVALID_PARAMETER;
    DWORD storedType = REG_NONE;
    std::string bytes;
    const LSTATUS rc = GetValue(key, Narrow(name), storedType, bytes);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Converted before CopyOut so that the reported size is that of the wide data the caller will
    // receive.
    if (IsStringType(storedType))
        bytes = Utf8ToWideData(bytes);
    return CopyOut(bytes, storedType, type, data, size);
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR name)
{
    return DeleteValue(key, name != nullptr ? name : "");
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name)
{
    return DeleteValue(key, Narrow(name));
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    return DeleteKey(key, subKey);
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    const std::string sub = Narrow(subKey);
    return DeleteKey(key, subKey != nullptr ? sub.c_str() : nullptr);
}

// ---- reg_key_mock_t ----

reg_key_mock_t::reg_key_mock_t(const char* path, int mode) : m_path(path != nullptr ? path : ""), m_mode(mode)
{
}

reg_key_mock_t::reg_key_mock_t(const wchar_t* path, int mode) : m_path(Narrow(path)), m_mode(mode)
{
}

// Mode 1 selects the machine-wide root; other modes select the current user's.
HKEY reg_key_mock_t::root() const
{
    return m_mode == 1 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Opens and closes the key on each call, so the object holds no handle between calls. GetValue
// returns the whole data at once, without a separate size query.
bool reg_key_mock_t::query(const char* name, DWORD& type, std::string& data) const
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root(), m_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    const bool ok = GetValue(key, name != nullptr ? name : "", type, data) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// Creates the key when it is missing, unlike query and remove. For a new key the file is saved
// twice, first with the key and then with the value.
bool reg_key_mock_t::set(const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    if (RegCreateKeyA(root(), m_path.c_str(), &key) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool reg_key_mock_t::exists(const char* name) const
{
    DWORD type;
    std::string data;
    return query(name, type, data);
}

int reg_key_mock_t::get_int(const char* name, int defaultValue) const
{
    DWORD type;
    std::string data;
    if (!query(name, type, data))
        return defaultValue;
    if (IsStringType(type))
    {
        const std::string text(data.c_str()); // up to the terminator
        char* end = nullptr;
        // Cleared so that the test below sees only a range error of strtoll.
        errno = 0;
        const long long v = std::strtoll(text.c_str(), &end, 0);
        // Text behind the number is ignored: "12abc" gives 12, while "abc" gives the default. The
        // range covers both int and DWORD values.
        if (end == text.c_str() || errno != 0 || v < -2147483648ll || v > 4294967295ll)
            return defaultValue;
        // Values above the int range keep their bit pattern, so "4294967295" becomes -1, as the
        // same number stored as a DWORD would.
        return int(uint32_t(v));
    }
    if (data.size() != 4)
        return defaultValue;
    int32_t v;
    std::memcpy(&v, data.data(), 4);
    return v;
}

double reg_key_mock_t::get_double(const char* name, double defaultValue) const
{
    DWORD type;
    std::string data;
    if (!query(name, type, data))
        return defaultValue;
    if (IsStringType(type))
    {
        const std::string text(data.c_str());
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        return end == text.c_str() ? defaultValue : v;
    }
    // For data that is not text the size decides: 8 bytes are read as the double that set_double
    // writes, 4 bytes as the integer that set_int writes.
    if (data.size() == 8)
    {
        double v;
        std::memcpy(&v, data.data(), 8);
        return v;
    }
    if (data.size() == 4)
    {
        int32_t v;
        std::memcpy(&v, data.data(), 4);
        return v;
    }
    return defaultValue;
}

std::string reg_key_mock_t::get_string(const char* name, const char* defaultValue) const
{
    DWORD type;
    std::string data;
    if (!query(name, type, data))
        return defaultValue != nullptr ? defaultValue : "";
    return std::string(data.c_str()); // up to the first terminator
}

std::wstring reg_key_mock_t::get_wstring(const wchar_t* name, const wchar_t* defaultValue) const
{
    // The default takes the same way through UTF-8 as a stored text, so get_string can choose
    // between them.
    const std::string def = Narrow(defaultValue);
    return winshim::PathToWide(get_string(Narrow(name).c_str(), def.c_str()).c_str());
}

bool reg_key_mock_t::set_int(const char* name, int value)
{
    const DWORD v = DWORD(value);
    return set(name, REG_DWORD, &v, 4);
}

bool reg_key_mock_t::set_double(const char* name, double value)
{
    // Stores the bytes of the double as they are in memory, so no digits are lost in a text form.
    return set(name, REG_BINARY, &value, sizeof value);
}

bool reg_key_mock_t::set_string(const char* name, const char* value)
{
    const std::string v = value != nullptr ? value : "";
    // The size includes the terminator, as is usual for REG_SZ: "ab" is stored as 3 bytes.
    return set(name, REG_SZ, v.c_str(), DWORD(v.size() + 1));
}

bool reg_key_mock_t::set_wstring(const wchar_t* name, const wchar_t* value)
{
    const std::string v = Narrow(value);
    return set(Narrow(name).c_str(), REG_SZ, v.c_str(), DWORD(v.size() + 1));
}

bool reg_key_mock_t::remove(const char* name)
{
    HKEY key = nullptr;
    // KEY_ALL_ACCESS includes KEY_SET_VALUE, without which the delete would be refused. A missing
    // key gives false and is not created.
    if (RegOpenKeyExA(root(), m_path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return false;
    const bool ok = RegDeleteValueA(key, name) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}
