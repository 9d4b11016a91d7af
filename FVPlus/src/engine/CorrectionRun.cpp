// One correction run of the engine: the pipeline on the engine's copy of the image, the copy into the caller's
// image, the page borders, finger and binder removal and the office turn; and the dummy run that only fetches an
// image from a host.
#include "TEXTCURVE.h"
#include "base/FvSettings.h"
#include "base/FvTrace.h"
#include "base/Ivarn.h"
#include "page_curves/paper_surround.h"
#include "page_curves/shape.h"

#include "dactro/IDactro.h"

#include <windows.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
size_t Bytes(const IMG& img)
{
    return img.height > 0 && img.effLinePitch > 0 ? size_t(img.height) * size_t(img.effLinePitch) : 0;
}

void Reallocate(IMG& img)
{
    delete[] img.pImg;
    img.pImg = new unsigned char[Bytes(img)]();
}

// The host-image copy of a placeholder run, shared by all engines of the process.
IMG* g_hostImageCopy = nullptr;

// Gives the record the geometry of like and a zeroed buffer of its own, unless it already has like's height,
// line pitch and channels.
void Adopt(IMG*& record, const IMG& like)
{
    if (record && record->height == like.height && record->effLinePitch == like.effLinePitch &&
        record->numColorChannels == like.numColorChannels)
        return;
    if (record)
        delete[] record->pImg;
    else
        record = new IMG{};
    *record = like;
    record->pImg = nullptr;
    Reallocate(*record);
}

// The part of a file name before its first "."; when there is none or it stands first, `whole` (empty for names
// shorter than 2).
std::string BaseName(const std::string& name, const std::string& whole)
{
    if (name.size() < 2)
        return std::string();
    const size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0)
        return whole;
    return name.substr(0, dot);
}

void MakeFolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return;
    std::string folder;
    for (size_t i = 0; i <= slash; ++i)
    {
        folder += path[i];
        if (path[i] == '/' && folder.size() > 1)
            ::mkdir(folder.c_str(), 0700);
    }
}

double Seconds(DWORD start)
{
    return (timeGetTime() - start) / 1000.0;
}
} // namespace

// Copies the input's resolution and flags into a result record and gives it a zeroed buffer of the input's size
// when its size or channels differ (or it has none); true when it was given a new buffer.
void TEXTCURVE::PrepareResultBuffer(IMG*& record, const IMG& like, bool& reallocated)
{
    if (!record)
    {
        record = new IMG{};
        reallocated = true;
    }
    record->res_dpi = like.res_dpi;
    record->res_dpi_vert = like.res_dpi_vert;
    record->bTopDown = like.bTopDown;
    record->ColChannelUsage = like.ColChannelUsage;
}

// The debug name, the search parameters and the two debug masks go to the shape before each run.
void TEXTCURVE::ConfigureShape(const std::string& debugName)
{
    m_pShape->SetDebugImage(debugName);
    m_pShape->setSearchParams(m_searchParams);
    m_pShape->SetDebugDisplay(int(m_debugDisplay));
    m_pShape->Set_PROCESSING_STEPS(int(m_processingSteps));
}

