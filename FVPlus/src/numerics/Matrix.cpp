// 3 x 3 functions and the dense matrix class.
#include "Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Provides 3 x 3 arithmetic on plain arrays and, independently of it, a dense matrix class with
// its operators. The array functions work on storage the caller supplies and check no sizes. A
// Matrix owns a table of separately allocated rows; allocate and release are the pair through
// which constructors, assignment and destructor manage it. The operators build a new zeroed result
// and leave their operands alone, and sizes that do not match are cut or filled with zeros instead
// of being reported.
double m3Det(double* a)
{
    return a[0] * a[4] * a[8] + a[1] * a[5] * a[6] + a[2] * a[3] * a[7] - a[2] * a[4] * a[6] - a[0] * a[5] * a[7] -
           a[1] * a[3] * a[8];
}

double m3Trace(double* a)
{
    return a[0] + a[4] + a[8];
}

// Divides the cofactors by the determinant: the diagonal matrix (2, 4, 5) has determinant 40 and
// inverse diagonal 0.5, 0.25, 0.2. inv must not be the same array as a, since elements of a are
// read after the first results are written.
double m3Inv(double* a, double* inv)
{
    const double det = m3Det(a);
    // The limit is absolute, so the diagonal matrix with 0.001 three times, determinant 1e-9, gets
    // no inverse. Callers have to compare the result with 1e-8, not with 0.
    if (std::fabs(det) < 1e-8)
        return det;
    inv[0] = (a[4] * a[8] - a[5] * a[7]) / det;
    inv[1] = (a[2] * a[7] - a[1] * a[8]) / det;
    inv[2] = (a[1] * a[5] - a[2] * a[4]) / det;
    inv[3] = (a[5] * a[6] - a[3] * a[8]) / det;
    inv[4] = (a[0] * a[8] - a[2] * a[6]) / det;
    inv[5] = (a[2] * a[3] - a[0] * a[5]) / det;
    inv[6] = (a[3] * a[7] - a[4] * a[6]) / det;
    inv[7] = (a[1] * a[6] - a[0] * a[7]) / det;
    inv[8] = (a[0] * a[4] - a[1] * a[3]) / det;
    return det;
}

void m3MultAB(double* a, double* b, double* c)
{
    // The product is built in a local array, so c may be the same array as a or b.
    double r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    std::copy(r, r + 9, c);
}

void m3MultAb(double* a, double* v, double* out)
{
    double r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = a[3 * i] * v[0] + a[3 * i + 1] * v[1] + a[3 * i + 2] * v[2];
    std::copy(r, r + 3, out);
}

