// The side passes: a strip of block maxima along the left or right edge, a background level per depth row, the
// dark runs below a share of it, their connected components, the choice of a finger shape that touches the edge
// and its painting with the brightness of the page above and below it.
#include "EntferneFinger.h"
#include "FingerPaint.h"

#include <algorithm>
#include <climits>

using namespace dactro;

namespace
{
const unsigned int kUnlabelled = UINT_MAX;

bool Overlap(const SegmentStruct& a, const SegmentStruct& b)
{
    return a.iStart <= b.iEnd && a.iEnd >= b.iStart;
}

} // namespace

int EntfernFinger::SidePass(const IMG& image, int side, int block, const StripStart& start)
{
    CropBorderArea(image, start, side);
    std::array<unsigned char, kDepthRows> levels{};
    TarceBackgroundcontrast(levels, side, block);
    unsigned int counts[kDepthRows] = {};
    FindDarkRuns(levels, counts);
    int depth = 0;
    FindDependantArea(counts, depth, side, block);
    int result = 0;
    if (m_bCandidate && VerifyAndSelectBoredrElement(counts, depth, side, block))
    {
        result = 1;
        // A finger that reaches deeper than 40 rows is counted as found but left as it is.
        if (depth <= 39)
            ReplaceFinger(image, side, block, true, depth, comStart, (depth + 1) * block);
    }
    m_runs.clear();
    std::fill(std::begin(m_ppRowSegments), std::end(m_ppRowSegments), nullptr);
    return result;
}

void EntfernFinger::CropBorderArea(const IMG& image, const StripStart& start, const int& side)
{
    const PixelBytes bytes(image);
    const int block = m_nResolution / 30;
    const int n = m_nStripOuter;
    const long long step = side == 0 ? m_nPixelPitch : -m_nPixelPitch;
    // The byte of every depth pixel along the step; -1 beyond the row.
    std::vector<long long> depthByte(size_t(kDepthRows) * block);
    for (size_t k = 0; k < depthByte.size(); ++k)
    {
        const long long byte = start.byte + (long long)k * step;
        depthByte[k] = bytes.Inside(0, byte) ? byte : -1;
    }
    unsigned char* strip = m_pStrip.get();
    for (int p = 0; p < n; ++p)
    {
        unsigned char tile[60] = {};
        for (int r = 0; r < block; ++r)
        {
            const long long row = start.row + (long long)p * block + r;
            if (!bytes.Inside(row, 0))
                continue;
            for (int d = 0; d < kDepthRows; ++d)
                for (int j = 0; j < block; ++j)
                {
                    const long long byte = depthByte[size_t(d) * block + j];
                    if (byte >= 0)
                        tile[d] = std::max(tile[d], bytes.At(row, byte));
                }
        }
        for (int d = 0; d < kDepthRows; ++d)
        {
            const int d1 = d + 1 > kDepthRows - 1 ? d : d + 1, d2 = d + 2 > kDepthRows - 1 ? d : d + 2;
            strip[p * kDepthRows + d] = (unsigned char)((tile[d] + tile[d1] + tile[d2]) / 3);
        }
    }
}

void EntfernFinger::TarceBackgroundcontrast(std::array<unsigned char, kDepthRows>& levels, const int& side,
                                            const int& block)
{
    const int n = m_nStripOuter;
    // The band from the 75th to the 95th percentile of each depth row.
    const int skip = n * 75 / 100, top = n / 20, taken = n - skip - top;
    for (int d = 0; d < kDepthRows; ++d)
    {
        int histogram[256] = {};
        for (int p = 0; p < n; ++p)
            ++histogram[m_pStripRead[p * kDepthRows + d]];
        long long sum = 0;
        int rank = 0, counted = 0;
        for (int v = 0; v < 256 && counted < taken; ++v)
            for (int c = 0; c < histogram[v] && counted < taken; ++c, ++rank)
                if (rank >= skip)
                {
                    sum += v;
                    ++counted;
                }
        levels[size_t(d)] = (unsigned char)(taken > 0 ? sum / taken : 0);
    }
    // The page gets no darker towards the edge than one step below the level behind it.
    for (int d = kDepthRows - 2; d >= 0; --d)
        if (levels[size_t(d)] <= levels[size_t(d) + 1])
            levels[size_t(d)] = (unsigned char)std::max<int>(levels[size_t(d)], levels[size_t(d) + 1] - 1);
}

