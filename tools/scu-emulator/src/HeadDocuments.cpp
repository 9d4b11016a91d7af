// The documents the rows of the camera head see.
#include "HeadDocuments.h"

#include "PageLens.h"

#include <cmath>

namespace scuemu
{
namespace
{
// The page where the view puts the lines, through channel c of the optics.
class CLensPageDocument : public CScanDocument
{
public:
    CLensPageDocument(std::shared_ptr<const CPage> page, const SStripView& view, const SOptics& optics, int c)
        : m_pPage(std::move(page)), m_View(view), m_Optics(optics), m_nChannel(c)
    {
    }
    void Row(int64_t i, uint32_t x, uint32_t count, bool colour, uint8_t* out, unsigned wanted) const override
    {
        double y0 = 0, y1 = 0;
        m_View.Span(i, y0, y1);
        y0 -= corvale::kPageTopMm;
        y1 -= corvale::kPageTopMm;
        if (!colour)
        {
            RenderThroughLens(*m_pPage, m_Optics, m_nChannel, m_View.dpiX, y0, y1, x, count, -1, out, 1);
            return;
        }
        for (int ch = 0; ch < 3; ++ch)
            if (wanted & (1u << ch))
                RenderThroughLens(*m_pPage, m_Optics, m_nChannel, m_View.dpiX, y0, y1, x, count, ch, out + ch, 3);
    }

private:
    std::shared_ptr<const CPage> m_pPage;
    SStripView m_View;
    SOptics m_Optics;
    int m_nChannel;
};
} // namespace

namespace
{
// Rows behind the leading one, as the layout counts them (none for a grey window or aligned rows).
int RowsBehind(const SSensorWindow& window, const SensorLayout& layout, int slot)
{
    return layout.lineShift == 0 ? 0 : CSensorLines::RowLag(window, layout, slot) / layout.lineShift;
}

// Within a fiftieth of a line of whole lines (the drive places the lines to some hundredths of a percent of the
// resolution they are set for) a row lags by whole lines.
constexpr double kWholeLines = 0.02;

double RowPitchMm(const SensorLayout& layout)
{
    return layout.lineShift * page::kMmPerInch / corvale::kResolutionDpi;
}
} // namespace

double MiddleRowOffsetMm(const SSensorWindow& window, const SensorLayout& layout, const SStripView& view)
{
    for (int slot = 0; slot < (window.colour ? 3 : 1); ++slot)
        if (CSensorLines::ChannelOf(window, slot) == 1)
        {
            const double offsetMm = -RowsBehind(window, layout, slot) * RowPitchMm(layout);
            const double lines = view.lineMm != 0 ? -offsetMm / view.lineMm : 0.0, whole = std::round(lines);
            return std::fabs(lines - whole) < kWholeLines ? -whole * view.lineMm : offsetMm;
        }
    return 0.0;
}

std::array<SRowSource, 3> PageRows(std::shared_ptr<const CPage> page, const SStripView& view,
                                   const SSensorWindow& window, const SensorLayout& layout, const SOptics& optics,
                                   const FinishDocument& finish, std::shared_ptr<const CScanDocument> drawn)
{
    std::array<SRowSource, 3> rows;
    const double rowPitchMm = RowPitchMm(layout);
    const double staggerMm =
        view.dpiX > corvale::kResolutionDpi ? FineReadOutStaggerMm(window.colour, rowPitchMm) : 0.0;
    // What a row sees from offsetMm along the travel: the page as drawn, lagging whole lines, or its own document.
    const auto source = [&](int channel, double offsetMm, std::shared_ptr<const CScanDocument>& document, int& lag) {
        const double lines = view.lineMm != 0 ? -offsetMm / view.lineMm : 0.0;
        const double whole = std::round(lines);
        if (optics.lens[size_t(channel)].Ideal() && std::fabs(lines - whole) < kWholeLines)
        {
            document = drawn;
            lag = int(whole);
            return;
        }
        SStripView seen = view;
        seen.firstLineMm += offsetMm;
        document = finish(std::make_shared<const CLensPageDocument>(page, seen, optics, channel), seen);
        lag = 0;
    };
    for (int slot = 0; slot < (window.colour ? 3 : 1); ++slot)
    {
        const int channel = CSensorLines::ChannelOf(window, slot);
        const int behind = RowsBehind(window, layout, slot);
        SRowSource& row = rows[size_t(slot)];
        source(channel, -behind * rowPitchMm, row.document, row.lag);
        if (staggerMm != 0.0)
            source(channel, -behind * rowPitchMm + staggerMm, row.oddDocument, row.oddLag);
    }
    return rows;
}
} // namespace scuemu
