// SPDX-License-Identifier: GPL-2.0-or-later
// Conversions into the spectral form: the eigenvalues lambda_0 ...
// lambda_{q-1} of Sigma, then the Cayley parameters p(i, j) in packed order
// of the skew-symmetric P with eigenvector matrix E = (I - P)(I + P)^{-1}.
#include <voru/parameters.h>
#include <voru/dense.h>
#include <voru/errors.h>
#include "routes.h"
#include <R.h>
#include <math.h>

// The Cayley map reaches exactly the rotations without the eigenvalue -1,
// that is, the orthogonal E of determinant +1 for which I + E is
// nonsingular. The eigen-solver fixes each eigenvector only up to its sign,
// so the signs are free: flipping an even number of them keeps det E, and
// Sigma = E diag(lambda) E' does not change.

// 1 when I + E is singular in the sense in which the expert solve of the
// inverse Cayley transform fails (an exactly zero pivot, or a reciprocal
// condition estimate below machine precision). Scratch is released.
static int isCayleySingular(const double* e, int q) {
    void* vmax = vmaxget();
    const size_t size = (size_t)q * q;
    double* plus = (double*)R_alloc(size, sizeof(double));
    double* right = (double*)R_alloc(size, sizeof(double));
    double* solution = (double*)R_alloc(size, sizeof(double));
    for (int j = 0; j < q; ++j)
        for (int i = 0; i < q; ++i) {
            const size_t at = i + (size_t)j * q;
            plus[at] = e[at] + (i == j ? 1.0 : 0.0);
            right[at] = i == j ? 1.0 : 0.0;
        }
    const int info = solveSystem(plus, q, right, q, solution);
    vmaxset(vmax);
    return info != 0;
}

static void negateColumn(double* e, int q, int j) {
    for (int i = 0; i < q; ++i)
        e[i + (size_t)j * q] = -e[i + (size_t)j * q];
}

// log |det(I + E)|: -infinity when I + E is exactly singular. The larger it
// is, the smaller the rotation angles of E (each pair of eigenvalues
// exp(+-i theta) contributes log(2 + 2 cos theta)) and the smaller the
// Cayley parameters, whose sizes go with tan(theta / 2).
static double getLogDeterminantOfIdentityPlus(const double* e, int q) {
    void* vmax = vmaxget();
    const size_t size = (size_t)q * q;
    double* plus = (double*)R_alloc(size, sizeof(double));
    for (size_t k = 0; k < size; ++k)
        plus[k] = e[k];
    for (int j = 0; j < q; ++j)
        plus[j * (q + 1)] += 1.0;
    int sign;
    const double value = getLogDeterminant(plus, q, &sign);
    vmaxset(vmax);
    return ISNAN(value) ? R_NegInf : value;
}

// Terms of up to this order are searched over every sign pattern when the
// choice by the diagonal leaves I + E singular (2^(q-1) patterns of q x q
// determinants).
static const int maximumOrderForSignSearch = 12;

// Among the sign patterns with an even number of flips (det E kept),
// applies the one with the largest log |det(I + E)|. Used only when the
// diagonal rule ties and leaves I + E singular, as for the signed
// permutation matrices that diagonal covariances give. Larger orders are
// left as they are.
static void searchEigenvectorSigns(double* e, int q) {
    if (q > maximumOrderForSignSearch)
        return;
    unsigned best = 0;
    double bestValue = getLogDeterminantOfIdentityPlus(e, q);
    const unsigned patterns = 1u << q;
    for (unsigned pattern = 1; pattern < patterns; ++pattern) {
        if (__builtin_popcount(pattern) % 2 != 0)
            continue;
        for (int j = 0; j < q; ++j)
            if (pattern & (1u << j))
                negateColumn(e, q, j);
        const double value = getLogDeterminantOfIdentityPlus(e, q);
        for (int j = 0; j < q; ++j)
            if (pattern & (1u << j))
                negateColumn(e, q, j);
        if (value > bestValue) {
            bestValue = value;
            best = pattern;
        }
    }
    for (int j = 0; j < q; ++j)
        if (best & (1u << j))
            negateColumn(e, q, j);
}

// Signs that put E closest to the identity, det E = +1 assumed on entry and
// kept: column j is negated where E(j, j) < 0 (which maximises trace E,
// i.e. minimises ||E - I||), and when that is an odd number of columns, the
// one of smallest |E(j, j)| keeps its sign. With `allowOddFlips` (an E of
// determinant -1 on entry) an odd number of negations is what turns it into
// a rotation, and the parity fix is applied the other way round.
static void chooseSignsByDiagonal(double* e, int q, int allowOddFlips) {
    int flips = 0, smallest = 0;
    for (int j = 0; j < q; ++j) {
        if (e[j * (q + 1)] < 0.0)
            ++flips;
        if (fabs(e[j * (q + 1)]) < fabs(e[smallest * (q + 1)]))
            smallest = j;
    }
    const int wantOdd = allowOddFlips ? 1 : 0;
    for (int j = 0; j < q; ++j) {
        int negate = e[j * (q + 1)] < 0.0;
        if (j == smallest && flips % 2 != wantOdd)
            negate = !negate;
        if (negate)
            negateColumn(e, q, j);
    }
}

