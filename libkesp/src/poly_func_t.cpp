// Orthogonal-polynomial least-squares fit (see poly_func_t.h).
#include "libkesp/poly_func_t.h"

#include <cstddef>
#include <vector>

// An empty function: degree 0 with a zero constant, so evaluating it gives 0.
poly_func_t::poly_func_t() : alpha{}, coefficients{}, beta{}, tolerance(0.0), degree(0), last_index(-1)
{
}

poly_func_t::poly_func_t(double* y, int n, int degree) : poly_func_t()
{
    create(y, nullptr, n, degree);
}

poly_func_t::poly_func_t(double* y, double* x, int n, int degree) : poly_func_t()
{
    create(y, x, n, degree);
}

// Resets the object first, so a rejected input leaves the empty function instead of the previous
// fit. A null x stands for the sample positions 0 .. n - 1.
bool poly_func_t::create(double* y, double* x, int n, int wanted)
{
    *this = poly_func_t();
    if (!y || n < 1 || wanted < 0)
        return false;
    std::vector<double> abscissae;
    if (!x)
    {
        abscissae.resize(size_t(n));
        for (int i = 0; i < n; ++i)
            abscissae[size_t(i)] = i;
        x = abscissae.data();
    }
    if (wanted > max_degree)
        wanted = max_degree;
    // n points determine a polynomial of degree n - 1 at most; a higher degree would have no
    // residual left to fit.
    if (wanted > n - 1)
        wanted = n - 1;
    last_index = n - 1;
    tolerance = n * 0.1 * 0.1; // a mean squared residual of 0.01 per sample
    degree = LeastOrtho(wanted, last_index, n, x, y, coefficients, alpha, beta, tolerance);
    return true;
}

double poly_func_t::operator()(const double& x) const
{
    return ortho_out(x, degree, coefficients, alpha, beta);
}

// Sums c[k] * p_k(x), building the polynomials with the recurrence LeastOrtho used: p_0 = 1, p_1 =
// x - alpha[1], p_k = (x - alpha[k]) * p_(k-1) - beta[k] * p_(k-2). alpha and beta must come from
// the same fit as c.
double ortho_out(double x, int degree, const double* c, const double* alpha, const double* beta)
{
    double value = c[0];
    if (degree <= 0)
        return value;
    double older = 1.0, old = x - alpha[1];
    value += c[1] * old;
    for (int k = 2; k <= degree; ++k)
    {
        double p = (x - alpha[k]) * old - beta[k] * older;
        if (c[k] != 0.0) // degrees the fit did not reach add nothing, even where p_k overflows
            value += c[k] * p;
        older = old;
        old = p;
    }
    return value;
}

// The p_k are orthogonal over the samples, so c[k] is a plain projection and adding a degree
// leaves the lower coefficients unchanged. c, alpha and beta need room for m + 1 entries.
int LeastOrtho(int m, int last, int n, const double* x, const double* y, double* c, double* alpha, double* beta,
               double tolerance)
{
    for (int k = 0; k <= m; ++k)
        alpha[k] = c[k] = beta[k] = 0.0;
    const int count = last + 1;
    if (count < 1 || m < 0)
        return m < 0 ? 0 : m;

    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += y[i];
    c[0] = sum / count;
    double residual = 0.0;
    for (int i = 0; i < count; ++i)
        residual += (y[i] - c[0]) * (y[i] - c[0]);
    // Stopping here still returns m, not 0; the entries above c[0] were zeroed, so ortho_out gives
    // the same constant.
    if (m <= 0 || residual < tolerance)
        return m;

    // p_{k-2} and p_{k-1} at every point; h_{k-2}, h_{k-1} their norms.
    std::vector<double> older(static_cast<size_t>(count), 1.0), old(static_cast<size_t>(count), 0.0);
    double sx = 0.0;
    for (int i = 0; i < count; ++i)
        sx += x[i];
    alpha[1] = sx / count;
    double hOlder = count, hOld = 0.0, sy = 0.0;
    for (int i = 0; i < count; ++i)
    {
        old[size_t(i)] = x[i] - alpha[1];
        hOld += old[size_t(i)] * old[size_t(i)];
        sy += y[i] * old[size_t(i)];
    }
    // For x = {0, 1, 2}, y = {0, 2, 4}: c[0] = 2, alpha[1] = 1, hOld = 2 and c[1] = 4 / 2 = 2,
    // which is 2 + 2 * (x - 1) = 2x. hOld is 0 when the x values coincide, and the term is then
    // dropped.
    c[1] = hOld != 0.0 ? sy / hOld : 0.0;
    // By orthogonality a new term lowers the squared residual by c * c * h, so the data need no
    // second pass.
    residual -= c[1] * c[1] * hOld;
    if (m <= 1 || residual < tolerance)
        return m;

    for (int k = 2; k <= m; ++k)
    {
        double sxp = 0.0;
        for (int i = 0; i < count; ++i)
            sxp += x[i] * old[size_t(i)] * old[size_t(i)];
        alpha[k] = hOld != 0.0 ? sxp / hOld : 0.0;
        beta[k] = hOlder != 0.0 ? hOld / hOlder : 0.0;
        double h = 0.0;
        sy = 0.0;
        for (int i = 0; i < count; ++i)
        {
            double p = (x[i] - alpha[k]) * old[size_t(i)] - beta[k] * older[size_t(i)];
            // older must take the previous value before old is overwritten, as the next degree
            // needs both.
            older[size_t(i)] = old[size_t(i)];
            old[size_t(i)] = p;
            h += p * p;
            sy += y[i] * p;
        }
        c[k] = h != 0.0 ? sy / h : 0.0;
        residual -= c[k] * c[k] * h;
        hOlder = hOld;
        hOld = h;
        if (residual < tolerance)
            return k;
    }
    return m;
}
