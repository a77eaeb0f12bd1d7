// SPDX-License-Identifier: GPL-2.0-or-later
// Element-wise comparison of double arrays. The approximate tests are
// absolute, and a NaN difference compares unordered and so passes; the
// exact test fails on NaN. length <= 0 compares equal.
#include <voru/dense.h>
#include <math.h>

// 1 when |a[i] - b[i]| <= tolerance for every i (or is NaN), else 0.
int allApproximatelyEqual(const double* a, const double* b, int length, double tolerance) {
    for (int i = 0; i < length; ++i)
        if (fabs(a[i] - b[i]) > tolerance)
            return 0;
    return 1;
}

// The same on magnitudes, ||a[i]| - |b[i]||: insensitive to sign, as
// eigenvectors are determined only up to sign.
int allApproximatelyAbsolutelyEqual(const double* a, const double* b, int length,
                                    double tolerance) {
    for (int i = 0; i < length; ++i)
        if (fabs(fabs(a[i]) - fabs(b[i])) > tolerance)
            return 0;
    return 1;
}

// 1 when a[i] == b[i] as ordered doubles for every i, else 0.
int allEqual(const double* a, const double* b, int length) {
    for (int i = 0; i < length; ++i)
        if (!(a[i] == b[i]))
            return 0;
    return 1;
}
