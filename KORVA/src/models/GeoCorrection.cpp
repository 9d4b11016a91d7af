// The models' geometric correction: the chart scan set-up, and the chart image calibrated by the geometric-
// calibration library into the reference data that the stream processor corrects every scan with.
#include "models/CalibrationScans.h"
#include "models/ModelTable.h"

#include "scu/iScu.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>

#include <libpixmo/calibration_record.h>
#include <mensk/mensk.h>

#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>

using namespace korva;

namespace
{
constexpr WORD kGeoRefSpace = 2; // flash space GEO_REF_DATA

// The pair that selects the calibration in the library: the chart's pattern and the scanner's
// kind. They are chosen together in KindOf and passed on together.
struct SCalibrationKind
{
    mensk::chart_type_t chart;
    scanner_type_t scanner;
};

// Picks chart and scanner kind from model, link and device type. Corvale is fixed to the blob
// grid, Dravik depends on the link alone, and Brisko asks the device table first: a Brisko entry
// with EChart::Rows gives the default chart with scanner_type_rows, whatever the link.
SCalibrationKind KindOf(const CScanner& s, models::EModel model)
{
    const bool network = models::NetworkLink(s);
    const SCalibrationKind blobGrid = {mensk::chart_blob_grid, scanner_type_blob_grid};
    const SCalibrationKind supportGrid = {mensk::chart_default, scanner_type_support_grid};
    switch (model)
    {
    case models::EModel::Corvale:
        return blobGrid;
    case models::EModel::Dravik:
        return network ? blobGrid : supportGrid;
    case models::EModel::Brisko:
    default: {
        // A scanner id that is not in the table gives null and is treated like EChart::Default, so
        // it falls through to the choice by link below.
        const models::DEVICE_TYPE* type = models::FindDeviceType(unsigned(s.m_nScannerId));
        switch (type != nullptr ? type->chart : models::EChart::Default)
        {
        case models::EChart::DotShift:
            return {mensk::chart_default, scanner_type_dot_shift};
        case models::EChart::DotShiftB:
            return {mensk::chart_default, scanner_type_dot_shift_b};
        case models::EChart::Rows:
            return {mensk::chart_default, scanner_type_rows};
        case models::EChart::Default:
            break;
        }
        return network ? blobGrid : supportGrid;
    }
    }
}

// The chart image as the library reads it; an image that does not describe its own pixels is refused.
raster_descriptor_t ChartView(const IMG& img)
{
    // Computed in 64 bits because the products can pass the int range: a line pitch of 60000 bytes
    // over 50000 lines is 3,000,000,000 bytes, too much for an int but still within the 32-bit
    // size field.
    const long long lineBytes = (long long)img.width * img.pixelpitch;
    const long long bytes = (long long)img.effLinePitch * img.height;
    // These tests make the narrowing casts below lossless. The line pitch is limited to
    // 268,435,455 bytes since it is passed on in bits as an int32_t. As a line needs at least one
    // byte, zero and negative pitches are refused as well.
    if (img.pImg == nullptr || img.width <= 0 || img.height <= 0 || img.numColorChannels <= 0 ||
        img.pixelpitch < img.numColorChannels || img.effLinePitch < lineBytes ||
        (long long)img.effLinePitch * 8 > std::numeric_limits<int32_t>::max() ||
        bytes > std::numeric_limits<uint32_t>::max())
        throw CApiException(INVALID_CALIBRATION_IMAGE, ECL_RECOVERABLE,
                            "Chart image not accepted: %d x %d pixels, pixel pitch %d, line pitch %d", img.width,
                            img.height, img.pixelpitch, img.effLinePitch);
    raster_descriptor_t view;
    view.dim = libkesp::vector2t_t<int>(img.width, img.height);
    view.resolution = libkesp::vector2t_t<double>(img.res_dpi, img.res_dpi_vert);
    // The library takes its strides in bits, whereas IMG counts bytes: three bytes per pixel
    // become 24, with the channels 8 bits apart.
    view.pixel_stride = img.pixelpitch * 8;
    view.channel_step = 8;
    view.line_stride = int32_t(img.effLinePitch * 8);
    view.channels = img.numColorChannels;
    view.bits_per_sample = 8;
    view.sample_type = 0;
    // The view borrows the pixels and does not copy them, so the image must stay alive and
    // unchanged until the calibration has run.
    view.data_pointer = img.pImg;
    view.data_size = uint32_t(bytes);
    // A channel order other than RGB or BGR is passed as 0, not refused.
    view.colour_model = img.ColChannelUsage == CCH_RGB ? 2 : img.ColChannelUsage == CCH_BGR ? 4 : 0;
    return view;
}

// The calibration on the chart image; the library-owned result copied out.
std::unique_ptr<unsigned char[]> Calibrate(CScanner& s, models::EModel model, const IMG& img, unsigned& size)
{
    // Done before the library is touched, so an unusable image is refused first.
    const raster_descriptor_t view = ChartView(img);
    const SCalibrationKind kind = KindOf(s, model);
    const char* folder = s.m_pOwner != nullptr ? s.m_pOwner->GetDllsPath() : nullptr;
    // Folder and file name are joined without a separator, so the path from GetDllsPath has to end
    // with one. Without an owner or a path only the bare file name is passed.
    mensk::mensk_t entry((std::string(folder != nullptr ? folder : "") + "libmensk.so").c_str());
    const data_buffer_t* result = nullptr;
    const int error = entry.run_function(view, kind.chart, kind.scanner, &result,
                                         s.m_pOwner != nullptr ? s.m_pOwner->GetOwnLogSink() : nullptr);
    if (error != 0)
        throw CApiException(SOFTWARE_ERROR, ECL_RECOVERABLE, "Error %d in mensk", error);
    if (result == nullptr || result->get_size() <= 0 || result->get_buffer() == nullptr)
        throw CApiException(GEO_CAL_ERROR, ECL_RECOVERABLE, "mensk returned no calibration data");
    // A calibration that found no usable dot grid (another chart on the bed, say) stores nothing.
    const std::string fault = calibration_grid_fault(result->get_buffer(), size_t(result->get_size()));
    if (!fault.empty())
    {
        Log("Geometric calibration failed: %s\n", fault.c_str());
        throw CApiException(GEO_CAL_ERROR, ECL_RECOVERABLE, "Geometric calibration failed: %s", fault.c_str());
    }
    // The size was tested to be positive above, and it is written only on success; after an
    // exception the caller's value is unchanged. The copy is made while entry, and with it the
    // library's buffer, is still in scope.
    size = unsigned(result->get_size());
    std::unique_ptr<unsigned char[]> copy(new unsigned char[size]);
    std::memcpy(copy.get(), result->get_buffer(), size);
    return copy;
}
} // namespace

