// Debug assertions: in the sanitized configuration (no NDEBUG) each misuse stops the
// program with the checked expression's text, the file and the line; with NDEBUG the
// checks are compiled out.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/base/debug_assert.h"
#include "zebanimation/submodules/ik/solveik2d/gmath.h"
#include "zebanimation/submodules/ik/solveik2d/ik_solver2d.h"

namespace {

#ifdef NDEBUG
// A constant rather than conditional compilation around the tests, so the misuse table is still
// compiled in both configurations and only skipped at run time.
constexpr bool kAssertionsOn = false;
#else
constexpr bool kAssertionsOn = true;
#endif

// The death-test pattern matching `text` literally.
std::string Literal(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        // Assertion texts are full of regex metacharacters. For example, "Norm()!=0" becomes
        // "Norm\(\)!=0"; unescaped, the parentheses would form an empty group and the text would
        // not match itself.
        if (std::string("\\.^$|()[]*+?{}").find(c) != std::string::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern;
}

struct Misuse {
    const char* text;  // the assertion's text
    const char* file;  // the source file it stops in
    std::function<void()> run;
};

TEST(DebugAssertTest, EachMisuseStopsWithItsExpression) {
    // With the checks compiled out, nothing would stop a misuse, so every death expectation below
    // would fail.
    if (!kAssertionsOn) {
        GTEST_SKIP() << "assertions are compiled out with NDEBUG";
    }
    // In this style the child process re-executes the test binary and runs this test again up to
    // the death statement in question, so everything before that statement must be repeatable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Misuse misuses[] = {
        {"dimension>0", "gmath.cpp", [] { GVector<float> vector(0); }},
        {"dimension>0", "gmath.cpp", [] { GVector<double> vector(-2); }},
        {"(vector1.size==vector2.size) && (vector1.size==size)", "gmath.cpp",
         [] {
             // The operands differ in size, 2 against 3, so the first half of the condition fails.
             GVector<double> a(2), b(3), out(2);
             out.Subtract(a, b);
         }},
        {"(vector1.size==vector2.size) && (vector1.size==size)", "gmath.cpp",
         [] {
             // Here the operands agree and only the destination is wrong, which reaches the second
             // half of the same condition.
             GVector<float> a(2), b(2), out(3);
             out.Subtract(a, b);
         }},
        {"Norm()!=0", "gmath.cpp",
         [] {
             // Nothing is assigned before Normalize, so the case depends on a new vector having
             // norm zero.
             GVector<float> zero(2);
             zero.Normalize();
         }},
        {"size==vector.size", "gmath.cpp",
         [] {
             GVector<double> a(2), b(3);
             a = b;
         }},
        {"vector1.size==vector2.size", "gmath.cpp",
         [] {
             GVector<float> a(2), b(3);
             GVector<float>::Dot(a, b);
         }},
        {"(matrix.columns==vector.size) && (matrix.rows==size)", "gmath.cpp",
         [] {
             GMatrix m(2, 3);
             GVector<double> v(2), out(2);
             out.Multiply(m, v);
         }},
        {"(rows>0) && (columns>0)", "gmath.cpp", [] { GMatrix matrix(0, 3); }},
        {"(rows>0) && (columns>0)", "gmath.cpp", [] { GMatrix matrix(2, -1); }},
        {"size==matrix.size", "gmath.cpp",
         [] {
             GMatrix a(2, 2), b(3, 3);
             a = b;
         }},
        {"(row>=0) && (row<rows) && (column>=0) && (column<columns)", "gmath.cpp",
         [] {
             // Row 2 is the first index past a two-row matrix; the next case takes the lower
             // bound, with column -1.
             GMatrix m(2, 2);
             m.Set(2, 0, 1.0);
         }},
        {"(row>=0) && (row<rows) && (column>=0) && (column<columns)", "gmath.cpp",
         [] {
             GMatrix m(2, 2);
             m.Get(0, -1);
         }},
        {"(matrix1.rows==matrix2.rows) && (matrix1.rows==rows) && "
         "(matrix1.columns==matrix2.columns) && (matrix1.columns==columns)",
         "gmath.cpp",
         [] {
             GMatrix a(2, 2), b(2, 3), out(2, 2);
             out.Subtract(a, b);
         }},
        {"rows==columns", "gmath.cpp",
         [] {
             GMatrix m(2, 3);
             m.SetIdentity();
         }},
        {"(matrix1.columns==matrix2.rows) && (matrix1.rows==rows) && (matrix2.columns==columns)",
         "gmath.cpp",
         [] {
             GMatrix a(2, 3), b(2, 2), out(2, 2);
             out.Multiply(a, b);
         }},
        {"(&matrix1!=this) && (&matrix2!=this)", "gmath.cpp",
         [] {
             // All sizes agree, so only the aliasing check can stop this call.
             GMatrix a(2, 2), b(2, 2);
             a.Multiply(a, b);
         }},
        {"(matrix.columns==rows) && (matrix.rows==columns)", "gmath.cpp",
         [] {
             // The transpose of a 2x3 matrix needs a 3x2 destination.
             GMatrix a(2, 3), out(2, 3);
             out.Transpose(a);
         }},
        {"(matrix.columns==columns) && (matrix.rows==rows)", "gmath.cpp",
         [] {
             GMatrix a(3, 3), out(2, 2);
             out.Invert(a);
         }},
        {"index >= 0 && index < GetJointCount()", "ik_chain2d.cpp",
         [] {
             // With one joint the only valid index is 0, so index 1 tests the upper bound exactly.
             IkChain2D chain;
             chain.AddJoint(10, 0);
             chain.GetJoint(1);
         }},
        {"chain_ != nullptr", "jacobian_ik_solver2d.cpp",
         [] {
             JacobianIkSolver2D solver;
             solver.Solve();
         }},
        {"chain_ != nullptr && chain_->GetJointCount() == 2", "two_bone_ik_solver2d.cpp",
         [] {
             // The chain is set, so it is the joint count, 3 instead of 2, that fails.
             IkChain2D chain;
             chain.AddJoint(10, 0);
             chain.AddJoint(10, 0);
             chain.AddJoint(10, 0);
             TwoBoneIkSolver2D solver;
             solver.SetChain(&chain);
             solver.Solve();
         }},
    };
    for (const Misuse& misuse : misuses) {
        SCOPED_TRACE(misuse.text);
        // The case passes only if the child dies and its stderr matches. The ".*" admits any
        // directory before the file name, and any line number is accepted, so edits to the sources
        // don't break the table.
        EXPECT_DEATH(misuse.run(), "Assertion failed: " + Literal(misuse.text) + ", file .*" +
                                       Literal(misuse.file) + ", line [0-9]+");
    }
}

// The counterpart with matching sizes: a failed check would end the process, so reaching the end
// is the whole test.
TEST(DebugAssertTest, CorrectUseDoesNotStop) {
    GVector<double> a(3), b(3), out(3);
    out.Subtract(a, b);
    GMatrix m(2, 2), n(2, 2), product(2, 2);
    product.Multiply(m, n);
    KORVEL_ASSERT(product.rows == 2);
    SUCCEED();
}

}  // namespace
