// Median filters, linear regression and the eigen decomposition against numpy, with the documented edge cases.
#include "numerics/EigenVector.h"
#include "numerics/Medianfilter.h"
#include "numerics/TemplateCurve.h"

#include "ParamName.h"
#include "PythonScript.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Runs the script on the lines and returns its output as numbers.
std::vector<double> Numpy(const char* script, const std::string& input)
{
    // The temporary folder belongs to this call, so the script's input and the script's run stay
    // apart from those of other tests. The numbers are parsed from the captured output, not from a
    // file.
    korvatest::CTempFolder dir("fvplus-numpy");
    const std::string path = (dir.Path() / "in.txt").string();
    {
        // The inner block ends the stream's life, so the input is flushed and closed before Python
        // opens it. Without the block the script could read a truncated file.
        std::ofstream out(path);
        out << input;
    }
    std::string output;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns one. After a failed run the code goes on with whatever was printed, so the
    // list may be short.
    EXPECT_EQ(korvatest::RunPython(dir.Path(), script, {path}, output), 0) << output;
    std::istringstream in(output);
    std::vector<double> values;
    double v;
    // Reading stops at the first token that is not a number, so callers check the count or the
    // index instead of relying on a full list.
    while (in >> v)
        values.push_back(v);
    return values;
}

// ---- median ----------------------------------------------------------------------------------------------------

const char* kMedian1D = R"(
import sys, numpy
for line in open(sys.argv[1]):
    f = [int(t) for t in line.split()]
    w, v = f[0], numpy.array(f[1:])
    h = w // 2
    p = numpy.pad(v, h, mode='symmetric')
    print(' '.join(str(int(numpy.median(p[i:i + w]))) for i in range(len(v))))
)";

TEST(NumericsMedian, OneDimensionalAgreesWithNumpy)
{
    if (!korvatest::HavePython())
        GTEST_SKIP();
    // The seed is fixed and the standard defines the sequence of mt19937, so each run filters the
    // same lists.
    std::mt19937 random(5);
    std::vector<std::vector<int>> lists;
    std::ostringstream input;
    // This pair of loops and the one after the script must run in the same order, since the lists
    // and the expected values are taken one after the other without a key. The script pads by
    // mirroring with the end value repeated: for w 3 the list 1 2 3 becomes 1 1 2 3 3. The window
    // widths are odd, so each median is an element of the list and the conversion to int loses
    // nothing.
    for (int n : {3, 7, 10, 31, 200})
        for (int w : {3, 5, 7})
        {
            std::vector<int> v(static_cast<size_t>(n));
            for (int& x : v)
                x = int(random() % 2001) - 1000;
            lists.push_back(v);
            input << w;
            for (int x : v)
                input << ' ' << x;
            input << '\n';
        }
    std::vector<double> expected = Numpy(kMedian1D, input.str());
    Median m;
    size_t k = 0, at = 0;
    for (int n : {3, 7, 10, 31, 200})
        for (int w : {3, 5, 7})
        {
            std::vector<int>& v = lists[k++];
            ASSERT_EQ(v.size(), size_t(n));
            std::vector<int> out(v.size());
            m.Medianfilter_1D(v.data(), out.data(), n, w);
            std::vector<int> inPlace = v;
            // A null target makes the filter write its result over the source, which must give the
            // same values as a separate target.
            m.Medianfilter_1D(inPlace.data(), nullptr, n, w);
            for (int i = 0; i < n; ++i)
            {
                // A short script output ends the test here instead of reading past the expected
                // values.
                ASSERT_LT(at, expected.size());
                EXPECT_EQ(out[size_t(i)], int(expected[at++])) << "n " << n << " w " << w << " i " << i;
            }
            EXPECT_EQ(inPlace, out);
        }
}