int TEXTCURVE::OnComputImage(Ivarn* app, BOOL finishOnDestination)
{
    if (!m_pDestImg)
    {
        OutputDebugStringA(
            "FV+: The destination image pointer is not valid! Set it first by calling SetDestinationImage!\n");
        return -1;
    }
    OutputDebugStringA("FV+: ---->  Start ---  FVPlus::OnComputImage \n");
    const DWORD start = timeGetTime();
    // 0, or why the page came back uncorrected (shape::BookVerdict): the caller warns its user.
    int verdict = shape::kBookFound;

    if ((m_debugDisplay & 0x40) && m_pInputImg && m_pInputImg->pImg)
    {
        FvTrace("FV+: Saving the input Image from FV+ effLinePitch: %d height:%d width:%d Pointer: %p\n",
                m_pInputImg->effLinePitch, m_pInputImg->height, m_pInputImg->width, (void*)m_pInputImg->pImg);
        const std::string path = fvsettings::InputImagePath();
        MakeFolderOf(path);
        SaveRawImage(path.c_str(), m_pInputImg);
    }

    const bool edited = m_bCurvesEdited;
    if (edited)
    {
        if (m_manualStatus == 0)
        {
            if (m_pShape && m_pRectifiedImg)
                m_pShape->Rectify(*m_pRectifiedImg, true);
        }
        else if (m_pInputImg)
        {
            if (m_pInputImg->res_dpi < 100)
                m_pInputImg->res_dpi = 300;
            if (m_pInputImg->res_dpi_vert < 100)
                m_pInputImg->res_dpi_vert = 300;
            std::string fileName = fvsettings::DebugLogPath();
            if (m_pApp)
            {
                IMG current{};
                int number = m_pApp->GetCurrentImage(current);
                char name[257] = {};
                m_pApp->GetImageFileName(number == 1 ? number : number - 1, name, 256);
                fileName = name;
            }
            std::string debugName = BaseName(fileName, fileName) + "_erg";
            SetImageName(debugName.data());
            if (!m_pShape)
            {
                m_pShape = new shape();
                m_pShape->SetSrcImg(*m_pInputImg);
            }
            ConfigureShape(debugName);

            bool reallocate = false;
            PrepareResultBuffer(m_pRectifiedImg, *m_pInputImg, reallocate);
            m_pRectifiedImg->numColorChannels = m_pInputImg->numColorChannels;
            if (m_pRectifiedImg->width != m_pInputImg->width || m_pRectifiedImg->height != m_pInputImg->height)
                reallocate = true;
            m_pRectifiedImg->width = m_pInputImg->width;
            m_pRectifiedImg->height = m_pInputImg->height;
            m_pRectifiedImg->effLinePitch = m_pInputImg->effLinePitch;
            m_pRectifiedImg->pixelpitch = m_pInputImg->pixelpitch;
            if (reallocate || !m_pRectifiedImg->pImg)
                Reallocate(*m_pRectifiedImg);

            m_pShape->Set_Office(unsigned(m_scanType));
            m_pShape->Rectify(*m_pRectifiedImg, true);
            m_pHeborn = m_pShape->GetHebornShape();
        }
    }
    else
    {
        m_results.nFoundPages = m_results.nResult = m_results.nError = 0;
        m_results.nUsedSearchMethod = -1;
        if (app)
            m_pApp = app;
        std::string fileName = fvsettings::DebugLogPath();
        if (m_pApp)
        {
            m_hostMode = m_pApp->GetMode();
            IMG current{};
            const int number = m_pApp->GetCurrentImage(current);
            char name[257] = {};
            m_pApp->GetImageFileName(number, name, 256);
            fileName = name;
        }
        if (m_bDummyRun)
            m_bDummyRun = false;
        else
        {
            delete m_pShape;
            m_pShape = new shape();

            // A 2 x 2 placeholder, or no input at all: the image must come from the host.
            if (!m_pInputImg || (m_pInputImg->width == 2 && m_pInputImg->height == 2 && !app))
            {
                OutputDebugStringA("FV+: Saving source image \n");
                IMG host{};
                if (m_pApp)
                    m_hostImageNumber = m_pApp->GetCurrentImage(host);
                if (!host.pImg || Bytes(host) == 0)
                {
                    m_pDestImg = nullptr;
                    return 0;
                }
                m_bHostImage = true;
                Adopt(g_hostImageCopy, host);
                Adopt(m_pInputImg, host);
                std::memcpy(m_pInputImg->pImg, host.pImg, std::min(Bytes(*m_pInputImg), Bytes(host)));
                std::memcpy(g_hostImageCopy->pImg, m_pInputImg->pImg,
                            std::min(Bytes(*g_hostImageCopy), Bytes(*m_pInputImg)));
                m_pDestImg = g_hostImageCopy;
                OutputDebugStringA("FV+:Saving source image done\n");
            }

            if (m_pInputImg->res_dpi < 100)
                m_pInputImg->res_dpi = 300;
            if (m_pInputImg->res_dpi_vert < 100)
                m_pInputImg->res_dpi_vert = 300;
            OutputDebugStringA("FV+: OnComputHeight: In the middle !\n");
            const std::string debugName =
                BaseName(fileName, fileName.empty() ? std::string() : fileName.substr(0, fileName.size() - 1));
            ConfigureShape(debugName);

            // The two result buffers persist across runs and are cleared in place while the geometry stays.
            bool reallocate = false;
            PrepareResultBuffer(m_pRectifiedImg, *m_pInputImg, reallocate);
            bool unused = false;
            PrepareResultBuffer(m_pWorkImg, *m_pInputImg, unused);
            IMG& rect = *m_pRectifiedImg;
            const IMG& in = *m_pInputImg;
            if (long(rect.width) * rect.height != long(in.width) * in.height ||
                rect.numColorChannels != in.numColorChannels || Bytes(rect) < Bytes(in) || !m_pWorkImg->pImg)
                reallocate = true;
            for (IMG* record : {m_pRectifiedImg, m_pWorkImg})
            {
                record->numColorChannels = in.numColorChannels;
                record->width = in.width;
                record->height = in.height;
                record->effLinePitch = in.effLinePitch;
                record->pixelpitch = in.pixelpitch;
            }
            if (!reallocate)
            {
                if (!rect.pImg)
                {
                    FvTrace("FV+: target image  == NULL, allocate new buffer! linePitch: %d height: %d\n",
                            rect.effLinePitch, rect.height);
                    Reallocate(rect);
                }
                FvTrace("FV+:Clearing target image (Address: %p) linePitch: %d height: %d\n", (void*)rect.pImg,
                        rect.effLinePitch, rect.height);
                std::memset(rect.pImg, 0, Bytes(rect));
                OutputDebugStringA("FV+: Cleared target memory!\n");
            }
            else
            {
                FvTrace("FV+: Reallocating target image linePitch: %d height: %d\n", rect.effLinePitch, rect.height);
                Reallocate(*m_pRectifiedImg);
                Reallocate(*m_pWorkImg);
            }
            OutputDebugStringA("FV+: ----> Target image prepared\n");

            // A book whose fold or page outlines were not established, or whose fold does not fit the book, is not
            // rectified into a damaged page handed on as corrected: the caller gets the page as scanned.
            const bool judged = m_scanType <= 3 && (m_processingSteps & 9) == 9;
            // The turned scan type turns the input in place: a page that is refused goes back unturned.
            const IMG scannedRecord = *m_pInputImg;
            std::vector<unsigned char> scanned;
            if (m_scanType == 2)
            {
                if (judged && m_pInputImg->pImg)
                    scanned.assign(m_pInputImg->pImg, m_pInputImg->pImg + Bytes(*m_pInputImg));
                const double angle = m_searchParams.m_doAutomaticTurn == 2 ? -90.0 : 90.0;
                CurveSet turnedCorners;
                m_pShape->RotatedImg(m_pInputImg, turnedCorners, m_pWorkImg->pImg, angle, true);
                // Both result records take the turned geometry: the shape works in the work image with the
                // input's width and height, which its old line pitch would carry past the buffer's end.
                for (IMG* record : {m_pRectifiedImg, m_pWorkImg})
                {
                    record->effLinePitch = m_pInputImg->effLinePitch;
                    record->width = m_pInputImg->width;
                    record->height = m_pInputImg->height;
                }
                if (m_pApp)
                {
                    m_pApp->ShowTurnedImage(*m_pInputImg);
                    m_pApp->ShowImage(*m_pInputImg, "Turned");
                }
            }

            m_pShape->Set_Office(unsigned(m_scanType));
            m_pShape->setHebornParams(m_hebornHeightOffset, m_hebornYOffset);
            m_pShape->My_way(*m_pInputImg, *m_pWorkImg, *m_pRectifiedImg);
            m_pHeborn = m_pShape->GetHebornShape();
            if (judged)
            {
                std::string why;
                verdict = m_pShape->BookVerdict(why);
                if (verdict != shape::kBookFound)
                {
                    FvTrace("FV+: The book was not established (%s): the page is left uncorrected\n", why.c_str());
                    if (!scanned.empty())
                    {
                        std::memcpy(m_pInputImg->pImg, scanned.data(), scanned.size());
                        for (IMG* record : {m_pInputImg, m_pRectifiedImg, m_pWorkImg})
                        {
                            record->effLinePitch = scannedRecord.effLinePitch;
                            record->width = scannedRecord.width;
                            record->height = scannedRecord.height;
                        }
                    }
                    if (m_pRectifiedImg->pImg && m_pInputImg->pImg)
                        std::memcpy(m_pRectifiedImg->pImg, m_pInputImg->pImg,
                                    std::min(Bytes(*m_pRectifiedImg), Bytes(*m_pInputImg)));
                }
            }

            const size_t room = Bytes(*m_pDestImg);
            if (m_pDestImg->pImg && m_pRectifiedImg->pImg)
                std::memcpy(m_pDestImg->pImg, m_pRectifiedImg->pImg, std::min(Bytes(*m_pRectifiedImg), room));
            const IMG& rectified = *m_pRectifiedImg;
            if (rectified.effLinePitch > 0 && rectified.effLinePitch != m_pDestImg->effLinePitch)
            {
                // The turned scan type's image is the scan turned, its lines as long as the scan is high: the
                // caller's record takes its width and line pitch and as many of its lines as the buffer holds. A
                // smaller height and line pitch alone left the record as wide as the scan over the turned lines,
                // wider than its line pitch when the scan was wider than high, its lines misread when it was not.
                m_pDestImg->width = rectified.width;
                m_pDestImg->effLinePitch = rectified.effLinePitch;
                m_pDestImg->height =
                    int(std::min<size_t>(size_t(std::max(rectified.height, 0)), room / size_t(rectified.effLinePitch)));
            }
            else
            {
                m_pDestImg->height = std::min(m_pDestImg->height, rectified.height);
                m_pDestImg->effLinePitch = std::min(m_pDestImg->effLinePitch, rectified.effLinePitch);
            }
            m_bDummyRun = false;
        }
    }

    // ---- result stage ----------------------------------------------------------------------------------------------
    const float target = m_searchParams.m_targetDPI;
    if (m_pRectifiedImg && m_pRectifiedImg->res_dpi < 100)
        m_pRectifiedImg->res_dpi = m_pRectifiedImg->res_dpi_vert = target;
    m_pDestImg->res_dpi = m_pDestImg->res_dpi_vert = target;
    OutputDebugStringA("FV+: ---->  End --- FVPlus::OnComputImage \n");
    m_results.nUsedSearchMethod = m_pShape ? m_pShape->getUsedCurveDetection() : -1;
    char text[256];
    if (m_pApp)
    {
        std::snprintf(text, sizeof text, "FV+:Start Book Cropping 2nd ...... :  %5.2fs \n", Seconds(start));
        m_pApp->ShowStatus(text, 0xff00);
    }

    CurveSet corners = m_pShape && verdict == shape::kBookFound ? m_pShape->GetCorners() : CurveSet();
    if (corners.size() == 2 && (corners[0].empty() || corners[1].empty()))
        corners.clear();
    // The border search reads the rectified and the input image: a run without them (a dummy run first) has none.
    if (!corners.empty() && BorderScanType() <= 130 && m_pRectifiedImg && m_pRectifiedImg->pImg && m_pInputImg)
    {
        if (m_pApp && m_manualStatus)
            m_pApp->AskImageNumber();
        if (m_pApp && edited)
            m_hostMode = m_pApp->GetMode();
        // Pages on a light cover: their borders are looked for with the cover darkened, as the book was found.
        std::vector<unsigned char> darkenedPixels;
        IMG darkened{};
        unsigned char* own = m_pRectifiedImg->pImg;
        if (m_pShape->OnLightSurround())
        {
            const paper::SPaper measured = paper::Measure(*m_pRectifiedImg);
            if (paper::LightSurround(measured) && paper::Darken(*m_pRectifiedImg, measured, darkenedPixels, darkened))
                m_pRectifiedImg->pImg = darkened.pImg;
        }
        m_pageOutlines = PageBorders(corners, 0);
        m_pRectifiedImg->pImg = own;
    }

    m_results.recommendedRotationAngle = m_pShape ? m_pShape->getRotationAngle() : 0.0f;
    if (m_pApp)
    {
        std::snprintf(text, sizeof text, "FV+: End Book Cropping 2nd ...... :  %5.2fs recommended Angle: %5.2f\n",
                      Seconds(start), m_results.recommendedRotationAngle);
        m_pApp->ShowStatus(text, 0xff00);
    }

    const bool onDestination = finishOnDestination && !m_bHostImage && !edited;
    IMG* finishing = onDestination ? m_pDestImg : m_pRectifiedImg;
    if ((m_searchParams.m_fingerRemovalSide || m_searchParams.m_fingerRemovalBottom) && m_pDactro &&
        m_results.nFoundPages >= 1 && finishing && m_pRectifiedImg)
        FingerRemoval(*finishing);
    FvTrace("FV+: After finger Removal: Get the office Type: %d Offline: %d, changed: %d", m_scanType,
            int(m_bHostImage), int(edited));

    if (m_scanType == 129 && finishing && m_pShape && m_pRectifiedImg)
    {
        CurveSet turnedCorners;
        m_pShape->RotatedImg(finishing, turnedCorners, m_pWorkImg ? m_pWorkImg->pImg : nullptr, -999.9, false);
        unsigned char* own = m_pRectifiedImg->pImg;
        if (finishing == m_pDestImg)
            m_pRectifiedImg->pImg = m_pDestImg->pImg;
        m_pageOutlines.clear();
        m_pageOutlines = PageBorders(turnedCorners, 0);
        if (finishing == m_pDestImg)
        {
            m_pRectifiedImg->pImg = own;
            if (!m_pApp && own && m_pDestImg->pImg)
                std::memcpy(own, m_pDestImg->pImg, std::min(Bytes(*m_pRectifiedImg), Bytes(*m_pDestImg)));
        }
    }

    if (m_pApp)
    {
        if (edited && m_pRectifiedImg)
            m_pApp->ShowImage(*m_pRectifiedImg, m_manualStatus ? m_imageName.c_str() : "second New_IMG");
        else if (!m_bHostImage && m_pInputImg)
        {
            m_pApp->ShowImage(*m_pInputImg, "Original");
            FvTrace("FV+: Result image Number: %d Original Image number:%d\n", marks.x, marks.y);
        }
        else if (m_pInputImg && m_pRectifiedImg)
        {
            IMG host{};
            m_pApp->GetCurrentImage(host);
            if (host.pImg && host.width > 0 && host.height > 0)
            {
                FvTrace("FV+:Inserting Debug data into image: height: %d width: %d\n", host.height, host.width);
                std::memcpy(host.pImg, m_pInputImg->pImg, std::min(Bytes(host), Bytes(*m_pInputImg)));
            }
            m_pApp->ShowImage(*m_pRectifiedImg, "New_IMG");
        }
    }

    m_bCurvesEdited = false;
    m_pDestImg = nullptr;
    return verdict;
}

