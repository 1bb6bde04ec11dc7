// Least-squares polynomial fits in extended precision (long double), with the correlation
// figure of the fit, and the two entry points for 16-bit sample arrays used by the actuator
// calibration. No state of its own.
#pragma once

#include <cstdint>
#include <vector>

namespace sensorshift {

using PolyVector = std::vector<long double>;
using PolyMatrix = std::vector<PolyVector>;  // an array of rows
using IntMatrix = std::vector<std::vector<std::int32_t>>;

PolyVector ZeroVector(std::size_t n);
PolyMatrix ZeroMatrix(std::size_t rows, std::size_t columns);
std::vector<std::int32_t> ZeroIntVector(std::size_t n);
IntMatrix ZeroIntMatrix(std::size_t rows, std::size_t columns);

// Fits coef.size() terms (coefficient j multiplies x^j) to the points (x[i], y[i]).
// Returns r (0 ... 1) on success, -1 on failure with coef unchanged. When why is given it
// receives the reason of a failure.
long double PolyFit(const PolyVector& x, const PolyVector& y, PolyVector& coef,
                    const char** why = nullptr);

// Solves A x = b (A m x m, overwritten with its inverse). False when A is singular; x is then
// untouched.
bool GaussJordan(PolyMatrix& A, const PolyVector& b, PolyVector& x);
// The elimination kernel: full pivoting, one right-hand side in column 0 of B (m x m);
// pivots is m x 3 (pivot row, pivot column, use count per column).
bool GaussJordan2(PolyMatrix& A, const PolyVector& b, PolyMatrix& B, IntMatrix& pivots);

// A = X^T X and b = X^T y for the n x m design matrix X.
void NormalEquations(const PolyMatrix& X, const PolyVector& y, PolyMatrix& A, std::size_t m,
                     std::size_t n, PolyVector& b);

// Fits `terms` terms to the samples y[0 ... n-1] at abscissae 0 ... n-1 and writes the
// coefficients to coefOut as packed 80-bit reals, 10 bytes apart (zeros when the fit
// failed). Returns the fit's r rounded to double, -1 on failure.
double PolyFitSamples(const std::int16_t* y, int n, std::uint8_t* coefOut, int terms);

// Straight line through (i, y[i]), i = 0 ... n-1. With fewer than two samples the slope is 0
// and the intercept the mean of the samples (0 for none).
void LinearFitSamples(const std::int16_t* y, std::uint16_t n, float& slope, float& intercept);

}  // namespace sensorshift
