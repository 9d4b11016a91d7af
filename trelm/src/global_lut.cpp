// The colour look-up table: definition parsing, parallel computation and the cache file.
#include "global_lut.h"

#include "c_locale.h"
#include "conf_path.h"
#include "libkesp/job_t.h"

#include "libkesp/IniFile.h"
#include "libkesp/numeric.h"
#include "libkesp/text.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
const char* const lut_file_name = "global_lut.dat";

std::atomic<int> g_processor_count{0};

struct stage_name_t
{
    const char* name;
    const char* variables;
};
// In the order they are checked, parsed and evaluated.
const stage_name_t stage_names[9] = {
    {"Rz", "Ri,Gi,Bi"},
    {"Gz", "Ri,Gi,Bi"},
    {"Bz", "Ri,Gi,Bi"},
    {"Rt", "Ri,Gi,Bi,Rz,Gz,Bz"},
    {"Gt", "Ri,Gi,Bi,Rz,Gz,Bz"},
    {"Bt", "Ri,Gi,Bi,Rz,Gz,Bz"},
    {"Ro", "Ri,Gi,Bi,Rz,Gz,Bz,Rt,Gt,Bt"},
    {"Go", "Ri,Gi,Bi,Rz,Gz,Bz,Rt,Gt,Bt"},
    {"Bo", "Ri,Gi,Bi,Rz,Gz,Bz,Rt,Gt,Bt"},
};

std::string trimmed(const std::string& s)
{
    const char* space = " \t\r\n\v\f";
    size_t begin = s.find_first_not_of(space);
    if (begin == std::string::npos)
        return std::string();
    size_t end = s.find_last_not_of(space);
    return s.substr(begin, end - begin + 1);
}

// The name and expression pairs of a definition; a later line for a name replaces an earlier one.
std::map<std::string, std::string> definition_lines(const std::string& text)
{
    std::map<std::string, std::string> lines;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ';')
            continue;
        size_t colon = line.find(':');
        std::string name = trimmed(line.substr(0, colon));
        std::string expression;
        if (colon != std::string::npos)
            for (char c : line.substr(colon + 1))
                if (c != ':')
                    expression += c;
        if (!name.empty())
            lines[name] = expression;
    }
    return lines;
}

int processor_count()
{
    int n = g_processor_count.load();
    if (n == 0)
        n = int(std::thread::hardware_concurrency());
    return n < 1 ? 1 : n;
}

// The first block of the cache file: the definition, zero-terminated and zero-padded.
std::string definition_block(const std::wstring& definition)
{
    std::string text = w2mb(definition);
    if (text.size() > global_lut_t::block_size - 1)
        text.resize(global_lut_t::block_size - 1);
    text.resize(global_lut_t::block_size, '\0');
    return text;
}
// The temporary name of the cache being written by process pid.
std::string temporary_of(const std::string& path, long pid)
{
    return path + ".~" + std::to_string(pid) + ".tmp";
}

// A writer that ended while it wrote the cache (a crash, a kill) left its temporary, 64 MiB, beside the cache:
// those of processes that are gone are removed. A temporary of a live process is its cache being written and
// stays, and so does one written to within the last minutes (its writer may be a process this one cannot see,
// of another PID namespace), and one of this process.
void remove_stale_temporaries(const std::string& path)
{
    constexpr time_t quiet_seconds = 300;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    const std::string folder = path.substr(0, slash + 1), prefix = path.substr(slash + 1) + ".~";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::stol(digits);
        struct stat status;
        if (pid <= 0 || pid == long(::getpid()) || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH ||
            ::lstat((folder + name).c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_mtime + quiet_seconds > ::time(nullptr))
            continue;
        stale.push_back(folder + name);
    }
    ::closedir(dir);
    for (const std::string& file : stale)
        if (::unlink(file.c_str()) == 0)
            std::printf("[trelm] Removed %s, left by a process that ended while it wrote the LUT cache\n",
                        file.c_str());
}

