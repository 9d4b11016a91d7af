// Least-squares polynomial fit of one variable by orthogonal polynomials on the sample abscissae (Forsythe's
// three-term recurrence): no matrix solve, and degrees are added only until the residual is small enough.
#pragma once
#include "libkesp/kesp_export.h"

class KESP_API poly_func_t
{
public:
    static constexpr int max_degree = 14;

    // No fit: evaluates to 0 until a fit is made.
    poly_func_t();
    // Fits y[0..n-1] at the abscissae 0..n-1.
    poly_func_t(double* y, int n, int degree);
    // Fits y[i] at x[i]; a null x means the abscissae 0..n-1.
    poly_func_t(double* y, double* x, int n, int degree);

    // The fit both fitting constructors run. The wanted degree is lowered to 14 and to n - 1; the fit stops
    // once the residual sum of squares falls below n * 0.01. Refused (false, no fit, evaluates to 0) for a null
    // y, n < 1 or a negative degree.
    bool create(double* y, double* x, int n, int degree);

    double operator()(const double& x) const;

    // Recurrence terms (index 0 unused by the recurrence), weights of the orthogonal polynomials, and the
    // recurrence's second terms; degrees the fit did not reach keep 0.
    double alpha[max_degree + 1];
    double coefficients[max_degree + 1];
    double beta[max_degree + 1];
    double tolerance;
    int degree;     // used for evaluation, 0..14
    int last_index; // number of samples - 1
};

// Value at x of the orthogonal expansion of the given degree.
KESP_API double ortho_out(double x, int degree, const double* coefficients, const double* alpha, const double* beta);

// Fits points 0..last (m = wanted degree; the arrays hold at least m + 1 entries) and returns the degree to
// evaluate with: the degree at which the residual fell below tolerance inside the recurrence, else m. n is the
// sample count the caller used (last + 1); the points are taken from last.
KESP_API int LeastOrtho(int m, int last, int n, const double* x, const double* y, double* coefficients, double* alpha,
                        double* beta, double tolerance);
