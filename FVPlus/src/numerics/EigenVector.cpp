// Symmetric eigen decomposition and orthogonal fits.
#include "EigenVector.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

// Decomposes a symmetric matrix in place and fits lines and planes to points with the result. The
// caller fills m_matrix through Matrix or SetMatrix, runs one of the Stuff methods, then reads the
// eigenvalues and eigenvectors. Inside, a Tridiagonal step reduces the matrix to a diagonal, an
// off-diagonal and a basis, QLAlgorithm drives the off-diagonal to zero while rotating the basis,
// and a sort may follow. The eigenvectors replace the input in m_matrix, so it must be filled
// again before another decomposition. The fits work on a local 3 x 3 object, and the 2-D line
// operations use no members.
EigenVector::EigenVector(int size) : m_size(size)
{
    if (size < 2)
    {
        std::fprintf(stderr, "Assertion failed: iSize >= 2, function EigenVector::EigenVector(int)\n");
        std::abort();
    }
    // The trailing () zeroes each row and both arrays, so an element the caller never sets counts
    // as 0.
    m_matrix = new double*[size_t(size)];
    for (int i = 0; i < size; ++i)
        m_matrix[i] = new double[size_t(size)]();
    m_diagonal = new double[size_t(size)]();
    m_subdiagonal = new double[size_t(size)]();
}

EigenVector::~EigenVector()
{
    for (int i = 0; i < m_size; ++i)
        delete[] m_matrix[i];
    delete[] m_matrix;
    delete[] m_diagonal;
    delete[] m_subdiagonal;
}

double& EigenVector::Matrix(int row, int col)
{
    return m_matrix[row][col];
}

void EigenVector::SetMatrix(double** m)
{
    for (int r = 0; r < m_size; ++r)
        for (int c = 0; c < m_size; ++c)
            m_matrix[r][c] = m[r][c];
}

double EigenVector::GetEigenvector(int row, int col) const
{
    return m_matrix[row][col];
}

double EigenVector::GetEigenvalue(int i) const
{
    return m_diagonal[i];
}

// A 2 x 2 matrix is already tridiagonal, so its values are copied out before mat becomes the
// identity, the starting basis for QLAlgorithm. Only the upper off-diagonal element is read.
void EigenVector::Tridiagonal2(double** mat, double* diag, double* subd)
{
    diag[0] = mat[0][0];
    diag[1] = mat[1][1];
    subd[0] = mat[0][1];
    subd[1] = 0.0;
    mat[0][0] = 1.0;
    mat[0][1] = 0.0;
    mat[1][0] = 0.0;
    mat[1][1] = 1.0;
}

// Removes the corner element b with one reflection of axes 1 and 2, reading only the upper
// triangle. The six values are copied first because mat is overwritten with the reflection.
void EigenVector::Tridiagonal3(double** mat, double* diag, double* subd)
{
    const double m00 = mat[0][0], a = mat[0][1], b = mat[0][2], c = mat[1][1], d = mat[1][2], e = mat[2][2];
    diag[0] = m00;
    subd[2] = 0.0;
    if (b != 0.0)
    {
        // For a = 3, b = 4, c = 1, d = 2, e = 6: length is 5, (ua, ub) is (0.6, 0.8) and q is 6.4,
        // so the diagonal gets 6.12 and 0.88 and the off-diagonal 5 and -1.84. The sum c + e = 7
        // is kept.
        const double length = std::sqrt(a * a + b * b);
        const double ua = a / length, ub = b / length;
        const double q = 2.0 * ua * d + ub * (e - c);
        diag[1] = c + ub * q;
        diag[2] = e - ub * q;
        subd[0] = length;
        subd[1] = d - ua * q;
        const double rows[3][3] = {{1.0, 0.0, 0.0}, {0.0, ua, ub}, {0.0, ub, -ua}};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                mat[r][k] = rows[r][k];
    }
    else
    {
        diag[1] = c;
        diag[2] = e;
        subd[0] = a;
        subd[1] = d;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                mat[r][k] = r == k ? 1.0 : 0.0;
    }
}

