// The scanner's reference lines for the SCU's line correction: the black (offset) and white (shading) lines built
// from a calibration image by the reference-line builder for the sensor of the settings record and sent to the
// primary SCU, their read-backs, and the calibration image and focus result that the calibrations leave behind.
#include "scanner/Scanner.h"

#include "scu/iScu.h"
#include "settings/ScanSetting.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace korva;

namespace
{
constexpr int kReferenceTimeoutMs = 20000;

enum class ERef
{
    Offset,
    Shading,
};

// A three-channel working copy of a grey calibration image in the layout the builder reads.
struct SWorkingImage
{
    std::vector<BYTE> pixels;
    IMG img{};
};

// Width rounded up to a multiple of 4, three bytes per pixel. With a white border (the 8875 sensor) the first two
// pixels of a line are white and the source pixels follow from the third on.
SWorkingImage TripledCopy(const IMG& source, bool whiteBorder)
{
    if (source.width <= 0 || source.height <= 0 || source.pixelpitch <= 0)
        throw CApiException(PARAMETER_OUT_OF_RANGE, ECL_RECOVERABLE, "Invalid reference image");
    SWorkingImage copy;
    const int width = (source.width + 3) / 4 * 4;
    const size_t lineStep = size_t(width) * 3;
    const size_t sourceStep =
        source.effLinePitch != 0 ? size_t(source.effLinePitch) : size_t(source.width) * size_t(source.pixelpitch);
    copy.pixels.assign(lineStep * size_t(source.height), 0);
    const int skip = whiteBorder ? 2 : 0;
    for (int y = 0; y < source.height; ++y)
    {
        const BYTE* in = source.pImg + size_t(y) * sourceStep;
        BYTE* out = copy.pixels.data() + size_t(y) * lineStep;
        if (whiteBorder)
            std::fill(out, out + 6, 255);
        for (int x = skip; x < source.width; ++x)
            std::fill_n(out + size_t(x) * 3, 3, in[size_t(x - skip) * size_t(source.pixelpitch)]);
    }
    copy.img = source;
    copy.img.pImg = copy.pixels.data();
    copy.img.width = width;
    copy.img.numColorChannels = 3;
    copy.img.pixelpitch = 3;
    copy.img.effLinePitch = int(lineStep);
    copy.img.ColChannelUsage = whiteBorder ? CCH_RGB : CCH_BGR;
    return copy;
}

void CopyReference(CVesk* frame, const char* missing, unsigned char* buffer, unsigned& length, unsigned capacity,
                   int scu)
{
    if (scu != 0)
        throw CApiException(PARAMETER_OUT_OF_RANGE, ECL_RECOVERABLE, "Invalid scu number");
    length = 0;
    if (frame == nullptr)
        throw CApiException(NO_REFERENCE_AVAILAVLE, ECL_RECOVERABLE, "%s", missing);
    const unsigned long size = frame->GetCmdSize();
    if (capacity < size || buffer == nullptr)
        throw CApiException(DATASIZE_TOO_HIGH, ECL_RECOVERABLE, "Space not sufficient for ref");
    std::memcpy(buffer, frame->GetBuffer(), size);
    length = unsigned(size);
}
} // namespace

