// SPDX-License-Identifier: GPL-2.0-or-later
// Wishart and inverse-Wishart densities.
//
//   Wishart(df, S) at X:
//     |X|^((df-p-1)/2) exp(-tr(S^-1 X)/2) / (2^(df p/2) |S|^(df/2) Gamma_p(df/2))
//   inverse Wishart(df, S) at X:
//     |S|^(df/2) |X|^(-(df+p+1)/2) exp(-tr(S X^-1)/2) / (2^(df p/2) Gamma_p(df/2))
//
// with log Gamma_p(a) = p(p-1)/4 log pi + sum_{i=1..p} lgamma(a + (1-i)/2).
// The first forms factorise S (Wishart) or X (inverse Wishart) through a
// positive-definite solve for the trace term; the second forms take the
// stored log det S and S^-1 or S and need one symmetric product. When the
// matrix solved with is not positive definite the trace term is taken as 0;
// its log-determinant is then minus infinity and the result follows in IEEE
// arithmetic.
#include <voru/densities.h>
#include <voru/dense.h>
#include <voru/errors.h>
#include <R_ext/BLAS.h>
#include <Rmath.h>
#include <math.h>

static const double LOG_2 = 0.6931471805599453;
static const double HALF_LOG_PI = 0.5723649429247001;

// Sum of lgamma((df + 1 - i)/2) over i = 1..p, ascending (0 for p < 1).
static double getMultivariateGammaSum(int p, double df) {
    double sum = 0.0;
    for (int i = 1; i <= p; ++i)
        sum += lgammafn((df + 1.0 - i) / 2.0);
    return sum;
}

static double getTrace(const double* a, int p) {
    double sum = 0.0;
    for (int i = 0; i < p; ++i)
        sum += a[i * (p + 1)];
    return sum;
}

static double finishDensity(double logDensity, int give_log) {
    return give_log ? logDensity : exp(logDensity);
}

// -tr(A^-1 B)/2 by a positive-definite solve A Z = B on copies; 0 when A is
// not positive definite, an error (message with the illegal argument) on a
// negative status.
static double getSolvedTraceTerm(const double* a, const double* b, int p, const char* message) {
    if (p < 1)
        return 0.0;
    const void* vmax = vmaxget();
    int size = p * p;
    double* aCopy = (double*)R_alloc(size, sizeof(double));
    double* z = (double*)R_alloc(size, sizeof(double));
    for (int k = 0; k < size; ++k) {
        aCopy[k] = a[k];
        z[k] = b[k];
    }
    int status = solveSymmetricSystem(aCopy, p, z, p);
    if (status < 0)
        voru_error(message, -status);
    double term = status > 0 ? 0.0 : -0.5 * getTrace(z, p);
    vmaxset(vmax);
    return term;
}

// -tr(A B)/2 with A symmetric (only its upper triangle read) by dsymm.
static double getSymmetricProductTraceTerm(const double* a, const double* b, int p) {
    if (p < 1)
        return 0.0;
    const void* vmax = vmaxget();
    double* c = (double*)R_alloc(p * p, sizeof(double));
    double one = 1.0, zero = 0.0;
    F77_CALL(dsymm)("L", "U", &p, &p, &one, a, &p, b, &p, &zero, c, &p FCONE FCONE);
    double term = -0.5 * getTrace(c, p);
    vmaxset(vmax);
    return term;
}

// log of the Wishart normalising constant 2^(df p/2) |S|^(df/2) Gamma_p(df/2).
static double getWishartNormalization(int p, double df, double logDetScale) {
    return 0.5 * (df * (p * LOG_2 + logDetScale) + (p - 1) * p * HALF_LOG_PI) +
           getMultivariateGammaSum(p, df);
}

// log of the inverse-Wishart constant 2^(df p/2) Gamma_p(df/2).
static double getInverseWishartNormalization(int p, double df) {
    return getMultivariateGammaSum(p, df) + 0.5 * df * p * LOG_2 + (p - 1) * p * 0.5 * HALF_LOG_PI;
}

// dwish(X, p, df, S, give_log): Wishart density at X with scale S.
double dwish(const double* x, int p, double df, const double* scale, int give_log) {
    double normalization =
        getWishartNormalization(p, df, getLogDeterminantOfPositiveDefiniteMatrix(scale, p));
    double logDetTerm = ((df - p - 1.0) / 2.0) * getLogDeterminantOfPositiveDefiniteMatrix(x, p);
    double traceTerm = getSolvedTraceTerm(
        scale, x, p, "error inverting scale for density of wishart, argument %d illegal");
    return finishDensity(logDetTerm + traceTerm - normalization, give_log);
}

// dwish2(X, p, df, log det S, S^-1, give_log): the same density from the
// stored log det S and S^-1 (upper triangle read).
double dwish2(const double* x, int p, double df, double logDetScale, const double* scaleInverse,
              int give_log) {
    double normalization = getWishartNormalization(p, df, logDetScale);
    double logDetTerm = ((df - p - 1.0) / 2.0) * getLogDeterminantOfPositiveDefiniteMatrix(x, p);
    double traceTerm = getSymmetricProductTraceTerm(scaleInverse, x, p);
    return finishDensity(logDetTerm + traceTerm - normalization, give_log);
}

// diwish(X, p, df, S, give_log): inverse-Wishart density at X with scale S.
double diwish(const double* x, int p, double df, const double* scale, int give_log) {
    double logDetScale = getLogDeterminantOfPositiveDefiniteMatrix(scale, p);
    double normalization = getInverseWishartNormalization(p, df);
    double logDetTerm = ((df + p + 1.0) / 2.0) * getLogDeterminantOfPositiveDefiniteMatrix(x, p);
    double traceTerm = getSolvedTraceTerm(
        x, scale, p,
        "error inverting parameter matrix for density of inverse wishart, argument %d illegal");
    return finishDensity((df / 2.0) * logDetScale + traceTerm - (logDetTerm + normalization),
                         give_log);
}

// diwish2(X^-1, p, df, log det S, S, give_log): the inverse-Wishart density
// at X from X^-1 and the stored log det S and S (upper triangle read).
double diwish2(const double* xInverse, int p, double df, double logDetScale, const double* scale,
               int give_log) {
    double normalization = getInverseWishartNormalization(p, df);
    double logDetTerm =
        ((df + p + 1.0) / 2.0) * -getLogDeterminantOfPositiveDefiniteMatrix(xInverse, p);
    double traceTerm = getSymmetricProductTraceTerm(scale, xInverse, p);
    return finishDensity((df / 2.0) * logDetScale + traceTerm - (logDetTerm + normalization),
                         give_log);
}
