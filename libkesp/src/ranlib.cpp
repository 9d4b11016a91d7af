// Distribution generators of the random-number package, in double precision. The algorithms keep the package's
// order of draws, so a seeded sequence is the package's; values that the package caches between calls (set-up
// of the last parameters) are kept file-wide as it keeps them.
#include "libkesp/ranlib.h"
#include "libkesp/linpack.h"

#include "ranlib_abort.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
using ranlib_detail::Abort;

inline double Min(double a, double b)
{
    return a <= b ? a : b;
}
inline double Max(double a, double b)
{
    return a >= b ? a : b;
}
} // namespace

// Ends the process with status 1 and does not return, so callers use it as a guard with no code
// for the failed case. A null message is skipped.
void ftnstop(const char* msg)
{
    if (msg)
        fprintf(stderr, "%s\n", msg);
    fflush(stderr);
    exit(1);
}

// Gives num the sign of sign; a zero sign leaves num as it is, where copysign would take the sign
// of the zero.
double fsign(double num, double sign)
{
    if ((sign > 0.0 && num < 0.0) || (sign < 0.0 && num > 0.0))
        return -num;
    return num;
}

long ignuin(long low, long high)
{
    const unsigned long maxnum = 2147483561UL; // one less than the largest value ignlgi can give
    if (low > high)
        Abort(" low > high in ignuin - ABORT\n");
    // Subtracting as unsigned gives the right distance even where high - low would overflow a
    // signed long.
    unsigned long range = static_cast<unsigned long>(high) - static_cast<unsigned long>(low);
    if (range > maxnum)
        Abort(" high - low too large in ignuin - ABORT\n");
    // A one-value range consumes no draw, which matters to the position in a seeded sequence.
    if (low == high)
        return low;
    // Draw 0..maxnow, where the count of 0..maxnow is a multiple of range + 1, so every residue is as likely.
    long ranp1 = static_cast<long>(range) + 1;
    long maxnow = static_cast<long>(maxnum) / ranp1 * ranp1;
    long ign;
    do
        ign = ignlgi() - 1;
    while (ign > maxnow);
    // The remainder picks the offset from low: for 5 .. 7, ranp1 is 3 and the remainders 0, 1, 2
    // give 5, 6, 7.
    return low + ign % ranp1;
}

double genunf(double low, double high)
{
    if (low > high)
        Abort("LOW > HIGH in GENUNF: LOW %16.6E HIGH: %16.6E\nAbort\n", low, high);
    return low + (high - low) * ranf();
}

// Shuffles in place: position i swaps with a partner drawn from i .. larray, so positions already
// passed stay fixed. {10, 20, 30} with partner 3 for i = 1 becomes {30, 20, 10}.
void genprm(long* iarray, int larray)
{
    for (long i = 1; i <= larray; ++i)
    {
        long iwhich = ignuin(i, larray);
        long tmp = iarray[iwhich - 1];
        iarray[iwhich - 1] = iarray[i - 1];
        iarray[i - 1] = tmp;
    }
}

// Standard exponential (mean 1) without a logarithm. The doublings of u give the number of whole
// ln(2) steps, and the remainder of u decides how the part within the last step is drawn.
double sexpo(void)
{
    // q[k-1] = sum of ln(2)^j / j! for j = 1..k.
    static const double q[8] = {0.6931472, 0.9333737, 0.9888778, 0.9984959, 0.9998293, 0.9999833, 0.9999986, .9999999};
    double a = 0.0;
    double u = ranf();
    for (;;)
    {
        u += u;
        if (u < 1.0)
            a += q[0];
        else
            break;
    }
    u -= 1.0;
    // The common exit needs a single draw: u = 0.3 doubles to 0.6 (a = 0.693), then to 1.2,
    // leaving 0.2 and the result 0.893.
    if (u <= q[0])
        return a + u;
    // Past q[0] the fraction is the smallest of several uniforms, their number set by where u
    // falls in q: 0.8 lies below q[1] and takes two draws, 0.95 lies below q[2] and takes three.
    double umin = ranf();
    long i = 1;
    // The package's last entry is below 1, so u above it would run past the table; the table ends the search.
    do
    {
        double ustar = ranf();
        if (ustar < umin)
            umin = ustar;
        i += 1;
    } while (i < 8 && u > q[i - 1]);
    return a + umin * q[0];
}

