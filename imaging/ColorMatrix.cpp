/*
 * Builds a 3 x 3 colour correction from the settings and applies it to interleaved pixels. Matrix
 * does the arithmetic in doubles; ComputeColorMatrix picks a base matrix, adjusts it in luma /
 * colour-difference space, converts back and stores it as Q12 words. The pixel functions take such
 * words and correct the buffer in place with integer arithmetic. The composition and the pixel
 * loops share nothing but the word layout, so a change to the order in one must be matched in the
 * other.
 */
#include "imaging/ColorMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/SimdRows.h"

namespace imaging {

const double CmyMatrixFluorescent[9] = {1.57, 0.57, -1.13, -0.03, 0.57, 0.47, 1.57, -2.13, 1.57};
const double CmyMatrixDaylight[9] = {2.2625, 1.436, -2.6985, -1.0775, 1.1835,
                                     0.894,  1.599, -2.6015, 2.0025};
const double CmyMatrixXenon[9] = {2.568, 0.576, -2.144, -1.233, 1.631, 0.602, 2.373, -4.475, 3.102};
// Each row sums to 1, so equal red, green and blue inputs come out unchanged.
const double RgbMatrixDefault[9] = {1.227,  -0.101, -0.126, -0.174, 1.268,
                                    -0.094, 0.051,  -0.872, 1.821};
// The luma row sums to 1 and the other two to 0: a grey input has no U or V.
const double YuvMatrix[9] = {0.299, 0.587, 0.114, -0.169, -0.331, 0.5, 0.5, -0.419, -0.081};

// ---- Matrix ---------------------------------------------------------------------

Matrix::Matrix(const double (&values)[9]) {
  Assign(3, 3, values);
}

Matrix Matrix::Zero3() {
  Matrix m;
  m.Assign(3, 3);
  return m;
}

Matrix Matrix::Identity3() {
  Matrix m = Zero3();
  m.Identity();
  return m;
}

// The elements are copied, not the pointer: data_ may point at the other object's own local_.
Matrix::Matrix(const Matrix& other) {
  if (!other.empty()) Assign(other.rows_, other.cols_, other.data_);
}

Matrix& Matrix::operator=(const Matrix& other) {
  if (this == &other) return *this;
  if (other.empty()) {
    if (owned_) delete[] data_;
    rows_ = cols_ = 0;
    data_ = nullptr;
    owned_ = false;
  } else {
    Assign(other.rows_, other.cols_, other.data_);
  }
  return *this;
}

Matrix::~Matrix() {
  if (owned_) delete[] data_;
}

// Keeps owned_ true exactly when data_ is a heap block. A negative size counts as 0 and leaves the
// matrix empty.
void Matrix::Assign(int rows, int cols, const double* values) {
  rows = std::max(rows, 0);
  cols = std::max(cols, 0);
  const std::size_t count = std::size_t(rows) * std::size_t(cols);
  if (count == 0) {
    if (owned_) delete[] data_;
    rows_ = cols_ = 0;
    data_ = nullptr;
    owned_ = false;
    return;
  }
  const std::size_t current = data_ ? std::size_t(rows_) * std::size_t(cols_) : 0;
  // With an equal element count the storage stays and just the shape changes, e.g. 2 x 6 to 3 x 4.
  if (!data_ || count != current) {
    double* storage;
    bool owned;
    if (count <= 9) {
      storage = local_;
      owned = false;
    } else {
      storage = new double[count];
      owned = true;
    }
    // values may point into the old storage: copy before releasing it.
    if (values) std::memmove(storage, values, count * sizeof(double));
    // Going from 9 elements to 4, old and new storage are both local_ and nothing is freed; from
    // 16 to 9 the heap block goes.
    if (owned_ && data_ != storage) delete[] data_;
    data_ = storage;
    owned_ = owned;
    rows_ = rows;
    cols_ = cols;
    if (!values) std::fill(data_, data_ + count, 0.0);
    return;
  }
  rows_ = rows;
  cols_ = cols;
  if (values)
    std::memmove(data_, values, count * sizeof(double));
  else
    std::fill(data_, data_ + count, 0.0);
}

void Matrix::Identity() {
  for (int i = 0; i < rows_; ++i)
    for (int j = 0; j < cols_; ++j) at(i, j) = i == j ? 1.0 : 0.0;
}

bool Matrix::Product(const Matrix& a, const Matrix& b, Matrix* result) {
  if (a.empty() || b.empty() || a.cols_ != b.rows_) return false;
  // Built apart from the operands, since result may be one of them and its elements are still
  // being read.
  Matrix r;
  r.Assign(a.rows_, b.cols_);
  for (int i = 0; i < a.rows_; ++i)
    for (int j = 0; j < b.cols_; ++j) {
      double s = 0.0;
      for (int k = 0; k < a.cols_; ++k) s += a.at(i, k) * b.at(k, j);
      r.at(i, j) = s;
    }
  *result = r;
  return true;
}

// row and col must lie inside the matrix: skipping them is what keeps mi and mj within the smaller
// m.
Matrix Matrix::Minor(int row, int col) const {
  Matrix m;
  if (empty() || rows_ < 2 || cols_ < 2) return m;
  m.Assign(rows_ - 1, cols_ - 1);
  int mi = 0;
  for (int i = 0; i < rows_; ++i) {
    if (i == row) continue;
    int mj = 0;
    for (int j = 0; j < cols_; ++j) {
      if (j == col) continue;
      m.at(mi, mj++) = at(i, j);
    }
    ++mi;
  }
  return m;
}

// Recurses through Cofactor and Minor, one size smaller each time, until the 2 x 2 formula ends
// it.
double Matrix::Determinant() const {
  if (empty() || rows_ != cols_) return 0.0;
  if (rows_ == 1) return at(0, 0);
  if (rows_ == 2) return at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0);
  double det = 0.0;
  for (int j = 0; j < cols_; ++j) det += at(0, j) * Cofactor(0, j);
  return det;
}