TEST(NumericsMedian, OneDimensionalEdgeCases)
{
    Median m;
    // Outliers of up to three samples vanish in constant data with a window of 7; a step stays at its place.
    std::vector<int> v = {5, 5, 5, 5, 90, 91, 92, 5, 5, 5, 5, 5, 20, 20, 20, 20, 20, 20};
    std::vector<int> out(v.size());
    // At the 91 the window holds 5 5 90 91 92 5 5, whose fourth value in order is 5. At the last 5
    // before the step it holds four 5s and three 20s, at the first 20 three 5s and four 20s, so
    // the step does not move.
    m.Medianfilter_1D(v.data(), out.data(), int(v.size()), 7);
    const std::vector<int> expected = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 20, 20, 20, 20, 20, 20};
    EXPECT_EQ(out, expected);
    int one = 7, target = 0;
    m.Medianfilter_1D(&one, &target, 1, 7);
    EXPECT_EQ(target, 7);
    // Neither a null source nor a length of 0 may write: the target still holds the 7 of the call
    // before.
    m.Medianfilter_1D(nullptr, &target, 5, 7);
    m.Medianfilter_1D(&one, &target, 0, 7);
    EXPECT_EQ(target, 7);
    // A list shorter than half the window keeps mirroring its ends instead of reading past them.
    std::vector<int> two = {1, 9}, twoOut(2);
    // With an odd window the median is one of the values in it, so a result other than 1 or 9
    // would come from outside the list.
    m.Medianfilter_1D(two.data(), twoOut.data(), 2, 7);
    for (int x : twoOut)
        EXPECT_TRUE(x == 1 || x == 9);
    // An even window fills every output.
    std::vector<int> even = {3, 1, 4, 1, 5, 9}, evenOut(6, -1);
    // The input has only positive values, so a -1 left in the output marks a place the filter did
    // not write.
    m.Medianfilter_1D(even.data(), evenOut.data(), 6, 4);
    for (int x : evenOut)
        EXPECT_NE(x, -1);
    // The unpadded filter writes n - 2 (window / 2) values.
    std::vector<int> raw = {9, 1, 8, 2, 7}, rawOut(5, -1);
    // The arguments are window, then length, the reverse of Medianfilter_1D. The windows 9 1 8, 1
    // 8 2 and 8 2 7 give 8, 2 and 7, stored from the start of the output without an offset; the
    // last two places stay -1.
    m._medianfilter(raw.data(), rawOut.data(), 3, 5);
    EXPECT_EQ(rawOut, (std::vector<int>{8, 2, 7, -1, -1}));
}

// The input is the width, the height and then the pixels row by row. After padding by one, the
// slice that starts at (i, j) is centred on pixel (i, j). A corner pixel counts four times among
// its nine values.
const char* kMedian2D = R"(
import sys, numpy
f = [int(t) for t in open(sys.argv[1]).read().split()]
w, h = f[0], f[1]
a = numpy.array(f[2:]).reshape(h, w)
p = numpy.pad(a, 1, mode='edge')
out = [int(numpy.median(p[i:i + 3, j:j + 3])) for i in range(h) for j in range(w)]
print(' '.join(map(str, out)))
)";

TEST(NumericsMedian, TwoDimensionalAgreesWithNumpy)
{
    if (!korvatest::HavePython())
        GTEST_SKIP();
    // Width and height differ, so a mix-up of the two would change the result.
    const int w = 13, h = 9;
    std::mt19937 random(9);
    std::vector<int> image(w * h);
    std::ostringstream input;
    input << w << ' ' << h;
    for (int& x : image)
    {
        x = int(random() % 256);
        input << ' ' << x;
    }
    std::vector<double> expected = Numpy(kMedian2D, input.str());
    ASSERT_EQ(expected.size(), image.size());
    Median m;
    std::vector<int> out(image.size());
    m.Medianfilter_2D(image.data(), out.data(), w, h);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i], int(expected[i])) << i;
    // This call overwrites the image, so it has to come after the comparison that uses the
    // separate target.
    m.Medianfilter_2D(image.data(), nullptr, w, h);
    EXPECT_EQ(image, out);
}

