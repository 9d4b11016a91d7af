// Ini-file reads and writes on real files. The file is parsed on every call (nothing is cached), so changes by
// other processes are seen at once; writes rebuild the file line by line and keep what they do not change.
#include "winshim/profile.h"
#include "winshim/files.h"

#include "nocase.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
using winshim::detail::EqualNoCase;

// One writer at a time inside the process: read, change and replace must not interleave.
std::mutex g_writeMutex;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

struct Line
{
    enum Kind
    {
        Other, // blank, comment, or text that is neither section nor entry
        Section,
        Entry
    };
    std::string raw; // without the line end
    Kind kind = Other;
    std::string name;  // section or key, trimmed
    std::string value; // entry value, trimmed and unquoted
};

struct Document
{
    bool bom = false;
    bool crlf = false;
    std::vector<Line> lines;
};

Line ParseLine(const std::string& raw)
{
    Line line;
    line.raw = raw;
    const std::string t = Trim(raw);
    if (t.empty() || t[0] == ';' || t[0] == '#')
        return line;
    if (t[0] == '[')
    {
        const size_t close = t.find(']');
        line.kind = Line::Section;
        line.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return line;
    }
    const size_t eq = t.find('=');
    if (eq == std::string::npos)
        return line;
    line.name = Trim(t.substr(0, eq));
    if (line.name.empty())
        return line;
    line.kind = Line::Entry;
    std::string v = Trim(t.substr(eq + 1));
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        v = v.substr(1, v.size() - 2);
    line.value = v;
    return line;
}

Document Parse(const std::string& text)
{
    Document doc;
    size_t pos = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
    {
        doc.bom = true;
        pos = 3;
    }
    bool first = true;
    while (pos < text.size())
    {
        size_t end = text.find('\n', pos);
        const bool hasEnd = end != std::string::npos;
        if (!hasEnd)
            end = text.size();
        std::string raw = text.substr(pos, end - pos);
        if (!raw.empty() && raw.back() == '\r')
        {
            raw.pop_back();
            if (first)
                doc.crlf = true;
        }
        first = false;
        doc.lines.push_back(ParseLine(raw));
        pos = hasEnd ? end + 1 : end;
    }
    return doc;
}

std::string Serialize(const Document& doc)
{
    std::string out;
    if (doc.bom)
        out += "\xEF\xBB\xBF";
    const char* eol = doc.crlf ? "\r\n" : "\n";
    for (const Line& l : doc.lines)
    {
        out += l.raw;
        out += eol;
    }
    return out;
}

// Loads the file; a missing file is an empty document. False (with the error set) when it cannot be read.
bool Load(const char* fileName, std::string& path, Document& doc)
{
    if (fileName == nullptr || *fileName == '\0')
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    path = winshim::NormalizePath(fileName);
    std::string text;
    const DWORD err = winshim::ReadFileContents(path, text);
    if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND)
    {
        SetLastError(err);
        return false;
    }
    doc = Parse(text);
    return true;
}

bool Store(const std::string& path, const Document& doc)
{
    const DWORD err = winshim::ReplaceFileContents(path, Serialize(doc));
    if (err != ERROR_SUCCESS)
    {
        SetLastError(err);
        return false;
    }
    return true;
}

// Copies one text, always terminated: the count copied without the terminator.
DWORD CopyValue(const std::string& text, LPSTR out, DWORD size)
{
    if (out == nullptr || size == 0)
        return 0;
    const size_t n = text.size() < size_t(size) ? text.size() : size_t(size) - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return DWORD(n);
}

// Copies a list of texts, each terminated, closed by a second terminator. A list that does not fit is cut and
// still closed by two terminators; it returns size - 2 then.
DWORD CopyList(const std::vector<std::string>& items, LPSTR out, DWORD size)
{
    if (out == nullptr || size == 0)
        return 0;
    std::string all;
    for (const std::string& s : items)
    {
        all += s;
        all += '\0';
    }
    if (size == 1)
    {
        out[0] = '\0';
        return 0;
    }
    if (all.size() + 1 <= size_t(size))
    {
        std::memcpy(out, all.data(), all.size());
        out[all.size()] = '\0';
        if (all.empty() && size >= 2)
            out[1] = '\0';
        return DWORD(all.size());
    }
    std::memcpy(out, all.data(), size_t(size) - 2);
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    return size - 2;
}

// Walks the document: for each line, whether it lies in a section named `section`.
template <typename F> void ForEachInSection(const Document& doc, const std::string& section, F f)
{
    bool inside = false;
    for (size_t i = 0; i < doc.lines.size(); ++i)
    {
        const Line& l = doc.lines[i];
        if (l.kind == Line::Section)
            inside = EqualNoCase(l.name, section);
        else if (inside)
            f(i, l);
    }
}