double Matrix::Cofactor(int row, int col) const {
  const double minor = Minor(row, col).Determinant();
  return ((row + col) & 1) ? -minor : minor;
}

bool Matrix::Inverse(Matrix* result) const {
  Matrix r;
  r.Assign(rows_, cols_);
  const double det = Determinant();
  if (empty() || rows_ != cols_ || det == 0.0) {
    *result = r;
    return false;
  }
  // The indices are swapped on the left: the inverse is the transposed cofactor matrix over the
  // determinant.
  for (int i = 0; i < rows_; ++i)
    for (int j = 0; j < cols_; ++j) r.at(j, i) = Cofactor(i, j) / det;
  *result = r;
  return true;
}

// The angle is in radians. Row 0 is untouched; at a quarter turn the new row 1 is minus the old
// row 2, and the new row 2 is the old row 1. Without exactly three rows Product declines and
// nothing changes.
void Matrix::RotateUV(double angle) {
  Matrix rot = Identity3();
  const double c = std::cos(angle), s = std::sin(angle);
  rot.at(1, 1) = c;
  rot.at(1, 2) = -s;
  rot.at(2, 1) = s;
  rot.at(2, 2) = c;
  Product(rot, *this, this);
}

void Matrix::ScaleRows(double a, double b, double c) {
  if (empty()) return;
  const double f[3] = {a, b, c};
  for (int i = 0; i < std::min(rows_, 3); ++i)
    for (int j = 0; j < cols_; ++j) at(i, j) *= f[i];
}

// ---- Composition ----------------------------------------------------------------------

Matrix LoadQ12Matrix(const std::int16_t* words) {
  Matrix m = Matrix::Zero3();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.at(i, j) = words[4 * (2 - i) + (2 - j)] / 4096.0;
  return m;
}

