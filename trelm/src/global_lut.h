// The colour look-up table: 2^24 entries mapping every 24-bit RGB pixel, computed from a definition of nine
// expressions in three stages (fparser), in parallel on up to eight threads, and kept in the cache file
// "global_lut.dat" of the user configuration folder so that the next start can load it instead.
//
// Definition: lines "name: expression"; blank lines and lines starting with ';' are comments. Stages and their
// variables: Rz, Gz, Bz over Ri,Gi,Bi; Rt, Gt, Bt over those and Rz,Gz,Bz; Ro, Go, Bo over all of them and
// Rt,Gt,Bt. The o-values, saturated to bytes, are the table. Numbers read with a decimal point in any locale.
//
// Cache file (67,121,152 bytes): three equal 4096-byte blocks holding the definition (zero-terminated, at most
// 4095 bytes), then the entries in index order. It is used only when it has exactly that size and three equal
// blocks; the definition in them is the only check of the contents.
#pragma once

#include <fparser.hh>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

// Output red, green, blue and a zero byte; the table is indexed by R + 256 G + 65536 B of the input pixel.
struct lut_entry_t
{
    unsigned char r = 0;
    unsigned char g = 0;
    unsigned char b = 0;
    unsigned char unused = 0;
};
static_assert(sizeof(lut_entry_t) == 4, "a table entry is 4 bytes");

class global_lut_t
{
public:
    static constexpr unsigned entry_count = 1u << 24;
    static constexpr size_t block_size = 4096;
    static constexpr size_t file_size = 3 * block_size + entry_count * sizeof(lut_entry_t);

    // Eight parsers holding the same expression, one per worker: a parser is not evaluated from two threads.
    struct parsercopies
    {
        static constexpr int count = 8;
        FunctionParser copies[count];
        // Parses the same expression into a parser of the caller's (a worker's own); true when it parsed.
        bool parse_here(FunctionParser& parser, const std::string& variables) const;
        // Parses into each copy on its own (a copied parser would share its data); -1 when all parsed, else the
        // error position that the first failing copy reported.
        int Parse(const std::string& function, const std::string& variables);

    private:
        std::string m_function;
    };

    // Loads the cache file when there is a valid one.
    global_lut_t();
    ~global_lut_t();
    global_lut_t(const global_lut_t&) = delete;
    global_lut_t& operator=(const global_lut_t&) = delete;

    // Makes the table match the definition: nothing when it already does, else parse and compute (and save).
    // Failures are reported on standard output and leave no table.
    void init(const std::wstring& definition);
    // Parses the definition into the parsers (steps before computing): true when all nine parsed.
    bool parse_definition(const std::wstring& definition);
    // Fills the entries whose input red lies in first..last with parser copy `copy`.
    void compute_lut_range(int copy, unsigned first, unsigned last);
    // Fills blocks of eight blue planes, taking the next block number from `next` until none is left, with
    // parser copy `copy` (a worker's part of init); written(first plane, planes) after each block.
    void compute_lut_blocks(int copy, std::atomic<unsigned>& next,
                            const std::function<void(unsigned, unsigned)>& written = {});
    // Writes the cache file (through a temporary file and a rename).
    void save();
    // Releases the table.
    void free();

    // Null when there is no table; read by the colour pass without a lock.
    lut_entry_t* table() const
    {
        return m_table;
    }
    const std::wstring& definition() const
    {
        return m_definition;
    }

    // The number of processors the workers are planned for; 0 (the default) asks the system. For tests and
    // benchmarks.
    static void set_processor_count(int n);
    // Range length per worker for n processors: 256 / min(n, 8) when that divides 256, else 64.
    static unsigned range_length(int processors);

    // Loads the table from a cache file (the constructor's step); false (no table) when the file is not a valid
    // cache.
    bool load(const std::string& path);

private:
    void allocate();
    // The worker's own parsers of the nine expressions, parsed from copy `copy`; false when there is no table or
    // an expression does not parse.
    bool worker_parsers(int copy, FunctionParser (&local)[9]) const;
    void compute_entries(FunctionParser (&p)[9], unsigned red_first, unsigned red_last, unsigned blue_first,
                         unsigned blue_last);

    lut_entry_t* m_table = nullptr; // inside m_mapping
    void* m_mapping = nullptr;
    size_t m_mappingSize = 0;
    std::wstring m_definition;
    std::map<std::string, std::shared_ptr<parsercopies>> m_parsers;
};
