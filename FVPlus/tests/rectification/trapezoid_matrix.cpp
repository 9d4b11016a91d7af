// The trapezoid matrix: its text file (rows, bad tokens, long lines, more values and lines than the matrix holds),
// the setting that names it, and the conversions between the parallel and the trapezoid frame.
#include "rectification/BookGeometry.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{
// Both arrays start at zero, so an element the reader never stores compares as 0 in the tests
// below.
struct Matrix
{
    double m[3][3] = {};
    double copy[3][3] = {};
};

// Passes the text to the reader as a string stream, so the parsing tests need neither a file nor
// the setting.
Matrix Read(const std::string& text)
{
    Matrix result;
    std::istringstream in(text);
    BookGeometry::ReadMatrix(in, result.m, result.copy);
    return result;
}

TEST(TrapezoidMatrix, EachLineFillsItsRowAndTheRectificationsCopy)
{
    const Matrix r = Read("100 0.5 1000\n2.5 0.01 -3\n7 8 9\n");
    const double expected[3][3] = {{100, 0.5, 1000}, {2.5, 0.01, -3}, {7, 8, 9}};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
        {
            EXPECT_DOUBLE_EQ(r.m[row][col], expected[row][col]);
            EXPECT_DOUBLE_EQ(r.copy[row][col], expected[row][col]);
        }
}

TEST(TrapezoidMatrix, ABadTokenEndsItsLineAsZeroAndExtraValuesAndLinesAreIgnored)
{
    // The surplus 7 8 9 10 of the second line must not spill into row 2: m[2][0] is 1, from the
    // third line, and lines four and five do not replace it.
    const Matrix r = Read("1 x 3\n4 5 6 7 8 9 10\n1 2 3\n4 4 4\n5 5 5\n");
    EXPECT_DOUBLE_EQ(r.m[0][0], 1);
    EXPECT_DOUBLE_EQ(r.m[0][1], 0); // "x"
    EXPECT_DOUBLE_EQ(r.m[0][2], 0); // not read
    EXPECT_DOUBLE_EQ(r.m[1][2], 6);
    EXPECT_DOUBLE_EQ(r.m[2][0], 1);
}

TEST(TrapezoidMatrix, ALineOfTwoHundredFiftySixCharactersEndsTheLoading)
{
    // The 300 digits stand where row 1 would be. Row 0, read before them, is kept, while 7 8 9
    // after them is not loaded, so row 2 stays at zero.
    const Matrix r = Read("1 2 3\n" + std::string(300, '4') + "\n7 8 9\n");
    EXPECT_DOUBLE_EQ(r.m[0][2], 3);
    EXPECT_DOUBLE_EQ(r.m[1][0], 0);
    EXPECT_DOUBLE_EQ(r.m[2][0], 0);
}

TEST(TrapezoidMatrix, TheFileNamedByTheSettingIsLoadedAndAMissingOneChangesNothing)
{
    korvatest::CTempFolder dir("fvplus-trapez");
    const std::string path = (dir.Path() / "TrapizMatrix.dat").string();
    {
        // The block closes the stream, which flushes the text to disk before ReadIniMatrix opens
        // the file.
        std::ofstream out(path);
        out << "100 0.5 1000\n0 0.02 1.5\n0 -0.01 2\n";
    }
    korvatest::CScopedEnvironment setting("FVPLUS_TRAPEZ_MATRIX", path);
    IMG img{};
    const IMG* image = &img;
    BookGeometry g(image);
    g.ReadIniMatrix();
    EXPECT_DOUBLE_EQ(g.TrapezoidMatrix(0, 1), 0.5);
    EXPECT_DOUBLE_EQ(g.GetRectification().Matrix(1, 2), 1.5);
    EXPECT_DOUBLE_EQ(g.GetRectification().Matrix(2, 1), -0.01);

    korvatest::CScopedEnvironment missing("FVPLUS_TRAPEZ_MATRIX", (dir.Path() / "none.dat").string());
    // A new object is needed here, since g already holds the values of the first file and could
    // not show that nothing was loaded.
    BookGeometry fresh(image);
    fresh.ReadIniMatrix();
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ(fresh.TrapezoidMatrix(row, col), 0.0);
}

TEST(TrapezoidConversion, PullsTowardsTheCentreColumnByTheHeightAndLeavesRowZero)
{
    korvatest::CTempFolder dir("fvplus-trapez");
    const std::string path = (dir.Path() / "m.dat").string();
    {
        std::ofstream out(path);
        // The results expected below agree with x + (100 - x) * 0.5 * y / 1000: x = 0 gives 50 at
        // y = 1000 and 25 at y = 500, and at y = 0 x stays 37.5.
        out << "100 0.5 1000\n0 0 0\n0 0 0\n";
    }
    korvatest::CScopedEnvironment setting("FVPLUS_TRAPEZ_MATRIX", path);
    BookGeometry g;
    g.ReadIniMatrix();
    const Point a = g.ConvertParallel2TRapiz(Point(0, 1000));
    EXPECT_DOUBLE_EQ(a.x, 50);
    EXPECT_DOUBLE_EQ(a.y, 1000);
    EXPECT_DOUBLE_EQ(g.ConvertParallel2TRapiz(Point(0, 500)).x, 25);
    EXPECT_DOUBLE_EQ(g.ConvertParallel2TRapiz(Point(37.5, 0)).x, 37.5);
    // Without a bulge the inverse takes a point of the reference row back.
    EXPECT_NEAR(g.ConvertTRapiz2Parallel(Point(50, 1000)).x, 0.0, 1e-9);
}

TEST(TrapezoidConversion, AnEmptyMatrixLeavesEveryPointAsItIs)
{
    BookGeometry g;
    // ReadIniMatrix is not called before these conversions. The points cover row zero, a large y
    // and a negative x, and only x is compared.
    for (const Point& p : {Point(0, 0), Point(12.5, 700), Point(-3, 4)})
    {
        EXPECT_DOUBLE_EQ(g.ConvertParallel2TRapiz(p).x, p.x);
        EXPECT_DOUBLE_EQ(g.ConvertTRapiz2Parallel(p).x, p.x);
    }
}
} // namespace