// Householder reduction from the last row upwards, reading the diagonal and lower triangle. Row i0
// keeps its reflection vector u and column i0 keeps u / h until the second pass multiplies the
// reflections together. Until then diag[i0] holds h, where 0 means that no reflection was needed.
void EigenVector::TridiagonalN(int n, double** mat, double* diag, double* subd)
{
    for (int i0 = n - 1, i3 = n - 2; i0 >= 1; --i0, --i3)
    {
        double h = 0.0, scale = 0.0;
        if (i3 > 0)
        {
            for (int i2 = 0; i2 <= i3; ++i2)
                scale += std::fabs(mat[i0][i2]);
            if (scale == 0.0)
                subd[i0] = mat[i0][i3];
            else
            {
                // Scaling by the sum of magnitudes keeps the squares in h from overflowing or
                // vanishing; subd[i0] gets the scale back below.
                const double invScale = 1.0 / scale;
                for (int i2 = 0; i2 <= i3; ++i2)
                {
                    mat[i0][i2] *= invScale;
                    h += mat[i0][i2] * mat[i0][i2];
                }
                double f = mat[i0][i3];
                double g = std::sqrt(h);
                // g takes the sign opposite to f, so f - g adds magnitudes and loses no digits.
                // For the row part (3, 4): scale is 7, f is 4/7, g is -5/7, subd[i0] becomes -5
                // and h becomes 45/49, half the squared length of u = (3/7, 9/7).
                if (f > 0.0)
                    g = -g;
                subd[i0] = scale * g;
                h -= f * g;
                mat[i0][i3] = f - g;
                f = 0.0;
                const double invH = 1.0 / h;
                for (int i1 = 0; i1 <= i3; ++i1)
                {
                    mat[i1][i0] = mat[i0][i1] * invH;
                    g = 0.0;
                    for (int i2 = 0; i2 <= i1; ++i2)
                        g += mat[i1][i2] * mat[i0][i2];
                    for (int i2 = i1 + 1; i2 <= i3; ++i2)
                        g += mat[i2][i1] * mat[i0][i2];
                    // The entries of subd below i0 serve as scratch for the product of the matrix
                    // and u, divided by h. They get their final values when i0 reaches them.
                    subd[i1] = g * invH;
                    f += subd[i1] * mat[i0][i1];
                }
                const double halfFdivH = 0.5 * f * invH;
                for (int i1 = 0; i1 <= i3; ++i1)
                {
                    f = mat[i0][i1];
                    g = subd[i1] - halfFdivH * f;
                    // The corrected entry must be stored before the inner loop, which reads subd
                    // up to and including i1. The update touches the lower triangle alone, as
                    // symmetry gives the rest.
                    subd[i1] = g;
                    for (int i2 = 0; i2 <= i1; ++i2)
                        mat[i1][i2] -= f * subd[i2] + g * mat[i0][i2];
                }
            }
        }
        else
            subd[i0] = mat[i0][i3];
        diag[i0] = h;
    }
    diag[0] = 0.0;
    subd[0] = 0.0;
    // Accumulate the transformations.
    for (int i0 = 0, i3 = -1; i0 <= n - 1; ++i0, ++i3)
    {
        // Applies reflection i0 to the leading block built so far. This has to run before row and
        // column i0 are reset, because they still hold u and u / h.
        if (diag[i0] != 0.0)
            for (int i1 = 0; i1 <= i3; ++i1)
            {
                double sum = 0.0;
                for (int i2 = 0; i2 <= i3; ++i2)
                    sum += mat[i0][i2] * mat[i2][i1];
                for (int i2 = 0; i2 <= i3; ++i2)
                    mat[i2][i1] -= sum * mat[i2][i0];
            }
        // The reduced diagonal value was left in mat, so it can replace h once the test above is
        // done.
        diag[i0] = mat[i0][i0];
        mat[i0][i0] = 1.0;
        for (int i1 = 0; i1 <= i3; ++i1)
        {
            mat[i1][i0] = 0.0;
            mat[i0][i1] = 0.0;
        }
    }
    // The off-diagonal values move down one place.
    for (int i0 = 1, i3 = 0; i0 < n; ++i0, ++i3)
        subd[i3] = subd[i0];
    // After the shift subd[i] couples i and i + 1, the layout QLAlgorithm expects; the last entry
    // has no partner.
    subd[n - 1] = 0.0;
}

