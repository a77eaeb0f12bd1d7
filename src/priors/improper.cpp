// Improper limits of the gamma (rate 0) and Wishart (zero inverse scale)
// covariance priors: the penalty is the kernel of the density, without a
// normalising constant (which is infinite in the limit).
//
//   gamma:   log f(x) = (shape - 1) log x - rate x + const; at rate 0 the
//            deviance is -2 (shape - 1) log x.
//   Wishart: log f(X) = (df - q - 1)/2 log det X - tr(S^-1 X)/2 + const;
//            at S^-1 = 0 the deviance is -(df - q - 1) log det X.
#include <voru/improper.h>
#include <voru/densities.h>
#include <voru/dense.h>
#include <math.h>

int isZeroInverseScale(const double* scaleInverse, int q) {
    for (int k = 0; k < q * q; ++k)
        if (scaleInverse[k] != 0.0)
            return 0;
    return 1;
}

double getImproperGammaDeviance(double x, double shape) {
    return -2.0 * (shape - 1.0) * log(x);
}

double getWishartPriorDeviance(const double* x, int q, const double* h) {
    if (!isZeroInverseScale(h + 2, q))
        return -2.0 * dwish2(x, q, h[0], h[1], h + 2, 1);
    return -(h[0] - q - 1.0) * getLogDeterminantOfPositiveDefiniteMatrix(x, q);
}