// Standard normal by table. One uniform supplies the sign and one of 32 strips of the absolute
// value; a second part of the same draw often settles the position in the strip, and otherwise a
// rejection loop does. The tables belong together and their index offsets differ, so none can be
// changed alone.
double snorm(void)
{
    static const double a[32] = {0.0,       3.917609E-2, 7.841241E-2, 0.11777,   0.1573107, 0.1970991, 0.2372021,
                                 0.2776904, 0.3186394,   0.36013,     0.4022501, 0.4450965, 0.4887764, 0.5334097,
                                 0.5791322, 0.626099,    0.6744898,   0.7245144, 0.7764218, 0.8305109, 0.8871466,
                                 0.9467818, 1.00999,     1.077516,    1.150349,  1.229859,  1.318011,  1.417797,
                                 1.534121,  1.67594,     1.862732,    2.153875};
    static const double d[31] = {0.0,       0.0,       0.0,       0.0,       0.0,       0.2636843, 0.2425085, 0.2255674,
                                 0.2116342, 0.1999243, 0.1899108, 0.1812252, 0.1736014, 0.1668419, 0.1607967, 0.1553497,
                                 0.1504094, 0.1459026, 0.14177,   0.1379632, 0.1344418, 0.1311722, 0.128126,  0.1252791,
                                 0.1226109, 0.1201036, 0.1177417, 0.1155119, 0.1134023, 0.1114027, 0.1095039};
    static const double t[31] = {
        7.673828E-4, 2.30687E-3,  3.860618E-3, 5.438454E-3, 7.0507E-3,   8.708396E-3, 1.042357E-2, 1.220953E-2,
        1.408125E-2, 1.605579E-2, 1.81529E-2,  2.039573E-2, 2.281177E-2, 2.543407E-2, 2.830296E-2, 3.146822E-2,
        3.499233E-2, 3.895483E-2, 4.345878E-2, 4.864035E-2, 5.468334E-2, 6.184222E-2, 7.047983E-2, 8.113195E-2,
        9.462444E-2, 0.1123001,   0.136498,    0.1716886,   0.2276241,   0.330498,    0.5847031};
    static const double h[31] = {
        3.920617E-2, 3.932705E-2, 3.951E-2,    3.975703E-2, 4.007093E-2, 4.045533E-2, 4.091481E-2, 4.145507E-2,
        4.208311E-2, 4.280748E-2, 4.363863E-2, 4.458932E-2, 4.567523E-2, 4.691571E-2, 4.833487E-2, 4.996298E-2,
        5.183859E-2, 5.401138E-2, 5.654656E-2, 5.95313E-2,  6.308489E-2, 6.737503E-2, 7.264544E-2, 7.926471E-2,
        8.781922E-2, 9.930398E-2, 0.11556,     0.1404344,   0.1836142,   0.2790016,   0.7010474};
    // In double precision the tail can take one doubling more than the single-precision table was made for;
    // the last entry stands for it instead of a read past the table.
    auto tail = [](long i) { return d[i - 1 < 30 ? i - 1 : 30]; };

    double u = ranf();
    double s = 0.0;
    if (u > 0.5)
        s = 1.0;
    // Stretches the half that was hit back to 0 .. 1: 0.3 gives 0.6 with s = 0, 0.7 gives 0.4 with
    // s = 1.
    u += (u - s);
    u = 32.0 * u;
    long i = static_cast<long>(u);
    // u = 0.5 exactly takes the s = 0 branch and becomes 32, one past the last strip.
    if (i == 32)
        i = 31;
    double aa, w, tt, ustar;
    // Strip i covers a[i - 1] to a[i]; strip 0 is used for the tail beyond a[31]. u = 0.3 gives
    // 19.2, so i = 19 and ustar = 0.2, and aa = a[18].
    if (i != 0)
    {
        // Centre.
        ustar = u - double(i);
        aa = a[i - 1];
        for (;;)
        {
            // Above t the remaining fraction is scaled straight into an offset, with no further
            // draw.
            if (ustar > t[i - 1])
            {
                w = (ustar - t[i - 1]) * h[i - 1];
                break;
            }
            u = ranf();
            w = u * (a[i] - aa);
            // w is a uniform offset in the strip, and exp(-tt) is the normal density at aa + w
            // relative to that at aa. The loop below accepts with that probability by comparing
            // runs of uniforms, so it needs no call to exp.
            tt = (0.5 * w + aa) * w;
            bool accepted = false;
            for (;;)
            {
                if (ustar > tt)
                {
                    accepted = true;
                    break;
                }
                u = ranf();
                if (ustar < u)
                    break;
                tt = u;
                ustar = ranf();
            }
            if (accepted)
                break;
            ustar = ranf();
        }
    }
    else
    {
        // Tail.
        i = 6;
        aa = a[31];
        // A doubling of u that stays below 1 moves aa one tail strip outwards, so the strips get
        // half as likely as they go. u = 0.3 passes one strip, ends at 1.2 and leaves 0.2 as the
        // position.
        for (;;)
        {
            u += u;
            if (u >= 1.0)
                break;
            aa += tail(i);
            i += 1;
        }
        u -= 1.0;
        for (;;)
        {
            w = u * tail(i);
            tt = (0.5 * w + aa) * w;
            bool accepted = false;
            for (;;)
            {
                ustar = ranf();
                if (ustar > tt)
                {
                    accepted = true;
                    break;
                }
                u = ranf();
                if (ustar < u)
                    break;
                tt = u;
            }
            if (accepted)
                break;
            u = ranf();
        }
    }
    double y = aa + w;
    return s == 1.0 ? -y : y;
}

