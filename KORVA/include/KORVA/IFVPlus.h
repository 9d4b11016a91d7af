// The interface of the book-page correction engine, shared by the scanner API (which loads libFVPlus.so by
// name and creates the engine with Setup_TEXTCURVE) and the library that implements it. The operations keep
// their slot order; the records passed through them are declared here and completed by the library's side.
#pragma once

#include "KORVA/IMG.h"
#include "KORVA/KorvaTypes.h"

#include <winshim/geometry.h>
#include <winshim/types.h>

#include <cstddef>
#include <vector>

class IHeborn;
class Ivarn;

constexpr int UPPER_CURVE = 0; // curve pairs: the upper page-edge curve
constexpr int LOWER_CURVE = 1;
constexpr int DEFAULT_TOP_EXTENSION = 18;
constexpr int DEFAULT_BOTTOM_EXTENSION = 8;
constexpr int DEFAULT_SIDES_EXTENSION = 0;

// The scan types of the page correction; the values above 127 are office documents.
enum BOOK_TYPES
{
    BOOK_TYPE_AUTO_DETECT = 0,
    BOOK_TYPE_STANDARD_BOOK = 1,
    BOOK_TYPE_90_DEGREES = 2, // one page turned by 90 degrees
    BOOK_TYPE_MAGAZINE = 3,
    BOOK_TYPE_SIMPLE = 32,
    BOOK_TYPE_OFF = 33,
    BOOK_TYPE_STANDARD_OFFICE = 128, // two sheets side by side
    BOOK_TYPE_STAPLED_DOCUMENTS = 129,
    BOOK_TYPE_RING_FILE = 130,
};

// An integer image point.
struct FV_POSITION
{
    int x = 0; // pixel column
    int y = 0; // pixel row
    FV_POSITION() = default;
    FV_POSITION(int px, int py) : x(px), y(py)
    {
    }
};

// The four page-edge curves of a two-page book. The arrays are array-new memory of the library; one handed
// in that is not null is freed with array-delete before it is replaced.
struct BOOK_OUTLINE
{
    int nCountLeftUpper;
    FV_POSITION* pLeftUpper;
    int nCountLeftLower;
    FV_POSITION* pLeftLower;
    int nCountRightUpper;
    FV_POSITION* pRightUpper;
    int nCountRightLower;
    FV_POSITION* pRightLower;
};

// The margin around the pages that is processed as well (mm).
struct FV_EXTRA_PROCESSING_AREA
{
    unsigned extendTop_mm = DEFAULT_TOP_EXTENSION;
    unsigned extendBottom_mm = DEFAULT_BOTTOM_EXTENSION;
    unsigned extendSides_mm = DEFAULT_SIDES_EXTENSION;
};

// The search and processing parameters of a correction run, with their defaults.
struct FV_SEARCH_PARAMS
{
    double m_maxRotation = 10.0;
    CPoint m_TopCentralDev{10, 20};
    CPoint m_BottomCentralDev{10, 20};
    CRect m_BookBordersDev{20, 20, 20, 20};
    int m_AutomaticTestOption = 1;
    double m_contourCorrelation = 0.9;
    double m_contourLength = 0.85;
    int m_nMaxSearchDepth = 250; // pixels at 300 dpi
    int m_nEdgeThreshold = 120;
    int m_nReserved1 = 0;
    int m_nReserved2 = 0;
    BOOL m_fingerRemovalSide = 0;
    BOOL m_fingerRemovalBottom = 0;
    BOOL m_Use3dshade = 0;
    int m_3DShadingStrength = 100;
    float m_ScanResolutionCcdDir = 9999.9f; // dpi; the API sets the three resolutions before every scan
    float m_ScanResolutionScanDir = 9999.9f;
    float m_targetDPI = 9999.9f;
    int m_curveDetectionMethod = 2;
    BOOL m_bDoRectification = 1;
    float m_rotationOffset = 0.0f;
    int m_doAutomaticTurn = 0;
    BOOL m_bBinderRemoval = 0;
    int m_officePageDetectionMode = 0;
    FV_EXTRA_PROCESSING_AREA m_extraProcessing;
    unsigned m_ringFolderDilation = 6;
    unsigned m_edgeSensitivity = 100;
};

// The parameters of one finger- or binder-removal call (IDactro::RemoveFinger of libDactro). The rectangle is
// the search area in image pixels and is not owned; null means none.
struct Data4Finger
{
    int m_dpi;                  // image resolution
    int m_fingerBlowUp_mm;      // how far a found finger is widened on each side
    int m_fillReferenceSize_mm; // width of the page strips whose brightness fills the finger
    int m_threshold_perc;       // a block darker than this share of the background is dark
    bool m_bSides;              // process the left and right edges
    bool m_bBottom;             // process the bottom edge
    bool m_bSkipLeft;
    bool m_bSkipRight;
    CRect* m_pClip;

    Data4Finger(const int& dpi, const int& blowUp_mm, const int& fillReferenceSize_mm, const int& threshold_perc,
                CRect* clip, const bool& sides, const bool& bottom, const bool& skipLeft, const bool& skipRight)
        : m_dpi(dpi), m_fingerBlowUp_mm(blowUp_mm), m_fillReferenceSize_mm(fillReferenceSize_mm),
          m_threshold_perc(threshold_perc), m_bSides(sides), m_bBottom(bottom), m_bSkipLeft(skipLeft),
          m_bSkipRight(skipRight), m_pClip(clip)
    {
    }
};
// The record crosses from libFVPlus to libDactro.
static_assert(sizeof(Data4Finger) == 32 && offsetof(Data4Finger, m_threshold_perc) == 12 &&
                  offsetof(Data4Finger, m_bSides) == 16 && offsetof(Data4Finger, m_bSkipRight) == 19 &&
                  offsetof(Data4Finger, m_pClip) == 24,
              "Data4Finger layout");

