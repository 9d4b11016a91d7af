// Random text as the trapezoid matrix file: the reader fills at most three rows of three values, and the
// conversions run with whatever matrix it read (no undefined conversion, whatever the values).
#include "rectification/BookGeometry.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    double matrix[3][3] = {}, copy[3][3] = {};
    BookGeometry::ReadMatrix(in, matrix, copy);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            if (matrix[row][col] != copy[row][col] && !(std::isnan(matrix[row][col]) && std::isnan(copy[row][col])))
                std::abort();
    BookGeometry geometry;
    std::istringstream again(std::string(reinterpret_cast<const char*>(data), size));
    geometry.ReadIniMatrix(again);
    for (const Point& p : {Point(0, 0), Point(100.5, 1000), Point(-7, 3.25), Point(1e9, -1e9)})
    {
        geometry.ConvertParallel2TRapiz(p);
        geometry.ConvertTRapiz2Parallel(p);
    }
    return 0;
}
