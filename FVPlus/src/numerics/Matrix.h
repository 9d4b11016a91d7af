// Small matrix algebra: 3 x 3 matrices and 3-vectors as plain double arrays (row-major, element (r, c) at 3r + c),
// and a dense matrix class with the usual operators.
#pragma once

#include <vector>

double m3Det(double* a);
double m3Trace(double* a);
// The determinant; inv = adjugate / determinant unless |determinant| < 1e-8 (then inv is left unchanged).
double m3Inv(double* a, double* inv);
void m3MultAB(double* a, double* b, double* c);
void m3MultAb(double* a, double* v, double* out);
// x = a^-1 b through a local inverse that starts as the identity (so a singular a gives x = b); the determinant.
double m3SolvAxb(double* a, double* b, double* x);
void m3Cross(double* a, double* b, double* out);
void m3CopyAB(double* a, double* b);
void m3PrintMat(char* title, double* a);
void m3PrintVet(char* title, double* v);

class Matrix
{
public:
    Matrix();
    Matrix(int rows, int cols); // zeros; a negative size counts as 0
    Matrix(const Matrix& m);
    ~Matrix();
    // Takes m's size and elements.
    Matrix& operator=(const Matrix& m);

    void diag(double v);
    double* operator[](int row)
    {
        return data[row];
    }
    const double* operator[](int row) const
    {
        return data[row];
    }

    int cols;
    int rows;
    double** data;

private:
    void allocate(int r, int c);
    void release();
};

// Element-wise over a's size; b's elements outside its own size count as 0.
Matrix operator+(const Matrix& a, const Matrix& b);
Matrix operator-(const Matrix& a, const Matrix& b);
// a.rows x b.cols; the inner sum runs over the sizes both matrices have.
Matrix operator*(const Matrix& a, const Matrix& b);
Matrix operator*(const double& s, const Matrix& a);
// a.rows values; the sum runs over the values v has.
std::vector<double> operator*(const Matrix& a, const std::vector<double>& v);
// Same size and every element exactly equal.
bool operator==(const Matrix& a, const Matrix& b);
Matrix comm(const Matrix& a, const Matrix& b);
double trace(const Matrix& a);
Matrix herm(const Matrix& a);
Matrix transpose(const Matrix& a);
