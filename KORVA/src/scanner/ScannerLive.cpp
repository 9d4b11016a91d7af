// The live view: the primary link streams camera frames into its buffer queue; the scanner hands out the newest
// one, locked in the link until the caller gives it back.
#include "scanner/Scanner.h"

#include "scu/VarBuffer.h"
#include "scu/iScu.h"
#include "settings/ScanSetting.h"

#include <korvabase/ApiException.h>

#include <windows.h>

#include <cstdio>

using namespace korva;

void CScanner::StartLiveImage(IMG& img, int mode)
{
    if (img.numColorChannels <= 0 || img.pixelpitch <= 0 || img.width <= 0 || img.height <= 0)
        throw CApiException(PARAMETER_OUT_OF_RANGE, ECL_RECOVERABLE, "Invalid live image format");
    iScu& link = PrimaryLink();
    if (m_pSettings != nullptr)
        img.res_dpi = img.res_dpi_vert = float(m_pSettings->m_Param.NATIVE_SCANNER_RESOLUTION);
    m_LiveImg = img;
    link.InitLiveMode(img.width, img.height, img.numColorChannels, img.pixelpitch / img.numColorChannels * 8, mode);
    img.bTopDown = 1;
}

void CScanner::GetLiveImage(IMG& out)
{
    iScu& link = PrimaryLink();
    // A frame the caller did not give back goes back to the queue now, so that no buffer is lost to the stream.
    ReleaseLiveImage();
    link.SetLockedLiveBuffer(link.GetFilledBuffer());
    // Only the newest frame is handed out; older ones go back at once.
    int further = 0;
    char line[80];
    while (CVarBuffer* next = link.GetFilledBuffer())
    {
        ++further;
        std::snprintf(line, sizeof line, "[GetLiveImage]: number of further images = %d\n", further);
        OutputDebugStringA(line);
        link.PutProcessedBuffer(link.GetLockedLiveBuffer());
        link.SetLockedLiveBuffer(next);
    }
    std::snprintf(line, sizeof line, "[GetLiveImage]: number of further images = %d\n", further);
    OutputDebugStringA(line);

    CVarBuffer* locked = link.GetLockedLiveBuffer();
    if (locked == nullptr)
    {
        out.pImg = nullptr;
        return;
    }
    out = m_LiveImg;
    out.pImg = static_cast<BYTE*>(locked->Mem());
}

void CScanner::ReleaseLiveImage()
{
    iScu& link = PrimaryLink();
    if (CVarBuffer* locked = link.GetLockedLiveBuffer())
    {
        link.PutProcessedBuffer(locked);
        link.SetLockedLiveBuffer(nullptr);
    }
}

BOOL CScanner::IsLiveImageReleased()
{
    return PrimaryLink().GetLockedLiveBuffer() == nullptr ? TRUE : FALSE;
}

void CScanner::StopLiveImage()
{
    iScu& link = PrimaryLink();
    link.DeInitLiveMode();
    m_LiveImg.width = 0;
    m_LiveImg.height = 0;
    if (link.GetLockedLiveBuffer() != nullptr)
        throw CApiException(LIVE_BUFFER_LOCKED, ECL_NOT_RECOVERABLE, "ImageBuffer still locked");
}