// Gamma sample with shape a and scale 1. Shapes below 1 use a separate rejection method; from 1
// upwards a squared shifted normal is tried first and costlier tests follow only when it is not
// accepted. The cached set-up lives in statics shared by callers, so concurrent calls would
// disturb one another.
double sgamma(double a)
{
    // Coefficients: q(k) for q0 = sum q(k) a^-k, a(k) for q = q0 + (t*t/2) sum a(k) v^k, e(k) for
    // exp(q) - 1 = sum e(k) q^k.
    const double q1 = 4.166669E-2, q2 = 2.083148E-2, q3 = 8.01191E-3, q4 = 1.44121E-3, q5 = -7.388E-5, q6 = 2.4511E-4,
                 q7 = 2.424E-4;
    const double a1 = 0.3333333, a2 = -0.250003, a3 = 0.2000062, a4 = -0.1662921, a5 = 0.1423657, a6 = -0.1367177,
                 a7 = 0.1233795;
    const double e1 = 1.0, e2 = 0.4999897, e3 = 0.166829, e4 = 4.07753E-2, e5 = 1.0293E-2;
    const double sqrt32 = 5.656854;
    // Set-up of the last parameter (aa for steps 1-3, aaa for step 4), kept between calls.
    static double aa = 0.0, aaa = 0.0;
    static double s2, s, d, q0, b, si, c;

    // aa is set only for shapes from 1 upwards, so a call with a smaller shape leaves the cached
    // set-up intact for the next large one.
    if (a != aa)
    {
        if (a < 1.0)
        {
            // Algorithm GS for parameters below 1 (0.3678794 = exp(-1)).
            double b0 = 1.0 + 0.3678794 * a;
            for (;;)
            {
                double p = b0 * ranf();
                // Below 1 the proposal is x = p^(1/a), kept with probability exp(-x); sexpo() >= x
                // has just that probability. For a = 0.5, p = 0.25 gives x = 0.0625.
                if (p < 1.0)
                {
                    double x = std::exp(std::log(p) / a);
                    if (sexpo() < x)
                        continue;
                    return x;
                }
                // From p = 1 upwards x is at least 1 and has an exponential tail, kept with
                // probability x^(a - 1).
                double x = -std::log((b0 - p) / a);
                if (sexpo() < (1.0 - a) * std::log(x))
                    continue;
                return x;
            }
        }
        // Step 1.
        aa = a;
        s2 = a - 0.5;
        s = std::sqrt(s2);
        d = sqrt32 - 12.0 * s;
    }
    // Step 2: t standard normal, x = (s, 1/2)-normal; immediate acceptance.
    double t = snorm();
    double x = s + 0.5 * t;
    double result = x * x;
    if (t >= 0.0)
        return result;
    // Step 3: squeeze acceptance.
    double u = ranf();
    // s is at least 0.7071 here, so d is negative and the test reads u >= t^3 / d. For a = 1, d is
    // -2.83 and t = -1 is accepted from u = 0.354 upwards.
    if (d * u <= t * t * t)
        return result;
    // Step 4: set-up of q0, b, si, c when a changed.
    if (a != aaa)
    {
        aaa = a;
        double r = 1.0 / a;
        q0 = ((((((q7 * r + q6) * r + q5) * r + q4) * r + q3) * r + q2) * r + q1) * r;
        if (a <= 3.686)
        {
            b = 0.463 + s + 0.178 * s2;
            si = 1.235;
            c = 0.195 / s - 7.9E-2 + 1.6E-1 * s;
        }
        else if (a <= 13.022)
        {
            b = 1.654 + 7.6E-3 * s2;
            si = 1.68 / s + 0.275;
            c = 6.2E-2 / s + 2.4E-2;
        }
        else
        {
            b = 1.77;
            si = 0.75;
            c = 0.1515 / s;
        }
    }
    // Logarithm of the ratio between the gamma density and the normal proposal at tv. For small v
    // the series replaces log(1 + v), whose leading terms nearly cancel against the others.
    auto quotient = [&](double tv) {
        double v = tv / (s + s);
        if (std::fabs(v) <= 0.25)
            return q0 + 0.5 * tv * tv * ((((((a7 * v + a6) * v + a5) * v + a4) * v + a3) * v + a2) * v + a1) * v;
        return q0 - s * tv + 0.25 * tv * tv + (s2 + s2) * std::log(1.0 + v);
    };
    // Steps 5-7: quotient acceptance when x is positive.
    if (x > 0.0)
    {
        double q = quotient(t);
        if (std::log(1.0 - u) <= q)
            return result;
    }
    // Steps 8-11: double-exponential (Laplace) samples until one passes the hat.
    for (;;)
    {
        double e = sexpo();
        u = ranf();
        // Maps u to -1 .. 1: its sign picks the side of the Laplace sample and its size is reused
        // in the acceptance test.
        u += (u - 1.0);
        t = b + fsign(si * e, u);
        // The bound also keeps 1 + v positive in quotient: 2s is at least 1.414, so v stays above
        // -0.51.
        if (t < -0.7187449) // step 9: below tau(1)
            continue;
        double q = quotient(t);
        if (q <= 0.0)
            continue;
        // For small q the polynomial stands for exp(q) - 1, where the direct subtraction would
        // lose digits.
        if (q <= 0.5)
        {
            double w = ((((e5 * q + e4) * q + e3) * q + e2) * q + e1) * q;
            if (c * std::fabs(u) > w * std::exp(e - 0.5 * t * t))
                continue;
        }
        else if (q < 15.0)
        {
            double w = std::exp(q) - 1.0;
            if (c * std::fabs(u) > w * std::exp(e - 0.5 * t * t))
                continue;
        }
        else if (q + e - 0.5 * t * t <= 87.49823) // large q: exp(q) - 1 = exp(q); skip when it cannot be formed
        {
            if (c * std::fabs(u) > std::exp(q + e - 0.5 * t * t))
                continue;
        }
        x = s + 0.5 * t;
        return x * x;
    }
}

