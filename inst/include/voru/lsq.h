// SPDX-License-Identifier: GPL-2.0-or-later
// Sparse penalised least squares: the steps shared by every kind of model.
//
// For fixed relative covariance factors the penalised least-squares
// problem of a mixed model is solved through the blocked factor
//
//   L L'      = P (M M' + I) P'      (sparse, order q, fill-reducing P)
//   L RZX     = P M W                (q x p)
//   RX' RX    = W'W - RZX'RZX [+ Omega]   (p x p, upper triangular)
//
// where M (q x n) is the rotated random-effects design "A" with its
// columns scaled by the design weights and W (n x p) the fixed-effects
// design with its rows scaled by the same weights. The weights are an
// explicit input of every step: a linear model's prior weights, the IRLS
// weights of a generalised model, or, for a nonlinear model, the gradient
// weights by which the s column blocks of A are summed into "Cm". No step
// reads or writes a weight slot behind its caller.
//
// All steps work on arrays and CHOLMOD views (usually those of a
// ModelView); none allocates from the host except transient scratch,
// which each releases before returning or raising.
#ifndef VORU_LSQ_H
#define VORU_LSQ_H

#include <voru/view.h>

// --- Per-term structure of the random effects --------------------------

struct TermStructure {
    int* numColumns; // nt entries: nc_i, the order of ST[i]
    int* numLevels;  // nt entries: nlev_i = (Gp[i+1] - Gp[i]) / nc_i
    int maxNumColumns;
};

// Fills `structure` (caller-owned arrays of length(st) entries) and, when
// `stValues` is not NULL, stValues[i] = the values of ST[i]. `st` must be a
// checked list of square double matrices and `gp` hold length(st) + 1
// entries.
void getSparseContentAndStructure(SEXP st, const int* gp, double** stValues,
                                  TermStructure* structure);
// The same with the arrays taken from the transient allocator (the caller
// brackets it with vmaxget/vmaxset); returns the array of value addresses.
double** allocateTermStructure(SEXP st, const int* gp, TermStructure* structure);
// The term that owns random-effect `row`; raises "invalid row index %d
// (max is %d)" for a row at or beyond Gp[numTerms] or without terms.
int getFactorForSparseRow(int row, int numTerms, const int* gp);

// --- Sparse kernels ------------------------------------------------------

// destination[i] = source[permutation[i]], i < length; a copy without a
// permutation. The arrays do not overlap.
void applyPermutation(double* destination, const double* source, const int* permutation,
                      int length);
// destination (r x k) := P M source for the r x c matrix M and the c x k
// column-major source; row i of the result is row permutation[i] of
// M source (no permutation: the plain product). No overlap.
void multiplyWithPermutation(double* destination, const int* permutation, const cholmod_sparse* m,
                             const double* source, int k);
// The same with the caller's scratch of r k doubles (not overlapping the
// other arrays): allocates nothing.
void multiplyWithPermutationInto(double* destination, const int* permutation,
                                 const cholmod_sparse* m, const double* source, int k,
                                 double* scratch);
// x := the solution of the CHOLMOD system `systemCode` (CHOLMOD_L: L x = b,
// CHOLMOD_Lt: L' x = b, CHOLMOD_Pt, ...) for numRHS columns of b (q x
// numRHS); x may be b. The solver's own result is freed before any error
// is raised.
void solveSparseCholeskySystem(int systemCode, const cholmod_factor* factor, const double* b,
                               int numRHS, double* x);

// --- The rotated design ------------------------------------------------

// A := Lambda' Zt on A's pattern (values only), Lambda block diagonal with
// T_i S_i per level: the view's "A" is rewritten from its "Zt" and "ST".
// Raises "nonconforming Zt and A structures, j = %d" when A's pattern
// cannot hold a column's entries or complete blocks, before A is written.
void rotateDesign(const ModelView* view);
// The same rotation for a routine that has not decoded the model (after
// setting new factors): checks "dims", "ST", "Gp", "Zt" and "A" itself.
void rotateSparseDesignMatrix(SEXP model);
// The checks of rotateSparseDesignMatrix alone ("dims", "Zt", "A" and their
// patterns, the term structure): raises what it would raise, writes nothing.
void checkSparseDesignRotation(SEXP model);

// --- The factored matrix M and its weights -------------------------------

// weightedValues[k] := a.x[k] * weights[j] for every stored entry k of
// column j of `a` (q x n): A's pattern with its columns scaled. Overwrites
// nnz(a) values.
void weightSparseColumns(const cholmod_sparse* a, const double* weights, double* weightedValues);

// cm := sum over the s column blocks of `a` (q x n s) of block j scaled by
// weights[j n .. j n + n - 1], on cm's own pattern (q x n): entry (r, i)
// of cm receives a(r, i + j n) weights[i + j n]. Overwrites cm's values.
// An entry of `a` without its row in cm's column raises "Structure of Cm
// and A are not consistent" (cm's values are then partly rewritten).
void sumWeightedSparseBlocks(const cholmod_sparse* a, const double* weights, int n, int s,
                             cholmod_sparse* cm);

