// SPDX-License-Identifier: GPL-2.0-or-later
// Sparse kernels: row permutations of vectors and of sparse-times-dense
// products, and the triangular solves with the sparse factor. A
// permutation is a 0-based int array; "none" (NULL) is the identity.
// Destination and source never overlap.
#include <voru/lsq.h>
#include <voru/errors.h>
#include <string.h>

// destination[i] = source[permutation[i]] for i < length; a plain copy when
// there is no permutation.
void applyPermutation(double* destination, const double* source, const int* permutation,
                      int length) {
    if (permutation == NULL) {
        if (length > 0)
            memcpy(destination, source, (size_t)length * sizeof(double));
        return;
    }
    for (int i = 0; i < length; ++i)
        destination[i] = source[permutation[i]];
}

// destination (r x k) := P * M * source, where M is r x c compressed-column
// (packed), source is c x k column-major and row i of the result is row
// permutation[i] of M * source. One pass over the stored entries of M
// accumulates all k columns: a single column directly into the destination
// (without a permutation) or into the scratch; several columns into the
// scratch with the k values of a row side by side, so that each entry of M
// touches one cache line. Each product entry is summed over the columns of
// M in ascending order whatever k is. The scratch holds r k doubles; the
// result is then scattered through the permutation.
void multiplyWithPermutationInto(double* destination, const int* permutation,
                                 const cholmod_sparse* m, const double* source, int k,
                                 double* scratch) {
    const int rows = (int)m->nrow, cols = (int)m->ncol;
    const int* columnStart = (const int*)m->p;
    const int* rowIndex = (const int*)m->i;
    const double* values = (const double*)m->x;
    if (k == 1) {
        double* product = permutation ? scratch : destination;
        for (int i = 0; i < rows; ++i)
            product[i] = 0.0;
        for (int j = 0; j < cols; ++j) {
            const double factor = source[j];
            for (int t = columnStart[j]; t < columnStart[j + 1]; ++t)
                product[rowIndex[t]] += values[t] * factor;
        }
        if (permutation)
            applyPermutation(destination, scratch, permutation, rows);
        return;
    }
    const size_t width = k > 0 ? (size_t)k : 0;
    for (size_t i = 0; i < (size_t)rows * width; ++i)
        scratch[i] = 0.0;
    for (int j = 0; j < cols; ++j)
        for (int t = columnStart[j]; t < columnStart[j + 1]; ++t) {
            const double value = values[t];
            double* row = scratch + (size_t)rowIndex[t] * width;
            for (size_t c = 0; c < width; ++c)
                row[c] += value * source[j + c * cols];
        }
    for (size_t c = 0; c < width; ++c) {
        double* column = destination + c * rows;
        for (int i = 0; i < rows; ++i)
            column[i] = scratch[(size_t)(permutation ? permutation[i] : i) * width + c];
    }
}

// The same with the scratch from the transient allocator, released before
// returning.
void multiplyWithPermutation(double* destination, const int* permutation, const cholmod_sparse* m,
                             const double* source, int k) {
    void* mark = vmaxget();
    const size_t size = (size_t)m->nrow * (k > 0 ? k : 0);
    double* scratch = (double*)R_alloc(size > 0 ? size : 1, sizeof(double));
    multiplyWithPermutationInto(destination, permutation, m, source, k, scratch);
    vmaxset(mark);
}

// X := the solution of the CHOLMOD system systemCode (4: L, 5: L', ...) for
// the sparse factor and the dense right-hand sides B (order of the factor
// x numRHS). B is wrapped without copying; the solution CHOLMOD allocates
// is copied into X and freed before CHOLMOD's condition, if any, is raised,
// so X may be B.
void solveSparseCholeskySystem(int systemCode, const cholmod_factor* factor, const double* b,
                               int numRHS, double* x) {
    const int rows = (int)factor->n;
    cholmod_dense rightHandSide;
    // The view only reads B; CHOLMOD's dense type has no const variant.
    M_numeric_as_chm_dense(&rightHandSide, (double*)b, rows, numRHS);
    CholmodCondition condition;
    cholmod_dense* solution =
        M_cholmod_solve_deferred(systemCode, factor, &rightHandSide, &cholmodCommon, &condition);
    if (solution == NULL) {
        voru_raiseCholmodCondition(&condition);
        voru_error("cholmod_solve (%d) failed", systemCode);
    }

    const double* values = (const double*)solution->x;
    const size_t count = (size_t)rows * (numRHS > 0 ? numRHS : 0);
    for (size_t i = 0; i < count; ++i)
        x[i] = values[i];
    M_cholmod_free_dense(&solution, &cholmodCommon);
    voru_raiseCholmodCondition(&condition);
}
