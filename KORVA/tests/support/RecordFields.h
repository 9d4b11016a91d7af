// API records as tuples of their fields, for comparing two records in tests. These records hold padding that
// no assignment defines (alignment gaps), so two equal records need not be equal byte for byte; a text field
// compares as the text before its NUL.
#pragma once

#include <KORVA/KorvaTypes.h>

#include <cstring>
#include <string>
#include <tuple>

namespace korva_test
{
template <size_t N> std::string Text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

inline auto Fields(const korva::SCANNER_DEVICE_INFO& i)
{
    const auto& f = i.fw_status;
    return std::make_tuple(i.ScannerType, i.SerialNumberDevice, Text(i.ScannerTypeText), i.SerialNumberScuBoard,
                           i.FirmwareVers, i.FirmwareVersM, i.FirmwareVersL, Text(i.FirmwareText), i.BoardRev,
                           i.TypeOfBoard, i.FpgaVersion, Text(i.FpgaVersionText), i.SecondaryFpgaVersion,
                           Text(i.SecondaryFpgaVersionText), i.SensorFileId, Text(i.SensorFileText), i.ScanCount,
                           i.LampOpCountSec, i.FolvexAvailable, f.QPAK_Valid, f.QPAK_Variant, f.QPAK_Data_Release_H,
                           f.QPAK_Data_Release_MH, f.QPAK_Data_Release_ML, f.QPAK_Data_Release_L, Text(f.QPAK_PackText),
                           i.HardwareInstalled);
}

// The mode record in two halves: a tuple of more fields than this is hard to read in a failure.
inline auto Fields(const korva::SCAN_PARAM::SCANMODE& m)
{
    return std::make_pair(
        std::make_tuple(m.OutputResolutionCcdDir, m.OutputResolutionScanDir, m.ScanResolutionCcdDir,
                        m.ScanResolutionScanDir, m.BitsPerChannel, m.ChannelCount, m.AverageMode, m.HorReductionMode,
                        m.ShadingReferenceNr, m.OffsetReferenceNr, m.WhiteRefPosNr, m.StepMode, m.IntegrationTime,
                        static_cast<const void*>(m.CalFile), m.Brightness, m.Gamma, m.UseBlackReferenz,
                        m.UseLineShadingCorrection, m.BrightnessTracingMode),
        std::make_tuple(m.UseDestagLineshift, m.UseColourAberrationCorrection, m.Use3DBook, m.Use3DFingerRemovalSide,
                        m.Use3DFingerRemovalBottom, m.CalMode3DBook, m.UseFolvexPlus, m.UseUnsharpMask,
                        m.UseFilterDewarping, m.OmitFocusTracing, m.ShowWhiteRefBorder, m.ReturnMode,
                        m.OmitImageProcessing, m.OmitScanMotion, m.nTestImage, m.AreaShadingMode, m.ColorConversionMode,
                        m.UseGreylevelRedistribution, m.Use3DShadingMode));
}
} // namespace korva_test
