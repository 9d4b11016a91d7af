// The trapezoid matrix of the book geometry: its text file and the point conversions between the parallel and
// the trapezoid frame.
#include "BookGeometry.h"

#include "base/FvSettings.h"

#include <cmath>
#include <fstream>
#include <sstream>

void BookGeometry::ReadMatrix(std::istream& in, double matrix[3][3], double copy[3][3])
{
    char line[256];
    for (int k = 0; in.good(); ++k)
    {
        in.getline(line, sizeof line);
        if (!in.good())
            break;
        // Room for three rows of three values: further lines and values are read past.
        if (k >= 3)
            continue;
        std::istringstream values(line);
        for (int col = 0; values.good() && col < 3; ++col)
        {
            double v = 0.0;
            values >> v; // a token that is not a number gives 0 and ends the line
            matrix[k][col] = v;
            copy[k][col] = v;
        }
    }
}

void BookGeometry::ReadIniMatrix()
{
    std::ifstream file(fvsettings::TrapezoidMatrixPath());
    if (!file.is_open())
        return;
    ReadIniMatrix(file);
}

void BookGeometry::ReadIniMatrix(std::istream& in)
{
    ReadMatrix(in, m_trapezoidMatrix, m_rectification.m_matrix);
}

Point BookGeometry::GetTrapizoidTranslation(const Point& p)
{
    const double(&m)[3][3] = m_trapezoidMatrix;
    // A matrix without reference height describes no trapezoid: no shift.
    if (m[0][2] == 0.0)
        return Point(0.0, p.y);
    const double a = p.y / m[0][2];
    const double r = p.y != 0.0 ? m[0][1] : 1.0;
    const double d = trunc_int(m[0][0] - p.x);
    return Point((d - d * r) * a, p.y);
}

Point BookGeometry::ConvertParallel2TRapiz(const Point& p)
{
    return Point(p.x + GetTrapizoidTranslation(p).x, p.y);
}

Point BookGeometry::ConvertTRapiz2Parallel(const Point& p)
{
    const double(&m)[3][3] = m_trapezoidMatrix;
    // The inverse divides by the centre column, the width ratio and the reference height: without them the point
    // stays as it is.
    if (m[0][0] == 0.0 || m[0][1] == 0.0 || m[0][2] == 0.0)
        return p;
    const double a = p.y / m[0][2];
    const double r = p.y != 0.0 ? m[0][1] : 1.0;
    const double d = trunc_int(m[0][0] - p.x);
    const double e = d / r;
    double h;
    if (p.y == 0.0)
        h = 0.0;
    else if (p.y < 0.5 * m[0][2])
        h = p.y;
    else
        h = std::fabs(m[0][2] - p.y);
    const double b = h != 0.0 ? m[1][0] * h / (0.5 * m[0][2]) : 0.0;
    const double g = (m[0][0] - p.x) * b / m[0][0];
    const double s = e - d;
    return Point(p.x - s + (s - s * a) + g, p.y);
}