void TEXTCURVE::FingerRemoval(IMG& finishing)
{
    const int W = m_pRectifiedImg->width, H = m_pRectifiedImg->height;
    const RECT* pages = m_results.pPageLocation;
    CRect rect;
    if (m_results.nFoundPages == 1)
        rect = CRect(pages[0].left - 30, pages[0].top, pages[0].right + 30, pages[0].bottom - 30);
    else
        rect = CRect(pages[0].left - 30, pages[0].top, pages[1].right + 30, pages[0].bottom - 30);
    if (rect.top < 5)
        rect.top = 5;
    if (rect.left < 5)
        rect.left = 5;
    if (rect.bottom >= H - 4)
        rect.bottom = H - 5;
    if (rect.right >= W - 4)
        rect.right = W - 5;
    float dpi = m_searchParams.m_targetDPI;
    if (dpi < 100)
        dpi = m_pRectifiedImg->res_dpi;
    bool skipLeft = false, skipRight = false;
    if (m_scanType == 2)
    {
        if (m_searchParams.m_doAutomaticTurn == 2)
            skipLeft = true;
        else
            skipRight = true;
    }
    Data4Finger record(int(dpi), 7, 9, 80, &rect, m_searchParams.m_fingerRemovalSide != 0,
                       m_searchParams.m_fingerRemovalBottom != 0, skipLeft, skipRight);
    FvTrace("FV+: Start of finger removal with %d DPI)\n", int(dpi));
    m_pDactro->RemoveFinger(finishing, record);
    if (m_scanType == 130 && m_searchParams.m_bBinderRemoval)
        BinderRemoval(finishing, rect);
    OutputDebugStringA("FV+: End of finger removal\n");
}