// Why a correction run handed the page back as scanned: the book's fold or a page outline was not established, the
// fold found does not fit the book (it leans against the book's axis, or lies outside the pages), or the pages
// reach an edge of the image (its first or last line, its first or last column): the book is not whole in it,
// whatever else was not established.
enum FV_UNCORRECTED
{
    FV_NO_FOLD = 2,
    FV_NO_OUTLINE = 3,
    FV_IMPLAUSIBLE_FOLD = 4,
    FV_PAGES_AT_TOP = 5,
    FV_PAGES_AT_BOTTOM = 6,
    FV_PAGES_AT_LEFT = 7,
    FV_PAGES_AT_RIGHT = 8
};

class IFVPlus
{
public:
    virtual ~IFVPlus() = default;

    virtual int SetImageName(char* name) = 0;
    virtual int SetImage(IMG* img) = 0;
    virtual int SetDestinationImage(IMG* img) = 0;
    virtual int ClearImageBuffers() = 0;
    virtual void setDllPath(const char* dir) = 0;
    virtual int GetComputedSpline(std::vector<std::vector<CPoint>>** out, const bool& right) = 0;
    virtual int GetComputedSpline(BOOK_OUTLINE* outline) = 0;
    virtual int SetModifiedSpline(const std::vector<std::vector<CPoint>>& curves, const bool& right) = 0;
    virtual int SetModifiedSpline(BOOK_OUTLINE* outline, const bool& right) = 0;
    virtual int ComputePointsToCompleteCurve(const std::vector<CPoint>& in, std::vector<CPoint>& out) = 0;
    virtual int ComputePointsToCompleteCurve(const FV_POSITION* in, int n, FV_POSITION*& out, int& nOut,
                                             const double& factor) = 0;
    virtual int AssignPoints2Edge(const std::vector<CPoint>& points, const bool& flag) = 0;
    virtual int AssignPoints(const std::vector<CPoint>& points, const bool& a, const bool& b) = 0;
    virtual int AssignPoints(const FV_POSITION* points, int n, const bool& a, const bool& b) = 0;
    virtual int GetInputImage(IMG& out) = 0;
    virtual int GetIntermediateImage(IMG& out) = 0;
    virtual int GetRectifiedImage(IMG& out) = 0;
    virtual int GetFVResults(korva::BOOK_3D_RES& results) = 0;
    virtual DWORD setFVPageDefaults(korva::BOOK_3D_RES& results) = 0;
    virtual DWORD setFVSearchParameters(FV_SEARCH_PARAMS params) = 0;
    virtual DWORD getFVSearchParameters(FV_SEARCH_PARAMS& params) = 0;
    // The two book-height parameters of the parameter file (folvex3_height_offset, folvex3_y_offset).
    virtual void setHebornParams(double heightOffset, double yOffset) = 0;
    virtual void getHebornParams(double& heightOffset, double& yOffset) = 0;
    virtual DWORD setScanType(int type, int variant) = 0;
    virtual DWORD getScanType(int& type, int& variant) = 0;
    // 0 corrected, -1 without a destination, or one of FV_UNCORRECTED: the destination holds the page as scanned.
    virtual int OnComputImage(Ivarn* app, BOOL finishOnDestination) = 0;
    virtual int OnComputDummyImage(Ivarn* app) = 0;
    virtual DWORD InterfaceToApplication(Ivarn* app) = 0;
    virtual void setDebugOptions(unsigned debugDisplay, unsigned processingSteps) = 0;
    virtual int GetRectifiedLimit4Yaxis(int& first, int& second) = 0;
    virtual IHeborn* GetHebornInfo() = 0;
    virtual void SetManualAutomaticStatus(BOOL manual) = 0;
    virtual DWORD setOfficeRotaionType(int type) = 0;
    virtual int getOfficeRotaionType() = 0;
};

// The records cross the library boundary by value: both sides must agree on their layout.
static_assert(sizeof(FV_POSITION) == 8, "FV_POSITION layout");
static_assert(sizeof(BOOK_OUTLINE) == 64 && offsetof(BOOK_OUTLINE, pLeftUpper) == 8 &&
                  offsetof(BOOK_OUTLINE, pRightLower) == 56,
              "BOOK_OUTLINE layout");
static_assert(sizeof(FV_EXTRA_PROCESSING_AREA) == 12, "FV_EXTRA_PROCESSING_AREA layout");
static_assert(offsetof(FV_SEARCH_PARAMS, m_TopCentralDev) == 8 && offsetof(FV_SEARCH_PARAMS, m_BookBordersDev) == 24 &&
                  offsetof(FV_SEARCH_PARAMS, m_AutomaticTestOption) == 40 &&
                  offsetof(FV_SEARCH_PARAMS, m_contourCorrelation) == 48 &&
                  offsetof(FV_SEARCH_PARAMS, m_nMaxSearchDepth) == 64 &&
                  offsetof(FV_SEARCH_PARAMS, m_fingerRemovalSide) == 80 &&
                  offsetof(FV_SEARCH_PARAMS, m_ScanResolutionCcdDir) == 96 &&
                  offsetof(FV_SEARCH_PARAMS, m_extraProcessing) == 132 &&
                  offsetof(FV_SEARCH_PARAMS, m_edgeSensitivity) == 148 && sizeof(FV_SEARCH_PARAMS) == 152,
              "FV_SEARCH_PARAMS layout");
