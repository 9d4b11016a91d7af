// Random numbers: the RANLIB package of Brown and Lovato in double precision. Its core is L'Ecuyer's combined
// multiplicative congruential generator with 32 virtual generators (L'Ecuyer and Cote); on top of it sit the
// generators of the common continuous and discrete distributions. Names, argument lists, algorithms, constants
// and messages are the package's; every check that fails writes the package's message to standard error and
// ends the process with status 1.
//
// The package state is one set of file-wide variables without a lock: draw from one thread at a time. It
// initialises itself on the first draw (seeds 1234567890 and 123456789) unless setall came first.
#pragma once
#include "libkesp/kesp_export.h"

// ---- generator core ----------------------------------------------------------------------------------------------

// Next value 1..2147483562 of the current generator.
KESP_API long ignlgi(void);
// Uniform in (0, 1): ignlgi() * 4.656613057e-10.
KESP_API double ranf(void);
// Seeds generator 1 and derives the other 31 from it (2^50 values apart); the current generator stays.
KESP_API void setall(long iseed1, long iseed2);
// Sets the initial seeds of the current generator and restarts it there.
KESP_API void setsd(long iseed1, long iseed2);
// The current seeds of the current generator.
KESP_API void getsd(long* iseed1, long* iseed2);
// Restarts the current generator: -1 at its initial seeds, 0 at its last block start, 1 at the next block
// (2^30 values on).
KESP_API void initgn(long isdtyp);
// Advances the current generator by 2^k values.
KESP_API void advnst(long k);
// Antithetic flag of the current generator: draws become m1 - value.
KESP_API void setant(long qvalue);
// Gets (getset 0) or sets the current generator number, 1..32.
KESP_API void gscgn(long getset, long* g);
// Gets (getset 0) or sets the constants-set flag.
KESP_API void gsrgs(long getset, long* qvalue);
// Gets (getset 0) the seeds-set flag, or sets it.
KESP_API void gssst(long getset, long* qset);
// Sets the generator constants and clears the antithetic flags.
KESP_API void inrgcm(void);
// (a * s) mod m without overflow, for 0 < a < m and 0 < s < m.
KESP_API long mltmod(long a, long s, long m);
// Two seeds (1..2^30) from a phrase, by the package's character table and shifts; trailing blanks are ignored.
KESP_API void phrtsd(char* phrase, long* seed1, long* seed2);
// Length of s without trailing blanks.
KESP_API long lennob(char* str);

// ---- distributions -----------------------------------------------------------------------------------------------

KESP_API long ignuin(long low, long high); // uniform integer in [low, high], high - low <= 2147483561
KESP_API double genunf(double low, double high);
KESP_API double genexp(double av); // exponential with mean av
KESP_API double sexpo(void);       // standard exponential (Ahrens and Dieter 1972, SA)
KESP_API double gennor(double av, double sd);
KESP_API double snorm(void);                  // standard normal (Ahrens and Dieter 1973, FL)
KESP_API double gengam(double a, double r);   // gamma with location a and shape r: sgamma(r) / a
KESP_API double sgamma(double a);             // standard gamma (Ahrens and Dieter, GD for a >= 1, GS below)
KESP_API double genbet(double aa, double bb); // beta (Cheng 1978, BB and BC)
KESP_API double genchi(double df);
KESP_API double gennch(double df, double xnonc);
KESP_API double genf(double dfn, double dfd); // 1.0E37 when the ratio would overflow
KESP_API double gennf(double dfn, double dfd, double xnonc);
// Stores p, the means and the Cholesky factor of covm (destroyed) in parm (p * (p + 3) / 2 + 1 values).
KESP_API void setgmn(double* meanv, double* covm, long p, double* parm);
// One multivariate normal vector x (p values) from parm; work holds p values.
KESP_API void genmn(double* parm, double* x, double* work);
// Multinomial counts of n events over ncat categories (p holds the first ncat - 1 probabilities).
KESP_API void genmul(long n, double* p, long ncat, long* ix);
KESP_API long ignbin(long n, double pp); // binomial (Kachitvichyanukul and Schmeiser, BTPE)
KESP_API long ignnbn(long n, double p);  // negative binomial
KESP_API long ignpoi(double mu);         // Poisson (Ahrens and Dieter 1982, PD)
KESP_API void genprm(long* iarray, int larray);

// ---- helpers -------------------------------------------------------------------------------------------------------

// |num| with the sign of sign.
KESP_API double fsign(double num, double sign);
// Writes msg and an end of line to standard error and ends the process with status 1.
[[noreturn]] KESP_API void ftnstop(const char* msg);
