// The two LINPACK routines the random-number package uses, in double precision.
#pragma once
#include "libkesp/kesp_export.h"

// Dot product of n elements of sx and sy with strides incx and incy (negative strides run backwards).
KESP_API double sdot(long n, double* sx, long incx, double* sy, long incy);
// Cholesky factorisation in place of the positive definite n x n matrix a (column-major, leading dimension
// lda): its upper triangle becomes R with a = R'R. info 0 on success, else the order of the leading minor that
// is not positive definite.
KESP_API void spofa(double* a, long lda, long n, long* info);