// a is a rate and r the shape, so the mean is r / a. Writing the test as a negated "greater than"
// also stops NaN parameters.
double gengam(double a, double r)
{
    if (!(a > 0.0 && r > 0.0))
        Abort(" A or R nonpositive in GENGAM - abort!\n A value: %16.6E R value: %16.6E\n", a, r);
    return sgamma(r) / a;
}

// av is the mean; zero is allowed and gives 0 after consuming the draws.
double genexp(double av)
{
    if (!(av >= 0.0))
        Abort(" AV < 0 in GENEXP - ABORT\n Value of AV: %16.6E\n", av);
    return sexpo() * av;
}

double gennor(double av, double sd)
{
    if (!(sd >= 0.0))
        Abort(" SD < 0 in GENNOR - ABORT\n Value of SD: %16.6E\n", sd);
    return sd * snorm() + av;
}

// A chi-square variable with df degrees of freedom is twice a gamma variable of shape df / 2.
double genchi(double df)
{
    if (df <= 0.0)
        Abort(" DF <= 0 in GENCHI - ABORT\n Value of DF: %16.6E\n", df);
    return 2.0 * sgamma(df / 2.0);
}

// Noncentral chi-square: an ordinary one with df - 1 degrees of freedom plus the square of a
// normal with mean sqrt(xnonc).
double gennch(double df, double xnonc)
{
    if (df < 1.0 || xnonc < 0.0)
        Abort("DF < 1 or XNONC < 0 in GENNCH - ABORT\nValue of DF: %16.6E Value of XNONC: %16.6E\n", df, xnonc);
    if (df >= 1.000001)
    {
        // Held in a local so that the gamma draw comes before the normal one; inside a single sum
        // C++ leaves the order of the two calls open, and a seeded sequence depends on it.
        double chi = 2.0 * sgamma((df - 1.0) / 2.0);
        return chi + std::pow(snorm() + std::sqrt(xnonc), 2.0);
    }
    return std::pow(snorm() + std::sqrt(xnonc), 2.0); // df counted as exactly 1
}

// Ratio of two chi-square samples, each divided by its degrees of freedom; the numerator is drawn
// first.
double genf(double dfn, double dfd)
{
    if (dfn <= 0.0 || dfd <= 0.0)
        Abort(" Degrees of freedom nonpositive in GENF - abort!\n DFN value: %16.6E DFD value: %16.6E\n", dfn, dfd);
    double xnum = 2.0 * sgamma(dfn / 2.0) / dfn;
    double xden = 2.0 * sgamma(dfd / 2.0) / dfd;
    // A denominator this small would push the quotient to 1.0E37 or beyond, so that value is
    // returned with a message on stderr instead.
    if (!(xden <= 1.0E-37 * xnum))
        return xnum / xden;
    fprintf(stderr, " GENF - generated numbers would cause overflow\n Numerator %16.6E Denominator %16.6E\n", xnum,
            xden);
    fputs(" GENF returning 1.0E37\n", stderr);
    return 1.0E37;
}

// As genf, with a noncentral chi-square as numerator, built here with the same steps and order of
// draws as in gennch.
double gennf(double dfn, double dfd, double xnonc)
{
    if (dfn < 1.0 || dfd <= 0.0 || xnonc < 0.0)
        Abort("In GENNF - Either (1) Numerator DF < 1.0 or\n (2) Denominator DF <= 0.0 or\n"
              " (3) Noncentrality parameter < 0.0\nDFN value: %16.6E DFD value: %16.6E XNONC value: \n%16.6E\n",
              dfn, dfd, xnonc);
    double xnum;
    if (dfn >= 1.000001)
    {
        double chi = 2.0 * sgamma((dfn - 1.0) / 2.0);
        xnum = (chi + std::pow(snorm() + std::sqrt(xnonc), 2.0)) / dfn;
    }
    else
    {
        xnum = std::pow(snorm() + std::sqrt(xnonc), 2.0); // dfn counted as exactly 1
    }
    double xden = 2.0 * sgamma(dfd / 2.0) / dfd;
    if (!(xden <= 1.0E-37 * xnum))
        return xnum / xden;
    fprintf(stderr, " GENNF - generated numbers would cause overflow\n Numerator %16.6E Denominator %16.6E\n", xnum,
            xden);
    fputs(" GENNF returning 1.0E37\n", stderr);
    return 1.0E37;
}

