// Where the Corvale's middle colour row sees the table: the lag its geometric reference measured, the leading outer
// row's shift along the scan at the middle of the line (where the rows do not bow), whatever the rows' bows, their
// distance and which outer row leads; data that are no whole shift record tell nothing.
#include "models/CentreRowLag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
struct SRow
{
    double lag;   // the row's shift along the scan at the line's middle, pixels of the chart scan
    double bow;   // and how much more at the line's ends
    double slope; // the row's tilt across the line, pixels from end to end
};

void Put(std::vector<unsigned char>& out, const void* v, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(v);
    out.insert(out.end(), b, b + n);
}

// A record of a chart of 61 x 20 dots over a 5400 x 4300 pixel scan at dpi along, the blue then the red list.
std::vector<unsigned char> Record(const SRow& blue, const SRow& red, double dpi = 300.0)
{
    std::vector<unsigned char> out;
    const uint64_t tag = 0x7ED7992764916DEAull;
    const uint32_t version = 1;
    Put(out, &tag, 8);
    Put(out, &version, 4);
    for (const SRow* row : {&blue, &red})
    {
        const uint32_t n = 61 * 20;
        Put(out, &n, 4);
        for (int j = 0; j < 20; ++j)
            for (int i = 0; i < 61; ++i)
            {
                const double x = 131.0 + i * 85.6, u = (x - 2700.0) / 2700.0;
                const double item[4] = {x, 140.0 + j * 200.0, 0.1 * u,
                                        row->lag + row->bow * u * u + row->slope * u / 2};
                Put(out, item, sizeof item);
            }
    }
    const double tail[4] = {5400.0, 4300.0, 300.0, dpi};
    const int32_t kind[2] = {5, 1};
    Put(out, tail, sizeof tail);
    Put(out, kind, sizeof kind);
    return out;
}

constexpr double kPixelMm = 25.4 / 300.0;
} // namespace

TEST(CentreRowLag, IsTheLeadingRowsShiftAtTheLinesMiddle)
{
    const struct
    {
        const char* name;
        SRow blue, red;
        double dpi, lagMm;
    } cases[] = {
        {"the default rows, 8 lines apart", {8.0, -0.41, 0.0}, {-8.0, 0.59, 0.0}, 300.0, 8 * kPixelMm},
        {"rows 12 lines apart, bowing 0.1 mm", {12.0, -1.18, 0.0}, {-12.0, 1.18, 0.0}, 300.0, 12 * kPixelMm},
        {"red leading, a tilted row", {-10.0, 0.0, 0.4}, {10.0, 0.3, -0.2}, 300.0, 10 * kPixelMm},
        {"rows apart by other distances", {7.0, 0.2, 0.0}, {-9.0, 0.2, 0.0}, 300.0, 7 * kPixelMm},
        {"a record of a scan at 150 dpi along", {4.0, 0.0, 0.0}, {-4.0, 0.0, 0.0}, 150.0, 4 * 25.4 / 150.0},
    };
    for (const auto& c : cases)
    {
        const std::vector<unsigned char> data = Record(c.blue, c.red, c.dpi);
        double mm = -1;
        ASSERT_TRUE(models::MeasuredCentreRowMm(data.data(), data.size(), 10.0, mm)) << c.name;
        EXPECT_NEAR(mm, c.lagMm, 1e-9) << c.name;
    }
}

TEST(CentreRowLag, DataThatAreNoWholeShiftRecordTellNothing)
{
    const std::vector<unsigned char> good = Record({8.0, 0.0, 0.0}, {-8.0, 0.0, 0.0});
    std::vector<unsigned char> otherTag = good;
    otherTag[0] ^= 1;
    std::vector<unsigned char> cut(good.begin(), good.end() - 20); // without its resolution
    std::vector<unsigned char> overrun = good;
    const uint32_t huge = 0x7FFFFFFF;
    std::memcpy(overrun.data() + 12, &huge, 4); // a list longer than the data
    const std::vector<unsigned char> noLag = Record({0.0, 0.0, 0.0}, {0.0, 0.0, 0.0});
    const std::vector<unsigned char> tooFar = Record({200.0, 0.0, 0.0}, {-200.0, 0.0, 0.0}); // 16.9 mm
    const struct
    {
        const char* name;
        const std::vector<unsigned char>* data;
    } cases[] = {{"another tag", &otherTag},
                 {"cut short", &cut},
                 {"a list past the end", &overrun},
                 {"rows in line", &noLag},
                 {"rows farther apart than the limit", &tooFar}};
    for (const auto& c : cases)
    {
        double mm = -1;
        EXPECT_FALSE(models::MeasuredCentreRowMm(c.data->data(), c.data->size(), 10.0, mm)) << c.name;
        EXPECT_EQ(mm, -1) << c.name;
    }
    double mm = -1;
    EXPECT_FALSE(models::MeasuredCentreRowMm(nullptr, 0, 10.0, mm));
}