void EntfernFinger::FindDarkRuns(const std::array<unsigned char, kDepthRows>& levels, unsigned int* counts)
{
    const int n = m_nStripOuter;
    m_runs.clear();
    size_t rowStart[kDepthRows];
    int firstRow = -1;
    for (int d = 0; d < kDepthRows; ++d)
    {
        // The threshold keeps only its low 8 bits, as a byte does (280 becomes 24).
        const unsigned char threshold = (unsigned char)((long long)EF_Threshold_Perc * levels[size_t(d)] / 100);
        rowStart[d] = m_runs.size();
        bool inside = false;
        int runStart = 0;
        auto close = [&](int end) {
            m_runs.push_back(SegmentStruct{runStart, end, 0});
            if (end < n - 1 && firstRow < 0)
                firstRow = d;
            inside = false;
        };
        for (int p = 0; p < n; ++p)
        {
            const bool dark = m_pStripRead[p * kDepthRows + d] < threshold;
            if (p < n - 1)
            {
                if (!inside && dark)
                {
                    inside = true;
                    runStart = p;
                }
                else if (inside && !dark)
                    close(p - 1);
            }
            else if (inside)
                close(dark ? n - 1 : n - 2);
            else if (dark)
            {
                runStart = n - 1;
                close(n - 1);
            }
        }
        counts[d] = unsigned(m_runs.size() - rowStart[d]);
    }
    for (int d = 0; d < kDepthRows; ++d)
        m_ppRowSegments[d] = m_runs.data() + rowStart[d];
    m_nSegments = int(m_runs.size());
    m_nFirstRowSegments = int(counts[firstRow < 0 ? 0 : firstRow]);
    m_bCandidate = m_nFirstRowSegments != 0;
}

void EntfernFinger::FindDependantArea(unsigned int* counts, int& depth, const int& side, const int& block)
{
    m_nLastRow = kDepthRows - 1;
    for (SegmentStruct& run : m_runs)
        run.uLabel = kUnlabelled;
    for (unsigned i = 0; i < counts[0]; ++i)
        m_ppRowSegments[0][i].uLabel = i;
    // Counts as unsigned: no run in row 0 leaves every label at or below it.
    m_nLastEdgeLabel = counts[0] - 1u;
    unsigned int next = counts[0];
    for (int r = 1; r < kDepthRows; ++r)
    {
        SegmentStruct* row = m_ppRowSegments[r];
        const SegmentStruct* above = m_ppRowSegments[r - 1];
        for (unsigned i = 0; i < counts[r]; ++i)
        {
            SegmentStruct& run = row[i];
            // Runs from the first of row 0 up to this one carry the labels that a merge renames.
            auto rename = [&](unsigned from, unsigned to) {
                for (SegmentStruct* s = m_runs.data(); s <= &run; ++s)
                    if (s->uLabel == from)
                        s->uLabel = to;
            };
            for (unsigned q = 0; q < counts[r - 1]; ++q)
            {
                const SegmentStruct& other = above[q];
                if (other.iEnd < run.iStart)
                    continue;
                if (other.iStart > run.iEnd)
                    break;
                if (run.uLabel == kUnlabelled)
                    run.uLabel = other.uLabel;
                else if (other.uLabel < run.uLabel)
                    rename(run.uLabel, other.uLabel);
                else
                    rename(other.uLabel, run.uLabel);
            }
            if (run.uLabel == kUnlabelled)
                run.uLabel = next++;
        }
    }
}