// Beta sample by rejection, with one method when both parameters exceed 1 and another otherwise.
// The two share the statics a, b, alpha and beta but give a and b opposite roles; this holds
// together because the same pair takes the same branch on the next call.
double genbet(double aa, double bb)
{
    const double expmax = 87.49823; // ln(1.0E38)
    const double infnty = 1.0E38;
    const double minlog = 1.0E-37;
    // Set-up of the last parameter pair, kept between calls.
    static double olda = -1.0E37, oldb = -1.0E37;
    static double a, alpha, b, beta, delta, gamma, k1, k2;

    bool qsame = olda == aa && oldb == bb;
    if (!qsame)
    {
        if (aa < minlog || bb < minlog)
            Abort(" AA or BB < 1.0E-37 in GENBET - Abort!\n AA: %16.6E BB %16.6E\n", aa, bb);
        olda = aa;
        oldb = bb;
    }
    // The method is chosen on a strict comparison, so a parameter of exactly 1 goes to the second
    // one.
    if (Min(aa, bb) > 1.0)
    {
        // Algorithm BB.
        if (!qsame)
        {
            // Here a is the smaller parameter; the second method makes it the larger.
            a = Min(aa, bb);
            b = Max(aa, bb);
            alpha = a + b;
            beta = std::sqrt((alpha - 2.0) / (2.0 * a * b - alpha));
            gamma = a + 1.0 / beta;
        }
        double w;
        for (;;)
        {
            double u1 = ranf();
            double u2 = ranf();
            double v = beta * std::log(u1 / (1.0 - u1));
            if (v > expmax)
            {
                w = infnty;
            }
            else
            {
                w = std::exp(v);
                // Compares before multiplying, so w * a is capped at infnty.
                w = w > infnty / a ? infnty : w * a;
            }
            double z = std::pow(u1, 2.0) * u2;
            double r = gamma * v - 1.3862944;
            double s = a + r - w;
            // Cheap test first: it accepts many candidates without computing a logarithm of z.
            if (s + 2.609438 >= 5.0 * z)
                break;
            double t = std::log(z);
            if (s > t)
                break;
            if (alpha / (b + w) < minlog) // the log would be -inf: reject
                continue;
            if (r + alpha * std::log(alpha / (b + w)) < t)
                continue;
            break;
        }
        // w / (b + w) belongs to the parameter held in a. For aa = 5, bb = 2 the statics are a =
        // 2, b = 5, so the complement b / (b + w) is returned; w = 10 gives 5 / 15.
        return aa == a ? w / (b + w) : b / (b + w);
    }

    // Algorithm BC.
    if (!qsame)
    {
        a = Max(aa, bb);
        b = Min(aa, bb);
        alpha = a + b;
        beta = 1.0 / b;
        delta = 1.0 + a - b;
        k1 = delta * (1.38889E-2 + 4.16667E-2 * b) / (a * beta - 0.777778);
        k2 = 0.25 + (0.5 + 0.25 / delta) * b;
    }
    // a * exp(v) without overflow: above infnty it counts as infnty.
    auto scaled = [&](double v) {
        if (a > 1.0)
        {
            if (v > expmax)
                return infnty;
            double w = std::exp(v);
            return w > infnty / a ? infnty : w * a;
        }
        // With a at most 1 the product can still fit when exp(v) is above the cap, so the factor
        // is added as a logarithm: a = 0.5, v = 88 gives the exponent 87.31, below expmax.
        if (v > expmax)
        {
            double w = v + std::log(a);
            return w > expmax ? infnty : std::exp(w);
        }
        return a * std::exp(v);
    };
    double w;
    for (;;)
    {
        double u1 = ranf();
        double u2 = ranf();
        double z;
        // k1 and k2 bound the region where the full test is worth making: candidates beyond them
        // are rejected early, and z <= 0.25 in the upper half is accepted at once.
        if (u1 < 0.5)
        {
            double y = u1 * u2;
            z = u1 * y;
            if (0.25 * u2 + z - y >= k1)
                continue;
        }
        else
        {
            z = std::pow(u1, 2.0) * u2;
            if (z <= 0.25)
            {
                w = scaled(beta * std::log(u1 / (1.0 - u1)));
                break;
            }
            if (z >= k2)
                continue;
        }
        double v = beta * std::log(u1 / (1.0 - u1));
        w = scaled(v);
        if (alpha / (b + w) < minlog)
            continue;
        // Full acceptance test, reached by candidates that no shortcut settled. The guard before
        // it keeps the argument of the logarithm away from zero.
        if (alpha * (std::log(alpha / (b + w)) + v) - 1.3862944 < std::log(z))
            continue;
        break;
    }
    return a == aa ? w / (b + w) : b / (b + w);
}

// Packs the mean and the Cholesky factor of the covariance for genmn. covm is overwritten by the
// factor. parm needs p * (p + 3) / 2 + 1 entries; for p = 2 that is 6: p, two means, then R11,
// R12, R22.
void setgmn(double* meanv, double* covm, long p, double* parm)
{
    if (p <= 0)
        Abort("P nonpositive in SETGMN\nValue of P: %12ld\n", p);
    parm[0] = double(p);
    for (long i = 2; i <= p + 1; ++i)
        parm[i - 1] = meanv[i - 2];
    long info = 0;
    spofa(covm, p, p, &info);
    if (info != 0)
        Abort(" COVM not positive definite in SETGMN\n");
    // The upper triangle of the factor, row by row: covm(1,1), covm(1,2) .. covm(1,p), covm(2,2) ...
    long icount = p + 1;
    for (long i = 1; i <= p; ++i)
        for (long j = i - 1; j < p; ++j)
        {
            icount += 1;
            parm[icount - 1] = covm[i - 1 + j * p];
        }
}

// Computes x = mean + R'z for a vector z of independent normals, which gives x the covariance R'R.
// parm must have been filled by setgmn; x and work need p entries each.
void genmn(double* parm, double* x, double* work)
{
    long p = static_cast<long>(parm[0]);
    // The normals are drawn completely before the products, since x[i - 1] uses the first i of
    // them.
    for (long i = 1; i <= p; ++i)
        work[i - 1] = snorm();
    for (long i = 1; i <= p; ++i)
    {
        long icount = 0;
        double ae = 0.0;
        for (long j = 1; j <= i; ++j)
        {
            // icount makes up for the entries left of the diagonal that the packed rows omit. With
            // p = 2, i = 2 it reads parm[4] for j = 1 and parm[5] for j = 2, which are R12 and
            // R22.
            icount += j - 1;
            ae += parm[i + (j - 1) * p - icount + p] * work[j - 1];
        }
        x[i - 1] = ae + parm[i];
    }
}

