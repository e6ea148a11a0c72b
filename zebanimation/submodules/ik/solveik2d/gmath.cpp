/*
 * Implements dense linear algebra on buffers whose size is fixed at construction, up to
 * Gauss-Jordan inversion. Constructors choose between an inline array and a heap block and point
 * `coef` at the one in use; the other methods work through `coef` without caring which it is.
 * Results land in the called object, so a caller first builds a destination of the right shape.
 * Inversion reduces a scratch copy while the called matrix records the same row operations.
 */
#include "zebanimation/submodules/ik/solveik2d/gmath.h"

#include <algorithm>
#include <cmath>

#include "platform/base/debug_assert.h"

namespace {

// Storage for `count` elements: the heap block when they do not fit inline, else null.
template <typename Element>
std::unique_ptr<Element[]> HeapStorage(int count, int inlineCapacity) {
    // make_unique value-initializes the array, so heap coefficients start at zero just as the
    // inline ones do.
    return count > inlineCapacity ? std::make_unique<Element[]>(count) : nullptr;
}

int NonNegative(int value) {
    return std::max(value, 0);
}

}  // namespace

// ---- GVector ----

template <typename Real>
GVector<Real>::GVector(int dimension)
    : heap_(HeapStorage<Real>(dimension, kInlineCapacity)),
      size(NonNegative(dimension)),
      coef(heap_ ? heap_.get() : inline_) {
    // clang-format off
    KORVEL_ASSERT(dimension>0);
    KORVEL_ASSERT(coef!=0);
    // clang-format on
}

// `coef` may point into the object itself, so a copy aims it at its own storage instead of taking
// the source's pointer. heap_ is declared before coef and is therefore ready when coef is set.
template <typename Real>
GVector<Real>::GVector(const GVector& vector)
    : heap_(HeapStorage<Real>(vector.size, kInlineCapacity)),
      size(vector.size),
      coef(heap_ ? heap_.get() : inline_) {
    // clang-format off
    KORVEL_ASSERT(coef!=0);
    // clang-format on
    std::copy(vector.coef, vector.coef + size, coef);
}

template <typename Real>
GVector<Real>& GVector<Real>::operator=(const GVector& vector) {
    // clang-format off
    KORVEL_ASSERT(coef!=0);
    KORVEL_ASSERT(size==vector.size);
    // clang-format on
    std::copy(vector.coef, vector.coef + std::min(size, vector.size), coef);
    return *this;
}

template <typename Real>
void GVector<Real>::Subtract(const GVector& vector1, const GVector& vector2) {
    // clang-format off
    KORVEL_ASSERT((vector1.size==vector2.size) && (vector1.size==size));
    // clang-format on
    for (int i = 0; i < size; ++i) {
        coef[i] = vector1.coef[i] - vector2.coef[i];
    }
}

template <typename Real>
Real GVector<Real>::Norm() const {
    Real sum = 0;
    for (int i = 0; i < size; ++i) {
        sum += coef[i] * coef[i];
    }
    return std::sqrt(sum);
}

template <typename Real>
void GVector<Real>::Normalize() {
    // clang-format off
    KORVEL_ASSERT(Norm()!=0);
    // clang-format on
    Scale(Real(1) / Norm());
}

template <typename Real>
void GVector<Real>::Scale(Real factor) {
    for (int i = 0; i < size; ++i) {
        coef[i] *= factor;
    }
}

template <typename Real>
Real GVector<Real>::Dot(const GVector& vector1, const GVector& vector2) {
    // clang-format off
    KORVEL_ASSERT(vector1.size==vector2.size);
    // clang-format on
    Real sum = 0;
    for (int i = 0; i < vector1.size; ++i) {
        sum += vector1.coef[i] * vector2.coef[i];
    }
    return sum;
}