const Line* FindEntry(const Document& doc, const std::string& section, const std::string& key)
{
    const Line* found = nullptr;
    ForEachInSection(doc, section, [&](size_t, const Line& l) {
        if (found == nullptr && l.kind == Line::Entry && EqualNoCase(l.name, key))
            found = &l;
    });
    return found;
}

void AddUnique(std::vector<std::string>& list, const std::string& name)
{
    for (const std::string& s : list)
        if (EqualNoCase(s, name))
            return;
    list.push_back(name);
}

std::vector<std::string> SectionNames(const Document& doc)
{
    std::vector<std::string> names;
    for (const Line& l : doc.lines)
        if (l.kind == Line::Section)
            AddUnique(names, l.name);
    return names;
}

// Index of the first header of a section named `section`, or npos when there is none.
size_t FindSection(const Document& doc, const std::string& section)
{
    for (size_t i = 0; i < doc.lines.size(); ++i)
        if (doc.lines[i].kind == Line::Section && EqualNoCase(doc.lines[i].name, section))
            return i;
    return std::string::npos;
}

// Index after the last non-blank line of the first section named `section`, or npos when there is none.
size_t InsertPoint(const Document& doc, const std::string& section)
{
    const size_t header = FindSection(doc, section);
    if (header == std::string::npos)
        return header;
    size_t last = header;
    for (size_t i = header + 1; i < doc.lines.size() && doc.lines[i].kind != Line::Section; ++i)
        if (!Trim(doc.lines[i].raw).empty())
            last = i;
    return last + 1;
}

void RemoveSections(Document& doc, const std::string& section)
{
    std::vector<Line> kept;
    bool inside = false;
    for (Line& l : doc.lines)
    {
        if (l.kind == Line::Section)
            inside = EqualNoCase(l.name, section);
        if (!inside)
            kept.push_back(std::move(l));
    }
    doc.lines.swap(kept);
}

// Removes every section named `section` and writes the file; a file without one is left as it is.
BOOL DropSection(const std::string& path, Document& doc, const std::string& section)
{
    if (FindSection(doc, section) == std::string::npos)
        return TRUE;
    RemoveSections(doc, section);
    return Store(path, doc) ? TRUE : FALSE;
}

BOOL InvalidParameter()
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

bool HasLineBreak(const char* s)
{
    return s != nullptr && std::strpbrk(s, "\r\n") != nullptr;
}

// Names that would not read back as written are refused.
bool ValidSection(const char* s)
{
    return s != nullptr && !HasLineBreak(s) && std::strchr(s, ']') == nullptr;
}

bool ValidKey(const std::string& k)
{
    return !k.empty() && k.find_first_of("=\r\n") == std::string::npos && k[0] != ';' && k[0] != '#' && k[0] != '[';
}
} // namespace