// The cache file being written: a temporary file beside it, which takes the table's blocks at their offsets (their
// write-back can start at once) and then the definition blocks; made durable and renamed over the old file, so a
// reader finds the old file or the new one. A file not committed is removed.
class cache_file_t
{
public:
    explicit cache_file_t(const std::string& path)
        : m_path(winshim::NormalizePath(path)), m_temp(temporary_of(m_path, long(::getpid())))
    {
        remove_stale_temporaries(m_path);
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        m_ok = m_fd >= 0;
    }
    ~cache_file_t()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_committed)
            ::unlink(m_temp.c_str());
    }
    cache_file_t(const cache_file_t&) = delete;
    cache_file_t& operator=(const cache_file_t&) = delete;

    // Writes the bytes at offset (from any thread); writeback: hand them to the disk now, not at the commit. False
    // once any write failed.
    bool write(const void* data, size_t bytes, size_t offset, bool writeback)
    {
        const char* p = static_cast<const char*>(data);
        const size_t first = offset, length = bytes;
        while (m_ok && bytes > 0)
        {
            const ssize_t n = ::pwrite(m_fd, p, bytes, off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                m_ok = false;
            else
            {
                p += n;
                bytes -= size_t(n);
                offset += size_t(n);
            }
        }
        if (m_ok && writeback)
            (void)::sync_file_range(m_fd, off_t(first), off_t(length), SYNC_FILE_RANGE_WRITE);
        return m_ok;
    }
    // The definition blocks, then durable, closed and renamed over the old file; false when anything failed.
    bool commit(const std::string& block)
    {
        bool ok = true;
        for (size_t k = 0; k < 3; ++k)
            ok = write(block.data(), block.size(), k * block.size(), false) && ok;
        ok = ok && ::fsync(m_fd) == 0;
        ok = ::close(m_fd) == 0 && ok;
        m_fd = -1;
        ok = ok && ::rename(m_temp.c_str(), m_path.c_str()) == 0;
        m_committed = ok;
        return ok;
    }

private:
    std::string m_path, m_temp;
    int m_fd = -1;
    std::atomic<bool> m_ok{false};
    bool m_committed = false;
};

// Where the cache file goes; empty without a configuration folder.
std::string cache_path()
{
    const std::string folder = GetMakeConfPath();
    return folder.empty() ? std::string() : folder + lut_file_name;
}
} // namespace

int global_lut_t::parsercopies::Parse(const std::string& function, const std::string& variables)
{
    c_locale_scope c_numbers;
    m_function = function;
    for (FunctionParser& copy : copies)
    {
        int result = copy.Parse(function, variables);
        if (result != -1)
            return result;
    }
    return -1;
}

bool global_lut_t::parsercopies::parse_here(FunctionParser& parser, const std::string& variables) const
{
    c_locale_scope c_numbers;
    return parser.Parse(m_function, variables) == -1;
}

void global_lut_t::set_processor_count(int n)
{
    g_processor_count = n;
}

unsigned global_lut_t::range_length(int processors)
{
    int n = std::min(std::max(processors, 1), parsercopies::count);
    return 256 % n == 0 ? unsigned(256 / n) : 64u;
}

global_lut_t::global_lut_t()
{
    std::string folder = GetMakeConfPath();
    if (folder.empty())
        return;
    std::string path = folder + lut_file_name;
    remove_stale_temporaries(winshim::NormalizePath(path));
    if (!FileExists(path.c_str()))
    {
        std::printf("No LUT cache file found at %s\n", path.c_str());
        return;
    }
    load(path);
}

global_lut_t::~global_lut_t()
{
    free();
}

// The table is mapped zeroed, 2 MiB aligned and marked for huge pages: the colour pass looks entries up all
// over its 64 MiB, and faulting it in page by page would cost more than reading the cache file.
void global_lut_t::allocate()
{
    free();
    const size_t huge = size_t(2) << 20;
    m_mappingSize = entry_count * sizeof(lut_entry_t) + huge;
    void* p = ::mmap(nullptr, m_mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    m_mapping = p;
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(p) + huge - 1) & ~uintptr_t(huge - 1);
    m_table = reinterpret_cast<lut_entry_t*>(aligned);
    ::madvise(m_table, entry_count * sizeof(lut_entry_t), MADV_HUGEPAGE);
}