TEST(NumericsMedian, TwoDimensionalEdgeCases)
{
    Median m;
    int single = 42, out = 0;
    m.Medianfilter_2D(&single, &out, 1, 1);
    EXPECT_EQ(out, 42);
    std::vector<int> flat(25, 10), flatOut(25);
    // Index 12 is the centre of the 5 x 5 image. A 3 x 3 window holds the 255 at most once among
    // nine values, so the median stays 10 everywhere.
    flat[12] = 255;
    m.Medianfilter_2D(flat.data(), flatOut.data(), 5, 5);
    EXPECT_EQ(flatOut, std::vector<int>(25, 10));
    std::vector<int> inner(9, -1);
    // Without padding only windows that lie wholly inside count: (5 - 2) x (5 - 2) = 9 values,
    // packed without a border.
    m._medianfilter_2D(flat.data(), inner.data(), 5, 5);
    EXPECT_EQ(inner, std::vector<int>(9, 10));
    std::vector<int> none(4, -1);
    // A width of 2 has no room for a 3 x 3 window, so the output must stay untouched.
    m._medianfilter_2D(flat.data(), none.data(), 2, 5);
    EXPECT_EQ(none, std::vector<int>(4, -1));
}

// ---- regression ------------------------------------------------------------------------------------------------

const char* kRegression = R"(
import sys, numpy
for line in open(sys.argv[1]):
    v = [float(t) for t in line.split()]
    x, y = numpy.array(v[0::2]), numpy.array(v[1::2])
    s, b = numpy.polyfit(x, y, 1)
    r = numpy.corrcoef(x, y)[0, 1]
    print(repr(float(s)), repr(float(b)), repr(float(r)))
)";

TEST(NumericsRegression, AgreesWithNumpy)
{
    if (!korvatest::HavePython())
        GTEST_SKIP();
    std::mt19937 random(21);
    std::normal_distribution<double> noise(0.0, 3.0);
    std::vector<std::vector<double>> xs, ys;
    std::ostringstream input;
    // Seventeen significant digits bring a double back exactly from text. With the default six,
    // numpy would fit slightly different points and the tolerances below would fail.
    input << std::setprecision(17);
    for (int set = 0; set < 6; ++set)
    {
        std::vector<double> x, y;
        // The slopes run from -1.75 to 1.75 in steps of 0.7 and miss zero, so both signs of the
        // correlation occur.
        const double slope = (set - 2.5) * 0.7, intercept = 10.0 * set;
        for (int i = 0; i < 20 + 7 * set; ++i)
        {
            x.push_back(i * 1.5 - 4.0);
            y.push_back(slope * x.back() + intercept + noise(random));
            input << x.back() << ' ' << y.back() << ' ';
        }
        input << '\n';
        xs.push_back(x);
        ys.push_back(y);
    }
    std::vector<double> expected = Numpy(kRegression, input.str());
    // Six sets with slope, intercept and correlation each make 18 numbers; set k starts at 3 * k.
    ASSERT_EQ(expected.size(), 18u);
    for (size_t set = 0; set < xs.size(); ++set)
    {
        LinearRegression line(&xs[set], &ys[set]);
        EXPECT_NEAR(line.getSlope(), expected[3 * set], 1e-9);
        EXPECT_NEAR(line.getIntercept(), expected[3 * set + 1], 1e-8);
        EXPECT_NEAR(line.getCoefficient(), expected[3 * set + 2], 1e-9);
    }
}

