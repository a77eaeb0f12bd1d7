// SPDX-License-Identifier: GPL-2.0-or-later
// Conversions into the covariance form (a full q x q column-major matrix,
// written in both triangles and exactly symmetric) and into the inverse
// covariance.
#include <voru/parameters.h>
#include <voru/dense.h>
#include <R.h>
#include <math.h>

// Copies the strict lower triangle of the q x q matrix a into its upper
// triangle, so that a product whose two triangles were rounded separately
// becomes exactly symmetric.
static void mirrorLowerTriangle(double* a, int q) {
    for (int j = 1; j < q; ++j)
        for (int i = 0; i < j; ++i)
            a[i + j * q] = a[j + i * q];
}

// Sigma(j, j) = sd_j^2 and Sigma(i, j) = Sigma(j, i) = rho(i, j) sd_j sd_i,
// the correlations read in packed order after the q standard deviations.
void convertSDCorrelationToCovariance(const double* sdCorrelation, int q, double* covariance) {
    const double* sd = sdCorrelation;
    const double* rho = sdCorrelation + q;
    for (int j = 0; j < q; ++j) {
        covariance[j + j * q] = sd[j] * sd[j];
        for (int i = j + 1; i < q; ++i) {
            const double value = *rho++ * sd[j] * sd[i];
            covariance[i + j * q] = value;
            covariance[j + i * q] = value;
        }
    }
}

// Sigma = E diag(lambda) E' with E = (I - P)(I + P)^{-1}, P the
// skew-symmetric matrix of the Cayley parameters. Scratch: P, E and
// W = E diag(lambda) (three q x q matrices).
void convertSpectralToCovariance(const double* spectral, int q, double* covariance) {
    if (q == 1) {
        covariance[0] = spectral[0];
        return;
    }
    void* vmax = vmaxget();
    const size_t size = (size_t)q * q;
    double* p = (double*)R_alloc(size, sizeof(double));
    double* e = (double*)R_alloc(size, sizeof(double));
    double* w = (double*)R_alloc(size, sizeof(double));

    const double* parameter = spectral + q;
    for (int j = 0; j < q; ++j) {
        p[j + j * q] = 0.0;
        for (int i = j + 1; i < q; ++i) {
            p[i + j * q] = *parameter;
            p[j + i * q] = -*parameter;
            ++parameter;
        }
    }
    getCayleyTransform(p, q, e);

    for (int j = 0; j < q; ++j)
        for (int i = 0; i < q; ++i)
            w[i + j * q] = e[i + j * q] * spectral[j];
    multiplyMatricesWithTranspose(w, q, q, 0, e, q, q, 1, covariance);
    // The product rounds (i, j) and (j, i) through different terms.
    mirrorLowerTriangle(covariance, q);
    vmaxset(vmax);
}

// Sigma = B B' with B = factor * T S, lower triangular: B(j, j) = factor s_j,
// B(i, j) = t(i, j) s_j factor. The crossproduct writes both triangles from
// one value each.
static void formScaledSTCrossproduct(const double* st, int q, double* covariance, int scaled,
                                     double factor) {
    void* vmax = vmaxget();
    double* b = (double*)R_alloc((size_t)q * q, sizeof(double));
    const double* s = st;
    const double* t = st + q;
    for (int j = 0; j < q; ++j) {
        for (int i = 0; i < j; ++i)
            b[i + j * q] = 0.0;
        b[j + j * q] = scaled ? s[j] * factor : s[j];
        for (int i = j + 1; i < q; ++i) {
            const double value = *t++ * s[j];
            b[i + j * q] = scaled ? value * factor : value;
        }
    }
    singleTriangularMatrixCrossproduct(b, q, 1, TRIANGLE_LOWER, covariance);
    vmaxset(vmax);
}

// Sigma = T S S T' from the ST vector.
void convertSTToCovariance(const double* st, int q, double* covariance) {
    formScaledSTCrossproduct(st, q, covariance, 0, 1.0);
}

// c Sigma = (sqrt(c) T S)(sqrt(c) T S)'.
void convertSTToCovarianceWithScale(const double* st, int q, double* covariance, double c) {
    formScaledSTCrossproduct(st, q, covariance, 1, sqrt(c));
}

// Sigma = L L' (only the lower triangle of L is read).
void convertCholeskyToCovariance(const double* cholesky, int q, double* covariance) {
    singleTriangularMatrixCrossproduct(cholesky, q, 1, TRIANGLE_LOWER, covariance);
}

// Sigma = D C D with C = T' S' S' T'' from the embedded ST vector. The
// output holds C first; each entry is then scaled by (d_j d_i), a product
// that is the same for (i, j) and (j, i), so symmetry stays exact.
void convertPriorCorrelationToCovariance(const double* priorCorrelation, int q,
                                         double* covariance) {
    const double* d = priorCorrelation;
    if (q == 1) {
        covariance[0] = d[0] * d[0] * priorCorrelation[1] * priorCorrelation[1];
        return;
    }
    convertSTToCovariance(priorCorrelation + q, q, covariance);
    for (int j = 0; j < q; ++j)
        for (int i = 0; i < q; ++i)
            covariance[i + j * q] = d[j] * d[i] * covariance[i + j * q];
}

// Sigma^{-1} (times c when scaled) = X' X with X = f S^{-1} T^{-1}: T^{-1}
// from the unit lower triangle, its row i scaled by f_i = (1/s_i) factor.
// Scratch: T and X (two q x q matrices).
static void formScaledSTInverse(const double* st, int q, double* inverse, int scaled,
                                double factor) {
    void* vmax = vmaxget();
    const size_t size = (size_t)q * q;
    double* t = (double*)R_alloc(size, sizeof(double));
    double* x = (double*)R_alloc(size, sizeof(double));
    const double* s = st;
    const double* packed = st + q;
    for (int j = 0; j < q; ++j) {
        for (int i = 0; i < j; ++i)
            t[i + j * q] = 0.0;
        t[j + j * q] = 1.0;
        for (int i = j + 1; i < q; ++i)
            t[i + j * q] = *packed++;
    }
    invertUnitLowerTriangularMatrix(t, q, x);

    for (int i = 0; i < q; ++i) {
        const double f = scaled ? (1.0 / s[i]) * factor : 1.0 / s[i];
        for (int k = 0; k < i; ++k)
            x[i + k * q] *= f;
        x[i + i * q] = f;
    }
    singleTriangularMatrixCrossproduct(x, q, 0, TRIANGLE_LOWER, inverse);
    vmaxset(vmax);
}

// (T S S T')^{-1}.
void convertSTToCovarianceInverse(const double* st, int q, double* covarianceInverse) {
    formScaledSTInverse(st, q, covarianceInverse, 0, 1.0);
}

// c (T S S T')^{-1}: the rows of T^{-1} scaled by sqrt(c) / s_i.
void convertSTToCovarianceInverseWithScale(const double* st, int q, double* covarianceInverse,
                                           double c) {
    formScaledSTInverse(st, q, covarianceInverse, 1, sqrt(c));
}