namespace models
{
// Prepares the chart scan over the document length y_doc_mm. The order matters: the common raw
// set-up comes first, the native resolution and channel count are then written over its scan mode,
// and SetupCalibrationScan comes last so that it works with the final values.
void SetupGeoRefScan(CScanner& s, EModel model, IMG& img, unsigned long& size)
{
    CScanSetting& settings = *s.m_pSettings;
    settings.m_CameraAct = settings.m_CameraIni;
    SetRawCalibrationScan(s, float(settings.m_Param.y_doc_mm), true);
    SCAN_PARAM::SCANMODE& m = s.m_ScanParam.scanmode;
    const float native = float(settings.m_Param.NATIVE_SCANNER_RESOLUTION);
    m.OutputResolutionCcdDir = m.OutputResolutionScanDir = native;
    m.ScanResolutionCcdDir = m.ScanResolutionScanDir = native;
    // Corvale keeps the channel count that the raw set-up left.
    if (model != EModel::Corvale)
        m.ChannelCount = CalibrationChannels(s);
    s.SetDocHeight(0.0f);
    SetupCalibrationScan(s, size, img);
}

void ProcessGeometricCorrection(CScanner& s, EModel model)
{
    if (model == EModel::Dravik)
        Log("[CDravik::ProcessGeometricCorrection]:\n");
    // The present data is given up before the new calibration starts, and nothing puts it back if
    // a later step throws.
    s.AdoptCalibrationData(nullptr, 0);
    if (s.m_pOwner == nullptr)
        throw CApiException(SCANNER_NOT_PRESENT, ECL_NOT_RECOVERABLE, "No chart image without the API object");
    const IScannerOwner::GEO_CORRECTION_PAR& job = s.m_pOwner->GetGeoCorrectionPar();
    unsigned size = 0;
    std::unique_ptr<unsigned char[]> data;
    try
    {
        data = Calibrate(s, model, job.img, size);
    }
    catch (const std::exception& e)
    {
        // Memory and string failures, and what the library lets through.
        throw CApiException(GEO_CAL_ERROR, ECL_RECOVERABLE, "%s", e.what());
    }
    // The address is taken before the move, which empties data. The download below relies on the
    // scanner still holding the adopted buffer.
    const unsigned char* bytes = data.get();
    s.AdoptCalibrationData(std::move(data), size);
    // A value of zero adopts the data in this object only; any other value also writes it to the
    // SCU. That comes after the adoption, so a missing SCU or a failed download raises an error
    // with the new data already adopted.
    if (job.nValue != 0)
    {
        if (s.m_pScu0 == nullptr)
            throw CApiException(SCANNER_NOT_PRESENT, ECL_NOT_RECOVERABLE, "No SCU to store the reference data in");
        s.m_pScu0->DownloadBinaryData(kGeoRefSpace, bytes, size);
    }
}
} // namespace models