// Each coef[r] is written while later rows still have to read `vector`, so `vector` must be
// another object. The constraint to double matches the matrix's element type.
template <typename Real>
void GVector<Real>::Multiply(const GMatrix& matrix,
                             const GVector& vector) requires std::same_as<Real, double> {
    // clang-format off
    KORVEL_ASSERT((matrix.columns==vector.size) && (matrix.rows==size));
    // clang-format on
    for (int r = 0; r < size; ++r) {
        const double* row = matrix.coef + r * matrix.columns;
        double sum = 0.0;
        for (int c = 0; c < matrix.columns; ++c) {
            sum += row[c] * vector.coef[c];
        }
        coef[r] = sum;
    }
}

// The template bodies are visible only in this source, so these two lines provide the code that
// other sources link against. The float instance gets no Multiply, because its constraint fails.
template class GVector<float>;
template class GVector<double>;

// ---- GMatrix ----

GMatrix::GMatrix(int rows, int columns)
    : heap_(HeapStorage<double>(NonNegative(rows) * NonNegative(columns), kInlineCapacity)),
      rows(NonNegative(rows)),
      columns(NonNegative(columns)),
      size(this->rows * this->columns),
      coef(heap_ ? heap_.get() : inline_) {
    // clang-format off
    KORVEL_ASSERT((rows>0) && (columns>0));
    KORVEL_ASSERT(coef!=0);
    // clang-format on
}

GMatrix::GMatrix(const GMatrix& matrix)
    : heap_(HeapStorage<double>(matrix.size, kInlineCapacity)),
      rows(matrix.rows),
      columns(matrix.columns),
      size(matrix.size),
      coef(heap_ ? heap_.get() : inline_) {
    // clang-format off
    KORVEL_ASSERT(coef!=0);
    // clang-format on
    std::copy(matrix.coef, matrix.coef + size, coef);
}

// Only element counts are compared: a 2 x 3 matrix can be assigned to a 3 x 2 one, which keeps its
// own shape and reads the same run of coefficients as three rows of two.
GMatrix& GMatrix::operator=(const GMatrix& matrix) {
    // clang-format off
    KORVEL_ASSERT(coef!=0);
    KORVEL_ASSERT(size==matrix.size);
    // clang-format on
    std::copy(matrix.coef, matrix.coef + std::min(size, matrix.size), coef);
    return *this;
}

double GMatrix::Get(int row, int column) const {
    // clang-format off
    KORVEL_ASSERT((row>=0) && (row<rows) && (column>=0) && (column<columns));
    // clang-format on
    return coef[row * columns + column];
}

void GMatrix::Set(int row, int column, double value) {
    // clang-format off
    KORVEL_ASSERT((row>=0) && (row<rows) && (column>=0) && (column<columns));
    // clang-format on
    coef[row * columns + column] = value;
}

void GMatrix::Subtract(const GMatrix& matrix1, const GMatrix& matrix2) {
    // clang-format off
    // (A line break inside the expression prints as the one space it replaces.)
    KORVEL_ASSERT((matrix1.rows==matrix2.rows) && (matrix1.rows==rows) &&
                  (matrix1.columns==matrix2.columns) && (matrix1.columns==columns));
    // clang-format on
    for (int i = 0; i < size; ++i) {
        coef[i] = matrix1.coef[i] - matrix2.coef[i];
    }
}

void GMatrix::SetIdentity() {
    // clang-format off
    KORVEL_ASSERT(rows==columns);
    // clang-format on
    std::fill(coef, coef + size, 0.0);
    for (int i = 0; i < std::min(rows, columns); ++i) {
        coef[i * columns + i] = 1.0;
    }
}

void GMatrix::Multiply(const GMatrix& matrix1, const GMatrix& matrix2) {
    // clang-format off
    KORVEL_ASSERT((matrix1.columns==matrix2.rows) && (matrix1.rows==rows) &&
                  (matrix2.columns==columns));
    // Elements are stored as they are computed, while the operands are still being read, so
    // neither operand may be this matrix.
    KORVEL_ASSERT((&matrix1!=this) && (&matrix2!=this));
    // clang-format on
    const int inner = std::min(matrix1.columns, matrix2.rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            double sum = 0.0;
            for (int k = 0; k < inner; ++k) {
                sum +=
                    matrix1.coef[r * matrix1.columns + k] * matrix2.coef[k * matrix2.columns + c];
            }
            coef[r * columns + c] = sum;
        }
    }
}