// weighted (n x p) := W with W(i, j) = sum_{k<s} weights[i + k n] X(i + k n,
// j), X of n s rows; with weights NULL, the first n rows of X (s = 1: X).
void weightDenseDesign(const double* x, const double* weights, int n, int s, int p,
                       double* weighted);

// The view's M brought up to the design weights (n s values, NULL for
// none): "Cx" := A's values scaled by column (generalised and weighted
// linear models), or "Cm" := the weighted sum of A's blocks (nonlinear).
// Without weights M is "A" and nothing is written. Raises "For an lmm with
// weights, Cx is required to exist but has not been defined." when weights
// are given and neither "Cx" nor "Cm" can receive them.
void updateFactoredMatrix(ModelView* view, const double* designWeights);

// --- The crossproduct M M' ----------------------------------------------

// The symmetric q x q matrix C = M M' (upper triangle, CHOLMOD's stype 1,
// every diagonal entry stored) on a pattern planned once for M's pattern,
// and for each product M(a, j) M(b, j) the index of its entry C(a, b)
// (src/core/crossproduct.cpp). The arrays come from the transient
// allocator of the call that makes the plan; M's values may change, its
// pattern may not.
struct CrossproductPlan {
    cholmod_sparse c; // C; its values are rewritten by formCrossproduct
    int* place;       // one entry per product of M's columns
};

// The plan of C for the checked q x n matrix `m` (row indices increasing
// in each column), from the transient allocator; NULL when M has more
// than three products per stored entry (or more than an int can count):
// the refactorisation then leaves M M' to CHOLMOD.
CrossproductPlan* planCrossproduct(const cholmod_sparse* m);
// The values of plan->c := M M' from m's current values.
void formCrossproduct(const cholmod_sparse* m, const CrossproductPlan* plan);

// --- Factorisations ------------------------------------------------------

// L := the LL' factor of P (M M' + I) P' in place, on L's own symbolic
// structure and permutation (checked to fit M when the view was decoded).
// With a plan, C = M M' is formed by formCrossproduct and CHOLMOD factors
// C + I; without one (NULL) CHOLMOD forms M M' itself.
// Returns log det(L)^2. Raises "cholmod_factorize_p failed: status %d,
// minor %d from ncol %d" on failure.
double refactorSparseSystem(const cholmod_sparse* m, const CrossproductPlan* plan,
                            cholmod_factor* l);

// updateFactoredMatrix, then refactorSparseSystem of the view's M into its
// L; stores deviance[logDetL2] and returns it.
double refactorModel(ModelView* view, const double* designWeights);

// rzx (q x p) := L^{-1} P M W for the n x p design W (weighted rows):
// the permuted sparse product, then one triangular solve with p columns.
// `scratch` holds q p doubles for the product, or is NULL (then taken from
// the transient allocator).
void formOffDiagonalBlock(const cholmod_sparse* m, const cholmod_factor* l, const int* perm,
                          const double* design, int p, double* rzx, double* scratch);

// rx (p x p) := W'W - RZX'RZX on the upper triangle (the strict lower
// triangle is not written), W of `rows` x p, RZX q x p.
void formDowndatedCrossproduct(const double* design, int rows, int p, const double* rzx, int q,
                               double* rx);

// rx := its upper Cholesky factor in place. Returns LAPACK's info (0 on
// success; the caller raises its own message); on success *logDetRX2 :=
// 2 sum_j log rx(j, j), accumulated in ascending j (0 for p = 0).
int factorDenseBlock(double* rx, int p, double* logDetRX2);

// --- Effects ---------------------------------------------------------------

// cu (q) := L^{-1} P M r for the n-vector r: the random-effect projection
// of a (weighted) response or working residual.
// `scratch` holds q doubles, or is NULL (then taken from the transient
// allocator).
void projectOntoRandomEffects(const ModelView* view, const double* r, double* cu, double* scratch);

// ranef := b = T_i S_i u per level, from the spherical u (q, in L's row
// order): ranef[perm[i]] = u[i], then per term the nlev_i x nc_i block
// times S_i and, for nc_i > 1, times T_i'. u and ranef do not overlap.
void computeRandomEffects(const ModelView* view, const double* u, double* ranef);

// --- The profiled common scale -------------------------------------------

// deviance[sigmaML] := sqrt(pwrss / d), where pwrss is deviance[pwrss] and
// d is the sum of sqrtrWt^2 when that slot is non-empty, else countML;
// deviance[sigmaREML] := sqrt(countML / countREML) sigmaML, or NA when
// countREML is NA (no REML scale: generalised and nonlinear models).
// Overwrites those two deviance entries only.
void profileScale(const ModelView* view, double countML, double countREML);

#endif
