// poly_func_t: the degree limits, the early stop, and agreement with numpy.polyfit where the residual stays above
// the early-stop tolerance (the least-squares polynomial of a degree is unique, so both must give it).
#include "libkesp/poly_func_t.h"

#include "support/data_support.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

using data_test::TempDir;

namespace
{
TEST(PolyFit, StraightLineStopsAfterDegreeOne)
{
    std::vector<double> y(20);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = 3.0 - 0.5 * double(i);
    poly_func_t fit(y.data(), int(y.size()), 5);
    for (int k = 2; k <= 5; ++k)
        EXPECT_EQ(fit.coefficients[k], 0.0) << "degree " << k;
    // The coefficient is only required to be non-zero, and the line itself is checked through
    // fit(x), so the test does not depend on the basis the coefficients refer to.
    EXPECT_NE(fit.coefficients[1], 0.0);
    // The points 25.5 and -3 lie outside the samples 0..19 and check extrapolation as well.
    for (double x : {0.0, 7.0, 19.0, 25.5, -3.0})
        EXPECT_NEAR(fit(x), 3.0 - 0.5 * x, 1e-9);
}

TEST(PolyFit, ParabolaExtrapolatesExactly)
{
    std::vector<double> y(10);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = double(i * i);
    poly_func_t fit(y.data(), 10, 2);
    EXPECT_NEAR(fit(10.0), 100.0, 1e-9);
    EXPECT_EQ(fit.degree, 2);
    EXPECT_EQ(fit.last_index, 9);
    // The tolerance grows with the number of samples, 0.01 for each.
    EXPECT_DOUBLE_EQ(fit.tolerance, 10 * 0.01);
}

struct DegreeCase
{
    int samples;
    int wanted;
    // The smallest of the wanted degree, samples - 1 and 14: 30 samples would allow 29 but are
    // held to 14, and 5 samples allow no more than 4.
    int expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type.
void PrintTo(const DegreeCase& c, std::ostream* os)
{
    *os << c.samples << " samples degree " << c.wanted;
}

class PolyFitDegree : public ::testing::TestWithParam<DegreeCase>
{
};

TEST_P(PolyFitDegree, WantedDegreeIsLimited)
{
    const DegreeCase& c = GetParam();
    // Values that no lower degree fits within the tolerance, so the fit runs to the limit.
    std::vector<double> y(size_t(c.samples));
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = double((i * 7919) % 13) * 10.0;
    poly_func_t fit(y.data(), c.samples, c.wanted);
    EXPECT_EQ(fit.degree, c.expected);
    for (int k = c.expected + 1; k <= poly_func_t::max_degree; ++k)
        EXPECT_EQ(fit.coefficients[k], 0.0);
}

INSTANTIATE_TEST_SUITE_P(PolyFit, PolyFitDegree,
                         ::testing::Values(DegreeCase{30, 20, 14}, DegreeCase{5, 9, 4}, DegreeCase{5, 4, 4},
                                           DegreeCase{1, 3, 0}, DegreeCase{40, 0, 0}),
                         korvatest::PrintedName());

TEST(PolyFit, OneSampleIsAConstant)
{
    double y = 4.25;
    poly_func_t fit(&y, 1, 3);
    EXPECT_EQ(fit.degree, 0);
    EXPECT_EQ(fit(-100.0), 4.25);
    EXPECT_EQ(fit(1e6), 4.25);
}

TEST(PolyFit, InvalidInputIsRefused)
{
    double y[3] = {1, 2, 3};
    // An object without a fit evaluates to 0. The refused calls below must keep it that way, and
    // the same object must still accept a valid create afterwards.
    poly_func_t fit;
    EXPECT_EQ(fit(2.0), 0.0);
    EXPECT_FALSE(fit.create(y, nullptr, 0, 2));
    EXPECT_FALSE(fit.create(nullptr, nullptr, 3, 2));
    EXPECT_FALSE(fit.create(y, nullptr, 3, -1));
    EXPECT_EQ(fit(1.0), 0.0);
    EXPECT_TRUE(fit.create(y, nullptr, 3, 1));
    EXPECT_NEAR(fit(1.0), 2.0, 1e-12);
}

TEST(PolyFit, UnreachedDegreesDoNotTurnFarValuesIntoNaN)
{
    std::vector<double> y = {1, 3, 5, 7, 9, 11};
    poly_func_t fit(y.data(), 6, 5); // stops at degree 1, evaluates with 5
    // The fourth power of 1e80 is 1e320, which overflows to infinity, and a zero coefficient times
    // infinity is NaN. The value must come from 1 + 2x alone.
    double far = fit(1e80);
    EXPECT_FALSE(std::isnan(far));
    EXPECT_NEAR(far / 1e80, 2.0, 1e-9);
}

// ---- numpy.polyfit as the reference ---------------------------------------------------------------------------

const char* kNumpyFit = R"(
import sys, numpy
rows = [line.split() for line in open(sys.argv[1])]
degree = int(sys.argv[2])
x = numpy.array([float(r[0]) for r in rows]); y = numpy.array([float(r[1]) for r in rows])
at = numpy.array([float(v) for v in open(sys.argv[3]).read().split()])
coef = numpy.polyfit(x, y, degree)
residual = float(numpy.sum((numpy.polyval(coef, x) - y) ** 2))
print(repr(residual))
for v in numpy.polyval(coef, at):
    print(repr(float(v)))
)";

struct NumpyCase
{
    // Becomes part of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    int samples;
    int degree;
    bool uniform; // abscissae 0..n-1 (x passed as null), else an uneven grid
};

void PrintTo(const NumpyCase& c, std::ostream* os)
{
    *os << c.name;
}

class PolyFitNumpy : public ::testing::TestWithParam<NumpyCase>
{
};

// The same samples go to numpy through text files and to poly_func_t directly. The script prints
// the residual first and then one value per point, and the reads below rely on that order.
TEST_P(PolyFitNumpy, AgreesWithPolyfit)
{
    if (!data_test::HavePython())
        GTEST_SKIP() << "no " << data_test::kPython;
    const NumpyCase& c = GetParam();
    std::vector<double> x(size_t(c.samples)), y(size_t(c.samples));
    for (int i = 0; i < c.samples; ++i)
    {
        // Filled in for the uniform grid too: numpy needs explicit abscissae even where
        // poly_func_t gets null. The uneven grid starts at -3 and its steps widen, 0.42, then
        // 0.52.
        x[size_t(i)] = c.uniform ? i : 0.37 * i + 0.05 * i * i - 3.0;
        // A smooth curve plus a deterministic ripple of +-3 that no low degree can follow.
        y[size_t(i)] =
            20.0 * std::sin(x[size_t(i)] / 7.0) + 0.02 * x[size_t(i)] * x[size_t(i)] + double((i * 37) % 7) - 3.0;
    }
    // Besides the samples themselves, one point lies before the range, one between two samples and
    // one behind the range.
    std::vector<double> at = x;
    at.push_back(x.front() - 1.5);
    at.push_back(0.5 * (x[1] + x[2]));
    at.push_back(x.back() + 0.75);

    TempDir dir;
    {
        // The enclosing block closes both streams, so their contents are flushed before Python
        // opens the files.
        std::ofstream samples(dir.file("samples.txt"));
        // 17 significant digits restore a double exactly; the default of 6 would make numpy fit
        // different data.
        samples << std::setprecision(17);
        for (size_t i = 0; i < x.size(); ++i)
            samples << x[i] << ' ' << y[i] << '\n';
        std::ofstream points(dir.file("at.txt"));
        points << std::setprecision(17);
        for (double v : at)
            points << v << '\n';
    }
    std::string output;
    ASSERT_EQ(data_test::RunPython(dir, kNumpyFit,
                                   {dir.file("samples.txt"), std::to_string(c.degree), dir.file("at.txt")}, output),
              0)
        << output;
    std::istringstream lines(output);
    double residual = 0.0;
    ASSERT_TRUE(lines >> residual) << output;

    poly_func_t fit(y.data(), c.uniform ? nullptr : x.data(), c.samples, c.degree);
    // A lower degree never has a smaller least-squares residual than a higher one. If the final
    // degree is still above the tolerance, no earlier degree can have met it, and the comparison
    // is between polynomials of equal degree.
    ASSERT_GT(residual, fit.tolerance) << "the case must not stop early";
    EXPECT_EQ(fit.degree, c.degree);
    // The largest sample magnitude makes the permitted difference relative to the data.
    double scale = 0.0;
    for (double v : y)
        scale = std::max(scale, std::fabs(v));
    for (double point : at)
    {
        double expected = 0.0;
        ASSERT_TRUE(lines >> expected) << output;
        EXPECT_NEAR(fit(point), expected, 1e-7 * scale) << "at " << point;
    }
}

INSTANTIATE_TEST_SUITE_P(
    PolyFit, PolyFitNumpy,
    ::testing::Values(NumpyCase{"line_uniform", 25, 1, true}, NumpyCase{"quadratic_uniform", 40, 2, true},
                      NumpyCase{"cubic_uneven", 33, 3, false}, NumpyCase{"quintic_uniform", 60, 5, true},
                      NumpyCase{"degree7_uneven", 45, 7, false}, NumpyCase{"degree9_uniform", 30, 9, true}),
    [](const ::testing::TestParamInfo<NumpyCase>& info) { return std::string(info.param.name); });
} // namespace