void GMatrix::Transpose(const GMatrix& matrix) {
    // clang-format off
    KORVEL_ASSERT((matrix.columns==rows) && (matrix.rows==columns));
    KORVEL_ASSERT(&matrix!=this);
    // clang-format on
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            coef[r * columns + c] = matrix.coef[c * matrix.columns + r];
        }
    }
}

void GMatrix::SwapRows(int row1, int row2) {
    // swap_ranges needs ranges that do not overlap, and Invert passes the same row twice when the
    // first pivot candidate is taken.
    if (row1 != row2) {
        std::swap_ranges(Row(row1), Row(row1) + columns, Row(row2));
    }
}

GMatrixInversion GMatrix::Invert(const GMatrix& matrix) {
    // clang-format off
    KORVEL_ASSERT((matrix.columns==columns) && (matrix.rows==rows));
    // clang-format on
    GMatrix work(matrix);  // reduced to the identity while this becomes the inverse
    // From here on each row operation is applied to both matrices, so this x `matrix` = `work`
    // holds between steps, and this is the inverse once `work` is the identity. The copy is made
    // first, so a matrix can also be inverted into itself. For rows (2, 1) and (1, 1), the first
    // column leaves `work` as (1, 0.5), (0, 0.5) and this as (0.5, 0), (-0.5, 1); the second
    // column ends with this as (1, -1), (-1, 2).
    SetIdentity();
    double determinant = 1.0;
    double sum = 0.0;
    for (int i = 0; i < work.size; ++i) {
        sum += work.coef[i];
    }
    double epsilon = std::fabs(sum) / (work.size * 1e8);

    const int order = std::min(rows, columns);
    for (int c = 0; c < order; ++c) {
        // Pivot search: step down past negligible entries; each step flips the sign.
        int r = c;
        while (std::fabs(work.Row(r)[c]) < epsilon && r + 1 < rows) {
            ++r;
            determinant = -determinant;
        }
        work.SwapRows(c, r);
        SwapRows(c, r);

        const double pivot = work.Row(c)[c];
        // The second test catches a pivot such as 1e-310, whose reciprocal overflows, and a NaN.
        // Rows may already have changed by now, so a caller must look at `singular` before using
        // the elements.
        if (pivot == 0.0 || !std::isfinite(1.0 / pivot)) {
            return {0.0, true};
        }
        double* pivotRow = work.Row(c);
        double* inversePivotRow = Row(c);
        // Columns left of c are already zero in this row of `work`, and the pivot is set to
        // exactly 1 below. The matching row of the inverse can be filled anywhere, so it is
        // divided in full.
        for (int k = c + 1; k < columns; ++k) {
            pivotRow[k] /= pivot;
        }
        for (int k = 0; k < columns; ++k) {
            inversePivotRow[k] /= pivot;
        }
        determinant *= pivot;
        pivotRow[c] = 1.0;

        for (int i = 0; i < rows; ++i) {
            if (i == c) {
                continue;
            }
            double* workRow = work.Row(i);
            double* inverseRow = Row(i);
            const double factor = workRow[c];
            for (int k = c + 1; k < columns; ++k) {
                workRow[k] -= factor * pivotRow[k];
            }
            for (int k = 0; k < columns; ++k) {
                inverseRow[k] -= factor * inversePivotRow[k];
            }
            workRow[c] = 0.0;
        }
    }

    // A determinant forced to 0 here still comes with `singular` false and a completed
    // elimination, so `singular` is the flag to test for success.
    epsilon /= 1e10;
    if (std::fabs(determinant) < epsilon) {
        determinant = 0.0;
    }
    return {determinant, false};
}