// Settles one eigenvalue at a time from index 0 up. The columns of mat must hold the basis of the
// reduction on entry, and they end as eigenvectors in the same order as diag.
bool EigenVector::QLAlgorithm(int n, double* diag, double* subd, double** mat)
{
    const int maxIterations = 32;
    for (int i0 = 0; i0 < n; ++i0)
    {
        int iteration;
        for (iteration = 0; iteration < maxIterations; ++iteration)
        {
            int i2;
            for (i2 = i0; i2 <= n - 2; ++i2)
            {
                const double t = std::fabs(diag[i2]) + std::fabs(diag[i2 + 1]);
                // An off-diagonal value counts as zero when adding it to its diagonal neighbours
                // no longer changes their sum, which makes the test relative to their size. The
                // block i0 .. i2 is then handled on its own.
                if (std::fabs(subd[i2]) + t == t)
                    break;
            }
            if (i2 == i0)
                break;
            // subd[i0] is not 0 here, or the search would have stopped at i0. Below, r is added
            // with the sign of g, so the divisor has magnitude at least 1.
            double g = (diag[i0 + 1] - diag[i0]) / (2.0 * subd[i0]);
            double r = std::sqrt(g * g + 1.0);
            g = diag[i2] - diag[i0] + subd[i0] / (g < 0.0 ? g - r : g + r);
            double sine = 1.0, cosine = 1.0, p = 0.0;
            // Rotates neighbouring pairs from the bottom of the block up to i0. With diagonal (2,
            // 2) and off-diagonal 1, g starts at 1, both sine and cosine become 0.707 and p
            // becomes 1, so one sweep yields the eigenvalues 1 and 3 with a zero between them.
            for (int i3 = i2 - 1; i3 >= i0; --i3)
            {
                double f = sine * subd[i3];
                const double b = cosine * subd[i3];
                if (std::fabs(f) >= std::fabs(g))
                {
                    cosine = g / f;
                    r = std::sqrt(cosine * cosine + 1.0);
                    subd[i3 + 1] = f * r;
                    sine = 1.0 / r;
                    cosine *= sine;
                }
                else
                {
                    sine = f / g;
                    r = std::sqrt(sine * sine + 1.0);
                    subd[i3 + 1] = g * r;
                    cosine = 1.0 / r;
                    sine *= cosine;
                }
                g = diag[i3 + 1] - p;
                r = (diag[i3] - g) * sine + 2.0 * b * cosine;
                p = sine * r;
                diag[i3 + 1] = g + p;
                g = cosine * r - b;
                // The same rotation is applied to columns i3 and i3 + 1 of the basis; without it
                // the vectors would no longer match diag.
                for (int i4 = 0; i4 < n; ++i4)
                {
                    f = mat[i4][i3 + 1];
                    mat[i4][i3 + 1] = sine * mat[i4][i3] + cosine * f;
                    mat[i4][i3] = cosine * mat[i4][i3] - sine * f;
                }
            }
            diag[i0] -= p;
            subd[i0] = g;
            subd[i2] = 0.0;
        }
        // On failure the eigenvalues before i0 are settled, while the rest of diag and mat is left
        // partly reduced.
        if (iteration == maxIterations)
            return false;
    }
    return true;
}

// Selection sort that swaps whole columns along with the values, so each eigenvector stays with
// its eigenvalue: 1, 3, 2 becomes 3, 1, 2 and then 3, 2, 1.
void EigenVector::DecreasingSort(int n, double* values, double** vectors)
{
    for (int i0 = 0; i0 <= n - 2; ++i0)
    {
        int best = i0;
        for (int i1 = i0 + 1; i1 < n; ++i1)
            if (values[i1] > values[best])
                best = i1;
        if (best != i0)
        {
            std::swap(values[i0], values[best]);
            for (int r = 0; r < n; ++r)
                std::swap(vectors[r][i0], vectors[r][best]);
        }
    }
}

void EigenVector::IncreasingSort(int n, double* values, double** vectors)
{
    for (int i0 = 0; i0 <= n - 2; ++i0)
    {
        int best = i0;
        for (int i1 = i0 + 1; i1 < n; ++i1)
            if (values[i1] < values[best])
                best = i1;
        if (best != i0)
        {
            std::swap(values[i0], values[best]);
            for (int r = 0; r < n; ++r)
                std::swap(vectors[r][i0], vectors[r][best]);
        }
    }
}

// Needs a size of exactly 2: the reduction fills two entries, while QLAlgorithm runs over m_size.
// The variants ending in 3 likewise need size 3.
void EigenVector::EigenVectorStuff2()
{
    Tridiagonal2(m_matrix, m_diagonal, m_subdiagonal);
    QLAlgorithm(m_size, m_diagonal, m_subdiagonal, m_matrix);
}

void EigenVector::EigenVectorStuff3()
{
    Tridiagonal3(m_matrix, m_diagonal, m_subdiagonal);
    QLAlgorithm(m_size, m_diagonal, m_subdiagonal, m_matrix);
}

void EigenVector::EigenVectorStuffN()
{
    TridiagonalN(m_size, m_matrix, m_diagonal, m_subdiagonal);
    QLAlgorithm(m_size, m_diagonal, m_subdiagonal, m_matrix);
}

void EigenVector::EigenVectorStuff()
{
    if (m_size == 2)
        EigenVectorStuff2();
    else if (m_size == 3)
        EigenVectorStuff3();
    else
        EigenVectorStuffN();
}

void EigenVector::DecrSortEigenVectorStuff2()
{
    EigenVectorStuff2();
    DecreasingSort(m_size, m_diagonal, m_matrix);
}

