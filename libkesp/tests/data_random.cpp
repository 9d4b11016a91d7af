// Random numbers: the generator core against direct modular arithmetic from the package's constants, the
// virtual generators and splitting, known-answer sequences of the distribution generators, their moments, and
// the aborts (message and non-zero status).
#include "libkesp/linpack.h"
#include "libkesp/ranlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace
{
// ---- an independent model of the core: plain a * s mod m in 64 bits ---------------------------------------------

constexpr uint64_t kM1 = 2147483563, kM2 = 2147483399, kA1 = 40014, kA2 = 40692;

// Square-and-multiply: the exponent's bits are taken from the lowest up, and the base is squared
// at each step. For 3^5 mod 7, result becomes 3, the base runs 2, 4, and 3 * 4 mod 7 = 5. An
// exponent of 0 gives 1. The factors stay below m, so products fit 64 bits as long as m does not
// exceed 2^32; both moduli here are below 2^31.
uint64_t PowMod(uint64_t base, uint64_t exponent, uint64_t m)
{
    uint64_t result = 1;
    base %= m;
    while (exponent)
    {
        if (exponent & 1)
            result = result * base % m;
        base = base * base % m;
        exponent >>= 1;
    }
    return result;
}

// Two independent multiplicative sequences whose difference forms the draw. The tests compare both
// the draws and the two states with the package, so Next must be called exactly once for each
// value the package consumes.
struct Model
{
    uint64_t s1, s2;
    long Next()
    {
        s1 = kA1 * s1 % kM1;
        s2 = kA2 * s2 % kM2;
        // The subtraction is done in signed long, since the unsigned difference would wrap when s2
        // is larger. Results below 1 are lifted by kM1 - 1: equal states give 0 and become
        // 2147483562. The draw therefore lies in 1..2147483562 and is never 0.
        long z = long(s1) - long(s2);
        if (z < 1)
            z += long(kM1) - 1;
        return z;
    }
    // Seeds of virtual generator g when generator 1 starts at (s1, s2): 2^50 (g - 1) values further.
    static Model Generator(uint64_t s1, uint64_t s2, int g)
    {
        // Taking n steps multiplies the state by a^n mod m, so the jump needs about 55 squarings
        // instead of 2^50 draws. Generator 1 has 0 steps and keeps its seeds. For g = 32 the count
        // stays below 2^55 and fits.
        uint64_t steps = (uint64_t(1) << 50) * uint64_t(g - 1);
        return {PowMod(kA1, steps, kM1) * s1 % kM1, PowMod(kA2, steps, kM2) * s2 % kM2};
    }
};

void Current(long& s1, long& s2)
{
    getsd(&s1, &s2);
}

void UseGenerator(long g)
{
    // The first argument selects the direction: 1 makes the given generator current, while 0, used
    // further down, reads the current number into the variable.
    gscgn(1L, &g);
}

// Draws count values of fn after seeding, for the statistical checks.
template <class F> std::vector<double> Sample(long seed, int count, F fn)
{
    // The package keeps its state globally, so reseeding here makes a sample independent of the
    // tests that ran before.
    setall(seed, seed * 7 + 1);
    std::vector<double> v(static_cast<size_t>(count));
    for (auto& x : v)
        x = double(fn());
    return v;
}

double Mean(const std::vector<double>& v)
{
    // The start value 0.0 keeps the sum in double; an integer 0 would cut off each partial sum.
    // The vector must not be empty.
    return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

double Variance(const std::vector<double>& v)
{
    double m = Mean(v), s = 0.0;
    for (double x : v)
        s += (x - m) * (x - m);
    // Divides by n - 1, the unbiased estimate, and so needs at least two values.
    return s / double(v.size() - 1);
}

// The text as a death-test pattern that matches it literally.
std::string Literal(const std::string& text)
{
    // EXPECT_EXIT reads its last argument as a regular expression. Unescaped, the brackets in
    // "P(i)" would form a group and the pattern would look for "Pi"; here it becomes "P\(i\)".
    std::string pattern;
    for (char c : text)
    {
        if (std::strchr(".^$|()[]{}*+?\\", c))
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// ---- fresh-process checks (each re-runs the test binary, so the package starts uninitialised) -------------------

class RandomDeathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must be set before the EXPECT_EXIT it applies to. A merely forked child would inherit a
        // package already seeded by earlier tests, and the checks for the unseeded state would
        // fail.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

// Known answers of the combined generator from 1234567890 and 123456789, in a process that drew nothing yet.
void CheckUnseededSequence()
{
    const long expected[5] = {695163044, 696626468, 1059541850, 620042603, 758075822};
    Model model{1234567890, 123456789};
    bool ok = true;
    for (long e : expected)
    {
        long v = ignlgi();
        // The literals, the package and the model must all agree. After a first mismatch the short
        // circuit stops advancing the model, which does no harm because ok stays false.
        ok = ok && v == e && model.Next() == e;
    }
    // Written to stderr because that is the stream EXPECT_EXIT matches against.
    fprintf(stderr, ok ? "sequence matches\n" : "sequence differs\n");
    // Ends the child process. Status 3 keeps a wrong sequence distinct from the package's own
    // aborts, which end with 1.
    exit(ok ? 0 : 3);
}

TEST_F(RandomDeathTest, UnseededGeneratorStartsAtThePackageSeeds)
{
    EXPECT_EXIT(CheckUnseededSequence(), ::testing::ExitedWithCode(0), "sequence matches");
}

struct BeforeInit
{
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*call)();
    // Searched for anywhere in the child's output, so the beginning of the package's message is
    // sufficient.
    const char* message;
};

void PrintTo(const BeforeInit& c, std::ostream* os)
{
    *os << c.name;
}

class RandomBeforeInitDeathTest : public ::testing::TestWithParam<BeforeInit>
{
};

// Contains no setall, unlike the abort test further down: the child has to reach the call with an
// unseeded package.
TEST_P(RandomBeforeInitDeathTest, RefusesAndEndsWithStatusOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(GetParam().call(), ::testing::ExitedWithCode(1), Literal(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Random, RandomBeforeInitDeathTest,
    ::testing::Values(
        BeforeInit{"getsd",
                   [] {
                       long a, b;
                       getsd(&a, &b);
                   },
                   " GETSD called before random number generator  initialized -- abort!"},
        BeforeInit{"advnst", [] { advnst(3); }, " ADVNST called before random generator initialized - ABORT"},
        BeforeInit{"setsd", [] { setsd(1, 2); }, " SETSD called before random number generator  initialized"},
        BeforeInit{"setant", [] { setant(1); }, " SETANT called before random number generator  initialized"},
        BeforeInit{"initgn", [] { initgn(0); }, " INITGN called before random number generator  initialized"}),
    [](const ::testing::TestParamInfo<BeforeInit>& info) { return std::string(info.param.name); });

struct AbortCase
{
    const char* name;
    std::function<void()> call;
    const char* message;
};

void PrintTo(const AbortCase& c, std::ostream* os)
{
    *os << c.name;
}

class RandomAbortDeathTest : public ::testing::TestWithParam<AbortCase>
{
};

TEST_P(RandomAbortDeathTest, WritesThePackageMessageAndEndsWithStatusOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs the test body again up to the EXPECT_EXIT, so it is seeded as well. The abort
    // then comes from the bad argument and not from missing initialisation.
    setall(1, 2);
    EXPECT_EXIT(GetParam().call(), ::testing::ExitedWithCode(1), Literal(GetParam().message));
}

// Arguments of the cases that need arrays. At namespace scope the lambdas can use them without a
// capture.
double g_covm[4];
double g_parm[8];
double g_probs[2];
long g_counts[3];

// The range of 2147483562 is one more than the largest that ignuin accepts. From LONG_MIN to
// LONG_MAX the difference does not even fit in a long, yet it must be refused with the same
// message.
INSTANTIATE_TEST_SUITE_P(
    Random, RandomAbortDeathTest,
    ::testing::Values(AbortCase{"ignuin_low_above_high", [] { ignuin(3, 2); }, " low > high in ignuin - ABORT\n"},
                      AbortCase{"ignuin_range_too_large", [] { ignuin(0, 2147483562L); },
                                " high - low too large in ignuin - ABORT\n"},
                      AbortCase{"ignuin_range_overflow", [] { ignuin(LONG_MIN, LONG_MAX); },
                                " high - low too large in ignuin"},
                      AbortCase{"gscgn_zero", [] { UseGenerator(0); }, " Generator number out of range in GSCGN\n"},
                      AbortCase{"gscgn_33", [] { UseGenerator(33); }, " Generator number out of range in GSCGN\n"},
                      AbortCase{"genexp", [] { genexp(-1.0); }, " AV < 0 in GENEXP - ABORT\n"},
                      AbortCase{"gennor", [] { gennor(0.0, -1.0); }, " SD < 0 in GENNOR - ABORT\n"},
                      AbortCase{"gengam", [] { gengam(0.0, 1.0); }, " A or R nonpositive in GENGAM - abort!\n"},
                      AbortCase{"genbet", [] { genbet(0.0, 1.0); }, " AA or BB < 1.0E-37 in GENBET - Abort!\n"},
                      AbortCase{"genchi", [] { genchi(0.0); }, " DF <= 0 in GENCHI - ABORT\n"},
                      AbortCase{"ignbin_through_ftnstop", [] { ignbin(10, -0.1); }, "PP < 0.0 in IGNBIN\n"},
                      AbortCase{"ignnbn_through_ftnstop", [] { ignnbn(0, 0.5); }, "N <= 0 in IGNNBN\n"},
                      AbortCase{"genmul_through_ftnstop",
                                [] {
                                    // Three categories take two probabilities, the third being the
                                    // remainder. Here the two already add up to 1.3.
                                    g_probs[0] = 0.7;
                                    g_probs[1] = 0.6;
                                    genmul(5, g_probs, 3, g_counts);
                                },
                                "Sum of P(i) > 1 in GENMUL\n"},
                      AbortCase{"ftnstop", [] { ftnstop("stopped here"); }, "stopped here\n"},
                      AbortCase{"ignpoi", [] { ignpoi(-1.0); }, "MU < 0 in IGNPOI: MU    -1.000000E+00\n"},
                      AbortCase{"setgmn",
                                [] {
                                    double mean[2] = {0, 0};
                                    // The matrix with rows 1, 2 and 2, 1 has the determinant 1 - 4
                                    // = -3.
                                    g_covm[0] = 1;
                                    g_covm[1] = 2;
                                    g_covm[2] = 2;
                                    g_covm[3] = 1; // not positive definite
                                    setgmn(mean, g_covm, 2, g_parm);
                                },
                                " COVM not positive definite in SETGMN\n"},
                      AbortCase{"mltmod", [] { mltmod(0, 5, 7); }, " a, m, s out of order in mltmod - ABORT!\n"}),
    [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

// ---- generator core ---------------------------------------------------------------------------------------------

TEST(RandomCore, ConstantsAreThePowersOfTheMultipliers)
{
    // Generator g starts 2^50 (g - 1) values after generator 1, a block 2^30 values: both follow from a1, a2 and
    // m1, m2 alone.
    EXPECT_EQ(PowMod(kA1, uint64_t(1) << 30, kM1), 1033780774u);
    EXPECT_EQ(PowMod(kA2, uint64_t(1) << 30, kM2), 1494757890u);
    // The multipliers for the step from one virtual generator to the next, the same powers
    // Model::Generator forms for g = 2.
    EXPECT_EQ(PowMod(kA1, uint64_t(1) << 50, kM1), 2082007225u);
    EXPECT_EQ(PowMod(kA2, uint64_t(1) << 50, kM2), 784306273u);
}

TEST(RandomCore, MatchesDirectModularArithmetic)
{
    setall(12345, 67890);
    Model model{12345, 67890};
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(ignlgi(), model.Next()) << "draw " << i;
    // The states are compared too, because a draw is only a difference and different pairs can
    // produce the same one.
    long s1, s2;
    Current(s1, s2);
    EXPECT_EQ(uint64_t(s1), model.s1);
    EXPECT_EQ(uint64_t(s2), model.s2);
}

TEST(RandomCore, SetallReproducesTheSequence)
{
    setall(987654321, 192837465);
    std::vector<long> first(100);
    for (auto& v : first)
        v = ignlgi();
    setall(987654321, 192837465);
    for (long v : first)
        ASSERT_EQ(ignlgi(), v);
}

TEST(RandomCore, VirtualGeneratorsAreSplitsOfGeneratorOne)
{
    setall(1111, 2222);
    // 32 is the highest generator number; 33 is among the refused cases above.
    for (int g : {2, 7, 32})
    {
        UseGenerator(g);
        // Derived from the seeds given to setall, not from the state of the generator used before,
        // so the order of the loop does not matter.
        Model model = Model::Generator(1111, 2222, g);
        long s1, s2;
        Current(s1, s2);
        EXPECT_EQ(uint64_t(s1), model.s1) << "generator " << g;
        EXPECT_EQ(uint64_t(s2), model.s2) << "generator " << g;
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(ignlgi(), model.Next());
    }
    // Generator 1 was left alone by the draws on the others.
    UseGenerator(1);
    Model one{1111, 2222};
    EXPECT_EQ(ignlgi(), one.Next());
}

TEST(RandomCore, SetallRestartsGeneratorOneWhicheverIsCurrent)
{
    setall(5, 6);
    UseGenerator(5);
    // Moves generator 5 off its start, so the check below shows that setall really put it back.
    ignlgi();
    setall(777, 888);
    long g = 0;
    gscgn(0L, &g);
    EXPECT_EQ(g, 5); // the current generator stays
    // Generator 5 stays current but restarts at its own place in the sequence of the new seeds, 4
    // * 2^50 values after generator 1.
    Model five = Model::Generator(777, 888, 5);
    EXPECT_EQ(ignlgi(), five.Next());
    UseGenerator(1);
    long s1, s2;
    Current(s1, s2);
    EXPECT_EQ(s1, 777);
    EXPECT_EQ(s2, 888);
    Model one{777, 888};
    EXPECT_EQ(ignlgi(), one.Next());
}

TEST(RandomCore, InitgnRestartsAtTheBlockBoundaries)
{
    setall(31415, 92653);
    for (int i = 0; i < 10; ++i)
        ignlgi();
    initgn(0); // start of the current block: the initial seeds here
    long s1, s2;
    Current(s1, s2);
    EXPECT_EQ(s1, 31415);
    EXPECT_EQ(s2, 92653);
    initgn(1); // next block: 2^30 values on
    Current(s1, s2);
    EXPECT_EQ(uint64_t(s1), PowMod(kA1, uint64_t(1) << 30, kM1) * 31415 % kM1);
    EXPECT_EQ(uint64_t(s2), PowMod(kA2, uint64_t(1) << 30, kM2) * 92653 % kM2);
    // Moves away from the block start, so that initgn(-1) must return to the initial seeds from
    // within the second block, not just to the start of the block.
    ignlgi();
    initgn(-1);
    Current(s1, s2);
    EXPECT_EQ(s1, 31415);
}

TEST(RandomCore, AdvnstSkipsTwoToTheKValues)
{
    setall(2718, 28182);
    // One draw first, so that the advance has to start from the current state and not from the
    // initial seeds.
    ignlgi();
    advnst(10);
    // The model begins at the state after that one draw; the loop then makes the 2^10 = 1024 steps
    // singly that advnst(10) makes at once.
    Model model{kA1 * 2718 % kM1, kA2 * 28182 % kM2};
    for (int i = 0; i < 1024; ++i)
        model.Next();
    long s1, s2;
    Current(s1, s2);
    EXPECT_EQ(uint64_t(s1), model.s1);
    EXPECT_EQ(uint64_t(s2), model.s2);
    EXPECT_EQ(ignlgi(), model.Next());
}

TEST(RandomCore, SetsdAndAntitheticDraws)
{
    setall(1, 1);
    setsd(424242, 171717);
    long s1, s2;
    Current(s1, s2);
    EXPECT_EQ(s1, 424242);
    EXPECT_EQ(s2, 171717);
    setant(1);
    Model model{424242, 171717};
    // An antithetic draw is kM1 - z, so 1 turns into 2147483562 and the range stays the same. The
    // states advance as usual, which is why the model is still in step once the switch is off
    // again.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ignlgi(), long(kM1) - model.Next());
    setant(0);
    EXPECT_EQ(ignlgi(), model.Next());
}

TEST(RandomCore, RanfIsTheScaledInteger)
{
    setall(99, 100);
    Model model{99, 100};
    for (int i = 0; i < 1000; ++i)
    {
        double u = ranf();
        // Exact equality is intended: both sides are the same integer times the same constant. The
        // integer is at least 1 and the product for 2147483562 stays just under 1, so neither end
        // of the interval is reached.
        ASSERT_EQ(u, model.Next() * 4.656613057E-10);
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

TEST(RandomCore, MltmodIsTheExactProduct)
{
    // The last two moduli exceed 32 bits, and for them the plain product no longer fits in 64
    // bits. The expected value is therefore computed in 128 bits.
    std::vector<long> moduli = {7, 2147483563, 2147483399, 2147483647, 1L << 40, (1L << 62) - 57};
    // State of a small xorshift generator, which makes the operands repeatable without touching
    // the package. It must not be 0, because the shifts would keep it there.
    uint64_t state = 88172645463325252ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (long m : moduli)
        for (int i = 0; i < 500; ++i)
        {
            // Both operands lie in 1..m - 1, as mltmod refuses 0.
            long a = long(next() % uint64_t(m - 1)) + 1, s = long(next() % uint64_t(m - 1)) + 1;
            // The first round uses the largest operands. Since (m - 1)^2 = m(m - 2) + 1, the
            // expected remainder is 1.
            if (i == 0)
                a = s = m - 1;
            long expected = static_cast<long>(static_cast<unsigned __int128>(a) * uint64_t(s) % uint64_t(m));
            ASSERT_EQ(mltmod(a, s, m), expected) << a << " * " << s << " mod " << m;
        }
}

TEST(RandomCore, PhraseToSeeds)
{
    struct Case
    {
        const char* phrase;
        long seed1, seed2;
    };
    // Worked out from the package's table (1-based positions, 0 -> 63) and shifts.
    for (Case c : {Case{"abc", 8241812, 190815113},
                   {"Hello World", 61544950, 785182411},
                   {"Hello World  ", 61544950, 785182411},
                   {"", 1234567890, 123456789},
                   {"   ", 1234567890, 123456789},
                   {"zZ9!", 59647065, 292809868},
                   // The table's last character and a character outside it both count as position 0.
                   {"a/", 7975439, 105872202},
                   {"a~", 7975439, 105872202}})
    {
        // The copy provides a writable character pointer, which the literal does not.
        std::string phrase = c.phrase;
        long s1 = 0, s2 = 0;
        phrtsd(phrase.data(), &s1, &s2);
        EXPECT_EQ(s1, c.seed1) << '"' << c.phrase << '"';
        EXPECT_EQ(s2, c.seed2) << '"' << c.phrase << '"';
    }
    // Only trailing spaces are dropped: the tab at position 4 counts as a character and ends the
    // search. Leading spaces count towards the length as well.
    std::string blanks = "ab \t  ";
    EXPECT_EQ(lennob(blanks.data()), 4);
    std::string leading = "  ab";
    EXPECT_EQ(lennob(leading.data()), 4);
}

// ---- uniform integers and permutations --------------------------------------------------------------------------

TEST(RandomUniform, IgnuinFollowsThePackageRejection)
{
    setall(555, 666);
    long before1, before2;
    Current(before1, before2);
    EXPECT_EQ(ignuin(5, 5), 5);
    long after1, after2;
    Current(after1, after2);
    EXPECT_EQ(before1, after1); // nothing drawn
    Model model{uint64_t(before1), uint64_t(before2)};
    // The interval -4..5 has 10 values, so maxnow = 214748356 * 10 = 2147483560. A draw minus 1
    // reaches 2147483561 at most, so just that one value is drawn again. The repeat consumes a
    // value in the model as in the package; otherwise the two would drift apart.
    const long range = 9, maxnow = 2147483561L / (range + 1) * (range + 1);
    for (int i = 0; i < 2000; ++i)
    {
        long ign;
        do
            ign = model.Next() - 1;
        while (ign > maxnow);
        ASSERT_EQ(ignuin(-4, 5), -4 + ign % (range + 1));
    }
}

TEST(RandomUniform, IgnuinCoversItsRangeEvenly)
{
    setall(13, 17);
    std::vector<int> counts(7, 0);
    const int draws = 70000;
    for (int i = 0; i < draws; ++i)
    {
        long v = ignuin(-3, 3);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 3);
        ++counts[size_t(v + 3)];
    }
    for (int c : counts)
        EXPECT_NEAR(c, draws / 7, 5 * std::sqrt(draws / 7.0));
    bool zero = false, one = false;
    for (int i = 0; i < 100; ++i)
    {
        long v = ignuin(0, 1);
        zero = zero || v == 0;
        one = one || v == 1;
    }
    EXPECT_TRUE(zero && one);
    long top = ignuin(0, 2147483561L); // the largest range that is allowed
    EXPECT_GE(top, 0);
}

TEST(RandomUniform, PermutationAndUniformReals)
{
    setall(21, 22);
    std::vector<long> values(50);
    std::iota(values.begin(), values.end(), 100);
    std::vector<long> shuffled = values;
    genprm(shuffled.data(), int(shuffled.size()));
    // The permutation could in principle be the identity, but the fixed seed makes the outcome
    // repeatable. Sorting then shows that no value was lost or doubled.
    EXPECT_NE(shuffled, values);
    std::vector<long> sorted = shuffled;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, values);

    std::vector<double> u = Sample(23, 50000, [] { return genunf(-2.0, 6.0); });
    EXPECT_GT(*std::min_element(u.begin(), u.end()), -2.0);
    EXPECT_LT(*std::max_element(u.begin(), u.end()), 6.0);
    // The interval is 8 wide and centred on 2, and a uniform variable has the variance width^2 /
    // 12, about 5.33.
    EXPECT_NEAR(Mean(u), 2.0, 0.05);
    EXPECT_NEAR(Variance(u), 64.0 / 12.0, 0.1);
}

// ---- known answers of the distribution generators ---------------------------------------------------------------
// Worked out by a statement-by-statement transcription of the package's routines in double precision, seeded
// with setall(20250101, 4242).

template <class T, class F> void ExpectSequence(const std::vector<T>& expected, F draw)
{
    // Every sequence starts from the same seeds, so it can be checked alone and in any order. The
    // draw receives its index, which lets a case change the parameters from call to call.
    setall(20250101, 4242);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // Floating-point values are allowed the few units in the last place of EXPECT_DOUBLE_EQ,
        // integers none. The branch must be chosen at compile time, because EXPECT_DOUBLE_EQ is
        // meant for doubles and not for the long results.
        if constexpr (std::is_floating_point<T>::value)
        {
            EXPECT_DOUBLE_EQ(draw(i), expected[i]) << "draw " << i;
        }
        else
        {
            EXPECT_EQ(draw(i), expected[i]) << "draw " << i;
        }
    }
}

TEST(RandomKnownAnswers, ExponentialAndNormal)
{
    ExpectSequence<double>({1.5575355254636944, 0.11957462456150325, 0.9933085702060721, 0.5896733826189435,
                            0.007988009367541293, 1.5240650149643293},
                           [](size_t) { return sexpo(); });
    ExpectSequence<double>({0.5926102289428994, -0.8523198510892472, 0.6169694533676167, -0.1109104663084198,
                            0.8753940219824249, -0.7693758964985835},
                           [](size_t) { return snorm(); });
}

TEST(RandomKnownAnswers, Gamma)
{
    ExpectSequence<double>(
        {0.08018403145058971, 0.08555085767315698, 0.14809271707626737, 0.3560491126800735, 0.0002677231766867165},
        [](size_t) { return sgamma(0.5); });
    ExpectSequence<double>(
        {2.31359305949395, 0.6377379157334007, 1.3672382580893006, 0.7056956341193034, 2.212163145984144},
        [](size_t) { return sgamma(2.0); });
    ExpectSequence<double>(
        {8.098662281529203, 4.508614505876913, 6.220307966900033, 4.686453462761138, 7.907901499625284},
        [](size_t) { return sgamma(7.0); });
    ExpectSequence<double>(
        {22.204692635343683, 15.917869728918005, 19.013307924879754, 16.250512850432205, 21.888079700275036},
        [](size_t) { return sgamma(20.0); });
    // Alternating parameters run through the set-up the generator keeps between calls.
    const double shapes[6] = {2.0, 20.0, 2.0, 0.3, 20.0, 2.0};
    ExpectSequence<double>({2.31359305949395, 15.917869728918005, 1.3672382580893006, 0.008562941516129553,
                            19.273387789410883, 0.4037876919412711},
                           [&](size_t i) { return sgamma(shapes[i]); });
}

TEST(RandomKnownAnswers, Beta)
{
    // The three parameter pairs lie both above 1, both below 1, and on either side of it.
    ExpectSequence<double>(
        {0.23811564761201037, 0.24323568970209683, 0.2923862042332649, 0.4025127608104848, 0.8115487825866811},
        [](size_t) { return genbet(2.0, 3.0); });
    ExpectSequence<double>(
        {0.09719125717742465, 0.1882521868591928, 0.507987499698815, 0.996663237125411, 0.19324043529808807},
        [](size_t) { return genbet(0.5, 0.5); });
    ExpectSequence<double>(
        {0.8142870286633015, 0.9960350755014344, 0.606949695341572, 0.8312680034230227, 0.7256839839582093},
        [](size_t) { return genbet(3.0, 0.7); });
}

TEST(RandomKnownAnswers, BinomialAndPoisson)
{
    ExpectSequence<long>({5, 8, 5, 6, 5, 8, 6, 4}, [](size_t) { return ignbin(20, 0.3); });
    ExpectSequence<long>({385, 394, 390, 416, 356, 398, 373, 399}, [](size_t) { return ignbin(1000, 0.4); });
    ExpectSequence<long>({406, 402, 403, 389, 376, 399, 413, 397}, [](size_t) { return ignbin(500, 0.8); });
    // Changes both the number of trials and the probability between calls. The first result must
    // still be the 385 of the plain series, and the later ones must not depend on constants kept
    // from the previous pair.
    const std::pair<long, double> trials[5] = {{1000, 0.4}, {20, 0.3}, {1000, 0.4}, {1000, 0.7}, {30, 0.3}};
    ExpectSequence<long>({385, 5, 415, 718, 7}, [&](size_t i) { return ignbin(trials[i].first, trials[i].second); });
    ExpectSequence<long>({2, 5, 2, 4, 3, 5, 3, 2}, [](size_t) { return ignpoi(3.5); });
    ExpectSequence<long>({43, 34, 39, 45, 35, 43, 30, 45}, [](size_t) { return ignpoi(40.0); });
    // Alternates between small and large means. The second result is 34, as in the plain series
    // for 40, although a call with 3.5 came before it.
    const double means[6] = {3.5, 40.0, 3.5, 12.0, 40.0, 0.2};
    ExpectSequence<long>({2, 34, 4, 15, 35, 0}, [&](size_t i) { return ignpoi(means[i]); });
}

// ---- moments ----------------------------------------------------------------------------------------------------

struct MomentCase
{
    const char* name;
    std::function<double()> draw;
    double mean;
    double variance; // NaN: not checked
    // Relative to the variance: 0.03 with a variance of 4 permits a deviation of 0.12.
    double varianceTolerance;
};

void PrintTo(const MomentCase& c, std::ostream* os)
{
    *os << c.name;
}

class RandomMoments : public ::testing::TestWithParam<MomentCase>
{
};

TEST_P(RandomMoments, MeanAndVarianceMatchTheDistribution)
{
    const MomentCase& c = GetParam();
    const int n = 100000;
    std::vector<double> v = Sample(4711, n, c.draw);
    double sd = std::isnan(c.variance) ? std::sqrt(Variance(v)) : std::sqrt(c.variance);
    // Five standard errors of the mean. For a standard normal variable this is 5 / sqrt(100000),
    // about 0.016. Where no variance is given, the sample's own takes its place.
    EXPECT_NEAR(Mean(v), c.mean, 5 * sd / std::sqrt(double(n)));
    if (!std::isnan(c.variance))
    {
        EXPECT_NEAR(Variance(v), c.variance, c.varianceTolerance * c.variance);
    }
}

// NaN as a marker has to be tested with isnan, since it compares unequal even to itself.
const double kUnchecked = std::nan("");

// The expected moments come from the textbook formulas. In gengam(2, 3) the first argument is the
// rate and the second the shape, hence mean 3 / 2 and variance 3 / 4. For ignnbn(5, 0.4) the count
// is of failures before the fifth success: 5 * 0.6 / 0.4 = 7.5, and divided by 0.4 again, 18.75. A
// noncentral chi-square with 4 degrees and parameter 2 has mean 4 + 2 and variance 2 * (4 + 2 * 2)
// = 16.
INSTANTIATE_TEST_SUITE_P(
    Random, RandomMoments,
    ::testing::Values(
        MomentCase{"snorm", [] { return snorm(); }, 0.0, 1.0, 0.03},
        MomentCase{"gennor", [] { return gennor(3.0, 2.0); }, 3.0, 4.0, 0.03},
        MomentCase{"sexpo", [] { return sexpo(); }, 1.0, 1.0, 0.04},
        MomentCase{"genexp", [] { return genexp(2.5); }, 2.5, 6.25, 0.04},
        MomentCase{"sgamma_small_shape", [] { return sgamma(0.5); }, 0.5, 0.5, 0.05},
        MomentCase{"sgamma_2", [] { return sgamma(2.0); }, 2.0, 2.0, 0.04},
        MomentCase{"sgamma_7", [] { return sgamma(7.0); }, 7.0, 7.0, 0.04},
        MomentCase{"sgamma_20", [] { return sgamma(20.0); }, 20.0, 20.0, 0.04},
        MomentCase{"gengam", [] { return gengam(2.0, 3.0); }, 1.5, 0.75, 0.04},
        MomentCase{"genbet_bb", [] { return genbet(2.0, 3.0); }, 0.4, 0.04, 0.03},
        MomentCase{"genbet_bc", [] { return genbet(0.5, 0.5); }, 0.5, 0.125, 0.03},
        MomentCase{"genbet_bc_mixed", [] { return genbet(3.0, 0.7); }, 3.0 / 3.7, 2.1 / (3.7 * 3.7 * 4.7), 0.04},
        MomentCase{"genchi", [] { return genchi(4.0); }, 4.0, 8.0, 0.04},
        MomentCase{"gennch", [] { return gennch(4.0, 2.0); }, 6.0, 16.0, 0.04},
        MomentCase{"gennch_one_df", [] { return gennch(1.0, 3.0); }, 4.0, 14.0, 0.05},
        MomentCase{"genf", [] { return genf(5.0, 12.0); }, 1.2, 1.08, 0.12},
        MomentCase{"gennf", [] { return gennf(5.0, 12.0, 2.0); }, 12.0 * 7.0 / (5.0 * 10.0), kUnchecked, 0.0},
        MomentCase{"ignbin_inverse", [] { return double(ignbin(20, 0.3)); }, 6.0, 4.2, 0.03},
        MomentCase{"ignbin_btpe", [] { return double(ignbin(1000, 0.4)); }, 400.0, 240.0, 0.03},
        MomentCase{"ignbin_btpe_high_p", [] { return double(ignbin(500, 0.8)); }, 400.0, 80.0, 0.03},
        MomentCase{"ignpoi_table", [] { return double(ignpoi(3.5)); }, 3.5, 3.5, 0.03},
        MomentCase{"ignpoi_normal", [] { return double(ignpoi(40.0)); }, 40.0, 40.0, 0.03},
        MomentCase{"ignpoi_alternating",
                   [] {
                       // Kept between calls so that the means alternate, starting with 3.5. The
                       // even number of draws gives both means the same weight, and the expected
                       // mean is 21.75.
                       static int k = 0;
                       return double(ignpoi((k++ & 1) ? 40.0 : 3.5));
                   },
                   (40.0 + 3.5) / 2, kUnchecked, 0.0},
        MomentCase{"ignnbn", [] { return double(ignnbn(5, 0.4)); }, 7.5, 18.75, 0.04}),
    [](const ::testing::TestParamInfo<MomentCase>& info) { return std::string(info.param.name); });

TEST(RandomMultivariate, MultinomialCountsSumToN)
{
    setall(8, 9);
    // The third category gets the remaining 0.5, hence the 50 expected below.
    double p[2] = {0.2, 0.3};
    long ix[3];
    double sums[3] = {0, 0, 0};
    const int rounds = 20000;
    for (int r = 0; r < rounds; ++r)
    {
        genmul(100, p, 3, ix);
        ASSERT_EQ(ix[0] + ix[1] + ix[2], 100);
        for (int k = 0; k < 3; ++k)
            sums[k] += double(ix[k]);
    }
    // The standard error of these averages is at most 5 / sqrt(20000), about 0.035, so 0.2 leaves
    // more than five of them.
    EXPECT_NEAR(sums[0] / rounds, 20.0, 0.2);
    EXPECT_NEAR(sums[1] / rounds, 30.0, 0.2);
    EXPECT_NEAR(sums[2] / rounds, 50.0, 0.2);
}

TEST(RandomMultivariate, NormalVectorsHaveTheCovariance)
{
    setall(10, 11);
    double mean[2] = {1.0, -2.0};
    double covm[4] = {4.0, 1.2, 1.2, 1.0}; // column-major, symmetric
    // Dimension, mean vector and triangular factor together take 2 * 5 / 2 + 1 = 6 elements; one
    // more is spare.
    double parm[2 * 5 / 2 + 1 + 1];
    setgmn(mean, covm, 2, parm);
    // The dimension is stored as a double in front, and the two means follow it, which puts the
    // factor at index 3.
    EXPECT_EQ(parm[0], 2.0);
    EXPECT_DOUBLE_EQ(parm[3], 2.0); // sqrt(4): the Cholesky factor's first entry
    double x[2], work[2], sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    const int n = 100000;
    for (int i = 0; i < n; ++i)
    {
        genmn(parm, x, work);
        sx += x[0];
        sy += x[1];
        sxx += x[0] * x[0];
        syy += x[1] * x[1];
        sxy += x[0] * x[1];
    }
    // Only running sums are kept; variance and covariance follow as the mean of the products minus
    // the product of the means.
    double mx = sx / n, my = sy / n;
    EXPECT_NEAR(mx, 1.0, 0.03);
    EXPECT_NEAR(my, -2.0, 0.02);
    EXPECT_NEAR(sxx / n - mx * mx, 4.0, 0.1);
    EXPECT_NEAR(syy / n - my * my, 1.0, 0.03);
    EXPECT_NEAR(sxy / n - mx * my, 1.2, 0.04);
}

TEST(RandomLinpack, CholeskyAndDotProduct)
{
    double a[9] = {4, 2, -2, 2, 10, 2, -2, 2, 5}; // column-major, positive definite
    // Starts at -1, so the 0 for success must really have been written.
    long info = -1;
    spofa(a, 3, 3, &info);
    ASSERT_EQ(info, 0);
    // Upper triangle of R with A = R'R.
    EXPECT_DOUBLE_EQ(a[0], 2.0);
    EXPECT_DOUBLE_EQ(a[3], 1.0);
    EXPECT_DOUBLE_EQ(a[6], -1.0);
    EXPECT_DOUBLE_EQ(a[4], 3.0);
    EXPECT_DOUBLE_EQ(a[7], 1.0);
    EXPECT_NEAR(a[8], std::sqrt(3.0), 1e-12);
    // The second pivot would be 1 - 2 * 2 = -3. On failure info holds the 1-based order at which
    // the factorisation stopped, here 2.
    double bad[4] = {1, 2, 2, 1};
    spofa(bad, 2, 2, &info);
    EXPECT_EQ(info, 2);

    double x[7] = {1, 2, 3, 4, 5, 6, 7}, y[7] = {7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(sdot(7, x, 1, y, 1), 84.0);
    // The strides apply to each vector separately: elements 0, 2, 4 of x meet elements 0, 3, 6 of
    // y.
    EXPECT_EQ(sdot(3, x, 2, y, 3), 1 * 7 + 3 * 4 + 5 * 1);
    EXPECT_EQ(sdot(3, x, -2, y, 1), 5 * 7 + 3 * 6 + 1 * 5); // a negative stride runs from the end
    EXPECT_EQ(sdot(0, x, 1, y, 1), 0.0);
    // The result has the magnitude of the first argument and the sign of the second. With a zero
    // second argument the first comes back unchanged, unlike std::copysign, which would return 3
    // for the last case.
    EXPECT_EQ(fsign(3.0, -1.0), -3.0);
    EXPECT_EQ(fsign(-3.0, 2.0), 3.0);
    EXPECT_EQ(fsign(-3.0, 0.0), -3.0);
}
} // namespace
