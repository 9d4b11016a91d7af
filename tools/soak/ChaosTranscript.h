// The emulator's transcript as the soak reads it: the "CHAOS scan N packets P connections C: ..." line of each
// scan streamed with --chaos (the faults drawn for it, written before its first packet), the packets a scan may
// have lost for good by those faults, and the rows of a page those losses may change.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace soak
{
// Rows around a lost packet's place that a repaired page may differ in: the sensor's colour rows lag by up to
// 16 raw lines, the warp and the missing-line repair reach a few lines further, and speed mode stretches raw lines
// by 1.5 into the page.
constexpr int kRepairMarginRows = 48;

// The "CHAOS scan N packets P connections C: ..." lines of a transcript, read on from where the last reading
// stopped.
class CChaosReader
{
public:
    void Reset(const std::string& path)
    {
        m_Path = path;
        m_nOffset = 0;
        m_nLastScan = 0;
        m_bPartial = false;
    }
    // The whole lines written since the last reading; a line still being written is read next time.
    std::vector<std::string> NewLines()
    {
        std::vector<std::string> lines;
        m_bPartial = false;
        std::ifstream in(m_Path);
        if (!in)
            return lines;
        in.seekg(static_cast<std::streamoff>(m_nOffset));
        std::string line;
        while (std::getline(in, line))
        {
            if (in.eof())
            {
                m_bPartial = !line.empty();
                break;
            }
            m_nOffset += line.size() + 1;
            if (line.rfind("CHAOS ", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    }
    // The line of the scan whose page just came: the emulator writes it before the scan's first packet, so it is
    // the last one written by now, once a line still being written is whole (waited for up to waitMs). Empty when
    // no scan after the last one taken has a line.
    std::string ScanLine(int waitMs)
    {
        std::vector<std::string> lines = NewLines();
        for (int waited = 0; m_bPartial && waited < waitMs; waited += 5)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (std::string& line : NewLines())
                lines.push_back(std::move(line));
        }
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        {
            unsigned scan = 0;
            if (std::sscanf(it->c_str(), "CHAOS scan %u", &scan) == 1 && scan > m_nLastScan)
            {
                m_nLastScan = scan;
                return *it;
            }
        }
        return std::string();
    }

private:
    std::string m_Path;
    size_t m_nOffset = 0;
    unsigned m_nLastScan = 0; // the emulator's number of the scan last taken
    bool m_bPartial = false;  // the last reading ended in a line being written
};

// The packets of a chaos line that may have been lost for good: dropped, cut, lengthened or late (a late packet is
// lost when it comes after the reorder window without a box), and with a box that loses re-sends, the same.
struct SChaosScan
{
    uint32_t packets = 0;
    std::vector<std::pair<uint32_t, uint32_t>> lost; // packet ranges
    bool withheld = false;
    std::string text;
};

inline std::vector<std::pair<uint32_t, uint32_t>> Ranges(const std::string& list)
{
    std::vector<std::pair<uint32_t, uint32_t>> r;
    std::stringstream in(list.substr(0, list.find('@')));
    for (std::string item; std::getline(in, item, ',');)
    {
        unsigned a = 0, b = 0;
        if (std::sscanf(item.c_str(), "%u-%u", &a, &b) == 2)
            r.emplace_back(a, b);
        else if (std::sscanf(item.c_str(), "%u", &a) == 1)
            r.emplace_back(a, a);
    }
    return r;
}

inline SChaosScan ParseChaos(const std::string& line)
{
    SChaosScan s;
    s.text = line;
    unsigned scan = 0, packets = 0;
    std::sscanf(line.c_str(), "CHAOS scan %u packets %u", &scan, &packets);
    s.packets = packets;
    const size_t colon = line.find(": ");
    std::stringstream in(colon == std::string::npos ? std::string() : line.substr(colon + 2));
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    for (size_t i = 0; i < words.size(); ++i)
    {
        const std::string& w = words[i];
        if ((w == "drop" || w == "burst" || w == "truncate" || w == "oversize" || w == "delay") && i + 1 < words.size())
        {
            const auto r = Ranges(words[++i]);
            s.lost.insert(s.lost.end(), r.begin(), r.end());
        }
        else if (w == "withheld")
            s.withheld = true;
    }
    return s;
}

// The rule a page that is not the reference is held to. The stream processor is deterministic: the same raw data
// gives the same page, so a clean scan equals the reference of its mode byte for byte. A packet lost for good (no
// box, or a box that lost its re-send) becomes zeros that the processor repairs as missing lines, so such a page
// may differ, but only in the rows those packets feed: rows at the packets' share of the raw stream, within
// kRepairMarginRows. Differences anywhere else (data shifted, misplaced, another page's) make it a wrong page.
inline bool Repaired(const std::vector<int>& rows, const SChaosScan& chaos, int height, bool topDown)
{
    if (chaos.lost.empty() || chaos.packets == 0 || height <= 0)
        return false;
    std::vector<std::pair<int, int>> bands;
    for (const auto& r : chaos.lost)
    {
        const double from = double(r.first - 1) / chaos.packets;
        const double to = double(r.second) / chaos.packets;
        int a = int(from * height) - kRepairMarginRows;
        int b = int(to * height + 0.999) + kRepairMarginRows;
        if (!topDown)
        {
            const int ra = height - 1 - b, rb = height - 1 - a;
            a = ra;
            b = rb;
        }
        bands.emplace_back(a, b);
    }
    for (int y : rows)
    {
        bool inside = false;
        for (const auto& b : bands)
            inside = inside || (y >= b.first && y <= b.second);
        if (!inside)
            return false;
    }
    return true;
}

} // namespace soak
