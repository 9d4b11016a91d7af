// The check of a geometric calibration record, on records written here byte by byte from their documented layout:
// what the stream processor can build its warps from is taken (dots beyond the record's image size too, which the
// processor's warps use), every damaged record is refused with its reason, every cut-off one is refused, and a
// calibration's own record needs four dots a channel and, from the blob chart, a grid at the chart's pitch.
#include "libpixmo/calibration_record.h"

#include "libkesp/data_buffer_t.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

template <class T> void Put(Bytes& b, T v)
{
    const size_t at = b.size();
    b.resize(at + sizeof v);
    std::memcpy(b.data() + at, &v, sizeof v);
}

struct SDot
{
    double x, y, dx, dy;
};

// The shift record: tag, version, the second and the first list (count, then four doubles a dot), the image size,
// the resolution, the type and (newer records) the variant word.
struct SShiftRecord
{
    std::vector<SDot> first, second;
    double size[2] = {2000, 1500}, dpi[2] = {300, 300};
    int32_t type = 5;
    bool hasVariant = true;
    int32_t variant = 0;

    Bytes Write() const
    {
        Bytes b;
        Put(b, calibration_shift_record_tag);
        Put(b, uint32_t(1));
        for (const std::vector<SDot>* list : {&second, &first})
        {
            Put(b, uint32_t(list->size()));
            for (const SDot& d : *list)
                for (double v : {d.x, d.y, d.dx, d.dy})
                    Put(b, v);
        }
        for (double v : {size[0], size[1], dpi[0], dpi[1]})
            Put(b, v);
        Put(b, type);
        if (hasVariant)
            Put(b, variant);
        return b;
    }
};

// Dots in rows at a pitch in pixels, each seen by the outer channels a little off.
std::vector<SDot> Grid(int columns, int rows, double pitchX, double pitchY)
{
    std::vector<SDot> dots;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i)
            dots.push_back({100 + i * pitchX, 80 + j * pitchY, 0.3, -0.2});
    return dots;
}

SShiftRecord GoodShiftRecord()
{
    SShiftRecord r;
    r.first = Grid(5, 4, 40, 40);
    r.second = Grid(5, 4, 40, 40);
    return r;
}

