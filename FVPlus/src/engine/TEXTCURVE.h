// The page-correction engine behind IFVPlus: it keeps its copy of the scanned image, the two result buffers, the
// page-shape pipeline of the current image, the search parameters, scan type and modes, the results of the last
// run and the finger-removal object; one run corrects one image (OnComputImage) and searches its page borders.
//
// Process-wide, unlocked state: the host image numbers (marks, marksParam), the host-image copy of a placeholder
// run, the finger-removal binding flag and the page-shape pipeline's and rectification's own globals. One
// correction runs per process at a time, and the caller serialises all calls of one engine.
#pragma once

#include "P3DPoint.h"
#include "base/FvHost.h"

#include "KORVA/IFVPlus.h"
#include "KORVA/KorvaTypes.h"

#include <windows.h>

#include <string>
#include <vector>

class Ivarn;
class IDactro;
class IHeborn;
class PageBorderSearch;
class shape;

// The host's image numbers, written only when a host is attached.
extern CPoint marks;

class TEXTCURVE : public virtual IFVPlus, public FvHost
{
public:
    TEXTCURVE();
    ~TEXTCURVE() override;
    TEXTCURVE(const TEXTCURVE&) = delete;
    TEXTCURVE& operator=(const TEXTCURVE&) = delete;

    // ---- IFVPlus, in slot order ---------------------------------------------------------------------------------
    int SetImageName(char* name) override;
    int SetImage(IMG* img) override;
    int SetDestinationImage(IMG* img) override;
    int ClearImageBuffers() override;
    void setDllPath(const char* dir) override;
    int GetComputedSpline(std::vector<std::vector<CPoint>>** out, const bool& right) override;
    int GetComputedSpline(BOOK_OUTLINE* outline) override;
    int SetModifiedSpline(const std::vector<std::vector<CPoint>>& curves, const bool& right) override;
    int SetModifiedSpline(BOOK_OUTLINE* outline, const bool& right) override;
    int ComputePointsToCompleteCurve(const std::vector<CPoint>& in, std::vector<CPoint>& out) override;
    int ComputePointsToCompleteCurve(const FV_POSITION* in, int n, FV_POSITION*& out, int& nOut,
                                     const double& factor) override;
    int AssignPoints2Edge(const std::vector<CPoint>& points, const bool& flag) override;
    int AssignPoints(const std::vector<CPoint>& points, const bool& a, const bool& b) override;
    int AssignPoints(const FV_POSITION* points, int n, const bool& a, const bool& b) override;
    int GetInputImage(IMG& out) override;
    int GetIntermediateImage(IMG& out) override;
    int GetRectifiedImage(IMG& out) override;
    int GetFVResults(korva::BOOK_3D_RES& results) override;
    DWORD setFVPageDefaults(korva::BOOK_3D_RES& results) override;
    DWORD setFVSearchParameters(FV_SEARCH_PARAMS params) override;
    DWORD getFVSearchParameters(FV_SEARCH_PARAMS& params) override;
    void setHebornParams(double heightOffset, double yOffset) override;
    void getHebornParams(double& heightOffset, double& yOffset) override;
    DWORD setScanType(int type, int variant) override;
    DWORD getScanType(int& type, int& variant) override;
    int OnComputImage(Ivarn* app, BOOL finishOnDestination) override;
    int OnComputDummyImage(Ivarn* app) override;
    DWORD InterfaceToApplication(Ivarn* app) override;
    void setDebugOptions(unsigned debugDisplay, unsigned processingSteps) override;
    int GetRectifiedLimit4Yaxis(int& first, int& second) override;
    IHeborn* GetHebornInfo() override;
    void SetManualAutomaticStatus(BOOL manual) override;
    DWORD setOfficeRotaionType(int type) override;
    int getOfficeRotaionType() override;
    // The engine's own slot after the interface's: no effect.
    virtual int ThreadJob(int job);

    // ---- further members --------------------------------------------------------------------------------------------
    const char* GetImageFileName() const;
    void set_PAGE_DETECTION(int mode);
    int get_PAGE_DETECTION() const;
    Ivarn* GetTheApp() const;
    TEXTCURVE* create();
    IMG* GetTargetImg() const;
    void Attach2MainFram()
    {
    }
    void AssignNewCalibPane()
    {
    }