void TEXTCURVE::BinderRemoval(IMG& finishing, const CRect& fingerRect)
{
    const int W = m_pRectifiedImg->width;
    const RECT* pages = m_results.pPageLocation;
    struct window_t
    {
        CRect rect;
        bool rightEdge; // the window lies on a page's right edge: only that edge is processed
    };
    auto onRight = [&](int edge) {
        return window_t{CRect(edge - 300, fingerRect.top, edge + 30, fingerRect.bottom), true};
    };
    auto onLeft = [&](int edge) {
        return window_t{CRect(edge - 30, fingerRect.top, edge + 300, fingerRect.bottom), false};
    };
    std::vector<window_t> windows;
    if (m_results.nFoundPages >= 2)
    {
        windows.push_back(onRight(pages[0].right));
        windows.push_back(onLeft(pages[1].left));
    }
    else if (std::abs(fingerRect.left - W / 2) < std::abs(fingerRect.right - W / 2))
        windows.push_back(onLeft(fingerRect.left));
    else
        windows.push_back(onRight(fingerRect.right));
    for (window_t& w : windows)
    {
        if (w.rect.right >= W - 4)
            w.rect.right = W - 5;
        if (w.rect.left < 5)
            w.rect.left = 5;
    }
    FvTrace("FV+: SearchRect left: %d right: %d", windows[0].rect.left, windows[0].rect.right);

    float dpi = m_searchParams.m_targetDPI;
    if (dpi < 100)
        dpi = m_pRectifiedImg->res_dpi;
    for (window_t& w : windows)
    {
        int count = 0;
        for (int threshold = 30; threshold <= 140; threshold += 10)
        {
            Data4Finger record(int(dpi), 5, 9, threshold, &w.rect, m_searchParams.m_fingerRemovalSide != 0, false,
                               !w.rightEdge, w.rightEdge);
            const int result = m_pDactro->RemoveFinger(finishing, record);
            count += w.rightEdge ? result >> 4 : result >> 8;
            if (count > 3)
            {
                if (&finishing == m_pRectifiedImg)
                    FvTrace("FV+: Page 0 BinderCount: %d", count);
                break;
            }
        }
    }
}