// Multinomial counts as a chain of binomials, each on what the earlier categories left. Only the
// first ncat - 1 probabilities are read; the last category takes the remainder.
void genmul(long n, double* p, long ncat, long* ix)
{
    if (n < 0)
        ftnstop("N < 0 in GENMUL");
    if (ncat <= 1)
        ftnstop("NCAT <= 1 in GENMUL");
    double ptot = 0.0;
    for (long i = 0; i < ncat - 1; ++i)
    {
        if (p[i] < 0.0)
            ftnstop("Some P(i) < 0 in GENMUL");
        if (p[i] > 1.0)
            ftnstop("Some P(i) > 1 in GENMUL");
        ptot += p[i];
    }
    // The limit keeps sum above zero in the divisions below and prob under 1, as ignbin requires.
    if (ptot > 0.99999)
        ftnstop("Sum of P(i) > 1 in GENMUL");
    long ntot = n;
    double sum = 1.0;
    for (long i = 0; i < ncat; ++i)
        ix[i] = 0;
    for (long icat = 0; icat < ncat - 1; ++icat)
    {
        // Probability of this category given that the earlier ones were missed: with p = {0.2,
        // 0.3}, the second category uses 0.3 / 0.8 = 0.375.
        double prob = p[icat] / sum;
        ix[icat] = ignbin(ntot, prob);
        ntot -= ix[icat];
        // The counts were zeroed beforehand, so leaving early is valid for the categories not yet
        // visited.
        if (ntot <= 0)
            return;
        sum -= p[icat];
    }
    ix[ncat - 1] = ntot;
}

