/*
 * Fits polynomials to points by least squares in long double and rates the fit with a correlation
 * figure. PolyFit expands the abscissae into a table of powers, NormalEquations reduces it to a
 * square system, and GaussJordan solves that through its kernel GaussJordan2; the solution then
 * goes back through the table to measure the residuals. PolyFitSamples wraps this path for 16-bit
 * samples, while LinearFitSamples uses the closed formula for a line instead.
 */
#include "sensorshift/Polyfit.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sensorshift/Extended80.h"

namespace sensorshift {

namespace {

// Works on its own copy, so sorting leaves the caller's points in order. NaN never equals itself,
// so each NaN counts as a distinct value; placing NaNs last keeps the ordering valid for
// std::sort.
std::size_t DistinctCount(PolyVector values) {
  std::sort(values.begin(), values.end(), [](long double a, long double b) {
    return std::isnan(b) ? !std::isnan(a) : a < b;  // NaNs last
  });
  return std::size_t(std::unique(values.begin(), values.end()) - values.begin());
}

}  // namespace

PolyVector ZeroVector(std::size_t n) {
  return PolyVector(n, 0.0L);
}

PolyMatrix ZeroMatrix(std::size_t rows, std::size_t columns) {
  return PolyMatrix(rows, ZeroVector(columns));
}

std::vector<std::int32_t> ZeroIntVector(std::size_t n) {
  return std::vector<std::int32_t>(n, 0);
}

IntMatrix ZeroIntMatrix(std::size_t rows, std::size_t columns) {
  return IntMatrix(rows, ZeroIntVector(columns));
}

void NormalEquations(const PolyMatrix& X, const PolyVector& y, PolyMatrix& A, std::size_t m,
                     std::size_t n, PolyVector& b) {
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      long double sum = 0;
      for (std::size_t k = 0; k < n; ++k) sum += X[k][j] * X[k][i];
      A[i][j] = sum;
      A[j][i] = sum;
    }
    long double sum = 0;
    for (std::size_t k = 0; k < n; ++k) sum += y[k] * X[k][i];
    b[i] = sum;
  }
}

bool GaussJordan2(PolyMatrix& A, const PolyVector& b, PolyMatrix& B, IntMatrix& pivots) {
  const std::size_t m = A.size();
  if (b.size() != m || B.size() != m || pivots.size() != m) return false;
  for (std::size_t i = 0; i < m; ++i) {
    if (A[i].size() != m || B[i].empty() || pivots[i].size() < 3) return false;
    B[i][0] = b[i];
    pivots[i][2] = -1;
  }
  for (std::size_t pass = 0; pass < m; ++pass) {
    double big = 0;
    std::size_t pivotRow = m, pivotColumn = m;
    for (std::size_t j = 0; j < m; ++j) {
      // Row j can be tested with the count of column j because each pivot row is swapped onto the
      // diagonal below, so used rows and used columns carry the same indices.
      if (pivots[j][2] == 0) continue;  // already a pivot row
      for (std::size_t k = 0; k < m; ++k) {
        if (pivots[k][2] > 0) return false;  // matrix is singular
        if (pivots[k][2] < 0) {
          const double magnitude = double(std::fabs(A[j][k]));
          if (magnitude > big) {
            big = magnitude;
            pivotRow = j;
            pivotColumn = k;
          }
        }
      }
    }
    if (pivotRow == m) return false;  // no candidate above 0: singular
    ++pivots[pivotColumn][2];
    pivots[pass][0] = std::int32_t(pivotRow);
    pivots[pass][1] = std::int32_t(pivotColumn);
    const std::size_t c = pivotColumn;
    if (pivotRow != c) {
      std::swap(A[pivotRow], A[c]);
      std::swap(B[pivotRow][0], B[c][0]);
    }
    const long double p = A[c][c];
    // Setting the pivot to 1 before dividing leaves 1/p in its place, which builds the inverse
    // inside A without a second matrix. For A = [2] and b = [6], p is 2, A becomes 0.5 and B
    // becomes 3.
    A[c][c] = 1;
    for (std::size_t l = 0; l < m; ++l) A[c][l] /= p;
    B[c][0] /= p;
    for (std::size_t r = 0; r < m; ++r) {
      if (r == c) continue;
      const long double d = A[r][c];
      A[r][c] = 0;
      for (std::size_t k = 0; k < m; ++k) A[r][k] -= A[c][k] * d;
      B[r][0] -= B[c][0] * d;
    }
  }
  return true;
}

