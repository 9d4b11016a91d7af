// The models' area-shading calibration: reference scan set-up, gain grid, "DT" record and its read-back.
#include "models/Shading2D.h"
#include "models/CalibrationScans.h"

#include "scu/DebugOut.h"
#include "scu/ScuTags.h"
#include "scu/iScu.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <locale>
#include <memory>
#include <vector>

using namespace korva;
using namespace scutags;

namespace
{
// Turns a scan of the white reference into a grid of gains that lift each data point's mean
// brightness to a target value. SetupScanFor2D_Shading prepares that scan; Calibrate2D_Shading
// then checks the image, brings it to three channels with BuildRefImage, evens out the dark
// margins for devices that need it and fills the grid by one of two analyses. The gains go into a
// "DT" record kept in s.m_p2DShadingCmd and, on request, are sent to the SCU. Get2D_ShadingData
// copies that kept record, so it throws until a calibration has stored one.
constexpr WORD kFormerGridHardware = 0x4; // HardwareInstalled: the Corvale's SCU with the finer grid
// A gain of 1.0: the gains are fixed-point numbers in 1024ths, so 1280 means 1.25.
constexpr WORD kUnity = 1024;
// Half of unity, so a very bright spot is never darkened below 50 %.
constexpr unsigned kLowestGain = 512;
constexpr int kEdgeInset = 120; // pixels the masking moves each lit edge inwards
// How many pixels just inside an inset edge give the value that fills the margin beyond it.
constexpr int kEdgeMeanPixels = 50;

// Takes at most two numbers for the message; a format without placeholders leaves the zeros
// unused.
[[noreturn]] void BadImage(const char* format, int a = 0, int b = 0)
{
    throw CApiException(INVALID_CALIBRATION_IMAGE, ECL_RECOVERABLE, format, a, b);
}

// An id without a device type counts as unmasked.
bool MasksEdges(models::EModel model, int id)
{
    const models::DEVICE_TYPE* type = models::DeviceTypeOf(model, unsigned(id));
    return type != nullptr && type->variant == models::EVariant::V;
}

// German number format (a point between thousands): the debug table's numbers as the service tools read them.
struct CGermanNumbers : std::numpunct<char>
{
    char do_thousands_sep() const override
    {
        return '.';
    }
    char do_decimal_point() const override
    {
        return ',';
    }
    std::string do_grouping() const override
    {
        // Groups of three digits, repeated, so a gain of 1535 is written as 1.535.
        return "\3";
    }
};

// The optional debug table "sh2D.csv" in the module folder; every write is a no-op while it is closed.
class CDebugTable
{
public:
    CDebugTable(const CScanner& s)
    {
        // Without bit 1 of the mask, or without an owner to name the folder, the file stays closed
        // and the calibration runs on unaffected.
        if ((s.m_pSettings->m_Param.DEBUG_MASK & 2) == 0 || s.m_pOwner == nullptr)
            return;
        const char* folder = s.m_pOwner->GetDllsPath();
        m_File.open(std::string(folder != nullptr ? folder : "") + "sh2D.csv", std::ios::out | std::ios::trunc);
        // The locale takes ownership of the facet and deletes it, so the plain new needs no
        // matching delete.
        m_File.imbue(std::locale(std::locale::classic(), new CGermanNumbers));
    }
    template <class... T> void Line(const T&... values)
    {
        if (m_File.is_open())
        {
            ((m_File << values << ';'), ...);
            m_File << '\n';
        }
    }
    void Text(const char* text)
    {
        if (m_File.is_open())
            m_File << text;
    }
    // One block per channel position, one line per grid row.
    void Grid(const std::vector<WORD>& gains, int nx, int ny)
    {
        // Leaves early to spare the loops over the whole grid when nothing would be written.
        if (!m_File.is_open())
            return;
        m_File << "\n\n";
        for (int c = 0; c < 3; ++c)
        {
            for (int j = 0; j < ny; ++j)
            {
                for (int i = 0; i < nx; ++i)
                    m_File << gains[size_t(3 * (j * nx + i) + c)] << ';';
                m_File << '\n';
            }
            m_File << '\n';
        }
    }

private:
    std::ofstream m_File;
};

// Data points across and down, and the upper limit Gain clamps to; GridOf picks them together.
struct SGrid
{
    int nx, ny;
    unsigned maxGain;
};

// The distance dx matters only on a network link: 86 gives 64 points across, 175 gives 32. An
// unlisted model is treated like Brisko.
SGrid GridOf(const CScanner& s, models::EModel model, int dx, bool network, bool formerGrid)
{
    switch (model)
    {
    case models::EModel::Corvale:
        return formerGrid ? SGrid{64, 16, 2047} : SGrid{32, 16, 1535};
    case models::EModel::Dravik:
        return network ? SGrid{dx < 175 ? 64 : 32, 16, 2047} : SGrid{16, 32, 2047};
    case models::EModel::Brisko:
    default:
        if (network)
            return {dx < 175 ? 64 : 32, 16, 2047};
        return MasksEdges(model, s.m_nScannerId) ? SGrid{32, 16, 1535} : SGrid{16, 32, 1535};
    }
}

// The window of grid index i (data points dist apart) on an extent of pixels or lines: half a distance at the
// start, a whole one centred on the point further on, pulled back inside at the end.
void GridWindow(int index, int dist, int extent, int& start, int& size)
{
    // With dist 100 and extent 250, index 0 covers 0 to 49, index 1 covers 50 to 149 and index 2
    // covers 150 to 249. Index 3 would start at 250, so it is pulled back to 200 to 249.
    start = index == 0 ? 0 : index * dist - dist / 2;
    size = index == 0 ? dist / 2 : dist;
    if (start + dist >= extent)
    {
        if (start >= extent)
            start = extent - 1;
        // A remainder shorter than half a distance would rest the mean on too few pixels, so the
        // window moves back and overlaps its neighbour. Grid points beyond the extent share this
        // last window.
        if (extent - start < dist / 2)
        {
            start = extent - dist / 2;
            size = dist / 2;
        }
        else
            size = extent - start;
    }
}

// The gain is target / mean in 1024ths: target 200 and mean 160 give 204800 / 160 = 1280. Mean 100
// gives 2048, which a limit of 2047 cuts by one.
WORD Gain(IMG& ref, int x, int y, int w, int h, int channel, WORD target, unsigned maxGain)
{
    unsigned mean = CScanner::VidMean(ref, x, y, w, h, channel);
    // Avoids a division by zero; for a black window the quotient is then so large that the upper
    // limit normally decides.
    if (mean == 0)
        mean = 1;
    const unsigned gain = unsigned(target) * kUnity / mean;
    return WORD(std::clamp(gain, kLowestGain, maxGain));
}

// The three-channel image the analysis reads: the caller's pixels when they are laid out as it reads them,
// else a copy whose lines are extended to the rounded-up width by repeating their last pixel.
struct SRefImage
{
    // Its pixel pointer leads either into copy or to the caller's buffer, so copy must stay alive
    // and unresized while img is read. In the second case, edge masking writes into the caller's
    // pixels.
    IMG img{};
    std::vector<BYTE> copy;
};

void BuildRefImage(IMG& in, bool tapped, int hsync, WORD target, SRefImage& out)
{
    // The width is rounded up to a multiple of four: 5001 becomes 5004. For the tapped sensor it
    // follows from HSYNC, as the image is twice that wide.
    const int width = ((tapped ? hsync : in.width) + 3) / 4 * 4;
    const int bytesPerInPixel = in.numColorChannels == 1 ? (tapped ? 2 : 1) : 3;
    const int inPixels = tapped ? in.width / 2 : in.width;
    const long long inPitch = in.effLinePitch;
    // Refused before a pixel is read: a pitch shorter than the line's pixels would let the copy
    // loop run past the line.
    if (in.height <= 0 || in.pixelpitch != (in.numColorChannels == 1 ? 1 : 3) ||
        inPitch < (long long)inPixels * bytesPerInPixel)
        BadImage("Input image not accepted - its line layout does not match its width, Image: %i, Pitch: %i", in.width,
                 in.effLinePitch);
    IMG& r = out.img;
    // The new geometry is set after the properties are copied, so that it prevails over the
    // input's.
    CopyImageProperties(r, in);
    r.width = width;
    r.numColorChannels = 3;
    r.pixelpitch = 3;
    r.effLinePitch = 3 * width;
    // The copy is assembled in this fixed order, and StandardAnalysis refuses an image whose order
    // it does not know.
    if (tapped)
        r.ColChannelUsage = CCH_RGB;
    // The pixels can be used in place only if they are tightly packed and the width is already a
    // multiple of four.
    if (in.numColorChannels != 1 && width == in.width && inPitch == 3LL * width)
    {
        r.pImg = in.pImg;
        return;
    }
    if (in.numColorChannels == 1)
    {
        Log("Create a 2D-SHC reference from the given gray image\n");
        if (tapped)
            Log("Creating 2D-SHC for tapped 8875 sensor\n");
    }
    out.copy.resize(size_t(in.height) * size_t(r.effLinePitch));
    for (int y = 0; y < in.height; ++y)
    {
        const BYTE* src = in.pImg + (long long)y * inPitch;
        BYTE* dst = out.copy.data() + size_t(y) * size_t(r.effLinePitch);
        for (int x = 0; x < width; ++x, dst += 3)
        {
            // Limiting x to the last input pixel does the extension: for 5001 pixels widened to
            // 5004, columns 5001 to 5003 repeat pixel 5000.
            const BYTE* p = src + (long long)std::min(x, inPixels - 1) * bytesPerInPixel;
            if (bytesPerInPixel == 3)
                std::memcpy(dst, p, 3);
            else if (tapped)
            {
                // The first channel has no data here and gets a constant. With target 200 it is
                // 50, which asks for a gain of 4096 and so ends at the grid's upper limit; the two
                // tapped bytes fill the other channels.
                dst[0] = BYTE(target / 4);
                dst[1] = p[0];
                dst[2] = p[1];
            }
            else
                dst[0] = dst[1] = dst[2] = p[0];
        }
    }
    r.pImg = out.copy.data();
}

// Compares the image width with the sensor line length h before BuildRefImage derives its layout
// from them.
void WidthChecks(models::EModel model, int w, int h, bool tapped, bool twoHalves)
{
    if (tapped && w != 2 * h)
        BadImage("Input image not accepted for tapped 8875 sensor - width must be 2*HSYNC_LEN, Image: %i, HSYNC: %i", w,
                 h);
    if (model == models::EModel::Corvale)
    {
        if (!tapped && w != h)
            BadImage("Input image not accepted - width must be 1*HSYNC_LEN, Image: %i, HSYNC: %i", w, h);
        return;
    }
    // Besides the exact length, one rounded down to a multiple of four is accepted: for h = 5003
    // also 5000.
    if (!twoHalves && !tapped && w != h && w != (h & ~3))
        BadImage("Input image not accepted - width must be 1*HSYNC_LEN, Image: %i, HSYNC: %i", w, h);
    if (twoHalves && w != 2 * h)
        BadImage("Input image not accepted - width must be 2*HSYNC_LEN (tapped sensor), Image: %i, HSYNC: %i", w, h);
}

struct SAnalysis
{
    int nx, ny, dx, dy;
    unsigned maxGain;
    WORD target;
    bool mirrored;
};

void StandardAnalysis(IMG& ref, const SAnalysis& a, bool twiceDebug, CDebugTable& debug, std::vector<WORD>& gains)
{
    if (ref.ColChannelUsage != CCH_RGB && ref.ColChannelUsage != CCH_BGR)
        BadImage("Image has unknown channel format");
    const bool rgb = ref.ColChannelUsage == CCH_RGB;
    for (int j = 0; j < a.ny; ++j)
    {
        int yy, hy;
        GridWindow(j, a.dy, ref.height, yy, hy);
        for (int i = 0; i < a.nx; ++i)
        {
            int xx, wx;
            GridWindow(i, a.dx, ref.width, xx, wx);
            // Writing the window twice gives the row eight columns, as many as TwoHalvesAnalysis
            // writes.
            if (twiceDebug)
                debug.Line(xx, yy, wx, hy, xx, yy, wx, hy);
            else
                debug.Line(xx, yy, wx, hy);
            const size_t k = size_t(3 * (j * a.nx + i));
            // The gains are stored red first. In a BGR image channel 0 is blue and goes to place
            // 2, channel 2 to place 0.
            for (int c = 0; c < 3; ++c)
                gains[k + size_t(rgb ? c : 2 - c)] = Gain(ref, xx, yy, wx, hy, c, a.target, a.maxGain);
        }
    }
    if (!a.mirrored)
        return;
    // Whole points change places and keep their channel order: with 32 across, 0 swaps with 31 and
    // 1 with 30. Stopping at the middle matters, as going on would swap them back.
    Log("Create 2D-SHC reference: reference image mirrored -> swap in x direction\n");
    for (int j = 0; j < a.ny; ++j)
        for (int i = 0; i < a.nx / 2; ++i)
            std::swap_ranges(gains.begin() + 3 * (j * a.nx + i), gains.begin() + 3 * (j * a.nx + i) + 3,
                             gains.begin() + 3 * (j * a.nx + a.nx - 1 - i));
}

// The sensor line shaded as two halves: channel 0 only, the second half's windows counted from the line's end.
void TwoHalvesAnalysis(IMG& ref, const SAnalysis& a, CDebugTable& debug, std::vector<WORD>& gains)
{
    const int w = ref.width;
    const int half = w / 2;
    for (int j = 0; j < a.ny; ++j)
    {
        int yy, hy;
        GridWindow(j, a.dy, ref.height, yy, hy);
        for (int i = 0; i < a.nx; ++i)
        {
            int xa, wa;
            GridWindow(i, a.dx, half, xa, wa);
            // Mirrors the first half's windows from the line's end: with w 1000 and dx 100, point
            // 0 starts at 950, point 1 at 850 and point 4 at 550. Point 5 would start at 450, in
            // the other half, and is set to 500 with half the width.
            int xb = i == 0 ? w - a.dx / 2 : w - i * a.dx - a.dx / 2;
            int wb = i == 0 ? a.dx / 2 : a.dx;
            if (xb < half)
            {
                xb = half;
                wb = a.dx / 2;
            }
            debug.Line(xa, yy, wa, hy, xb, yy, wb, hy);
            const WORD ga = Gain(ref, xa, yy, wa, hy, 0, a.target, a.maxGain);
            const WORD gb = Gain(ref, xb, yy, wb, hy, 0, a.target, a.maxGain);
            const size_t k = size_t(3 * (j * a.nx + i));
            // Places 0 and 1 hold the two halves instead of colours. Both count inwards from the
            // outer ends, so mirroring only exchanges the halves and leaves the point order alone.
            gains[k] = a.mirrored ? gb : ga;
            gains[k + 1] = a.mirrored ? ga : gb;
            gains[k + 2] = kUnity;
        }
    }
}
} // namespace