// A data buffer's stream form: u32 size, the bytes.
void PutStream(Bytes& b, const Bytes& payload)
{
    Put(b, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
}

// A warp field's stored form (magic, grid size, offsets and factors of every node), compressed as the blob keeps it.
Bytes Field(int32_t gw, int32_t gh, double value = 0.25)
{
    Bytes raw;
    Put(raw, uint32_t(0x3DA07F69u));
    Put(raw, gw);
    Put(raw, gh);
    for (int32_t i = 0; i < gw * gh * 3; ++i)
        Put(raw, value);
    data_buffer_t buffer(static_cast<unsigned long>(raw.size()));
    std::memcpy(buffer.get_buffer(), raw.data(), raw.size());
    EXPECT_EQ(buffer.compress(), 0);
    return Bytes(buffer.get_buffer(), buffer.get_buffer() + buffer.get_size());
}

Bytes WarpBlob(const std::vector<Bytes>& fields, uint32_t channels)
{
    Bytes b;
    Put(b, calibration_warp_blob_tag);
    Put(b, channels);
    for (const Bytes& f : fields)
        PutStream(b, f);
    return b;
}

Bytes MeshBlob(int32_t w, int32_t h, int parts)
{
    Bytes b;
    Put(b, calibration_mesh_rows_tag);
    Put(b, w);
    Put(b, h);
    for (int p = 0; p < parts; ++p)
        PutStream(b, Bytes(12, uint8_t(p + 1)));
    return b;
}

std::string Fault(const Bytes& b)
{
    return calibration_record_fault(b.data(), b.size());
}

struct SCase
{
    std::string name;
    std::function<Bytes()> record;
    std::string fault; // a part of the reason, empty when the record is taken
};

class CalibrationRecord : public testing::TestWithParam<SCase>
{
};

TEST_P(CalibrationRecord, IsTakenOrRefusedWithItsReason)
{
    const std::string fault = Fault(GetParam().record());
    if (GetParam().fault.empty())
        EXPECT_EQ(fault, "");
    else
        EXPECT_THAT(fault, testing::HasSubstr(GetParam().fault));
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Kinds, CalibrationRecord,
    testing::Values(SCase{"ShiftRecord", [] { return GoodShiftRecord().Write(); }, ""},
                    SCase{"ShiftRecordOfTheOldLayout",
                          [] {
                              SShiftRecord r = GoodShiftRecord();
                              r.hasVariant = false;
                              return r.Write();
                          },
                          ""},
                    // The processor's warps use dots wherever they lie, and shifts of any size; other types and
                    // variants it reads as the generic record.
                    SCase{"ShiftRecordWithDotsBeyondItsImageSize",
                          [] {
                              SShiftRecord r = GoodShiftRecord();
                              r.size[0] = 70;
                              r.size[1] = 52;
                              r.first[3].dx = 300;
                              r.type = 6;
                              r.variant = 7;
                              return r.Write();
                          },
                          ""},
                    SCase{"WarpBlob",
                          [] {
                              return WarpBlob({Field(19, 19), Field(19, 19), Field(19, 19)}, 3);
                          },
                          ""},
                    SCase{"GreyWarpBlob", [] { return WarpBlob({Field(4, 3)}, 1); }, ""},
                    SCase{"MeshBlob", [] { return MeshBlob(2400, 1000, 2); }, ""},
                    SCase{"SevenBytes", [] { return Bytes(7, 0x7E); },
                          "the record is 7 bytes, shorter than its 8-byte tag"},
                    SCase{"UnknownTag",
                          [] {
                              Bytes b = GoodShiftRecord().Write();
                              b[0] ^= 0xFF;
                              return b;
                          },
                          "its tag is none of a calibration record's"},
                    SCase{"NaNPosition",
                          [] {
                              SShiftRecord r = GoodShiftRecord();
                              r.first[2].y = kNaN;
                              return r.Write();
                          },
                          "not a number"},
                    SCase{"InfiniteShift",
                          [] {
                              SShiftRecord r = GoodShiftRecord();
                              r.second[0].dx = -kInf;
                              return r.Write();
                          },
                          "not a number"},
                    SCase{"ZeroImageSize",
                          [] {
                              SShiftRecord r = GoodShiftRecord();
                              r.size[1] = 0;
                              return r.Write();
                          },
                          "image size"},
                    SCase{"ZeroResolution",
                          [] {
                              SShiftRecord r = GoodShiftRecord();
                              r.dpi[0] = 0;
                              return r.Write();
                          },
                          "resolution"},
                    SCase{"CountOfAllOnes",
                          [] {
                              Bytes b = GoodShiftRecord().Write();
                              const uint32_t n = 0xFFFFFFFFu;
                              std::memcpy(b.data() + 12, &n, 4);
                              return b;
                          },
                          "a shift list counts 4294967295 items"},
                    SCase{"BytesAfterItsEnd",
                          [] {
                              Bytes b = GoodShiftRecord().Write();
                              b.resize(b.size() + 6, 0);
                              return b;
                          },
                          "bytes after its end"},
                    SCase{"WarpBlobOfTwoChannels",
                          [] {
                              return WarpBlob({Field(4, 4), Field(4, 4)}, 2);
                          },
                          "has 2 channels"},
                    SCase{"WarpFieldDamaged",
                          [] {
                              Bytes f = Field(4, 4);
                              f[f.size() / 2] ^= 0x5A;
                              return WarpBlob({f}, 1);
                          },
                          "field 1 of the warp-field record does not decompress"},
                    SCase{"WarpFieldOfOneNode", [] { return WarpBlob({Field(1, 1)}, 1); }, "a grid of the wrong size"},
                    SCase{"WarpFieldNaN", [] { return WarpBlob({Field(4, 4, kNaN)}, 1); }, "not a number"},
                    SCase{"WarpBlobMissingAField",
                          [] {
                              return WarpBlob({Field(4, 4), Field(4, 4)}, 3);
                          },
                          "field 3"},
                    SCase{"MeshOfOneDot", [] { return MeshBlob(1, 1, 2); }, "mesh is 1 x 1"},
                    SCase{"MeshMissingAPart", [] { return MeshBlob(2400, 1000, 1); }, "part 2 of the mesh-row record"}),
    [](const testing::TestParamInfo<SCase>& i) { return i.param.name; });

// Every record cut short anywhere is refused, and reading it stays within its bytes.
TEST(CalibrationRecordFraming, EveryCutOffRecordIsRefused)
{
    // The shift record of the old layout: the newer one cut before its variant word is that.
    SShiftRecord old = GoodShiftRecord();
    old.hasVariant = false;
    const Bytes records[] = {old.Write(), WarpBlob({Field(5, 4), Field(5, 4), Field(5, 4)}, 3),
                             MeshBlob(2400, 1000, 2)};
    for (const Bytes& whole : records)
    {
        ASSERT_EQ(Fault(whole), "");
        for (size_t n = 0; n < whole.size(); ++n)
        {
            // A copy of exactly n bytes, so a read beyond them is seen by the sanitizers.
            const std::unique_ptr<uint8_t[]> cut(new uint8_t[n + 1]);
            std::memcpy(cut.get(), whole.data(), n);
            EXPECT_NE(calibration_record_fault(cut.get(), n), "") << n << " of " << whole.size() << " bytes";
        }
    }
    EXPECT_NE(calibration_record_fault(nullptr, 0), "");
}

// A calibration's own record: four dots or more in each colour channel, and from the blob-grid calibration
// (variant 1) a grid at the blob chart's pitch of 7.25 mm, 85.6 pixels at 300 dpi.
TEST(CalibrationGrid, ACalibrationOnAnotherChartFindsNoUsableGrid)
{
    const double pitch = 7.25 / 25.4 * 300;
    SShiftRecord blobs;
    blobs.variant = 1;
    blobs.first = Grid(6, 4, pitch, 7.39 / 25.4 * 300);
    blobs.second = blobs.first;
    const Bytes chart = blobs.Write();
    EXPECT_EQ(calibration_grid_fault(chart.data(), chart.size()), "");

    SShiftRecord other = blobs;
    other.first = other.second = Grid(6, 4, 5.0 / 25.4 * 300, 5.0 / 25.4 * 300);
    const Bytes wrongPitch = other.Write();
    EXPECT_EQ(Fault(wrongPitch), "") << "a sound record";
    EXPECT_THAT(calibration_grid_fault(wrongPitch.data(), wrongPitch.size()),
                testing::HasSubstr("lie 59.1 pixels apart, not at the calibration chart's 85.6 pixels"));

    SShiftRecord few = GoodShiftRecord();
    few.first.resize(3);
    const Bytes threeDots = few.Write();
    EXPECT_EQ(Fault(threeDots), "");
    EXPECT_THAT(calibration_grid_fault(threeDots.data(), threeDots.size()),
                testing::HasSubstr("found 20 and 3 dots in the colour channels"));

    // The record's own faults come first.
    const Bytes seven(7, 0);
    EXPECT_THAT(calibration_grid_fault(seven.data(), seven.size()), testing::HasSubstr("shorter than its 8-byte tag"));
}
} // namespace
