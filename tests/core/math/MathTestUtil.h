/*
 * Checks runs of consecutive floats against a list of expected values and reports the first
 * mismatch as a gtest AssertionResult. The vector and matrix forms view their operand as a float
 * array and pass it to the pointer form, while SameMatrix compares two matrices directly.
 */
#pragma once

// Float comparisons for the math value classes. Values listed to six places
// are compared with a matching tolerance.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "Zelta/Matrix4x4.h"

namespace MathTest {

constexpr float kTolerance = 2e-5f;

inline ::testing::AssertionResult Near(const float* actual, std::initializer_list<float> expected, float tol)
{
    int i = 0;
    for (float e : expected) {
        float a = actual[i];
        // An expected NaN matches only NaN. A NaN result against a number fails too, since a
        // comparison with NaN is false.
        bool ok = std::isnan(e) ? std::isnan(a) : std::fabs(a - e) <= tol;
        if (!ok)
            return ::testing::AssertionFailure()
                   << "component " << i << " is " << a << ", expected " << e;
        ++i;
    }
    return ::testing::AssertionSuccess();
}

template <class V>
::testing::AssertionResult Near(const V& v, std::initializer_list<float> expected, float tol = kTolerance)
{
    // V must be laid out as plain consecutive floats, at least as many as the list holds.
    return Near(reinterpret_cast<const float*>(&v), expected, tol);
}

// Row by row: {row0..., row1..., row2..., row3...}.
inline ::testing::AssertionResult NearMatrix(const Zelta::Matrix4x4& m, std::initializer_list<float> rows,
                                             float tol = kTolerance)
{
    return Near(&m.m[0][0], rows, tol);
}

inline ::testing::AssertionResult SameMatrix(const Zelta::Matrix4x4& a, const Zelta::Matrix4x4& b,
                                             float tol = kTolerance)
{
    // The negated <= makes a NaN in either matrix a mismatch.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(a.m[r][c] - b.m[r][c]) <= tol))
                return ::testing::AssertionFailure() << "m[" << r << "][" << c << "] is " << a.m[r][c]
                                                     << ", expected " << b.m[r][c];
    return ::testing::AssertionSuccess();
}

} // namespace MathTest