void global_lut_t::free()
{
    if (m_mapping)
        ::munmap(m_mapping, m_mappingSize);
    m_mapping = nullptr;
    m_table = nullptr;
}

// Reads the entries straight into the table; a file of another size or with differing blocks is not used.
bool global_lut_t::load(const std::string& path)
{
    int fd = ::open(winshim::NormalizePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || size_t(status.st_size) != file_size)
    {
        std::printf("[trelm] Unable to read data from %s (not a LUT cache of %zu bytes), ignored\n", path.c_str(),
                    file_size);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    std::printf("[trelm] Loading global LUT from %s\n", path.c_str());
    std::vector<char> blocks(3 * block_size);
    allocate();
    auto read_all = [fd](char* to, size_t n) {
        while (n > 0)
        {
            ssize_t got = ::read(fd, to, n);
            if (got <= 0)
                return false;
            to += got;
            n -= size_t(got);
        }
        return true;
    };
    bool ok = read_all(blocks.data(), blocks.size()) &&
              std::memcmp(blocks.data(), blocks.data() + block_size, block_size) == 0 &&
              std::memcmp(blocks.data(), blocks.data() + 2 * block_size, block_size) == 0 &&
              read_all(reinterpret_cast<char*>(m_table), entry_count * sizeof(lut_entry_t));
    ::close(fd);
    if (!ok)
    {
        std::printf("[trelm] Unable to read data from %s (damaged LUT cache), ignored\n", path.c_str());
        free();
        return false;
    }
    m_definition = mb2w(std::string(blocks.data(), strnlen(blocks.data(), block_size)));
    return true;
}

bool global_lut_t::parse_definition(const std::wstring& definition)
{
    std::map<std::string, std::string> lines = definition_lines(w2mb(definition));
    for (const stage_name_t& stage : stage_names)
        if (lines.find(stage.name) == lines.end())
        {
            std::printf("[trelm] Variable %s is missing in definition.\n", stage.name);
            return false;
        }
    for (const stage_name_t& stage : stage_names)
    {
        auto copies = std::make_shared<parsercopies>();
        if (copies->Parse(lines[stage.name], stage.variables) != -1)
        {
            std::printf("[trelm] Coulnd't parse term for '%s'\n", stage.name);
            return false;
        }
        m_parsers[stage.name] = copies;
    }
    return true;
}

void global_lut_t::init(const std::wstring& definition)
{
    if (m_table && definition == m_definition)
        return;
    free();
    if (!parse_definition(definition))
        return;

    allocate(); // zeroed
    std::printf("[trelm] Computing LUT, wait ...\n");
    // As many workers as the range length plans for; each takes blocks of blue planes (2 MiB of the table, a huge
    // page) one after the other until none is left, so a worker that the machine runs slower takes fewer, and
    // every block is faulted in and written by one worker alone.
    // Each block goes into the cache file as soon as it is done, so that saving leaves only the definition blocks
    // and making the file durable to the one thread after the workers.
    const std::string path = cache_path();
    std::unique_ptr<cache_file_t> file(path.empty() ? nullptr : new cache_file_t(path));
    const auto written = [this, &file](unsigned plane, unsigned planes) {
        const size_t at = size_t(plane) * 65536;
        if (file)
            file->write(m_table + at, size_t(planes) * 65536 * sizeof(lut_entry_t),
                        3 * block_size + at * sizeof(lut_entry_t), true);
    };
    const unsigned jobs = 256 / range_length(processor_count());
    std::atomic<unsigned> next{0};
    std::vector<std::unique_ptr<simple_job_t>> workers;
    for (unsigned i = 0; i < jobs; ++i)
    {
        workers.emplace_back(
            new simple_job_t([this, i, &next, &written] { compute_lut_blocks(int(i), next, written); }));
        if (!workers.back()->started()) // no thread: the blocks are left to the others
            workers.pop_back();
    }
    if (workers.empty()) // no thread at all: the whole table here
        compute_lut_blocks(0, next, written);
    for (auto& worker : workers)
        worker->wait(INFINITE);

    std::printf("[trelm] ... LUT ok, saving ...\n");
    m_definition = definition;
    if (file && !file->commit(definition_block(m_definition)))
        std::printf("Unable to write to %s\n", path.c_str());
    std::printf("[trelm] ... ok, LUT init complete. \n");
}

bool global_lut_t::worker_parsers(int copy, FunctionParser (&local)[9]) const
{
    if (!m_table || copy < 0 || copy >= parsercopies::count)
        return false;
    // Each worker evaluates parsers that it parsed itself, on its own stack, from the expressions its copies
    // hold: with the eight copies' data allocated side by side by one thread, the workers slowed each other to
    // half speed and worse (false sharing inside the parser).
    for (int k = 0; k < 9; ++k)
    {
        auto found = m_parsers.find(stage_names[k].name);
        if (found == m_parsers.end() || !found->second->parse_here(local[k], stage_names[k].variables))
            return false;
    }
    return true;
}

void global_lut_t::compute_entries(FunctionParser (&p)[9], unsigned red_first, unsigned red_last, unsigned blue_first,
                                   unsigned blue_last)
{
    // Every entry is computed on its own, so the walk goes along the table (red innermost) instead of across it.
    double v[9];
    for (unsigned b = blue_first; b <= blue_last; ++b)
        for (unsigned g = 0; g < 256; ++g)
            for (unsigned r = red_first; r <= red_last; ++r)
            {
                v[0] = r;
                v[1] = g;
                v[2] = b;
                for (int k = 0; k < 3; ++k) // the z-stage sees the inputs
                    v[3 + k] = p[k].Eval(v);
                double t[3];
                for (int k = 0; k < 3; ++k) // the t-stage the inputs and the z-values
                    t[k] = p[3 + k].Eval(v);
                v[6] = t[0];
                v[7] = t[1];
                v[8] = t[2];
                lut_entry_t& e = m_table[r + 256 * g + 65536 * b];
                e.r = _sat(p[6].Eval(v));
                e.g = _sat(p[7].Eval(v));
                e.b = _sat(p[8].Eval(v));
                e.unused = 0;
            }
}

void global_lut_t::compute_lut_range(int copy, unsigned first, unsigned last)
{
    std::printf("[trelm] compute_lut_range(%i,%i)\n", int(first), int(last));
    FunctionParser local[9];
    if (last > 255 || !worker_parsers(copy, local))
        return;
    compute_entries(local, first, last, 0, 255);
}

void global_lut_t::compute_lut_blocks(int copy, std::atomic<unsigned>& next,
                                      const std::function<void(unsigned, unsigned)>& written)
{
    constexpr unsigned planes = 8; // 8 x 256 KiB: one huge page of the table
    FunctionParser local[9];
    bool parsed = false;
    for (unsigned block; (block = next.fetch_add(1)) < 256 / planes;)
    {
        if (!parsed && !(parsed = worker_parsers(copy, local)))
            return; // cannot happen once the definition parsed; the entries stay cleared
        compute_entries(local, 0, 255, block * planes, block * planes + planes - 1);
        if (written)
            written(block * planes, planes);
    }
}

void global_lut_t::save()
{
    if (!m_table)
        return;
    const std::string path = cache_path();
    if (path.empty())
        return; // no configuration folder: the table is used without a cache
    // The table straight from memory (no 64 MiB copy of the file's image).
    cache_file_t file(path);
    if (!file.write(m_table, entry_count * sizeof(lut_entry_t), 3 * block_size, false) ||
        !file.commit(definition_block(m_definition)))
        std::printf("Unable to write to %s\n", path.c_str());
}
