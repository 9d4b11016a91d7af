// Generator core of the random-number package: L'Ecuyer's combined generator with 32 virtual generators and
// splitting (L'Ecuyer and Cote 1991), and the phrase-to-seed conversion.
#include "libkesp/ranlib.h"

#include "ranlib_abort.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr long kGenerators = 32;

// The package state; file-wide and unguarded, as the package keeps it.
struct State
{
    long m1, m2, a1, a2, a1w, a2w, a1vw, a2vw;
    long ig1[kGenerators], ig2[kGenerators]; // initial seeds
    long lg1[kGenerators], lg2[kGenerators]; // seeds at the start of the current block
    long cg1[kGenerators], cg2[kGenerators]; // current seeds
    long qanti[kGenerators];                 // antithetic flags
    long curntg = 1;                         // current generator, 1..32
    long qinit = 0;                          // constants set
    long qstate = 0;                         // seeds set
};
State g_state;

using ranlib_detail::Abort;

void RequireInitialised(const char* message)
{
    if (!g_state.qinit)
        Abort("%s\n", message);
}
} // namespace

void gsrgs(long getset, long* qvalue)
{
    if (getset == 0)
        *qvalue = g_state.qinit;
    else
        g_state.qinit = *qvalue;
}

void gssst(long getset, long* qset)
{
    if (getset != 0)
        g_state.qstate = 1;
    else
        *qset = g_state.qstate;
}

void gscgn(long getset, long* g)
{
    if (getset == 0)
    {
        *g = g_state.curntg;
        return;
    }
    // Generator 0 would index the tables at -1: only 1..32 are taken.
    if (*g < 1 || *g > kGenerators)
        Abort(" Generator number out of range in GSCGN\n");
    g_state.curntg = *g;
}

void inrgcm(void)
{
    // w = 30, v = 20: a1w = a1^(2^w) mod m1, a1vw = a1^(2^(v+w)) mod m1, and alike for the second generator.
    g_state.m1 = 2147483563L;
    g_state.m2 = 2147483399L;
    g_state.a1 = 40014L;
    g_state.a2 = 40692L;
    g_state.a1w = 1033780774L;
    g_state.a2w = 1494757890L;
    g_state.a1vw = 2082007225L;
    g_state.a2vw = 784306273L;
    for (long i = 0; i < kGenerators; ++i)
        g_state.qanti[i] = 0;
    long set = 1;
    gsrgs(1L, &set);
}

long mltmod(long a, long s, long m)
{
    if (a <= 0 || a >= m || s <= 0 || s >= m)
        Abort(" a, m, s out of order in mltmod - ABORT!\n a = %12ld s = %12ld m = %12ld\n"
              " mltmod requires: 0 < a < m; 0 < s < m\n",
              a, s, m);
    // The package splits the product to stay within 32 bits; the exact product fits in 128.
    return static_cast<long>(static_cast<__int128>(a) * s % m);
}

void initgn(long isdtyp)
{
    RequireInitialised(" INITGN called before random number generator  initialized -- abort!");
    long g = g_state.curntg - 1;
    if (isdtyp == -1)
    {
        g_state.lg1[g] = g_state.ig1[g];
        g_state.lg2[g] = g_state.ig2[g];
    }
    else if (isdtyp == 1)
    {
        g_state.lg1[g] = mltmod(g_state.a1w, g_state.lg1[g], g_state.m1);
        g_state.lg2[g] = mltmod(g_state.a2w, g_state.lg2[g], g_state.m2);
    }
    else if (isdtyp != 0)
    {
        Abort("%s\n", "isdtyp not in range in INITGN");
    }
    g_state.cg1[g] = g_state.lg1[g];
    g_state.cg2[g] = g_state.lg2[g];
}

void setall(long iseed1, long iseed2)
{
    long set = 1;
    gssst(1, &set);
    long original = 0;
    gscgn(0L, &original);
    long qrgnin = 0;
    gsrgs(0L, &qrgnin);
    if (!qrgnin)
        inrgcm();
    g_state.ig1[0] = iseed1;
    g_state.ig2[0] = iseed2;
    // Generator 1 is restarted as generator 1, whichever generator is current (otherwise its current seeds
    // would stay whatever they were).
    long first = 1;
    gscgn(1L, &first);
    initgn(-1L);
    for (long g = 2; g <= kGenerators; ++g)
    {
        g_state.ig1[g - 1] = mltmod(g_state.a1vw, g_state.ig1[g - 2], g_state.m1);
        g_state.ig2[g - 1] = mltmod(g_state.a2vw, g_state.ig2[g - 2], g_state.m2);
        gscgn(1L, &g);
        initgn(-1L);
    }
    gscgn(1L, &original);
}

