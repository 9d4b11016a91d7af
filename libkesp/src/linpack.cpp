// LINPACK dot product and Cholesky factorisation (see linpack.h).
#include "libkesp/linpack.h"

#include <cmath>

double sdot(long n, double* sx, long incx, double* sy, long incy)
{
    double sum = 0.0;
    if (n <= 0)
        return sum;
    if (incx == 1 && incy == 1)
    {
        // Unrolled by five after the remainder, as LINPACK sums it.
        long m = n % 5;
        for (long i = 0; i < m; ++i)
            sum += sx[i] * sy[i];
        for (long i = m; i < n; i += 5)
            sum += sx[i] * sy[i] + sx[i + 1] * sy[i + 1] + sx[i + 2] * sy[i + 2] + sx[i + 3] * sy[i + 3] +
                   sx[i + 4] * sy[i + 4];
        return sum;
    }
    // A negative stride starts at the far end of the vector: n = 3 with incx = -2 visits indices
    // 4, 2, 0.
    long ix = incx < 0 ? (-n + 1) * incx : 0;
    long iy = incy < 0 ? (-n + 1) * incy : 0;
    for (long i = 0; i < n; ++i)
    {
        sum += sx[ix] * sy[iy];
        ix += incx;
        iy += incy;
    }
    return sum;
}

// Cholesky factor R of a = R'R, in place, stored by columns; the part below the diagonal is
// neither read nor written. info ends as 0, or as the order j of the leading block that is not
// positive definite.
void spofa(double* a, long lda, long n, long* info)
{
    for (long j = 1; j <= n; ++j)
    {
        *info = j;
        double s = 0.0;
        for (long k = 0; k < j - 1; ++k)
        {
            double t = a[k + (j - 1) * lda] - sdot(k, a + k * lda, 1, a + (j - 1) * lda, 1);
            t /= a[k + k * lda];
            a[k + (j - 1) * lda] = t;
            s += t * t;
        }
        // For columns (4, 2), (2, 5): R11 = 2, R12 = 2 / 2 = 1, R22 = sqrt(5 - 1) = 2.
        s = a[j - 1 + (j - 1) * lda] - s;
        if (s <= 0.0)
            return;
        a[j - 1 + (j - 1) * lda] = std::sqrt(s);
    }
    *info = 0;
}