bool GaussJordan(PolyMatrix& A, const PolyVector& b, PolyVector& x) {
  const std::size_t m = A.size();
  PolyMatrix B = ZeroMatrix(m, m);
  IntMatrix pivots = ZeroIntMatrix(m, 3);
  if (!GaussJordan2(A, b, B, pivots)) return false;
  // The row swaps of the elimination leave the inverse with its columns permuted; swapping columns
  // back, last pair first, restores the order. B needs no such step, as its rows already follow
  // the unknowns.
  for (std::size_t l = m; l-- > 0;) {
    const auto r = std::size_t(pivots[l][0]), c = std::size_t(pivots[l][1]);
    if (r != c)
      for (std::size_t k = 0; k < m; ++k) std::swap(A[k][r], A[k][c]);
  }
  for (std::size_t l = 0; l < m; ++l)
    if (pivots[l][2] != 0) return false;  // matrix is singular
  x.assign(m, 0.0L);
  for (std::size_t l = 0; l < m; ++l) x[l] = B[l][0];
  return true;
}

long double PolyFit(const PolyVector& x, const PolyVector& y, PolyVector& coef, const char** why) {
  auto fail = [&](const char* text) {
    if (why) *why = text;
    return -1.0L;
  };
  const std::size_t m = coef.size();
  const std::size_t n = x.size();
  if (m == 0) return fail("PolyFit called with less than one term");
  if (n < 2) return fail("PolyFit called with less than two points");
  if (y.size() != n) return fail("PolyFit called with x and y of unequal size");

  // Fewer distinct abscissae than terms make the normal matrix singular; rounding in the
  // elimination would hide that and yield a meaningless fit.
  if (DistinctCount(x) < m) return fail("Error in GaussJordan: matrix is singular");

  PolyMatrix X = ZeroMatrix(n, m);
  for (std::size_t i = 0; i < n; ++i) {
    X[i][0] = 1;
    for (std::size_t j = 1; j < m; ++j) X[i][j] = X[i][j - 1] * x[i];
  }
  PolyMatrix A = ZeroMatrix(m, m);
  PolyVector b = ZeroVector(m);
  NormalEquations(X, y, A, m, n, b);
  if (!GaussJordan(A, b, coef)) return fail("Error in GaussJordan: matrix is singular");

  long double sse = 0, sy = 0, syy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    long double predicted = 0;
    for (std::size_t j = 0; j < m; ++j) predicted += coef[j] * X[i][j];
    sse += (predicted - y[i]) * (predicted - y[i]);
    sy += y[i];
    syy += y[i] * y[i];
  }
  // Points (0,0), (1,0), (2,3) fitted with two terms give sse 1.5 and sst 9 - 9/3 = 6, so r =
  // sqrt(0.75), about 0.866. Constant y that makes sst 0 counts as a perfect fit, and a ratio of 1
  // or more returns 0 before the root's argument could go negative.
  const long double sst = syy - sy * sy / static_cast<long double>(n);
  const long double ratio = sst != 0 ? sse / sst : 0;
  if (ratio >= 1) return 0;
  return std::sqrt(double(1 - ratio));
}

double PolyFitSamples(const std::int16_t* y, int n, std::uint8_t* coefOut, int terms) {
  const std::size_t count = n > 0 ? std::size_t(n) : 0;
  PolyVector xs = ZeroVector(count), ys = ZeroVector(count);
  for (std::size_t i = 0; i < count; ++i) {
    xs[i] = static_cast<long double>(i);
    ys[i] = y[i];
  }
  // These zeros stay in place when PolyFit fails, and the loop below packs them all the same, so
  // coefOut needs terms x 10 bytes either way.
  PolyVector coef = ZeroVector(terms > 0 ? std::size_t(terms) : 0);
  const long double r = PolyFit(xs, ys, coef);
  for (std::size_t j = 0; j < coef.size(); ++j) PackExtended80(coefOut, int(j), coef[j]);
  return double(r);
}

void LinearFitSamples(const std::int16_t* y, std::uint16_t n, float& slope, float& intercept) {
  if (n < 2) {
    slope = 0;
    intercept = n == 1 ? float(y[0]) : 0.0f;
    return;
  }
  // 64-bit signed sums: i^2 and i * y[i] outgrow 32 bits, and samples may be negative.
  std::int64_t sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    sx += i;
    sy += y[i];
    sxx += i * i;
    sxy += i * y[i];
  }
  const float meanX = float(static_cast<long double>(sx) / n);
  const float meanY = float(static_cast<long double>(sy) / n);
  const long double count = n;
  // y = 1, 3, 5 gives means 1 and 3, sxy 13 and sxx 5, so the slope is (13 - 9) / (5 - 3) = 2 and
  // the intercept 3 - 2 x 1 = 1. With two or more samples the abscissae differ, so the divisor is
  // not 0.
  slope = float((static_cast<long double>(sxy) - count * meanX * meanY) /
                (static_cast<long double>(sxx) - count * meanX * meanX));
  intercept = float(static_cast<long double>(meanY) - static_cast<long double>(slope) * meanX);
}

}  // namespace sensorshift
