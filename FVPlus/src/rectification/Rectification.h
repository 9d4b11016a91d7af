// The rectification of an opened book's pages: the support grid of a page from its upper and lower edge curve
// (each cross line from curve 0 point i to curve 1 point i divided into 170 parts, the lines unrolled beside each
// other at their distance on the page, in the image plane or on the 3-D page surface of the page-height object),
// and the resampler that fills the flat page between the grid's nodes (rectify_image).
//
// Process-wide, unlocked state: the two support lists, the first-line flag, the rotation type of the last grid
// and the static shading profiles. One correction runs per process at a time.
#pragma once

#include "P3DPoint.h"

#include "KORVA/IMG.h"

#include "libkesp/vector2t_t.h"

#include <vector>

class IHeborn;

typedef std::vector<std::vector<Point>> CurveSet; // [0] upper page curve, [1] lower page curve
typedef std::vector<std::vector<P3D>> Curve3DSet;

// One node of a page's grid: where a source point of the curved page lands in the flat target.
struct supp_sd_t
{
    libkesp::vector2t_t<double> source;
    libkesp::vector2t_t<double> target;
};

// One row of nodes in rectify_image: the integer target row and its nodes in list order.
struct rs_t
{
    int row = 0;
    std::vector<supp_sd_t> points;
};

extern std::vector<supp_sd_t> g_support_left;
extern std::vector<supp_sd_t> g_support_right;
extern int inital; // 0 while the first cross line of a page is placed, 1 afterwards
extern int rotAT;  // rotation type of the last grid: not 0 writes the page transposed
// Paper-white level of channels 0, 1 and 2, towards which the 3-D shading lifts the paper.
extern int AVERAGE_VALUES[3];

class Rectification
{
    friend class BookGeometry;

public:
    // Nodes per cross line: the line divided into 170 parts, a node at each end of every part. The last one lies
    // on the lower curve, so the page is resampled down to its lower edge; ending two parts short of it cut the
    // last 1.2 % of every page off (4 mm of an A4 page) wherever no bottom margin was added below the page.
    static constexpr int kNodes = 171;

    Rectification();
    explicit Rectification(const IMG& image);
    ~Rectification();
    Rectification(const Rectification&) = default;
    Rectification& operator=(const Rectification&) = default;

    void SetLeftAndRightCurvatur(const CurveSet& left, const CurveSet& right);
    // curves[0] and curves[1] become the left (left true) or right page's set.
    void ConvertSourceCurve2TargetCurev(const std::vector<Point>* curves, bool left);
    void SetMinXmaxX(const int& minX, const int& maxX);
    void SetFolder(bool folder);
    void SetHeborn(IHeborn* heborn);
    // Copies the profile into the static profile of the page (right: element 1); null empties it.
    void SetCorrectFactor(std::vector<double>*& profile, bool right);
    void SetOffice(unsigned office)
    {
        m_office = office;
    }
    void SetProcess(int steps)
    {
        m_processing = steps;
    }
    // -1, 0 or 1; any other value stores 0.
    void SetRotationType(int type);
    int GetRotationType() const
    {
        return m_rotationType;
    }
    const CurveSet& GetCorners() const
    {
        return m_corners;
    }
    const CurveSet& GetLeftCurves() const
    {
        return m_leftCurves;
    }
    const CurveSet& GetRightCurves() const
    {
        return m_rightCurves;
    }
    double Matrix(int row, int col) const
    {
        return m_matrix[row][col];
    }

    // Builds one page's nodes into g_support_left (left) or g_support_right from the member curve set of the
    // page; target bounds the grid. The first argument, step and flag are not used.
    void ComputeRectificationGRids_ext(std::vector<std::vector<Point>>* curves, IMG& target, double step, bool left,
                                       bool flag);
    // The overload without caller: walks the same grid and stores nothing.
    void ComputeRectificationGRids_ext(IMG& target, double step, bool left, bool flag);
    // The page's 3-D curves from the page-height object (with the fold flag and an object only).
    void PreProcessing3DHeborn(int width, int height, std::vector<std::vector<Point>>* curves, bool left);
    // Marks the cross lines of the page curves[0], curves[1] into image (250 in the byte before each node).
    void ComputeNotRectificationGrids(const std::vector<Point>* curves, IMG& image);
    // The cell-by-cell variant: each grid cell copied by CellRectification.
    void ComputeRectificationGRids(const std::vector<Point>* curves, IMG& target, const double& step,
                                   const bool& mirrored, const bool& flag);
    // Copies one source cell (cell[0] the corner, cell[1] and cell[2] the ends of its sides) to origin in target.
    void CellRectification(Point* cell, const Point& origin, IMG& target);

    static std::vector<double> m_CorrectFactor[2]; // shading profile of the left [0] and right [1] page, 0..1
    static bool is3DShading;                       // a profile is to be applied
    static unsigned char* m_OrigIMGBYTE;           // pixels of the image of the last Rectification(image)

private:
    // The grid walk of both overloads; store false keeps nothing (the overload without caller).
    void ComputeGrid(IMG& target, bool left, bool store);

    int m_processing = 0;       // bit value 4: page-height (3-D) step
    unsigned m_office = 0;      // scan type
    CurveSet m_corners;         // page corners of the office scan types
    int m_rotationType = 0;     // -1, 0, 1
    double m_matrix[3][3] = {}; // rows 1 and 2: per-channel row scale and offset of the cell resampling
    const IMG* m_pImage = nullptr;
    CurveSet m_leftCurves;
    CurveSet m_rightCurves;
    IHeborn* m_pHeborn = nullptr; // not owned
    bool m_bFolder = false;       // the grid is built only while set
    int m_minX = 0, m_maxX = 0;
    Curve3DSet* m_pLeft3D = nullptr; // owned by the page-height object
    Curve3DSet* m_pRight3D = nullptr;
};

// The flat picture of one page from its nodes, by piecewise-linear mapping along target rows and bilinear
// sampling (truncated), with the 3-D shading lift of light pixels when Rectification::is3DShading is set.
void rectify_image(const IMG& source, const IMG& target, std::vector<supp_sd_t>& supports, bool rightPage,
                   int maxShadingDistance, int shadingStrength);

// Uniform in low..high inclusive, from rand().
int interValRandom(const int& low, const int& high);