    // Finger removal: binds libDactro once per process when either flag is on.
    void setFingerExtraction(int side, int bottom);
    // The image as a Windows bitmap: 0, -1 header not written, -2 pixels incomplete, -3 close failed, or the
    // error number of a failed open.
    int SaveRawImage(const char* path, IMG* img);
    // Fills header (54 bytes, plus a 1024-byte grey palette for one byte per pixel).
    void SetBMPHeader(unsigned char* header, IMG* img);
    // A step-edge scan in four pixel columns; returns 0 and writes nothing.
    int detectTurningCenter(IMG* img, unsigned char threshold, CPoint* point);

    // ---- page-border search
    // -------------------------------------------------------------------------------------------
    std::vector<std::vector<CPoint>> PageBorders(std::vector<std::vector<Point>> corners, unsigned layoutFlags);
    void CheckCornersArea(std::vector<std::vector<Point>>& corners);
    int LeftOrRightBorders(std::vector<std::vector<Point>>& corners, int halfWidth, int height, unsigned layoutFlags,
                           bool left);
    int TopOrBottomBorders(std::vector<std::vector<Point>>& corners, int halfWidth, int height, unsigned layoutFlags,
                           bool top);

    // For the tests: the state a run leaves.
    const korva::BOOK_3D_RES& Results() const
    {
        return m_results;
    }
    IMG* RectifiedImage() const
    {
        return m_pRectifiedImg;
    }
    IMG* InputImage() const
    {
        return m_pInputImg;
    }
    IDactro* Dactro() const
    {
        return m_pDactro;
    }
    shape* Shape() const
    {
        return m_pShape;
    }
    const std::vector<std::vector<CPoint>>& PageOutlines() const
    {
        return m_pageOutlines;
    }
    // The scan type the page-border search works with (the shape's, or the engine's without one).
    unsigned BorderScanType() const;
    bool ManualEdit() const
    {
        return m_bCurvesEdited;
    }

    // Element-wise conversions of point lists (double to int truncates toward zero); out is sized by the caller.
    static void Swap_data(const std::vector<CPoint>& in, std::vector<Point>& out);
    static void Swap_data(const std::vector<Point>& in, std::vector<CPoint>& out);

    // The attached host (globApplication_TT) and its drawing target (marksParam) are FvHost's.

private:
    // The page-border search over the engine's images, its scan type and its results.
    PageBorderSearch BorderSearch();
    void ConfigureShape(const std::string& debugName);
    void FingerRemoval(IMG& finishing);
    void BinderRemoval(IMG& finishing, const CRect& fingerRect);
    static void PrepareResultBuffer(IMG*& record, const IMG& like, bool& reallocated);

    std::string m_imageName;
    IMG* m_pInputImg = nullptr; // owned, with its pixels
    IMG* m_pDestImg = nullptr;  // the caller's, cleared after each run
    bool m_bHostImage = false;
    Ivarn* m_pApp = nullptr;
    int m_hostImageNumber = 0;
    IMG* m_pTargetImg = nullptr;
    shape* m_pShape = nullptr; // owned
    bool m_bDummyRun = false;
    IMG* m_pRectifiedImg = nullptr; // owned, with its pixels
    IMG* m_pWorkImg = nullptr;      // owned, with its pixels
    unsigned m_debugDisplay = 0;
    unsigned m_processingSteps = 0xFFFFFFFFu;
    korva::BOOK_3D_RES m_results{};
    korva::BOOK_3D_RES m_pageDefaults{};
    double m_hebornHeightOffset = 11617.2047;
    double m_hebornYOffset = 2005.6;
    RECT m_resultPages[2] = {};
    RECT m_defaultPages[2] = {};
    IDactro* m_pDactro = nullptr;
    FV_SEARCH_PARAMS m_searchParams;
    int m_scanVariant = 0;
    int m_scanType = 0;
    bool m_bCurvesEdited = false;
    int m_hostMode = 0;
    std::vector<std::vector<CPoint>> m_pageOutlines;
    IHeborn* m_pHeborn = nullptr; // not owned
    int m_manualStatus = 0;
    const char* m_dllPath = nullptr; // not owned
};

// The library's one export: a new engine, or null when none can be made.
extern "C" __attribute__((visibility("default"))) IFVPlus* Setup_TEXTCURVE();