namespace winshim
{
bool ProfileLookup(const std::string& text, const char* section, const char* key, std::string& value)
{
    if (section == nullptr || key == nullptr)
        return false;
    const Document doc = Parse(text);
    const Line* l = FindEntry(doc, Trim(section), Trim(key));
    if (l == nullptr)
        return false;
    value = l->value;
    return true;
}
} // namespace winshim

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, DWORD size, LPCSTR fileName)
{
    std::string path;
    Document doc;
    const bool loaded = Load(fileName, path, doc);
    if (section == nullptr)
        return CopyList(loaded ? SectionNames(doc) : std::vector<std::string>(), out, size);
    if (key == nullptr)
    {
        std::vector<std::string> keys;
        if (loaded)
            ForEachInSection(doc, Trim(section), [&](size_t, const Line& l) {
                if (l.kind == Line::Entry)
                    AddUnique(keys, l.name);
            });
        return CopyList(keys, out, size);
    }
    const Line* l = loaded ? FindEntry(doc, Trim(section), Trim(key)) : nullptr;
    if (l != nullptr)
        return CopyValue(l->value, out, size);
    // The default loses its trailing blanks, as on the original platform.
    std::string def = defaultValue != nullptr ? std::string(defaultValue) : std::string();
    while (!def.empty() && IsBlank(def.back()))
        def.pop_back();
    return CopyValue(def, out, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName)
{
    if (section == nullptr || key == nullptr)
        return UINT(defaultValue);
    std::string path;
    Document doc;
    if (!Load(fileName, path, doc))
        return UINT(defaultValue);
    const Line* l = FindEntry(doc, Trim(section), Trim(key));
    if (l == nullptr || l->value.empty())
        return UINT(defaultValue);
    const std::string& v = l->value;
    size_t i = 0;
    bool negative = false;
    if (v[i] == '-' || v[i] == '+')
        negative = v[i++] == '-';
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
    {
        n = n * 10 + (v[i] - '0');
        if (n > 0xFFFFFFFFll)
            n = 0xFFFFFFFFll; // saturate instead of overflowing; the result is a 32-bit word anyway
    }
    return negative ? UINT(0u - UINT(n)) : UINT(n);
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR out, DWORD size, LPCSTR fileName)
{
    std::vector<std::string> entries;
    std::string path;
    Document doc;
    if (section != nullptr && Load(fileName, path, doc))
        ForEachInSection(doc, Trim(section), [&](size_t, const Line& l) {
            if (l.kind == Line::Entry)
                entries.push_back(l.name + "=" + l.value);
        });
    return CopyList(entries, out, size);
}

DWORD GetPrivateProfileSectionNamesA(LPSTR out, DWORD size, LPCSTR fileName)
{
    return GetPrivateProfileStringA(nullptr, nullptr, nullptr, out, size, fileName);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName)
{
    if (section == nullptr && key == nullptr && value == nullptr)
        return TRUE; // flush request: nothing is cached
    if (!ValidSection(section) || (key != nullptr && !ValidKey(Trim(key))) || HasLineBreak(value))
        return InvalidParameter();
    std::lock_guard<std::mutex> lock(g_writeMutex);
    std::string path;
    Document doc;
    if (!Load(fileName, path, doc))
        return FALSE;
    const std::string sec = Trim(section);

    if (key == nullptr)
        return DropSection(path, doc, sec);

    const std::string k = Trim(key);
    if (value == nullptr)
    {
        std::vector<size_t> drop;
        ForEachInSection(doc, sec, [&](size_t i, const Line& l) {
            if (l.kind == Line::Entry && EqualNoCase(l.name, k))
                drop.push_back(i);
        });
        if (drop.empty())
            return TRUE;
        for (auto it = drop.rbegin(); it != drop.rend(); ++it)
            doc.lines.erase(doc.lines.begin() + std::ptrdiff_t(*it));
        return Store(path, doc) ? TRUE : FALSE;
    }

    size_t existing = std::string::npos;
    ForEachInSection(doc, sec, [&](size_t i, const Line& l) {
        if (existing == std::string::npos && l.kind == Line::Entry && EqualNoCase(l.name, k))
            existing = i;
    });
    if (existing != std::string::npos)
    {
        // Keep the key as the file spells it.
        doc.lines[existing] = ParseLine(doc.lines[existing].name + "=" + value);
    }
    else
    {
        size_t at = InsertPoint(doc, sec);
        if (at == std::string::npos)
        {
            doc.lines.push_back(ParseLine("[" + sec + "]"));
            at = doc.lines.size();
        }
        doc.lines.insert(doc.lines.begin() + std::ptrdiff_t(at), ParseLine(k + "=" + value));
    }
    return Store(path, doc) ? TRUE : FALSE;
}

BOOL WritePrivateProfileSectionA(LPCSTR section, LPCSTR entries, LPCSTR fileName)
{
    if (!ValidSection(section))
        return InvalidParameter();
    std::vector<std::string> lines;
    for (const char* e = entries; e != nullptr && *e != '\0'; e += std::strlen(e) + 1)
    {
        if (HasLineBreak(e))
            return InvalidParameter();
        lines.emplace_back(e);
    }
    std::lock_guard<std::mutex> lock(g_writeMutex);
    std::string path;
    Document doc;
    if (!Load(fileName, path, doc))
        return FALSE;
    const std::string sec = Trim(section);
    if (entries == nullptr)
        return DropSection(path, doc, sec);
    // The new entries take the place of the first section of that name; later duplicates go.
    const size_t header = FindSection(doc, sec);
    std::vector<Line> block;
    block.push_back(header != std::string::npos ? doc.lines[header] : ParseLine("[" + sec + "]"));
    for (const std::string& e : lines)
        block.push_back(ParseLine(e));
    std::vector<Line> before(doc.lines.begin(), doc.lines.begin() + std::ptrdiff_t(std::min(header, doc.lines.size())));
    RemoveSections(doc, sec);
    // RemoveSections keeps everything before the first header, so `before` is a prefix of what is left.
    std::vector<Line> result(doc.lines.begin(), doc.lines.begin() + std::ptrdiff_t(before.size()));
    result.insert(result.end(), block.begin(), block.end());
    result.insert(result.end(), doc.lines.begin() + std::ptrdiff_t(before.size()), doc.lines.end());
    doc.lines.swap(result);
    return Store(path, doc) ? TRUE : FALSE;
}
