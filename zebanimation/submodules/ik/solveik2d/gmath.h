// A small dense vector and matrix kit for the planar IK solvers.
//
//   GVector<Real>  `size` coefficients at `coef`. Two instances exist, with the same
//                  behaviour: GVector<float> (the IK module's 2D points) and
//                  GVector<double> (the Jacobian solver); both are compiled once, in
//                  gmath.cpp.
//   GMatrix        `rows` x `columns` doubles at `coef`, row-major: element (r, c) is
//                  coef[r * columns + c].
//
// Operations write their result into the object they are called on: c.Subtract(a, b)
// makes c = a - b, p.Multiply(m1, m2) makes p = m1 x m2, inverse.Invert(m). A product
// or a transpose must not be written into one of its own operands. Shapes never change
// after construction; assignment copies coefficients between objects of one shape.
//
// Shape and index mismatches are programming errors: KORVEL_ASSERT stops a debug build
// with the checked expression as its text (for example
// "(matrix1.columns==matrix2.rows) && (matrix1.rows==rows) && (matrix2.columns==columns)");
// a build with NDEBUG runs the operation unchecked.
//
// Storage: up to kInlineCapacity coefficients live inside the object, so the solvers'
// per-iteration vectors and matrices (chains of up to 8 joints) never touch the heap;
// larger shapes allocate. Coefficients start at zero.
#pragma once

#include <concepts>
#include <memory>

class GMatrix;

template <typename Real>
class GVector {
  public:
    static constexpr int kInlineCapacity = 8;

    // A vector of `dimension` zero coefficients; dimension must be positive.
    explicit GVector(int dimension);
    GVector(const GVector& vector);
    // Copies the coefficients of a vector of the same size.
    GVector& operator=(const GVector& vector);

    Real& operator[](int index) { return coef[index]; }
    const Real& operator[](int index) const { return coef[index]; }

    // this[i] = vector1[i] - vector2[i].
    void Subtract(const GVector& vector1, const GVector& vector2);
    // Square root of the sum of squares.
    Real Norm() const;
    // this x (1 / Norm()); the norm must not be 0.
    void Normalize();
    void Scale(Real factor);
    // Sum of vector1[i] x vector2[i].
    static Real Dot(const GVector& vector1, const GVector& vector2);
    // this[r] = sum over c of matrix(r, c) x vector[c].
    void Multiply(const GMatrix& matrix, const GVector& vector) requires std::same_as<Real, double>;

  private:
    std::unique_ptr<Real[]> heap_;  // the coefficients when there are too many to hold inline
    Real inline_[kInlineCapacity] = {};

  public:
    const int size;
    Real* const coef;
};

extern template class GVector<float>;
extern template class GVector<double>;

// What GMatrix::Invert found. `singular` is set when a pivot was 0 or too small for its
// reciprocal to be finite: the elimination stopped there and the matrix holds no
// inverse. `determinant` is the product of the pivots, its sign flipped once for every
// row the pivot search stepped over, and 0 when its magnitude is negligible.
struct GMatrixInversion {
    double determinant;
    bool singular;
};

class GMatrix {
  public:
    static constexpr int kInlineCapacity = 64;

    // A rows x columns matrix of zeros; both must be positive.
    GMatrix(int rows, int columns);
    GMatrix(const GMatrix& matrix);
    // Copies the coefficients of a matrix with as many elements.
    GMatrix& operator=(const GMatrix& matrix);

    double Get(int row, int column) const;
    void Set(int row, int column, double value);

    // Element-wise matrix1 - matrix2.
    void Subtract(const GMatrix& matrix1, const GMatrix& matrix2);
    // 1 on the diagonal, 0 elsewhere; the matrix must be square.
    void SetIdentity();
    // matrix1 x matrix2.
    void Multiply(const GMatrix& matrix1, const GMatrix& matrix2);
    // this(r, c) = matrix(c, r).
    void Transpose(const GMatrix& matrix);
    // The inverse of a square matrix, by Gauss-Jordan elimination. A pivot smaller in
    // magnitude than |sum of all elements| / (element count x 1e8) makes the search take
    // the next row down (the last row is taken as it is). Any other non-zero pivot,
    // however small, is used. On a singular result this holds no inverse.
    GMatrixInversion Invert(const GMatrix& matrix);

  private:
    double* Row(int row) { return coef + row * columns; }
    void SwapRows(int row1, int row2);

    std::unique_ptr<double[]> heap_;  // the elements when there are too many to hold inline
    double inline_[kInlineCapacity] = {};

  public:
    const int rows;
    const int columns;
    const int size;
    double* const coef;
};