TEST(NumericsRegression, EdgeCases)
{
    std::vector<CPoint> line = {CPoint(0, 1), CPoint(1, 3), CPoint(2, 5), CPoint(5, 11)};
    LinearRegression a(&line);
    EXPECT_DOUBLE_EQ(a.getSlope(), 2.0);
    EXPECT_DOUBLE_EQ(a.getIntercept(), 1.0);
    EXPECT_DOUBLE_EQ(a.getCoefficient(), 1.0);
    EXPECT_DOUBLE_EQ(a.getValue(10.0), 21.0);
    std::vector<CPoint> falling = {CPoint(0, 0), CPoint(1, -1), CPoint(3, -3)};
    EXPECT_DOUBLE_EQ(LinearRegression(&falling).getCoefficient(), -1.0);
    // With no spread in y the usual formula for the correlation is 0 / 0; the class answers 1
    // here, as for a perfect fit.
    std::vector<CPoint> level = {CPoint(0, 4), CPoint(2, 4), CPoint(9, 4)};
    LinearRegression b(&level);
    EXPECT_EQ(b.getSlope(), 0.0);
    EXPECT_EQ(b.getIntercept(), 4.0);
    EXPECT_EQ(b.getCoefficient(), 1.0);
    // No x spread: no line, but defined values.
    std::vector<CPoint> vertical = {CPoint(3, 1), CPoint(3, 8)};
    // The intercept falls back to the mean of y, (1 + 8) / 2 = 4.5, and the coefficient of 0 tells
    // this case from the level line above.
    LinearRegression c(&vertical);
    EXPECT_EQ(c.getSlope(), 0.0);
    EXPECT_EQ(c.getIntercept(), 4.5);
    EXPECT_EQ(c.getCoefficient(), 0.0);
    std::vector<CPoint> none;
    EXPECT_EQ(LinearRegression(&none).getValue(3.0), 0.0);
    // A y list shorter than the x list: the pairs there are.
    std::vector<double> x = {0, 1, 2, 3}, y = {1, 2};
    // Only (0, 1) and (1, 2) form pairs, which gives the slope 1.
    EXPECT_DOUBLE_EQ(LinearRegression(&x, &y).getSlope(), 1.0);
}

TEST(NumericsRegression, ColumnGradient)
{
    // Column 1 (x 40..79) of a grid whose slopes grow by 0.01 a row: the line through (40 r + 3 - 50 s, s).
    std::vector<std::vector<P3D>> grid(10, std::vector<P3D>(4));
    for (int r = 0; r < 10; ++r)
        grid[size_t(r)][1] = P3D(0.01 * (r + 1), 0, 1);
    TemplateCurve t;
    t.SetGridSize(4, 10);
    // The last argument is a range of rows whose end is excluded, here 2 to 7. For row 2 the slope
    // s is 0.03 and the sample lies at 80 + 3 - 1.5 = 81.5. The result carries the fitted slope in
    // x and the intercept in y.
    Point p = t.BuildColumnGradiant(CPoint(50, 0), 10, grid, CPoint(2, 8));
    std::vector<double> u, v;
    for (int r = 2; r < 8; ++r)
    {
        const double s = 0.01 * (r + 1);
        u.push_back(40.0 * r + 3 - 50 * s);
        v.push_back(s);
    }
    LinearRegression reference(&u, &v);
    EXPECT_NEAR(p.x, reference.getSlope(), 1e-12);
    EXPECT_NEAR(p.y, reference.getIntercept(), 1e-12);
    // Two cells: five samples on the line through the origin and the last one.
    p = t.BuildColumnGradiant(CPoint(50, 0), 10, grid, CPoint(6, 8));
    // Row 7 is the last of the range: s is 0.08 and the position 280 + 3 - 4 = 279. As the other
    // samples lie on the line from the origin to this point, the fit has slope 0.08 / 279 and
    // intercept 0.
    const double lu = 40.0 * 7 + 3 - 50 * 0.08;
    EXPECT_NEAR(p.x, 0.08 / lu, 1e-12);
    EXPECT_NEAR(p.y, 0.0, 1e-12);
    // One cell, or a column outside the grid: no line.
    p = t.BuildColumnGradiant(CPoint(50, 0), 10, grid, CPoint(7, 8));
    EXPECT_EQ(p.x, 0.0);
    // At 40 pixels a column, x 500 falls in column 12 of a grid with four, and the row range ends
    // beyond its ten rows.
    p = t.BuildColumnGradiant(CPoint(500, 0), 10, grid, CPoint(0, 40));
    EXPECT_EQ(p.x, 0.0);
}

// ---- eigen -----------------------------------------------------------------------------------------------------

const char* kEigen = R"(
import sys, numpy
for line in open(sys.argv[1]):
    v = [float(t) for t in line.split()]
    n = int(v[0]); a = numpy.array(v[1:]).reshape(n, n)
    w, q = numpy.linalg.eigh(a)
    order = numpy.argsort(-w)
    print(' '.join(repr(float(x)) for x in w[order]))
    print(' '.join(repr(float(x)) for x in q[:, order].T.flatten()))
)";

