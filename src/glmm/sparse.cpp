// SPDX-License-Identifier: GPL-2.0-or-later
// The two sparse steps of the generalised core that the shared
// least-squares path does not have: triangular solves that name the
// system in their messages, and the transposed product that forms the
// linear predictor.
#include "view.h"
#include <voru/errors.h>

void solveWithFactor(int system, const cholmod_factor* l, double* b, int q) {
    cholmod_dense rightHandSide;
    M_numeric_as_chm_dense(&rightHandSide, b, q, 1);
    CholmodCondition condition;
    cholmod_dense* x =
        M_cholmod_solve_deferred(system, l, &rightHandSide, &cholmodCommon, &condition);
    if (x == NULL) {
        voru_raiseCholmodCondition(&condition);
        zev4_error(system == CHOLMOD_L ? "cholmod_solve (CHOLMOD_L) failed"
                                       : "cholmod_solve (CHOLMOD_Lt) failed");
    }
    const double* values = (const double*)x->x;
    for (int k = 0; k < q; ++k)
        b[k] = values[k];
    M_cholmod_free_dense(&x, &cholmodCommon);
    voru_raiseCholmodCondition(&condition);
}

void addTransposedProduct(const cholmod_sparse* a, const double* w, double* eta) {
    const int cols = (int)a->ncol;
    const int *ap = (const int*)a->p, *ai = (const int*)a->i;
    const double* ax = (const double*)a->x;
    for (int j = 0; j < cols; ++j) {
        double sum = 0.0;
        for (int k = ap[j]; k < ap[j + 1]; ++k)
            sum += ax[k] * w[ai[k]];
        eta[j] += sum;
    }
}
