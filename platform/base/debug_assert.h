// KORVEL_ASSERT(expression): the project's one debug assertion, for the libraries whose
// checks stop a debug build (the planar IK kit, the triangulation).
//
// In a build without NDEBUG (the sanitized configuration) a false expression prints
//   Assertion failed: <expression as written>, file <source file>, line <line>
// to stderr and aborts. With NDEBUG the macro compiles to nothing: the expression is
// not evaluated (it is still type-checked, so variables used only by assertions do not
// warn) and the code after it proceeds unchecked.
//
// The printed text is the expression's own spelling, so where that text is part of a
// module's contract its assertion lines sit between "clang-format off/on" comments.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void KorvelAssertFailed(const char* text, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, file, line);
    std::fflush(stderr);
    std::abort();
}

#ifdef NDEBUG
#define KORVEL_ASSERT(expression) static_cast<void>(sizeof((expression) ? 1 : 0))
#else
#define KORVEL_ASSERT(expression) \
    ((expression) ? static_cast<void>(0) : KorvelAssertFailed(#expression, __FILE__, __LINE__))
#endif
