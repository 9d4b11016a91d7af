// The colour-misregistration and shear model of a grid: per-channel displacements, a sheared source grid and the
// BT.601 colour conversions. Nothing in the system calls it; its images have no setter and stay empty.
#pragma once

#include "P3DPoint.h"

#include "KORVA/IMG.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class ReShear
{
public:
    ReShear() = default;
    ~ReShear() = default;

    bool loadCalibrationData(const std::string&)
    {
        return true;
    }
    double getShearAngle(const CPoint&)
    {
        return m_shearAngle;
    }
    void getDisplacement(const CPoint&, P3D& red, P3D& blue);
    void AssigneGridMatrix();
    void ComputeSourcePos();
    // BT.601 (the digital form, 16..235 for Y); both return true.
    bool RGB_to_YCbCr(unsigned char* rgb, double* ycbcr);
    bool YCbCr_to_RGB(double* ycbcr, double* rgb);
    // Works on the unit's own images only (which nothing fills).
    void ConvertGRayImageViaYcbCr(IMG*, IMG*);

    int Columns() const
    {
        return m_columns;
    }
    int Rows() const
    {
        return m_rows;
    }
    const std::vector<std::vector<P3D>>& SourceGrid() const
    {
        return m_sourceGrid;
    }

private:
    IMG* m_pImage = nullptr;
    double m_gridSpacing = 0.0;
    int64_t m_width = 0, m_height = 0;
    double m_dpiX = 0.0, m_dpiY = 0.0;
    std::vector<std::vector<P3D>> m_grid, m_sourceGrid;
    int m_columns = 0, m_rows = 0;
    P3D m_red, m_blue;
    double m_shearAngle = 4.7;
    double m_sin = 0.0;
};
