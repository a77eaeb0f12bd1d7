// SPDX-License-Identifier: GPL-2.0-or-later
// Weighted designs of the linear engine. With square-root weights w_j
// ("sqrtXWt"), observation j enters the least-squares problem as
// w_j (y_j - offset_j) = w_j (x_j' beta + a_j' u) + noise, so both designs
// and the response have observation j (a column of A, a row of X) scaled
// by w_j. Without weights the designs are used as they stand.
#include "engine.h"
#include <voru/dense.h>

// updateWeightedSparseDesign, then updateWeightedDenseDesign.
void updateWeights(ModelView* view, LMMCache* cache) {
    updateWeightedSparseDesign(view);
    updateWeightedDenseDesign(view, cache);
}

// With weights: Cx[k] := A.x[k] * w_j for every stored entry k of column j
// of A (q x n). Overwrites "Cx"; nothing happens without weights.
void updateWeightedSparseDesign(ModelView* view) {
    updateFactoredMatrix(view, view->sqrtXWt);
}

// weightedResponse[i] := (y_i - offset_i), times w_i with weights; with
// weights also weightedDesign(i, j) := w_i X(i, j) (n x p) and
// responseSumOfSquares := sum_i weightedResponse[i]^2. Without weights the
// design copy and the sum of squares keep the values of createLMMCache.
// Then the working basis and the cross-products of the workspace.
void updateWeightedDenseDesign(const ModelView* view, LMMCache* cache) {
    formWeightedResponse(view, cache);
    if (view->sqrtXWt)
        weightDenseDesign(view->x, view->sqrtXWt, view->n, 1, view->p, cache->weightedDesign);
    formWorkingBasis(view, cache);
    formDesignCrossproducts(view, cache);
}

// Designs of at most this many columns have their cross-products formed
// in one pass over the rows (the usual case: an intercept and a few
// covariates); wider ones go to the BLAS kernels.
static const int maximumFusedColumns = 4;

// crossproduct (P x P, upper triangle) := X'X and product (P) := X'y for
// the n x P column-major X, P <= 4: one pass over the rows with the
// P (P + 1) / 2 + P sums side by side in registers, instead of one pass
// per sum. Each sum still starts at 0 and adds its products one row at a
// time from row 0 on, the order of the reference dot products, so the
// values do not depend on the route taken. (The terms of the columns
// beyond P are constant zeros, which the compiler drops.)
template <int P>
static void formSmallCrossproducts(const double* x, const double* y, int n, double* crossproduct,
                                   double* product) {
    const double* column[maximumFusedColumns];
    for (int j = 0; j < maximumFusedColumns; ++j)
        column[j] = x + (size_t)(j < P ? j : 0) * n;
    double s00 = 0.0, s01 = 0.0, s11 = 0.0, s02 = 0.0, s12 = 0.0, s22 = 0.0;
    double s03 = 0.0, s13 = 0.0, s23 = 0.0, s33 = 0.0;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
    for (int r = 0; r < n; ++r) {
        const double w = y[r], v0 = column[0][r];
        const double v1 = P > 1 ? column[1][r] : 0.0, v2 = P > 2 ? column[2][r] : 0.0,
                     v3 = P > 3 ? column[3][r] : 0.0;
        s00 += v0 * v0;
        b0 += v0 * w;
        if (P > 1) {
            s01 += v0 * v1;
            s11 += v1 * v1;
            b1 += v1 * w;
        }
        if (P > 2) {
            s02 += v0 * v2;
            s12 += v1 * v2;
            s22 += v2 * v2;
            b2 += v2 * w;
        }
        if (P > 3) {
            s03 += v0 * v3;
            s13 += v1 * v3;
            s23 += v2 * v3;
            s33 += v3 * v3;
            b3 += v3 * w;
        }
    }
    const double upper[maximumFusedColumns * maximumFusedColumns] = {
        s00, 0.0, 0.0, 0.0, s01, s11, 0.0, 0.0, s02, s12, s22, 0.0, s03, s13, s23, s33};
    const double sums[maximumFusedColumns] = {b0, b1, b2, b3};
    for (int j = 0; j < P; ++j) {
        for (int i = 0; i <= j; ++i)
            crossproduct[i + j * P] = upper[i + j * maximumFusedColumns];
        product[j] = sums[j];
    }
}

// designCrossproduct := X~_w'X~_w on the upper triangle and
// designResponseProduct := X~_w'y~_w, in the working basis.
void formDesignCrossproducts(const ModelView* view, LMMCache* cache) {
    const int n = view->n, p = view->p;
    const double *design = cache->basis->design, *response = cache->basis->response;
    double *crossproduct = cache->designCrossproduct, *product = cache->designResponseProduct;
    switch (p) {
    case 0:
        return;
    case 1:
        return formSmallCrossproducts<1>(design, response, n, crossproduct, product);
    case 2:
        return formSmallCrossproducts<2>(design, response, n, crossproduct, product);
    case 3:
        return formSmallCrossproducts<3>(design, response, n, crossproduct, product);
    case maximumFusedColumns:
        return formSmallCrossproducts<maximumFusedColumns>(design, response, n, crossproduct,
                                                           product);
    default:
        singleMatrixCrossproduct(design, n, p, crossproduct, 0, TRIANGLE_UPPER);
        multiplyMatrixByVector(design, n, p, 1, response, product);
    }
}

// weightedResponse[i] := (y_i - offset_i) w_i (w_i = 1 without weights,
// offset_i = 0 without an offset) and responseSumOfSquares := the sum of
// their squares, accumulated in ascending i. Without weights the sum is
// the one the workspace was created with.
void formWeightedResponse(const ModelView* view, LMMCache* cache) {
    const double *y = view->y, *offset = view->offset, *w = view->sqrtXWt;
    double sumOfSquares = 0.0;
    if (!w && !offset) {
        // The workspace's response is "y" itself (createLMMCache).
        for (int i = 0; i < view->n; ++i)
            sumOfSquares += y[i] * y[i];
        cache->responseSumOfSquares = sumOfSquares;
        return;
    }
    double* response = cache->weightedResponse;
    for (int i = 0; i < view->n; ++i) {
        response[i] = offset ? y[i] - offset[i] : y[i];
        if (w)
            response[i] *= w[i];
        sumOfSquares += response[i] * response[i];
    }
    cache->responseSumOfSquares = sumOfSquares;
}
