// SPDX-License-Identifier: GPL-2.0-or-later
// Newton steps on the common scale sigma when a normal fixed-effect prior
// on the "absolute" scale puts sigma^2 Omega into the dense block:
//
//   C(sigma) = D + sigma^2 Omega = RX'RX,   D = X~'X~ - RZX'RZX,
//   beta(sigma) = C^{-1} r,                 r = X~'y~ - RZX'c_u,
//   pwrss(sigma) = ||y~||^2 - ||c_u||^2 - r'C^{-1}r,
//
// so d pwrss/d sigma = 2 sigma beta'Omega beta. With F'F = Omega and
// T = F RX^{-1}, v = T c_beta = F beta and w = T'v = RX^{-T} Omega beta:
//   s1 = ||v||^2 = beta'Omega beta,  d s1/d sigma = -4 sigma ||w||^2,
// and with M = T T':
//   d logDetRX2/d sigma = 2 sigma tr(M),
//   d^2 logDetRX2/d sigma^2 = 2 tr(M) - 4 sigma^2 ||M||_F^2.
// The Newton iteration finds a stationary point of
//   f(sigma) = -1/2 (nn log sigma^2 + pwrss(sigma)/sigma^2 [+ logDetRX2(sigma)]),
// the bracket with REML only, nn = n (ML) or n - p (REML): the ML and REML
// criteria of deviance.cpp up to terms free of sigma.
#include "engine.h"
#include <voru/dense.h>
#include <R_ext/BLAS.h>
#include <math.h>
#include <string.h>

// Multiplies the upper-triangular T (p x p) by the prior factor: row i by
// h[1] (spherical) or h[1 + i] (diagonal), or T := F T (full, F lower
// triangular, then T is a general matrix).
static void multiplyByPriorFactor(const FixedEffectPrior* prior, int p, double* t) {
    if (prior->form == FIXED_PRIOR_FULL) {
        const double one = 1.0;
        F77_CALL(dtrmm)
        ("L", "L", "N", "N", &p, &p, &one, prior->factor, &p, t, &p FCONE FCONE FCONE FCONE);
        return;
    }
    for (int j = 0; j < p; ++j)
        for (int i = 0; i <= j; ++i)
            t[i + (size_t)j * p] *=
                prior->form == FIXED_PRIOR_SPHERICAL ? prior->h[1] : prior->h[1 + i];
}

