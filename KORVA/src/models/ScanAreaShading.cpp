// The models' own area-shading start of a scan: the y data-point distance chosen for the scan resolution, the
// grid position of the scan's first line, sent before the scan starts.
#include "models/ModelScan.h"

#include <cmath>

using namespace korva;

namespace
{
// The scaled y distance as the model chooses it for the scan resolution in dpi.
double ModelDistanceY(models::EModel model, bool network, int dpi, double scaled)
{
    if (model == models::EModel::Corvale)
        return dpi == 600 ? 567 : dpi > 600 ? 284 : dpi == 200 ? 189 : dpi == 400 ? 378 : 284;
    if (!network)
        return scaled;
    return dpi == 200 ? 244 : dpi == 300 ? 378 : dpi == 600 ? 756 : 488;
}
} // namespace

namespace models
{
void ApplyAreaShading(CScanner& s, EModel model, int backward)
{
    if (!s.AreaShadingReady())
        return;
    const SCAN_PARAM::SCANMODE& m = s.m_ScanParam.scanmode;
    const double res = s.m_pSettings->m_Param.NATIVE_SCANNER_RESOLUTION;
    const DWORD type = s.m_pSettings->m_ScannerType;
    const DEVICE_TYPE* row = DeviceTypeOf(model, type);
    const double base = row != nullptr && row->areaShadingDpi != 0 ? row->areaShadingDpi : res;
    const int dpi = int(m.ScanResolutionScanDir);
    double scale = base != 0.0 ? m.ScanResolutionScanDir / base : 0.0;
    const double dy = ModelDistanceY(model, NetworkLink(s), dpi, std::ceil(s.m_DatapointDistance_Y * scale));
    const int y = std::isfinite(dy) && std::fabs(dy) < 1e9 ? s.GetDataPointDistance_Y(int(dy)) : 0;
    scale *= m.AverageMode;
    s.SendAreaShading(backward, res, y, scale);
}
} // namespace models