double m3SolvAxb(double* a, double* b, double* x)
{
    double inv[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double det = m3Inv(a, inv);
    // x may be the same array as b, because m3MultAb also finishes its sums before writing.
    m3MultAb(inv, b, x);
    return det;
}

void m3Cross(double* a, double* b, double* out)
{
    const double r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::copy(r, r + 3, out);
}

void m3CopyAB(double* a, double* b)
{
    std::copy(a, a + 9, b);
}

void m3PrintMat(char* title, double* a)
{
    std::printf("%s\n", title);
    for (int i = 0; i < 3; ++i)
        std::printf("| %.3f   %.3f   %.3f  |\n", a[3 * i], a[3 * i + 1], a[3 * i + 2]);
    std::printf("\n");
}

void m3PrintVet(char* title, double* v)
{
    std::printf("%s", title);
    std::printf("( %.3f,   %.3f,   %.3f)\n", v[0], v[1], v[2]);
}

Matrix::Matrix() : cols(0), rows(0), data(nullptr)
{
}

// The members start empty because allocate leaves data untouched for zero rows, and the destructor
// tests that pointer.
Matrix::Matrix(int r, int c) : cols(0), rows(0), data(nullptr)
{
    allocate(r, c);
}

// Copies the elements into rows of its own; a shared table would be deleted twice.
Matrix::Matrix(const Matrix& m) : cols(0), rows(0), data(nullptr)
{
    allocate(m.rows, m.cols);
    for (int i = 0; i < rows; ++i)
        std::copy(m.data[i], m.data[i] + cols, data[i]);
}

Matrix::~Matrix()
{
    release();
}

Matrix& Matrix::operator=(const Matrix& m)
{
    if (this == &m)
        return *this;
    // With equal sizes the rows are reused, so pointers to them stay valid. Otherwise release must
    // come first, as allocate does not free the old table.
    if (rows != m.rows || cols != m.cols)
    {
        release();
        allocate(m.rows, m.cols);
    }
    for (int i = 0; i < rows; ++i)
        std::copy(m.data[i], m.data[i] + cols, data[i]);
    return *this;
}

void Matrix::allocate(int r, int c)
{
    rows = std::max(0, r);
    cols = std::max(0, c);
    // Without rows data stays null, though cols keeps its value. With rows but no columns the
    // zero-length rows are still allocated and must be deleted.
    if (rows == 0)
        return;
    data = new double*[size_t(rows)];
    for (int i = 0; i < rows; ++i)
        data[i] = new double[size_t(cols)]();
}

void Matrix::release()
{
    if (data)
    {
        // Relies on rows being the allocated count, so code outside must not change that public
        // member.
        for (int i = 0; i < rows; ++i)
            delete[] data[i];
        delete[] data;
    }
    data = nullptr;
    rows = cols = 0;
}

// Sets the main diagonal and leaves the other elements as they are; a 2 x 3 matrix has two such
// elements.
void Matrix::diag(double v)
{
    for (int i = 0; i < std::min(rows, cols); ++i)
        data[i][i] = v;
}

namespace
{
double element(const Matrix& m, int i, int j)
{
    return i < m.rows && j < m.cols ? m.data[i][j] : 0.0;
}
} // namespace

Matrix operator+(const Matrix& a, const Matrix& b)
{
    Matrix r(a.rows, a.cols);
    for (int i = 0; i < a.rows; ++i)
        for (int j = 0; j < a.cols; ++j)
            r.data[i][j] = a.data[i][j] + element(b, i, j);
    return r;
}

Matrix operator-(const Matrix& a, const Matrix& b)
{
    Matrix r(a.rows, a.cols);
    for (int i = 0; i < a.rows; ++i)
        for (int j = 0; j < a.cols; ++j)
            r.data[i][j] = a.data[i][j] - element(b, i, j);
    return r;
}

Matrix operator*(const Matrix& a, const Matrix& b)
{
    Matrix r(a.rows, b.cols);
    // For a 2 x 3 times a 2 x 2 matrix inner is 2, so the third column of a takes no part.
    const int inner = std::min(a.cols, b.rows);
    for (int i = 0; i < a.rows; ++i)
        for (int j = 0; j < b.cols; ++j)
        {
            double sum = 0.0;
            for (int k = 0; k < inner; ++k)
                sum += a.data[i][k] * b.data[k][j];
            r.data[i][j] = sum;
        }
    return r;
}

Matrix operator*(const double& s, const Matrix& a)
{
    Matrix r(a.rows, a.cols);
    for (int i = 0; i < a.rows; ++i)
        for (int j = 0; j < a.cols; ++j)
            r.data[i][j] = s * a.data[i][j];
    return r;
}

std::vector<double> operator*(const Matrix& a, const std::vector<double>& v)
{
    std::vector<double> r(size_t(a.rows), 0.0);
    const int n = std::min(a.cols, int(v.size()));
    for (int i = 0; i < a.rows; ++i)
        for (int j = 0; j < n; ++j)
            r[size_t(i)] += v[size_t(j)] * a.data[i][j];
    return r;
}

bool operator==(const Matrix& a, const Matrix& b)
{
    // Column counts matter even without rows: a 0 x 2 and a 0 x 3 matrix differ.
    if (a.rows != b.rows || a.cols != b.cols)
        return false;
    for (int i = 0; i < a.rows; ++i)
        for (int j = 0; j < a.cols; ++j)
            if (a.data[i][j] != b.data[i][j])
                return false;
    return true;
}

Matrix comm(const Matrix& a, const Matrix& b)
{
    // The result has the size of a * b. For a 2 x 3 and b 3 x 2 it is 2 x 2, and only the leading
    // block of the 3 x 3 product b * a is subtracted.
    return a * b - b * a;
}

double trace(const Matrix& a)
{
    double sum = 0.0;
    for (int i = 0; i < std::min(a.rows, a.cols); ++i)
        sum += a.data[i][i];
    return sum;
}

Matrix transpose(const Matrix& a)
{
    Matrix r(a.cols, a.rows);
    for (int i = 0; i < a.cols; ++i)
        for (int j = 0; j < a.rows; ++j)
            r.data[i][j] = a.data[j][i];
    return r;
}

Matrix herm(const Matrix& a)
{
    // The elements are real, so conjugation would change nothing.
    return transpose(a);
}