TEST(NumericsEigen, AgreesWithNumpy)
{
    if (!korvatest::HavePython())
        GTEST_SKIP();
    std::mt19937 random(33);
    std::uniform_real_distribution<double> value(-10.0, 10.0);
    std::vector<std::vector<double>> matrices;
    std::ostringstream input;
    input << std::setprecision(17);
    for (int n : {2, 2, 3, 3, 4, 5, 7})
    {
        std::vector<double> a(size_t(n * n));
        // Only the upper triangle is drawn and then mirrored, since both numpy's eigh and the
        // comparison need a symmetric matrix.
        for (int r = 0; r < n; ++r)
            for (int c = r; c < n; ++c)
                a[size_t(r * n + c)] = a[size_t(c * n + r)] = value(random);
        matrices.push_back(a);
        input << n;
        for (double x : a)
            input << ' ' << x;
        input << '\n';
    }
    // For each matrix the script prints n eigenvalues, largest first, then the eigenvectors one
    // after another. Component r of vector col therefore lies at col * n + r behind the values.
    std::vector<double> expected = Numpy(kEigen, input.str());
    size_t at = 0;
    for (const std::vector<double>& a : matrices)
    {
        const int n = int(std::lround(std::sqrt(double(a.size()))));
        EigenVector e(n);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                e.Matrix(r, c) = a[size_t(r * n + c)];
        // The matrix must be filled before this call; the eigenvalues and eigenvectors are read
        // only after it, in decreasing order of the eigenvalues.
        e.DecrSortEigenVectorStuff();
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(e.GetEigenvalue(i), expected[at + size_t(i)], 1e-9) << "n " << n;
        at += size_t(n);
        for (int col = 0; col < n; ++col)
        {
            // Up to sign.
            double dot = 0.0;
            // An eigenvector is fixed only up to its sign, so the components cannot be compared
            // directly. The dot product of two unit vectors is 1 or -1 only when they lie on the
            // same line.
            for (int r = 0; r < n; ++r)
                dot += e.GetEigenvector(r, col) * expected[at + size_t(col * n + r)];
            EXPECT_NEAR(std::fabs(dot), 1.0, 1e-9) << "n " << n << " column " << col;
        }
        at += size_t(n * n);
    }
    // Each matrix uses n + n * n numbers, 6 for n = 2 and 56 for n = 7, so a mismatch means the
    // script printed more or fewer than were compared.
    ASSERT_EQ(at, expected.size());
}