void EigenVector::DecrSortEigenVectorStuff3()
{
    EigenVectorStuff3();
    DecreasingSort(m_size, m_diagonal, m_matrix);
}

void EigenVector::DecrSortEigenVectorStuffN()
{
    EigenVectorStuffN();
    DecreasingSort(m_size, m_diagonal, m_matrix);
}

void EigenVector::DecrSortEigenVectorStuff()
{
    EigenVectorStuff();
    DecreasingSort(m_size, m_diagonal, m_matrix);
}

void EigenVector::IncrSortEigenVectorStuff2()
{
    EigenVectorStuff2();
    IncreasingSort(m_size, m_diagonal, m_matrix);
}

void EigenVector::IncrSortEigenVectorStuff3()
{
    EigenVectorStuff3();
    IncreasingSort(m_size, m_diagonal, m_matrix);
}

void EigenVector::IncrSortEigenVectorStuffN()
{
    EigenVectorStuffN();
    IncreasingSort(m_size, m_diagonal, m_matrix);
}

void EigenVector::IncrSortEigenVectorStuff()
{
    EigenVectorStuff();
    IncreasingSort(m_size, m_diagonal, m_matrix);
}

namespace
{
// The mean and the sums of products of the deviations: xx, xy, xz, yy, yz, zz.
P3D moments(const std::vector<P3D>& points, double s[6])
{
    P3D mean;
    for (const P3D& p : points)
        mean = mean + p;
    // An empty list has no mean to scale, and the guard avoids dividing by zero.
    if (!points.empty())
        mean = mean * (1.0 / double(points.size()));
    for (int i = 0; i < 6; ++i)
        s[i] = 0.0;
    for (const P3D& p : points)
    {
        const P3D d = p - mean;
        s[0] += d.x * d.x;
        s[1] += d.x * d.y;
        s[2] += d.x * d.z;
        s[3] += d.y * d.y;
        s[4] += d.y * d.z;
        s[5] += d.z * d.z;
    }
    return mean;
}
} // namespace

void EigenVector::OrthogonalLineFit3(std::vector<P3D> points, P3D& origin, P3D& direction)
{
    double s[6];
    origin = moments(points, s);
    EigenVector e(3);
    // This is the sum of the squares on the diagonal times the identity, minus the product matrix.
    // It has the same eigenvectors but reverses their order, so the largest spread gets the
    // smallest eigenvalue. Points spread along x with xx = 2 give the diagonal (0, 2, 2), and the
    // 0 belongs to the x axis.
    const double m[3][3] = {{s[3] + s[5], -s[1], -s[2]}, {-s[1], s[0] + s[5], -s[4]}, {-s[2], -s[4], s[0] + s[3]}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            e.Matrix(r, c) = m[r][c];
    e.DecrSortEigenVectorStuff3();
    // The decreasing sort puts the smallest eigenvalue in column 2. The direction has unit length,
    // but its sign is arbitrary.
    direction = P3D(e.GetEigenvector(0, 2), e.GetEigenvector(1, 2), e.GetEigenvector(2, 2));
}

void OrthogonalPlaneFit(std::vector<P3D> points, P3D& normal, double& c)
{
    double s[6];
    moments(points, s);
    EigenVector e(3);
    // Here the product matrix is used directly, so column 2 after the sort is the direction of
    // smallest spread, unlike in the line fit.
    const double m[3][3] = {{s[0], s[1], s[2]}, {s[1], s[3], s[4]}, {s[2], s[4], s[5]}};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            e.Matrix(r, k) = m[r][k];
    e.DecrSortEigenVectorStuff3();
    normal = P3D(e.GetEigenvector(0, 2), e.GetEigenvector(1, 2), e.GetEigenvector(2, 2));
}

int EigenVector::intLinePlane(Point P, Point D, Point Q, Point N, Point& foot, int& side)
{
    side = 0;
    const double den = D.x * N.x + D.y * N.y;
    if (den == 0.0)
        return -2;
    // t solves (P - t D - Q).N = 0. With P = (3, 4), D = N = (0, 1) and Q = (0, 1), t is 3, the
    // foot is (3, 1) and side is 1.
    const double t = ((N.x * P.x + N.y * P.y) - (N.x * Q.x + N.y * Q.y)) / den;
    foot = P - D * t;
    side = t > 0.0 ? 1 : (t < 0.0 ? -1 : 0);
    return 1;
}

double EigenVector::Plane_PointDistance(Point p, Point q, Point n)
{
    Point foot;
    int side = 0;
    // Passing n as direction and normal drops a perpendicular from p. The length of n cancels out:
    // n = (0, 2) halves t but doubles the step.
    if (intLinePlane(p, n, q, n, foot, side) != 1)
        return 0.0;
    return side * (foot - p).getLength();
}
