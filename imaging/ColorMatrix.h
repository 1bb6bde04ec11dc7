// Colour-correction matrices, as the colour filter and the device library apply them.
//
// A correction is held as twelve signed 16-bit words in units of 1/4096
// (a "Q12 matrix"), three groups of four: the blue output, the green output and
// the red output, each with the coefficients for blue, green and red input and
// then a 0 word. With m in RGB order (rows: red, green, blue output; columns:
// red, green, blue input) the words are m[2][2], m[2][1], m[2][0], 0, m[1][2],
// m[1][1], m[1][0], 0, m[0][2], m[0][1], m[0][0], 0: the byte order of a
// blue, green, red pixel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace imaging {

using Q12Matrix = std::array<std::int16_t, 12>;

// A dense matrix of doubles, row-major. Matrices of up to 9 elements keep
// their elements inside the object (no allocation); larger ones allocate.
class Matrix {
 public:
  Matrix() = default;                          // empty: 0 x 0, no storage
  explicit Matrix(const double (&values)[9]);  // 3 x 3, row by row
  static Matrix Zero3();                       // 3 x 3 zeros
  static Matrix Identity3();
  Matrix(const Matrix& other);
  Matrix& operator=(const Matrix& other);
  ~Matrix();

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool empty() const { return data_ == nullptr; }
  bool ownsStorage() const { return owned_; }

  // rows x cols from values (row-major), or zeros when values is null.
  void Assign(int rows, int cols, const double* values = nullptr);
  double* Row(int i) { return data_ ? data_ + std::ptrdiff_t(i) * cols_ : nullptr; }
  const double* Row(int i) const { return data_ ? data_ + std::ptrdiff_t(i) * cols_ : nullptr; }
  double& at(int i, int j) { return data_[std::ptrdiff_t(i) * cols_ + j]; }
  double at(int i, int j) const { return data_[std::ptrdiff_t(i) * cols_ + j]; }

  void Identity();  // zeros with 1 on the diagonal (square or not)
  // a . b into result (which may be a or b); nothing when either is empty or
  // a's column count differs from b's row count. Returns whether it ran.
  static bool Product(const Matrix& a, const Matrix& b, Matrix* result);
  // false when the matrix is not square or its determinant is 0 (the result is
  // then zeros of the same size); else the cofactor inverse.
  bool Inverse(Matrix* result) const;
  // this = R . this, R = [1, 0, 0; 0, cos a, -sin a; 0, sin a, cos a]
  void RotateUV(double angle);
  // this = diag(a, b, c) . this
  void ScaleRows(double a, double b, double c);
  double Determinant() const;            // cofactor expansion along row 0; 0 for non-square
  Matrix Minor(int row, int col) const;  // without that row and column
  double Cofactor(int row, int col) const;

 private:
  int rows_ = 0;
  int cols_ = 0;
  double* data_ = nullptr;
  bool owned_ = false;  // data_ was allocated by this object
  double local_[9] = {};
};

// Built-in matrices, RGB order. For CMY mosaics the input columns are the
// magenta, yellow and cyan samples (in the red, green and blue channels).
extern const double CmyMatrixFluorescent[9];
extern const double CmyMatrixDaylight[9];
extern const double CmyMatrixXenon[9];
extern const double RgbMatrixDefault[9];
extern const double YuvMatrix[9];  // rows: luma, blue difference U, red difference V

// Matrices read from the registry for a camera, one per slot 0..15.
using RegistryMatrices = std::array<std::optional<Q12Matrix>, 16>;

// The settings the composition reads (the filter's members).
struct ColorSettings {
  int matrixIndex = 1;  // 0..15
  bool cmySensor = false;
  const std::int16_t* customMatrix = nullptr;  // 12 Q12 words, used at index 15; caller-owned
  const RegistryMatrices* registryMatrices = nullptr;
  double hue = 0.0;  // degrees
  double whiteBalanceU = 0.0;
  double whiteBalanceV = 0.0;
  double gain = 1.0;
  double saturationU = 1.0;
  double saturationV = 1.0;
};

// 3 x 3 RGB-order matrix of 12 Q12 words: m[i][j] = word[4 (2 - i) + (2 - j)] / 4096.
Matrix LoadQ12Matrix(const std::int16_t* words);

// Composes the correction: base matrix (custom at 15, identity at 14, else
// the registry slot of the index, else the built-in matrix), folded through
// the luma / colour-difference space with hue, white balance, gain and
// saturation, clamped to -8 .. 7.999 and stored in Q12. Returns false and
// leaves *out unchanged when index 15 is chosen without a custom matrix.
bool ComputeColorMatrix(const ColorSettings& settings, Q12Matrix* out);

// Correct pixels in place: channel = clamp((cb*b + cg*g + cr*r) >> 12, 0, 255)
// from the pixel's incoming bytes. RGB24 works in groups of four pixels and
// leaves up to three trailing pixels as they are; RGB32 works in pairs, leaves
// an odd last pixel as it is and writes the green result into the fourth byte
// of each pixel it corrects.
void ApplyColorMatrixRgb24(const std::int16_t* q12, std::uint8_t* pixels, std::int64_t count);
void ApplyColorMatrixRgb32(const std::int16_t* q12, std::uint8_t* pixels, std::int64_t count);

}  // namespace imaging
