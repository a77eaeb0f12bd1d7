// SPDX-License-Identifier: GPL-2.0-or-later
// Wishart and inverse-Wishart densities of a symmetric positive-definite
// p x p matrix (dense, column-major, read-only arguments). The first forms
// take the scale matrix S; the second forms take what a prior object stores:
// log det S with S inverse (Wishart) or S (inverse Wishart). give_log
// nonzero returns the log-density, zero its exponential.
#ifndef VORU_DENSITIES_H
#define VORU_DENSITIES_H

double dwish(const double* x, int p, double df, const double* scale, int give_log);
double dwish2(const double* x, int p, double df, double logDetScale, const double* scaleInverse,
              int give_log);
double diwish(const double* x, int p, double df, const double* scale, int give_log);
// The first argument is the inverse of the variate.
double diwish2(const double* xInverse, int p, double df, double logDetScale, const double* scale,
               int give_log);

#endif