bool ComputeColorMatrix(const ColorSettings& s, Q12Matrix* out) {
  // 1. Base matrix.
  Matrix base;
  // Indices 15 and 14 are decided first, so registry slots 14 and 15 are not consulted. An index
  // outside 0..15 skips the registry and ends at identity for a CMY sensor, or at the default RGB
  // matrix otherwise.
  const int index = s.matrixIndex;
  if (index == 15) {
    if (!s.customMatrix) return false;
    base = LoadQ12Matrix(s.customMatrix);
  } else if (index == 14) {
    base = Matrix::Identity3();
  } else if (s.registryMatrices && index >= 0 && index < 16 && (*s.registryMatrices)[index]) {
    base = LoadQ12Matrix((*s.registryMatrices)[index]->data());
  } else if (s.cmySensor) {
    if (index == 1)
      base = Matrix(CmyMatrixFluorescent);
    else if (index == 2 || index == 3)
      base = Matrix(CmyMatrixDaylight);
    else if (index == 4 || index == 5)
      base = Matrix(CmyMatrixXenon);
    else
      base = Matrix::Identity3();
  } else {
    base = Matrix(RgbMatrixDefault);
  }

  // 2..7. Through the luma / colour-difference space.
  const Matrix yuv(YuvMatrix);
  Matrix yuvInverse;
  // The result needs no check: YuvMatrix is constant and its determinant is about 0.236.
  yuv.Inverse(&yuvInverse);
  Matrix p;
  Matrix::Product(yuv, base, &p);
  p.RotateUV(s.hue * 0.017453292519444445);
  // Adds a share of luma to U and V: whiteBalanceU = 0.2 adds 0.1 times luma to U. Coming after
  // the hue rotation, the shift is not rotated; coming before ScaleRows, it is scaled by
  // saturation but not by gain.
  Matrix wb = Matrix::Identity3();
  wb.at(1, 0) = 0.5 * s.whiteBalanceU;
  wb.at(2, 0) = 0.5 * s.whiteBalanceV;
  Matrix::Product(wb, p, &p);
  p.ScaleRows(s.gain, s.saturationU, s.saturationV);
  Matrix::Product(yuvInverse, p, &p);

  // 8, 9. Clamp and store in Q12, blue output row first, each row blue input first.
  Q12Matrix words{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The limits keep the product within 16 bits: -8 gives -32768 and 7.999 gives 32763. The
      // cast drops the fraction.
      double x = p.at(i, j);
      if (!(x > -8.0))
        x = -8.0;  // also catches NaN
      else if (x >= 7.999)
        x = 7.999;
      words[4 * (2 - i) + (2 - j)] = std::int16_t(x * 4096.0);
    }
  *out = words;
  return true;
}

// ---- Application to pixels ------------------------------------------------------------

namespace {

using u8 = std::uint8_t;

// 16 x 16-bit products summed in 32 bits: every sum of three fits.
inline u8 Channel(std::int16_t cb, std::int16_t cg, std::int16_t cr, std::int16_t b, std::int16_t g,
                  std::int16_t r) {
  // A coefficient of 1.5 is 6144: 6144 * 200 >> 12 is 300, clamped to 255. Negative sums end at 0.
  const int s = int(cb) * b + int(cg) * g + int(cr) * r;
  return u8(std::clamp(s >> 12, 0, 255));
}

// Groups of four pixels (RGB24) or pairs (RGB32), all three outputs from the
// pixel's incoming bytes.
template <int B>
void ApplyPixels(const std::int16_t* q, u8* __restrict px, std::int64_t pixels) {
  const std::int16_t bb = q[0], bg = q[1], br = q[2];
  const std::int16_t gb = q[4], gg = q[5], gr = q[6];
  const std::int16_t rb = q[8], rg = q[9], rr = q[10];
  for (std::int64_t i = 0; i < pixels; ++i) {
    u8* p = px + i * B;
    // All three inputs are read before any output is stored, as the pixel is overwritten in place.
    const std::int16_t b = p[0], g = p[1], r = p[2];
    const u8 nb = Channel(bb, bg, br, b, g, r);
    const u8 ng = Channel(gb, gg, gr, b, g, r);
    const u8 nr = Channel(rb, rg, rr, b, g, r);
    p[0] = nb;
    p[1] = ng;
    p[2] = nr;
    if constexpr (B == 4) p[3] = ng;
  }
}

// Whole chunks with packed 16 x 16-bit multiply-adds, the rest pixel by pixel.
template <int B>
void Apply(const std::int16_t* q, u8* px, std::int64_t pixels) {
  if (pixels <= 0) return;
  const simd::Table& vec = simd::Active();
  // done counts the pixels already corrected. The scalar loop must start exactly there, or a pixel
  // would be skipped or corrected twice.
  const std::int64_t done = B == 3 ? vec.matrix24(q, px, pixels) : vec.matrix32(q, px, pixels);
  ApplyPixels<B>(q, px + done * B, pixels - done);
}

}  // namespace

void ApplyColorMatrixRgb24(const std::int16_t* q12, u8* pixels, std::int64_t count) {
  // Rounds down to whole groups: 7 pixels give 4, and the last 3 are not touched.
  Apply<3>(q12, pixels, count / 4 * 4);
}

void ApplyColorMatrixRgb32(const std::int16_t* q12, u8* pixels, std::int64_t count) {
  Apply<4>(q12, pixels, count / 2 * 2);
}

}  // namespace imaging