TEST(NumericsEigen, DocumentedCases)
{
    EigenVector two(2);
    two.Matrix(0, 0) = 2;
    two.Matrix(0, 1) = two.Matrix(1, 0) = 1;
    two.Matrix(1, 1) = 2;
    // The eigenvalues are 2 + 1 and 2 - 1, with the vectors (1, 1) and (1, -1) over the root of 2.
    // The product of a vector's two components, 0.5 or -0.5, does not depend on its sign.
    two.DecrSortEigenVectorStuff2();
    EXPECT_NEAR(two.GetEigenvalue(0), 3.0, 1e-12);
    EXPECT_NEAR(two.GetEigenvalue(1), 1.0, 1e-12);
    EXPECT_NEAR(std::fabs(two.GetEigenvector(0, 0)), std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(two.GetEigenvector(0, 0) * two.GetEigenvector(1, 0), 0.5, 1e-12);
    EXPECT_NEAR(two.GetEigenvector(0, 1) * two.GetEigenvector(1, 1), -0.5, 1e-12);

    EigenVector three(3);
    three.Matrix(0, 0) = 1;
    three.Matrix(1, 1) = 3;
    three.Matrix(2, 2) = 2;
    // The off-diagonal entries are not set, so the test relies on a new matrix holding zeros.
    // Sorting 1, 3, 2 downwards takes the axes in the order 1, 2, 0, which is where the ones are
    // expected.
    three.DecrSortEigenVectorStuff3();
    EXPECT_EQ(three.GetEigenvalue(0), 3.0);
    EXPECT_EQ(three.GetEigenvalue(1), 2.0);
    EXPECT_EQ(three.GetEigenvalue(2), 1.0);
    EXPECT_EQ(three.GetEigenvector(1, 0), 1.0);
    EXPECT_EQ(three.GetEigenvector(2, 1), 1.0);
    EXPECT_EQ(three.GetEigenvector(0, 2), 1.0);
}

TEST(NumericsEigen, SortsKeepEqualValuesInOrder)
{
    EigenVector e(3);
    double values[3] = {1.0, 1.0, 2.0};
    double rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double* vectors[3] = {rows[0], rows[1], rows[2]};
    // The sort works in place and moves the columns of the vectors along with their values. The
    // 2.0 comes from column 2, so its axis ends in column 0. The checks then expect the old column
    // 1 in the middle and the old column 0 last.
    e.DecreasingSort(3, values, vectors);
    EXPECT_EQ(values[0], 2.0);
    EXPECT_EQ(rows[2][0], 1.0);
    // The two equal values: column 0 before column 1 as they were.
    EXPECT_EQ(rows[1][1], 1.0);
    EXPECT_EQ(rows[0][2], 1.0);
    e.IncreasingSort(3, values, vectors);
    EXPECT_EQ(values[2], 2.0);
    EXPECT_EQ(rows[2][2], 1.0);
}

TEST(NumericsEigen, LineDistancesAndFits)
{
    EigenVector e(2);
    // The third argument is a direction that is normalised first: its length of 2 does not double
    // the distance of 4. Turning it round flips the sign, and a zero direction gives 0 instead of
    // a division by zero.
    EXPECT_DOUBLE_EQ(e.Plane_PointDistance(Point(3, 4), Point(0, 0), Point(0, 2)), 4.0);
    EXPECT_DOUBLE_EQ(e.Plane_PointDistance(Point(3, 4), Point(0, 0), Point(0, -2)), -4.0);
    EXPECT_EQ(e.Plane_PointDistance(Point(3, 4), Point(0, 0), Point(0, 0)), 0.0);
    // Both outputs start with values no result has, so the checks show that a line without a
    // single crossing sets the side to 0 and leaves the foot alone.
    Point foot(7, 7);
    int side = 5;
    EXPECT_EQ(e.intLinePlane(Point(0, 0), Point(1, 0), Point(0, 0), Point(0, 1), foot, side), -2);
    EXPECT_EQ(side, 0);
    EXPECT_EQ(foot.x, 7.0);
    // The first two points are the line's start and direction, the next two a point of the plane
    // and its normal. The line from (1, 5) straight along y meets y = 2 at (1, 2).
    EXPECT_EQ(e.intLinePlane(Point(1, 5), Point(0, 1), Point(0, 2), Point(0, 1), foot, side), 1);
    EXPECT_EQ(side, 1);
    EXPECT_DOUBLE_EQ(foot.y, 2.0);

    std::vector<P3D> diagonal = {P3D(1, 1, 1), P3D(2, 2, 2), P3D(4, 4, 4), P3D(-1, -1, -1)};
    P3D origin, direction;
    // The origin is the centroid, (1 + 2 + 4 - 1) / 4 = 1.5 on each axis. The direction may come
    // out with either sign, so the products check that its components share one.
    e.OrthogonalLineFit3(diagonal, origin, direction);
    EXPECT_DOUBLE_EQ(origin.x, 1.5);
    const double k = 1.0 / std::sqrt(3.0);
    EXPECT_NEAR(std::fabs(direction.x), k, 1e-9);
    EXPECT_NEAR(direction.x * direction.y, k * k, 1e-9);
    EXPECT_NEAR(direction.y * direction.z, k * k, 1e-9);

    std::vector<P3D> plane = {P3D(0, 0, 2), P3D(1, 0, 2), P3D(0, 1, 2), P3D(3, 2, 2), P3D(-1, 4, 2)};
    P3D normal;
    double c = 9.5;
    // The points share z = 2, so the normal is the z axis with either sign. The fit leaves c as it
    // was passed, and a caller cannot take the plane's offset from it.
    OrthogonalPlaneFit(plane, normal, c);
    EXPECT_NEAR(std::fabs(normal.z), 1.0, 1e-9);
    EXPECT_EQ(c, 9.5);
}
} // namespace