// gradient := f'(sigma), curvature := f''(sigma) at the sigma the model
// holds (getCommonScaleEntry), with c_beta (p) the fixed-effect projection
// for that sigma and deviance[pwrss] and "RX" consistent with it. Without a
// direct normal prior Omega = 0 and only the likelihood terms remain.
// Scratch of p x p doubles is released before returning.
void calculateCommonScaleDerivatives(const ModelView* view, const double* fixedEffectProjection,
                                     double* gradient, double* curvature) {
    const int p = view->p, useREML = view->useREML;
    const double sigma = *getCommonScaleEntry(view);
    const double nn = useREML ? (double)(view->n - p) : (double)view->n;
    const double pwrss = view->deviance[pwrss_POS];
    const FixedEffectPrior prior = view->fixefPrior;

    double s1 = 0.0, s2 = 0.0, trace = 0.0, frobenius = 0.0;
    if (prior.form != FIXED_PRIOR_NONE && p > 0) {
        void* mark = vmaxget();
        const size_t squared = (size_t)p * p;
        double* t = (double*)R_alloc(squared, sizeof(double));
        double* v = (double*)R_alloc(p, sizeof(double));
        double* w = (double*)R_alloc(p, sizeof(double));
        const int triangular = prior.form != FIXED_PRIOR_FULL;
        const int one = 1;

        invertUpperTriangularMatrix(view->rx, p, t);
        multiplyByPriorFactor(&prior, p, t);
        if (triangular) {
            memcpy(v, fixedEffectProjection, (size_t)p * sizeof(double));
            F77_CALL(dtrmv)("U", "N", "N", &p, t, &p, v, &one FCONE FCONE FCONE);
        } else {
            multiplyMatrixByVector(t, p, p, 0, fixedEffectProjection, v);
        }
        for (int i = 0; i < p; ++i)
            s1 += v[i] * v[i];
        if (triangular) {
            F77_CALL(dtrmv)("U", "T", "N", &p, t, &p, v, &one FCONE FCONE FCONE);
            memcpy(w, v, (size_t)p * sizeof(double));
        } else {
            multiplyMatrixByVector(t, p, p, 1, v, w);
        }
        for (int i = 0; i < p; ++i)
            s2 += w[i] * w[i];
        s2 *= 4.0;

        if (useREML) {
            double* m = (double*)R_alloc(squared, sizeof(double));
            if (triangular)
                singleTriangularMatrixCrossproduct(t, p, 1, TRIANGLE_UPPER, m);
            else
                singleMatrixCrossproduct(t, p, p, m, 1, TRIANGLE_UPPER);
            for (int j = 0; j < p; ++j) {
                for (int i = 0; i < j; ++i)
                    frobenius += 2.0 * m[i + j * p] * m[i + j * p];
                trace += m[j + j * p];
                frobenius += m[j + j * p] * m[j + j * p];
            }
        }
        vmaxset(mark);
    }

    const double variance = sigma * sigma;
    double g = (pwrss / variance - s1 - nn) / sigma;
    double h = ((3.0 * s1 - 3.0 * pwrss / variance) + nn) / variance + s2;
    if (useREML) {
        g -= sigma * trace;
        h += -trace + 2.0 * variance * frobenius;
    }
    *gradient = g;
    *curvature = h;
}

// One safeguarded Newton step sigma := sigma - f'/f'' (halving sigma
// instead when the step would make it negative, or would move it up while
// f'' > 0, i.e. away from a maximum of f). Then RX := chol(D + sigma^2
// Omega) from the saved downdated cross-product, logDetRX2, c_beta :=
// RX^{-T} r and pwrss are brought up to the new sigma; the sparse factor,
// RZX and c_u do not depend on sigma. A refactored block that is not
// positive definite raises the dense-block messages. Returns the new sigma.
double performOneStepOfNewtonsMethodForCommonScale(const ModelView* view, LMMCache* cache) {
    const int p = view->p;
    double g, h;
    calculateCommonScaleDerivatives(view, cache->fixedEffectProjection, &g, &h);
    double* sigmaEntry = getCommonScaleEntry(view);
    const double sigma = *sigmaEntry, step = g / h;
    double next = sigma - step;
    if (next < 0.0 || (step < 0.0 && h > 0.0))
        next = 0.5 * sigma;
    *sigmaEntry = next;

    // A fixed-effect prior keeps the working basis the user's: "RX" itself.
    WorkingBasis* basis = cache->basis;
    double* rx = basis->denseFactor;
    if (p > 0)
        memcpy(rx, cache->downdatedCrossproduct, (size_t)p * p * sizeof(double));
    addGaussianContributionToDenseBlock(view, rx);
    raiseDenseBlockFactorizationError(factorDenseBlock(rx, p, view->deviance + logDetRX2_POS));

    double* cbeta = cache->fixedEffectProjection;
    double fixedSquares = 0.0;
    if (p > 0) {
        memcpy(cbeta, cache->fixedEffectRightHandSide, (size_t)p * sizeof(double));
        const int one = 1;
        F77_CALL(dtrsv)("U", "T", "N", &p, rx, &p, cbeta, &one FCONE FCONE FCONE);
        for (int j = 0; j < p; ++j)
            fixedSquares += cbeta[j] * cbeta[j];
    }
    basis->pwrss =
        basis->responseSumOfSquares - (fixedSquares + cache->randomEffectProjectionSumOfSquares);
    view->deviance[pwrss_POS] = basis->pwrss;
    return *sigmaEntry;
}