bool EntfernFinger::VerifyAndSelectBoredrElement(unsigned int* counts, int& depth, const int& side, const int& block)
{
    if (!m_bCandidate)
        return false;
    const int n = m_nStripOuter;
    std::vector<unsigned> collected;
    int startRow = -1;
    for (int r = kDepthRows - 1; r >= 0; --r)
    {
        std::vector<SegmentStruct>& taken = m_selected[r];
        taken.assign(1, SegmentStruct{-1, -1, 0});
        for (unsigned i = 0; i < counts[r]; ++i)
        {
            const SegmentStruct& run = m_ppRowSegments[r][i];
            // A run whose component reaches depth row 0 touches the edge.
            const bool eligible = run.uLabel <= m_nLastEdgeLabel;
            const bool known = std::find(collected.begin(), collected.end(), run.uLabel) != collected.end();
            bool take;
            if (r >= 3 && collected.size() < 3)
            {
                take = eligible;
                if (eligible && !known)
                {
                    collected.push_back(run.uLabel);
                    if (startRow < 0)
                        startRow = r;
                }
            }
            else
                take = r >= 3 ? eligible && known : known;
            if (!take)
                continue;
            unsigned flag = r == kDepthRows - 1 ? 0 : 1;
            if (r > 0 && r < kDepthRows - 1)
            {
                const std::vector<SegmentStruct>& deeper = m_selected[r + 1];
                flag = 0;
                for (size_t k = 1; k + 1 < deeper.size(); ++k)
                    if (Overlap(run, deeper[k]))
                        flag = 1;
            }
            taken.push_back(SegmentStruct{run.iStart, run.iEnd, flag});
        }
        taken.push_back(SegmentStruct{n, n, 0});
    }
    if (startRow < 0)
        return false;
    SegmentStruct* rows[kDepthRows];
    unsigned int sizes[kDepthRows];
    for (int r = 0; r < kDepthRows; ++r)
    {
        rows[r] = m_selected[r].data();
        sizes[r] = unsigned(m_selected[r].size());
    }
    for (int a = startRow; a >= 1; --a)
    {
        if (!FindFingerObject(a, rows, sizes))
            continue;
        depth = a;
        if (a <= kDepthRows - 3)
        {
            FingerSegment[a + 1] = FingerSegment[a];
            FingerSegment[a + 2] = FingerSegment[a];
            depth = a + 2;
        }
        return true;
    }
    return false;
}

bool EntfernFinger::FindFingerObject(int row, SegmentStruct** rows, unsigned int* counts)
{
    // Rows behind the tip: 0 for the tip row, 1 and 2 for the next two towards the edge, 3 and more beyond.
    static int iLevel = 0;
    if (row < 0)
        return true;
    const SegmentStruct* list = rows[row];
    const unsigned count = counts[row];
    const int level = iLevel;
    auto descend = [&](int start, int end) {
        FingerSegment[row] = SegmentStruct{start, end, 0};
        ++iLevel;
        const bool found = FindFingerObject(row - 1, rows, counts);
        --iLevel;
        return found;
    };
    int u = 0, v = 0;
    for (unsigned k = 1; k + 1 < count; ++k)
    {
        const SegmentStruct& c = list[k];
        const int length = c.iEnd - c.iStart + 1;
        if (level == 0)
        {
            // The tip ends here, is not too wide, and no neighbour close by reaches deeper.
            const SegmentStruct& before = list[k - 1];
            const SegmentStruct& after = list[k + 1];
            const bool crowded = (c.iStart - before.iEnd - 1 < iMinDistance && before.uLabel != 0) ||
                                 (after.iStart - c.iEnd - 1 < iMinDistance && after.uLabel != 0);
            if (c.uLabel != 0 || length > iMaxSizeStart || crowded)
                continue;
            if (descend(c.iStart, c.iEnd))
                return true;
            continue;
        }
        const SegmentStruct deeper = FingerSegment[row + 1];
        if (!Overlap(c, deeper))
            continue;
        if (level <= 2)
        {
            // Behind the tip the finger widens.
            if (length > iMaxSizeStart || length <= deeper.iEnd - deeper.iStart + 1)
                continue;
            if (descend(c.iStart, c.iEnd))
                return true;
            continue;
        }
        // Nearer the edge it takes the deeper extent, widened by at most one block on each side where the dark
        // runs of this row reach beyond it, and must stay at least iMinSegSize wide.
        if (u == 0)
            u = c.iStart < deeper.iStart ? deeper.iStart - 1 : deeper.iStart;
        v = c.iEnd > deeper.iEnd ? deeper.iEnd + 1 : deeper.iEnd;
        if (list[k + 1].iStart <= deeper.iEnd)
            continue;
        if (v - u + 1 < iMinSegSize)
            return false;
        if (descend(u, v))
            return true;
    }
    return false;
}