// Builds the black or the white line, as the sensor of the settings record needs it, and sends it to the primary
// SCU. refNr x 4 is the builder's offset: the black level subtracted, or the white level on the 10-bit scale.
void CScanner::BuildReferenceLine(bool shading, IMG& img, int useDarkRef, int refNr, CALC_REF_PARAM& par, int scu)
{
    if (m_pSettings == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Pointer not initialized");
    const CScanSetting::CAMERA_PARAM& camera = m_pSettings->m_CameraAct;
    const int offset = refNr * 4;
    const int start = camera.HSYNC_START;
    const int length = camera.HSYNC_LENGHT;
    const BOOL mirror = camera.LINE_MIRROR ? TRUE : FALSE;
    const char* what = shading ? "shading" : "offset";

    if (!shading && img.pImg == nullptr)
        m_LineShading.CreateConstantReferenceLine(par, start, length, offset);
    else
    {
        if (img.pImg == nullptr)
            throw CApiException(NO_REFERENCE_AVAILAVLE, ECL_RECOVERABLE, "No image for the %s reference", what);
        SWorkingImage copy;
        IMG* source = &img;
        int count = 0;
        BOOL tapped = FALSE;
        int kind = 3;
        if (camera.HARDWARE_CONFIG_BIT_1)
        {
            if (img.numColorChannels != 1)
                throw CApiException(NO_REFERENCE_AVAILAVLE, ECL_RECOVERABLE,
                                    "Invalid reference format for tapped sens");
            Log(shading ? "Creating shading for tapped sensor\n" : "Creating offset reference for tapped sensor\n");
            copy = TripledCopy(img, false);
            source = &copy.img;
            count = 2 * length;
            tapped = TRUE;
        }
        else if (camera.HARDWARE_CONFIG_BIT_8)
        {
            if (img.numColorChannels != 1)
                throw CApiException(NO_REFERENCE_AVAILAVLE, ECL_RECOVERABLE,
                                    "Invalid reference format for 8875 grey tapped sens");
            Log(shading ? "Creating WREF for tapped 8875 sensor\n" : "Creating BREF for tapped 8875 sensor\n");
            copy = TripledCopy(img, true);
            source = &copy.img;
            count = copy.img.width;
            kind = 1;
        }
        else if (img.numColorChannels == 3)
            count = std::min(length, img.width);
        else
        {
            Log("Create a color image from the given gray image\n");
            if (!shading)
                Log("Caution! Using gray image to create a reference for colour camera!\n");
            copy = TripledCopy(img, false);
            source = &copy.img;
            count = std::min(length, copy.img.width);
            kind = 1;
        }
        if (shading)
            m_LineShading.CreateShadingReferenceLine(*source, 0, count, unsigned(std::max(offset, 0)), useDarkRef, par,
                                                     start, length, tapped, mirror, FALSE, FALSE, kind);
        else
            m_LineShading.CreateOffsetReferenceLine(*source, 0, count, offset, par, start, length, tapped, mirror,
                                                    FALSE, scu, FALSE, kind);
    }

    // The scu argument selects nothing here: the packet always goes to the primary SCU.
    CVesk* frame = shading ? m_LineShading.GetShadingCmd() : m_LineShading.GetOffsetCmd();
    if (frame != nullptr)
        PrimaryLink().VeskCommand(frame->GetBuffer(), kReferenceTimeoutMs);
}

void CScanner::CalibrateOffsetRef(IMG& img, int refNr, CALC_REF_PARAM& par, int scu)
{
    BuildReferenceLine(false, img, 0, refNr, par, scu);
}

void CScanner::CombineOffsetRef(IMG& img, CALC_REF_PARAM&, int, int)
{
    if (img.pImg == nullptr)
        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE,
                            "[CScanner::CombineOffsetRef]: function not yet implemented");
}

void CScanner::CalibrateShadingRef(IMG& img, int useDarkRef, int refNr, CALC_REF_PARAM& par, int scu)
{
    BuildReferenceLine(true, img, useDarkRef, refNr, par, scu);
}

void CScanner::GetOffsetRef(unsigned char* buffer, unsigned& length, unsigned capacity, int scu)
{
    CopyReference(m_LineShading.GetOffsetCmd(), "No offset reference available", buffer, length, capacity, scu);
}

void CScanner::GetShadingRef(unsigned char* buffer, unsigned& length, unsigned capacity, int scu)
{
    CopyReference(m_LineShading.GetShadingCmd(), "No shading reference available", buffer, length, capacity, scu);
}

void CScanner::GetCalImage(IMG& out)
{
    out = m_CalImg.img;
    if (m_CalImg.IsLocked())
        out.pImg = nullptr;
}

void CScanner::ReleaseCalImage()
{
    m_CalImg.Free();
}

void CScanner::RequestFocusCalResults(MTF_RESULT_DATA& out)
{
    m_MtfData.GetData(out);
}
