// SPDX-License-Identifier: GPL-2.0-or-later
// The Cayley transform Q = (I - S)(I + S)^{-1} and its inverse. For a
// skew-symmetric S the transform is orthogonal with determinant +1, and
// applying the same map to Q recovers S: the map is an involution.
#include <voru/dense.h>
#include <voru/errors.h>
#include <R.h>

// Out (n x n) := (I - M)(I + M)^{-1}, where M is `in` with its diagonal
// taken as zero unless useDiagonal is set. (I + M)^{-1} comes from the
// expert solve against the identity; its failures are errors here.
static void applyCayleyMap(const double* in, int n, int useDiagonal, double* out) {
    if (n < 1)
        return;
    void* vmax = vmaxget();
    const size_t size = (size_t)n * n;
    double* plus = (double*)R_alloc(size, sizeof(double));
    double* minus = (double*)R_alloc(size, sizeof(double));
    double* inverse = (double*)R_alloc(size, sizeof(double));
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const size_t at = i + (size_t)j * n;
            const double m = (i != j || useDiagonal) ? in[at] : 0.0;
            const double identity = i == j ? 1.0 : 0.0;
            plus[at] = identity + m;
            minus[at] = identity - m;
            out[at] = identity;
        }
    }

    const int info = solveSystem(plus, n, out, n, inverse);
    if (info < 0)
        voru_error("error in call to LAPACK routine 'dgesvx': argument %d illegal", -info);
    if (info > 0 && info <= n)
        voru_error("error in call to LAPACK routine 'dgesvx': factor U(%d) is exactly 0 so that "
                   "U is singular",
                   info);
    if (info > n)
        voru_error("error in call to LAPACK routine 'dgesvx': reciprocal condition estimate "
                   "below machine tolerance");

    multiplyMatrices(minus, n, n, inverse, n, n, out);
    vmaxset(vmax);
}

// Q := (I - S)(I + S)^{-1}, S the off-diagonal part of P (both triangles
// read, the diagonal ignored).
void getCayleyTransform(const double* p, int n, double* q) {
    applyCayleyMap(p, n, 0, q);
}

// P := (I - Q)(I + Q)^{-1} from every entry of Q, diagonal included.
void getInverseCayleyTransform(const double* q, int n, double* p) {
    applyCayleyMap(q, n, 1, p);
}