bool EntfernFinger::ReplaceFinger(const IMG& image, const int& side, const int& block, const bool& chosen,
                                  const int& depth, const int& start, const int& columns)
{
    const int g = m_sBlowUp, f = m_sFillRef;
    for (int i = 0; i <= depth; ++i)
    {
        SegmentStruct& s = FingerSegment[i];
        s.iStart = s.iStart * block + start - g;
        s.iEnd = s.iEnd * block + start + g;
        if (s.iStart < 0 || s.iEnd < 0)
        {
            OutputDebugString("Unable to compute Finger Removal \n");
            return false;
        }
    }
    const PixelBytes bytes(image);
    const int channels = eImageType == 3 ? 3 : 1;
    // A column wider than 2 inches is no finger: it ends the painting.
    const float maxWidth = image.res_dpi / 300.0f * 600.0f;
    const long long clipLeft = HasClip() ? m_rcClip.left : 0;
    const long long clipRight = HasClip() ? m_rcClip.right : image.width;
    const long long lastRow = image.height - 1;
    for (int c = 0; c < columns; ++c)
    {
        int s, e;
        ColumnExtent(FingerSegment, c, block, s, e);
        if (!(float(e - s) <= maxWidth))
            break;
        const long long column = side == 0 ? clipLeft + c : clipRight - 1 - c;
        const long long byte = column * m_nPixelPitch;
        if (!bytes.Inside(0, byte) || !bytes.Inside(0, byte + channels - 1))
            continue;
        // The page's colour in a window of f rows above and below the finger, each channel from the same pixels.
        BrightWindow above(channels), below(channels);
        for (int l = 0; l < f; ++l)
        {
            if (!(l < std::min(s, e) && (long long)e + 1 + l < image.height - 1))
                break;
            above.Add(&bytes.At(s - l, byte));
            below.Add(&bytes.At((long long)e + 1 + l, byte));
        }
        Colour meanAbove, meanBelow;
        if (!above.Mean(f / 2, meanAbove) || !below.Mean(f / 2, meanBelow))
            continue;
        long long first, last;
        PaintedSpan(s, e, FingerSegment[0].iStart, FingerSegment[0].iEnd, f, comStart, comEnd, first, last, meanAbove,
                    meanBelow);
        const long long rows = last - first + 1;
        if (rows <= 0)
            continue;
        // The finger lies within its extent blown up (the dark runs find less of it, most near its rounded tip):
        // only beside it the page's own detail is kept.
        const long long plainFirst = s, plainLast = e;
        for (int channel = 0; channel < channels; ++channel)
            // Rows outside the image are read as the nearest image row and not written.
            PaintBlend(
                first, rows, meanAbove.c[channel], meanBelow.c[channel], 2, plainFirst, plainLast,
                [&](long long r) { return int(bytes.At(std::min(std::max(r, 0LL), lastRow), byte + channel)); },
                [&](long long r, unsigned char v) {
                    if (bytes.Inside(r, byte + channel))
                        bytes.At(r, byte + channel) = v;
                });
    }
    return chosen;
}