// Eigen-decomposition of the covariance (lower triangle read, the input
// destroyed): eigenvalues descending, eigenvectors as columns of E. When
// `nearIdentity` is zero the signs are the eigen-solver's: if det E = -1
// the last two eigenpairs change places (the two smallest eigenvalues then
// stand in ascending order), and only if I + E is then singular are pairs
// of eigenvectors negated, by the diagonal rule and, failing that, by the
// sign search. With `nearIdentity` the eigenvalues stay descending and the
// signs are chosen by the diagonal rule (one more negation for det -1), so
// that a near-diagonal covariance gets Cayley parameters near 0, then by
// the search if I + E is still singular. Then P = (I - E)(I + E)^{-1},
// whose strict lower triangle is stored. Scratch: the eigenvalues, E and P.
static void decomposeCovarianceToSpectral(double* covariance, int q, int nearIdentity,
                                          double* spectral) {
    if (q == 1) {
        spectral[0] = covariance[0];
        return;
    }
    void* vmax = vmaxget();
    const size_t size = (size_t)q * q;
    double* lambda = (double*)R_alloc(q, sizeof(double));
    double* e = (double*)R_alloc(size, sizeof(double));
    double* p = (double*)R_alloc(size, sizeof(double));

    const int info = getSpectralDecompositionOfPositiveDefiniteMatrix(covariance, q, lambda, e);
    if (info > 0)
        voru_error("%d eigenvectors failed to converge, check IFAIL array.", info);
    if (info < 0)
        voru_error("error in call to LAPACK routine 'dsyevx': argument %d illegal", -info);

    int sign = 0;
    getLogDeterminant(e, q, &sign);
    if (nearIdentity) {
        chooseSignsByDiagonal(e, q, sign < 0);
    } else if (sign < 0) {
        const int last = q - 1, previous = q - 2;
        const double value = lambda[previous];
        lambda[previous] = lambda[last];
        lambda[last] = value;
        for (int i = 0; i < q; ++i) {
            const double entry = e[i + previous * q];
            e[i + previous * q] = e[i + last * q];
            e[i + last * q] = entry;
        }
    }
    if (isCayleySingular(e, q)) {
        if (!nearIdentity)
            chooseSignsByDiagonal(e, q, 0);
        if (isCayleySingular(e, q))
            searchEigenvectorSigns(e, q);
    }
    getInverseCayleyTransform(e, q, p);

    for (int j = 0; j < q; ++j)
        spectral[j] = lambda[j];
    double* parameter = spectral + q;
    for (int j = 0; j < q - 1; ++j)
        for (int i = j + 1; i < q; ++i)
            *parameter++ = p[i + j * q];
    vmaxset(vmax);
}

void convertCovarianceToSpectral(double* covariance, int q, double* spectral) {
    decomposeCovarianceToSpectral(covariance, q, 0, spectral);
}

static void convertCovarianceToSpectralNearIdentity(double* covariance, int q, double* spectral) {
    decomposeCovarianceToSpectral(covariance, q, 1, spectral);
}

// The optimiser's starting block of a spectral-type term: the same
// covariance with the eigenvector signs that put E closest to the identity.
void convertSTToSpectralNearIdentity(const double* st, int q, double* spectral) {
    convertThroughCovariance(convertSTToCovariance, st, q, convertCovarianceToSpectralNearIdentity,
                             spectral);
}

void convertSDCorrelationToSpectral(const double* sdCorrelation, int q, double* spectral) {
    convertThroughCovariance(convertSDCorrelationToCovariance, sdCorrelation, q,
                             convertCovarianceToSpectral, spectral);
}

void convertSTToSpectral(const double* st, int q, double* spectral) {
    convertThroughCovariance(convertSTToCovariance, st, q, convertCovarianceToSpectral, spectral);
}

void convertCholeskyToSpectral(const double* cholesky, int q, double* spectral) {
    convertThroughCovariance(convertCholeskyToCovariance, cholesky, q, convertCovarianceToSpectral,
                             spectral);
}

// D C D into scratch (q = 1: d_0^2 s'_0^2), then the spectral form.
void convertPriorCorrelationToSpectral(const double* priorCorrelation, int q, double* spectral) {
    convertThroughCovariance(convertPriorCorrelationToCovariance, priorCorrelation, q,
                             convertCovarianceToSpectral, spectral);
}