long ignlgi(void)
{
    long qrgnin = 0;
    gsrgs(0L, &qrgnin);
    if (!qrgnin)
        inrgcm();
    long qqssd = 0;
    gssst(0, &qqssd);
    if (!qqssd)
        setall(1234567890L, 123456789L);

    long g = g_state.curntg - 1;
    long s1 = g_state.cg1[g], s2 = g_state.cg2[g];
    // Schrage's method: a * s mod m without overflow, m = a * q + r.
    long k = s1 / 53668L;
    s1 = g_state.a1 * (s1 - k * 53668L) - k * 12211;
    if (s1 < 0)
        s1 += g_state.m1;
    k = s2 / 52774L;
    s2 = g_state.a2 * (s2 - k * 52774L) - k * 3791;
    if (s2 < 0)
        s2 += g_state.m2;
    g_state.cg1[g] = s1;
    g_state.cg2[g] = s2;
    long z = s1 - s2;
    if (z < 1)
        z += g_state.m1 - 1;
    if (g_state.qanti[g])
        z = g_state.m1 - z;
    return z;
}

double ranf(void)
{
    // 4.656613057E-10 is 1 / m1 as the package writes it.
    return ignlgi() * 4.656613057E-10;
}

void setsd(long iseed1, long iseed2)
{
    RequireInitialised(" SETSD called before random number generator  initialized -- abort!");
    long g = g_state.curntg - 1;
    g_state.ig1[g] = iseed1;
    g_state.ig2[g] = iseed2;
    initgn(-1L);
}

void getsd(long* iseed1, long* iseed2)
{
    RequireInitialised(" GETSD called before random number generator  initialized -- abort!");
    long g = g_state.curntg - 1;
    *iseed1 = g_state.cg1[g];
    *iseed2 = g_state.cg2[g];
}

void setant(long qvalue)
{
    RequireInitialised(" SETANT called before random number generator  initialized -- abort!");
    g_state.qanti[g_state.curntg - 1] = qvalue;
}

void advnst(long k)
{
    if (!g_state.qinit)
        Abort(" ADVNST called before random generator initialized - ABORT\n");
    long g = g_state.curntg - 1;
    long ib1 = g_state.a1, ib2 = g_state.a2;
    for (long i = 1; i <= k; ++i)
    {
        ib1 = mltmod(ib1, ib1, g_state.m1);
        ib2 = mltmod(ib2, ib2, g_state.m2);
    }
    setsd(mltmod(ib1, g_state.cg1[g], g_state.m1), mltmod(ib2, g_state.cg2[g], g_state.m2));
}

long lennob(char* str)
{
    long last = -1;
    for (long i = 0; str && str[i]; ++i)
        if (str[i] != ' ')
            last = i;
    return last + 1;
}

void phrtsd(char* phrase, long* seed1, long* seed2)
{
    static const char table[] = "abcdefghijklmnopqrstuvwxyz"
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                "0123456789"
                                "!@#$%^&*()_+[];:'\\\"<>?,./";
    const long tableLength = long(sizeof(table)) - 1;
    static const long shift[5] = {1L, 64L, 4096L, 262144L, 16777216L};
    const long twop30 = 1073741824L;

    *seed1 = 1234567890L;
    *seed2 = 123456789L;
    long length = lennob(phrase);
    for (long i = 0; i < length; ++i)
    {
        // The 1-based position of the character in the table; the last entry and characters not in the table
        // both count as 0 (the package reads past its table for the latter).
        const char* found =
            phrase[i] != '\0' ? static_cast<const char*>(memchr(table, phrase[i], tableLength)) : nullptr;
        long ix = found ? (found - table) + 1 : 0;
        if (ix >= tableLength)
            ix = 0;
        long ichr = ix % 64;
        if (ichr == 0)
            ichr = 63;
        long values[5];
        for (long j = 1; j <= 5; ++j)
        {
            values[j - 1] = ichr - j;
            if (values[j - 1] < 1)
                values[j - 1] += 63;
        }
        for (long j = 1; j <= 5; ++j)
        {
            *seed1 = (*seed1 + shift[j - 1] * values[j - 1]) % twop30;
            *seed2 = (*seed2 + shift[j - 1] * values[6 - j - 1]) % twop30;
        }
    }
}
