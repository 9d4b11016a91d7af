// Eigenvalues and eigenvectors of a small real symmetric matrix (Householder reduction to tridiagonal form, then
// the QL algorithm with implicit shifts), with the orthogonal line and plane fits and the 2-D line operations
// the fold detector uses.
#pragma once

#include "P3DPoint.h"

#include <vector>

class EigenVector
{
public:
    // size is at least 2; a smaller one stops the program.
    explicit EigenVector(int size);
    ~EigenVector();
    EigenVector(const EigenVector&) = delete;
    EigenVector& operator=(const EigenVector&) = delete;

    // Element (row, col) of the input matrix.
    double& Matrix(int row, int col);
    void SetMatrix(double** m);
    // Component row of the eigenvector of eigenvalue col (after a decomposition).
    double GetEigenvector(int row, int col) const;
    // The eigenvalues after a decomposition.
    double GetEigenvalue(int i) const;

    void EigenVectorStuff2();
    void EigenVectorStuff3();
    void EigenVectorStuffN();
    void EigenVectorStuff();
    void DecrSortEigenVectorStuff2();
    void DecrSortEigenVectorStuff3();
    void DecrSortEigenVectorStuffN();
    void DecrSortEigenVectorStuff();
    void IncrSortEigenVectorStuff2();
    void IncrSortEigenVectorStuff3();
    void IncrSortEigenVectorStuffN();
    void IncrSortEigenVectorStuff();

    void Tridiagonal2(double** mat, double* diag, double* subd);
    void Tridiagonal3(double** mat, double* diag, double* subd);
    void TridiagonalN(int n, double** mat, double* diag, double* subd);
    // False when an eigenvalue needs more than 32 iterations.
    bool QLAlgorithm(int n, double* diag, double* subd, double** mat);
    void DecreasingSort(int n, double* values, double** vectors);
    void IncreasingSort(int n, double* values, double** vectors);

    // The line of least orthogonal distance: origin the mean, direction of the largest spread.
    void OrthogonalLineFit3(std::vector<P3D> points, P3D& origin, P3D& direction);
    // The line P + t D against the line through Q with normal N: 1 with the foot P - D t and the side of t, or
    // -2 (foot unchanged, side 0) for parallel lines.
    int intLinePlane(Point P, Point D, Point Q, Point N, Point& foot, int& side);
    // Signed distance of p from the line through q with normal n ((p - q).n / |n|); 0 for n = (0, 0).
    double Plane_PointDistance(Point p, Point q, Point n);

private:
    int m_size;
    double** m_matrix;
    double* m_diagonal;
    double* m_subdiagonal;
};

// Normal of the plane of least orthogonal distance (the direction of the smallest spread); c is left unchanged.
void OrthogonalPlaneFit(std::vector<P3D> points, P3D& normal, double& c);