int TEXTCURVE::OnComputDummyImage(Ivarn* app)
{
    m_bDummyRun = true;
    OutputDebugStringA("FV+: ---  FVPlus::OnComputImageDummy ------- \n");
    const DWORD start = timeGetTime();
    if (!app && !m_pApp)
    {
        OutputDebugStringA("FV+: - Exit with out anything to do--  FVPlus::OnComputImageDummy ------- \n");
        return 1;
    }
    Ivarn* host = app ? app : m_pApp;
    if (!app && (!m_pInputImg || (m_pInputImg->width == 2 && m_pInputImg->height == 2)))
    {
        if (!m_pInputImg)
            m_pInputImg = new IMG{};
        delete[] m_pInputImg->pImg;
        m_pInputImg->pImg = nullptr;
        IMG fetched{};
        m_hostImageNumber = host->GetCurrentImage(fetched);
        if (!fetched.pImg || Bytes(fetched) == 0)
        {
            OutputDebugStringA("FV+: ----> Exit with out any Image  ---  FVPlus::OnComputImageDummy ----\n");
            return 1;
        }
        // The engine keeps its own copy of the host's pixels.
        *m_pInputImg = fetched;
        m_pInputImg->pImg = new unsigned char[Bytes(fetched)];
        std::memcpy(m_pInputImg->pImg, fetched.pImg, Bytes(fetched));
    }
    char text[128];
    std::snprintf(text, sizeof text, "Thread terminate ...... :  %5.2fs \n", Seconds(start));
    OutputDebugStringA("FV+:  ---->  Image has been Acquired  --- FVPlus::OnComputImageDummy \n");
    host->ShowStatus(text, 0xff00);
    return 0;
}