// Binomial sample. The work is done for p = min(pp, 1 - pp) and mirrored at the end. Small means
// walk the distribution function; larger ones use rejection from a triangle, parallelograms and
// two exponential tails.
long ignbin(long n, double pp)
{
    // Set-up of the last parameters, kept between calls (initial values that no call matches).
    static double psave = -1.0E37;
    static long nsave = -214748365;
    static long m;
    static double c, fm, p, p1, p2, p3, p4, q, qn, r, g, xl, xll, xlr, xm, xnp, xnpq, xr, ffm;

    bool inverse; // mean below 30: inverse of the distribution function
    if (pp != psave || n != nsave)
    {
        // A change of n alone keeps p and q, but everything after this block depends on both
        // parameters and is computed again.
        if (pp != psave)
        {
            if (pp < 0.0)
                ftnstop("PP < 0.0 in IGNBIN");
            if (pp > 1.0)
                ftnstop("PP > 1.0 in IGNBIN");
            psave = pp;
            p = Min(psave, 1.0 - psave);
            q = 1.0 - p;
        }
        if (n < 0L)
            ftnstop("N < 0 in IGNBIN");
        xnp = n * p;
        nsave = n;
        if (xnp < 30.0)
        {
            // qn is the probability of 0, and later terms follow by the factor g / ix - r. For n =
            // 4, p = 0.5: qn = 0.0625, r = 1, g = 5, so the probability of 1 is 0.0625 * 4 = 0.25.
            qn = std::pow(q, double(n));
            r = p / q;
            g = r * (n + 1);
            inverse = true;
        }
        else
        {
            ffm = xnp + p;
            m = static_cast<long>(ffm);
            fm = double(m);
            xnpq = xnp * q;
            // p1 is the half-width of the central triangle, placed on half-integers. n = 100, pp =
            // 0.4 gives xnpq = 24, m = 40 and p1 = 7.5, hence xm = 40.5, xl = 33 and xr = 48.
            p1 = double(static_cast<long>(2.195 * std::sqrt(xnpq) - 4.6 * q)) + 0.5;
            xm = fm + 0.5;
            xl = xm - p1;
            xr = xm + p1;
            c = 0.134 + 20.5 / (15.3 + fm);
            double al = (ffm - xl) / (ffm - xl * p);
            xll = al * (1.0 + 0.5 * al);
            al = (xr - ffm) / (xr * q);
            xlr = al * (1.0 + 0.5 * al);
            // p1 to p4 are the running areas of the four regions; u, drawn on 0 .. p4, picks a
            // region by comparison with them.
            p2 = p1 * (1.0 + c + c);
            p3 = p2 + c / xll;
            p4 = p3 + c / xlr;
            inverse = false;
        }
    }
    else
    {
        inverse = xnp < 30.0;
    }

    long ix = 0;
    if (inverse)
    {
        for (bool done = false; !done;)
        {
            ix = 0;
            double f = qn;
            double u = ranf();
            for (;;)
            {
                if (u < f)
                {
                    done = true;
                    break;
                }
                // The summed terms can fall just short of 1 through rounding, so a u that outlasts
                // them is dropped for a fresh one.
                if (ix > 110)
                    break; // start again
                u -= f;
                ix += 1;
                f *= (g / ix - r);
            }
        }
    }
    else
    {
        for (;;)
        {
            double u = ranf() * p4;
            double v = ranf();
            if (u <= p1)
            {
                // Triangular region: always accepted.
                ix = static_cast<long>(xm - p1 * v + u);
                break;
            }
            if (u <= p2)
            {
                // Parallelograms.
                double x = xl + (u - p1) / c;
                v = v * c + 1.0 - std::fabs(xm - x) / p1;
                if (v > 1.0 || v <= 0.0)
                    continue;
                ix = static_cast<long>(x);
            }
            else if (u <= p3)
            {
                // Left tail.
                ix = static_cast<long>(xl + std::log(v) / xll);
                if (ix < 0)
                    continue;
                // Rescales v to the height of the hat at this point, so that the tests below can
                // compare it directly with f(ix) / f(m).
                v *= ((u - p2) * xll);
            }
            else
            {
                // Right tail.
                ix = static_cast<long>(xr - std::log(v) / xlr);
                if (ix > n)
                    continue;
                v *= ((u - p3) * xlr);
            }
            long k = ix > m ? ix - m : m - ix;
            // Near the mode the product is short; far out, the squeeze bounds no longer apply.
            // Both cases multiply the ratio out term by term.
            if (!(k > 20 && k < xnpq / 2 - 1))
            {
                // Explicit evaluation of f(ix) / f(m).
                double f = 1.0;
                double rr = p / q;
                double gg = (n + 1) * rr;
                if (m < ix)
                {
                    for (long i = m + 1; i <= ix; ++i)
                        f *= (gg / i - rr);
                }
                else if (m > ix)
                {
                    for (long i = ix + 1; i <= m; ++i)
                        f /= (gg / i - rr);
                }
                if (v <= f)
                    break;
                continue;
            }
            // Squeeze with bounds on ln f(x), then Stirling's formula for the final test.
            double amaxp = k / xnpq * ((k * (k / 3.0 + 0.625) + 0.1666666666666) / xnpq + 0.5);
            // ynorm is the exponent of the normal approximation and amaxp bounds its error, so a v
            // outside ynorm +/- amaxp is decided without the long formula.
            double ynorm = -(k * k / (2.0 * xnpq));
            double alv = std::log(v);
            if (alv < ynorm - amaxp)
                break;
            if (alv > ynorm + amaxp)
                continue;
            // x1, f1, z and w are the arguments of the four factorials in f(ix) / f(m); each gets
            // its own Stirling correction term in bound.
            double x1 = ix + 1.0;
            double f1 = fm + 1.0;
            double z = n + 1.0 - fm;
            double w = n - ix + 1.0;
            double z2 = z * z, x2 = x1 * x1, f2 = f1 * f1, w2 = w * w;
            double bound = xm * std::log(f1 / x1) + (n - m + 0.5) * std::log(z / w) +
                           (ix - m) * std::log(w * p / (x1 * q)) +
                           (13860.0 - (462.0 - (132.0 - (99.0 - 140.0 / f2) / f2) / f2) / f2) / f1 / 166320.0 +
                           (13860.0 - (462.0 - (132.0 - (99.0 - 140.0 / z2) / z2) / z2) / z2) / z / 166320.0 +
                           (13860.0 - (462.0 - (132.0 - (99.0 - 140.0 / x2) / x2) / x2) / x2) / x1 / 166320.0 +
                           (13860.0 - (462.0 - (132.0 - (99.0 - 140.0 / w2) / w2) / w2) / w2) / w / 166320.0;
            if (alv <= bound)
                break;
        }
    }
    // Undoes the swap to min(pp, 1 - pp). pp = 1 gives p = 0, so ix is 0 and the result is n.
    if (psave > 0.5)
        ix = n - ix;
    return ix;
}

// Negative binomial as a Poisson count with a gamma-distributed mean: n = 3, p = 0.25 gives a =
// 1/3, so y averages 3 / a = 9.
long ignnbn(long n, double p)
{
    if (n <= 0L)
        ftnstop("N <= 0 in IGNNBN");
    if (p <= 0.0)
        ftnstop("P <= 0.0 in IGNNBN");
    if (p >= 1.0)
        ftnstop("P >= 1.0 in IGNNBN");
    // y ~ gamma(location p / (1 - p), shape n), then Poisson(y).
    double r = double(n);
    double a = p / (1.0 - p);
    double y = sgamma(r) / a;
    return ignpoi(y);
}