// Only 86 has a counterpart on the finer grid; the -1 for other distances is left to the validity
// test in Calibrate2D_Shading.
int GetFormer_XDist(int dx)
{
    return dx == 86 ? 175 : -1;
}

namespace models
{
void SetupScanFor2D_Shading(CScanner& s, EModel model, IMG& img, unsigned long& size, float integrationTime)
{
    CScanSetting& settings = *s.m_pSettings;
    // Starts from the initial camera settings, so nothing set for an earlier scan carries over.
    settings.m_CameraAct = settings.m_CameraIni;
    SetRawCalibrationScan(s, float(settings.m_Param.y_doc_mm), true);
    s.m_ScanParam.scanmode.IntegrationTime = integrationTime;
    if (model == EModel::Corvale)
    {
        SetupCalibrationScan(s, size, img);
        return;
    }
    // The reference scan delivers the lines unmirrored, whatever the parameter file says.
    const BOOL mirror = settings.m_CameraIni.LINE_MIRROR;
    // Cleared just for the set-up call and put back on both the normal and the exception path;
    // otherwise later scans would lose the configured mirroring.
    settings.m_CameraIni.LINE_MIRROR = 0;
    try
    {
        SetupCalibrationScan(s, size, img);
    }
    catch (...)
    {
        settings.m_CameraIni.LINE_MIRROR = mirror;
        throw;
    }
    settings.m_CameraIni.LINE_MIRROR = mirror;
}

void Calibrate2D_Shading(CScanner& s, EModel model, IMG& img, WORD refNumber, BOOL write, WORD target)
{
    CDebugTable debug(s);
    // The record carries the number less one, so 0 would wrap round to 65535.
    if (refNumber == 0)
        throw CApiException(INVALID_2D_REFERENCE_NUMBER, ECL_RECOVERABLE, "Select a number between 1 and 8");

    const CScanSetting& settings = *s.m_pSettings;
    const CScanSetting::CAMERA_PARAM& camera = settings.m_CameraAct;
    const bool network = NetworkLink(s);
    const bool formerGrid = model == EModel::Corvale && s.m_pOwner != nullptr &&
                            (s.m_pOwner->GetDeviceInfo().HardwareInstalled & kFormerGridHardware) != 0;
    int dx = settings.m_Param.AreaShadingDataPntDist_x;
    if (formerGrid)
        dx = GetFormer_XDist(dx);
    const int averageMode = s.m_ScanParam.scanmode.AverageMode;
    // The line distance is worked out as for a scan without line averaging, then the caller's mode
    // is restored.
    s.m_ScanParam.scanmode.AverageMode = 1;
    const int dy = s.GetDataPointDistance_Y(settings.m_Param.AreaShadingDataPntDist_y);
    s.m_ScanParam.scanmode.AverageMode = averageMode;
    // Checked after the conversion for the finer grid, while the message shows the configured
    // distances, not the converted one.
    if (dy == 0 || !CScanner::DataPointDistance_X_valid(dx))
        throw CApiException(_2D_CAL_INVALID_DISTANCE, ECL_RECOVERABLE,
                            "Invalid distance value for 2D Calibration, Dist_X: %i, Dist_Y: %i",
                            settings.m_Param.AreaShadingDataPntDist_x, settings.m_Param.AreaShadingDataPntDist_y);

    const SGrid grid = GridOf(s, model, dx, network, formerGrid);
    if (img.pImg == nullptr)
        BadImage("No input image");

    const bool tapped = (camera.HARDWARE_CONFIG & HWCFG_GREY_TAPPED_8875) != 0;
    const bool twoHalves = Traits(model).tappedSensor == ETappedSensor::TwoHalvesAnd8875 &&
                           (camera.HARDWARE_CONFIG & HWCFG_GREY_TWO_HALVES) != 0;
    const int hsync = camera.HSYNC_LENGHT;
    WidthChecks(model, img.width, hsync, tapped, twoHalves);

    SRefImage ref;
    BuildRefImage(img, tapped, hsync, target, ref);
    // Every window must lie inside the image: half a distance across (each half in the two-halves mode) and down.
    const int analysedWidth = twoHalves ? ref.img.width / 2 : ref.img.width;
    // GridWindow relies on this: for an extent of 30 and a distance of 100 it would pull the start
    // back to 30 - 50 = -20, before the first pixel.
    if (analysedWidth < dx / 2 || ref.img.height < dy / 2)
        BadImage("Input image not accepted - smaller than half a data-point distance, Image: %i x %i", img.width,
                 img.height);

    debug.Text("SCU 0\n");
    const SAnalysis analysis = {grid.nx, grid.ny, dx, dy, grid.maxGain, target, camera.LINE_MIRROR != 0};
    std::vector<WORD> gains(size_t(3 * grid.nx * grid.ny), kUnity);
    if (twoHalves)
        TwoHalvesAnalysis(ref.img, analysis, debug, gains);
    else
    {
        // The result is not needed: when no clear edges are found the image is left as it was and
        // analysed like that. The two-halves mode skips this step.
        if (MasksEdges(model, s.m_nScannerId))
            PreProcessVScan2D(ref.img);
        StandardAnalysis(ref.img, analysis, model == EModel::Corvale, debug, gains);
    }
    // Releases the pixel copy early; ref.img may still point to it and must not be read from here
    // on.
    ref.copy = {};
    debug.Grid(gains, grid.nx, grid.ny);

    // Container tag, the length of the gains, reference number - 1, SCU index, the two distances, the gains.
    CVesk frame("DT", 6 * gains.size() + 14);
    // The largest grid, 64 by 16 points with three gains each, gives 3072, so the count fits a
    // WORD.
    frame.AddContainerTag(TAG_2D_SHADING_CONTAINER, WORD(gains.size()));
    frame.AddWord(WORD(refNumber - 1));
    frame.AddWord(0);
    frame.AddWord(WORD(dx));
    frame.AddWord(WORD(dy));
    for (WORD g : gains)
        frame.AddWord(g);
    // Stored before the write test, so the record can be read back even when it is not sent; it
    // replaces that of an earlier calibration.
    s.m_p2DShadingCmd = std::make_unique<CVesk>(frame);

    if (!write)
        return;
    DebugOut("[ProcCalibrate2D_Shading] DT Cmd to SCU flash: len: 0x%x, refnumber: %d\n",
             unsigned(frame.GetCmdSize() / 2 - 5), int(refNumber));
    // Without a connected SCU nothing is sent and no error is raised; the record remains
    // available.
    if (s.m_pScu0 != nullptr)
        s.m_pScu0->VeskCommand(frame.GetBuffer(), -1);
}

void Get2D_ShadingData(CScanner& s, BYTE* buffer, unsigned long bufferSize, unsigned long& written, int scu)
{
    // Set first, so that a refused call reports 0 bytes.
    written = 0;
    if (scu != 0)
        throw CApiException(INVALID_SCU_NUMBER, ECL_RECOVERABLE, "Invalid SCU");
    if (!s.m_p2DShadingCmd)
        throw CApiException(NO_REFERENCE_AVAILAVLE, ECL_RECOVERABLE, "No MASTER 2D shading data available");
    CVesk& record = *s.m_p2DShadingCmd;
    const unsigned long size = record.GetCmdSize();
    // The record is copied whole or not at all.
    if (buffer == nullptr || bufferSize < size)
        throw CApiException(MEM_SPACE_NOT_SUFFICIENT, ECL_RECOVERABLE, "Not enough space provided to hold ref data");
    std::memcpy(buffer, record.GetBuffer(), size);
    written = size;
}

// Finds the left and right edge of the lit area at mid-height and at the bottom, lays a straight
// line through each pair and overwrites what lies outside with the brightness just inside. Without
// this, dark margins would pull window means down and drive the outer gains to their limit.
// Returns false, with the pixels untouched, when the image is unsuitable or an edge is missing.
bool PreProcessVScan2D(IMG& ref)
{
    const int w = ref.width, h = ref.height;
    if (ref.pImg == nullptr || w < 4 || h < 2 || ref.pixelpitch != 3)
        return false;
    const long long pitch = ref.effLinePitch;
    auto at = [&](int x, int y, int c) -> BYTE& { return ref.pImg[y * pitch + x * 3LL + c]; };

    const int band = std::max(1, h / 100);
    std::vector<double> centre(static_cast<size_t>(w)), bottom(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
    {
        double sc = 0.0, sb = 0.0;
        for (int k = 0; k < band; ++k)
        {
            sc += at(x, std::max(0, h / 2 - 1 - k), 0);
            sb += at(x, h - 1 - k, 0);
        }
        centre[size_t(x)] = sc / band;
        bottom[size_t(x)] = sb / band;
    }
    // The first value below half the mean of the profile's inner stretch, searched from the middle outwards.
    const auto leftEdge = [&](const std::vector<double>& p) {
        double sum = 0.0;
        int n = 0;
        // With w = 1000, pixels 500 down to 251 build the reference mean, and from 250 outwards
        // the first one below half of it is the edge. The result 0 means none was found, which is
        // why the search stops at 1.
        for (int x = w / 2; x >= 1; --x)
        {
            if (x > w / 4)
            {
                sum += p[size_t(x)];
                ++n;
            }
            else if (n > 0 && p[size_t(x)] < 0.5 * sum / n)
                return x;
        }
        return 0;
    };
    const auto rightEdge = [&](const std::vector<double>& p) {
        double sum = 0.0;
        int n = 0;
        // The mirror image of the left search: for w = 1000 it averages 500 to 749 and tests from
        // 750 on.
        for (int x = w / 2; x <= w - 1; ++x)
        {
            if (x < 3 * w / 4)
            {
                sum += p[size_t(x)];
                ++n;
            }
            else if (n > 0 && p[size_t(x)] < 0.5 * sum / n)
                return x;
        }
        return 0;
    };
    const int lc = leftEdge(centre), lb = leftEdge(bottom), rc = rightEdge(centre), rb = rightEdge(bottom);
    // All four points are needed for the two lines, and no pixel has been changed yet.
    if (lc == 0 || lb == 0 || rc == 0 || rb == 0)
        return false;

    // The middles of the two bands, 990 and 1990 for 2000 lines, since the averaged edges belong
    // there.
    const int yC = h / 2 - band / 2, yB = h - band / 2;
    Log("preprocessVScan: ");
    Log("Left  : CenterX:%d, BottomX:%d, CenterY:%d, BottomY:%d", lc, lb, yC, yB);
    Log("Right : CenterX:%d, BottomX:%d, CenterY:%d, BottomY:%d", rc, rb, yC, yB);
    const double dyLines = double(yB - yC);
    double left0 = lb - yB * double(lb - lc) / dyLines;
    double right0 = rb - yB * double(rb - rc) / dyLines;
    Log("Xoffset0: Left:%f, Right:%f", left0, right0);
    // Moving inwards keeps the half-lit transition out of the means and has it overwritten too;
    // the 101 of the example becomes 221.
    left0 += kEdgeInset;
    right0 -= kEdgeInset;
    Log("Used Xoffset0: Left:%f, Right:%f", left0, right0);

    // The mean of pixels [from, to) of a line's channel, clipped to the line; -1 when nothing is left.
    const auto mean = [&](int y, int c, long long from, long long to) {
        from = std::max(0LL, from);
        to = std::min<long long>(w, to);
        // -1 cannot be mistaken for a brightness, because a real mean is at least 0.
        if (from >= to)
            return -1;
        long long sum = 0;
        for (long long x = from; x < to; ++x)
            sum += at(int(x), y, c);
        return int(sum / (to - from));
    };
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
        {
            const double xlf = y * double(lb - lc) / dyLines + left0;
            const double xrf = y * double(rb - rc) / dyLines + right0;
            // A slanted edge can leave the image; clamping to -1 ... w before the cast keeps the
            // value in range and still recognisable as outside.
            const long long xl = (long long)std::clamp(xlf, -1.0, double(w));
            const long long xr = (long long)std::clamp(xrf, -1.0, double(w));
            // Both means are taken before either side is filled, so neither includes pixels this
            // line has just overwritten. An edge at or beyond the border has no margin to fill and
            // gives -1.
            const int leftMean = xl > 0 ? mean(y, c, xl, xl + kEdgeMeanPixels) : -1;
            const int rightMean = xr < w - 1 ? mean(y, c, xr - kEdgeMeanPixels, xr) : -1;
            // With the edge at 221, the mean of pixels 221 to 270 replaces pixels 0 to 220.
            if (leftMean >= 0)
                for (long long x = 0; x < std::min<long long>(xl, w); ++x)
                    at(int(x), y, c) = BYTE(leftMean);
            if (rightMean >= 0)
                for (long long x = std::max(0LL, xr); x < w; ++x)
                    at(int(x), y, c) = BYTE(rightMean);
        }
    return true;
}
} // namespace models