// Poisson sample. From mu = 10 upwards a rounded-down normal is corrected by acceptance tests;
// below that a table of cumulative probabilities is grown as needed and kept for later calls with
// the same mu.
long ignpoi(double mu)
{
    const double a0 = -0.5, a1 = 0.3333333, a2 = -0.2500068, a3 = 0.2000118, a4 = -0.1661269, a5 = 0.1421878,
                 a6 = -0.1384794, a7 = 0.125006;
    static const double fact[10] = {1.0, 1.0, 2.0, 6.0, 24.0, 120.0, 720.0, 5040.0, 40320.0, 362880.0};
    // muprev: mu of the last case A set-up; muold: mu at the last step P or case B set-up. Both, with what they
    // computed, are kept between calls.
    static double muprev = -1.0E37, muold = -1.0E37;
    static double s, d, omega, b1, b2, c0, c1, c2, c3, c, p, q, p0, pp[35];
    static long ll, l, m;

    if (mu == muprev || mu >= 10.0)
    {
        // Case A: normal sample, then squeeze, quotient and hat acceptance.
        if (mu != muprev)
        {
            muprev = mu;
            s = std::sqrt(mu);
            d = 6.0 * mu * mu;
            ll = static_cast<long>(mu - 1.1484); // bound of the k above which Poisson exceeds discrete normal
        }
        // Step N.
        double g = mu + s * snorm();
        long ipoi = 0;
        double fk = 0.0, difmuk = 0.0, u = 0.0;
        if (g >= 0.0)
        {
            ipoi = static_cast<long>(g);
            // Candidates from ll upwards need no correction: for mu = 10, ll is 8, so a normal of
            // 8 or more is returned at once.
            if (ipoi >= ll) // step I
                return ipoi;
            fk = double(ipoi);
            difmuk = mu - fk;
            u = ranf();
            // For mu = 10 and a candidate of 7, d is 600 and the cube is 27, so u from 0.045
            // upwards accepts.
            if (d * u >= difmuk * difmuk * difmuk) // step S
                return ipoi;
        }
        // Step P.
        if (mu != muold)
        {
            muold = mu;
            omega = 0.3989423 / s;
            b1 = 4.166667E-2 / mu;
            b2 = 0.3 * b1 * b1;
            c3 = 0.1428571 * b1 * b2;
            c2 = b2 - 15.0 * c3;
            c1 = b1 - 6.0 * b2 + 45.0 * c3;
            c0 = 1.0 - b1 + 3.0 * b2 - 15.0 * c3;
            c = 0.1069 / mu;
        }
        // Step F: px, py, fx, fy for the current ipoi.
        double px, py, fx, fy;
        // Sets py * exp(px) to the Poisson probability of ipoi and fy * exp(fx) to that of the
        // discrete normal. It captures by reference, so ipoi, fk and difmuk must be up to date
        // before a call.
        auto stepF = [&]() {
            // Small counts use the factorial table directly; from 10 upwards Stirling's formula
            // with the correction del takes over, which also keeps the index within fact.
            if (ipoi < 10)
            {
                px = -mu;
                py = std::pow(mu, double(ipoi)) / fact[ipoi];
            }
            else
            {
                double del = 8.333333E-2 / fk;
                del -= (4.8 * del * del * del);
                double v = difmuk / fk;
                if (std::fabs(v) <= 0.25)
                    px = fk * v * v * (((((((a7 * v + a6) * v + a5) * v + a4) * v + a3) * v + a2) * v + a1) * v + a0) -
                         del;
                else
                    px = fk * std::log(1.0 + v) - difmuk - del;
                py = 0.3989423 / std::sqrt(fk);
            }
            double x = (0.5 - difmuk) / s;
            double xx = x * x;
            fx = -0.5 * xx;
            fy = omega * (((c3 * xx + c2) * xx + c1) * xx + c0);
        };
        // A negative normal has no count to test, so it goes straight to the exponential samples
        // below.
        if (g >= 0.0)
        {
            stepF();
            if (fy - u * fy <= py * std::exp(px - fx)) // step Q
                return ipoi;
        }
        for (;;)
        {
            // Step E: exponential sample and a Laplace-hat t (t <= -0.6744 cannot be accepted for mu >= 10).
            double e = sexpo();
            u = ranf();
            u += (u - 1.0);
            double t = 1.8 + fsign(e, u);
            if (t <= -0.6744)
                continue;
            // With t above -0.6744 and mu at least 10, ipoi is at least 7, so the cast cannot give
            // a negative index.
            ipoi = static_cast<long>(mu + s * t);
            fk = double(ipoi);
            difmuk = mu - fk;
            stepF();
            // Step H.
            if (c * std::fabs(u) > py * std::exp(px + e) - fy * std::exp(fx + e))
                continue;
            return ipoi;
        }
    }

    // Case B: table look-up of the cumulative probabilities.
    muprev = -1.0E37;
    if (mu != muold)
    {
        // The negated comparison also catches NaN, which reaches this branch because it fails mu
        // >= 10.
        if (!(mu >= 0.0))
            Abort("MU < 0 in IGNPOI: MU %16.6E\nAbort\n", mu);
        muold = mu;
        m = static_cast<long>(mu) > 1 ? static_cast<long>(mu) : 1;
        l = 0;
        p = std::exp(-mu);
        // p is the latest single probability and q the running sum; as statics they let a later
        // call extend the table from entry l onwards.
        q = p0 = p;
    }
    for (;;)
    {
        // Step U.
        double u = ranf();
        if (u <= p0)
            return 0;
        // Step T: compare with the table so far (0.458 = pp(9) for mu = 10).
        if (l != 0)
        {
            long j = 1;
            if (u > 0.458)
                j = l < m ? l : m;
            for (long k = j; k <= l; ++k)
                if (u <= pp[k - 1])
                    return k;
            // With the table full, a u above its last entry cannot be placed and is drawn again.
            if (l == 35)
                continue;
        }
        // Step C: extend the table.
        l += 1;
        for (long k = l; k <= 35; ++k)
        {
            p = p * mu / double(k);
            q += p;
            // Stored before the comparison, so entries 1 .. l are valid when the loop returns
            // early. For mu = 1 and u = 0.7, p0 is 0.368 and the first entry 0.736, so l becomes 1
            // and the result is 1.
            pp[k - 1] = q;
            if (u <= q)
            {
                l = k;
                return k;
            }
        }
        l = 35;
    }
}
