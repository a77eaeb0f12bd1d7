// SPDX-License-Identifier: GPL-2.0-or-later
// Checks of host objects made before any of their memory is read: the
// presence and host type of every slot of a model object, the slots of its
// sparse matrices and of its factor, and the fit of its prior objects to
// their slots.
//
// Each check comes in the form the validation needs, find...Failure, which
// returns 1 when the object passes and otherwise 0 with a message naming
// the slot in `buffer` (CHECK_MESSAGE_SIZE characters; longer messages are
// cut), and where the routines need it, a raising form check..., which
// raises that message as an R error. The checks read only types, lengths,
// attributes and integer index arrays; they never write.
#ifndef VORU_CHECKS_H
#define VORU_CHECKS_H

#include <R.h>
#include <Rinternals.h>
#include <voru/chm.h>

#define CHECK_MESSAGE_SIZE 256

// The slot `symbol` of `object`, or the null object when the object has no
// such slot (where R_do_slot would raise R's own error).
SEXP getSlotOrNull(SEXP object, SEXP symbol);

// Every slot of the class "vida" is present and of the host type the class
// declares: integer vectors "dims" and "Gp"; double vectors; double
// matrices "X", "RZX", "RX", "sqrtXWt", "V"; lists "ST" and "flist";
// "cov.prior" a list or NULL; "Zt", "A", "Cm" of class "dgCMatrix"; "L" a
// sparse Cholesky factor; "env" an environment; "fixef.prior" and
// "var.prior" prior objects or NULL. With `shapesLater` the types of "X",
// "RZX" and "RX" are left to a later check of their shapes (the
// validation's), which names their sizes.
int findModelSlotFailure(SEXP model, int shapesLater, char* buffer);
void checkModelSlots(SEXP model);

// A "dgCMatrix" whose slots "Dim", "p", "i" and "x" are present, of their
// types and consistent: p[0] = 0, non-decreasing, p[ncol] = length(i) =
// length(x), row indices in [0, nrow) and increasing within each column.
// `name` names the matrix in the message.
int findSparseMatrixFailure(SEXP matrix, const char* name, char* buffer);
// The same check; a matrix that passes is viewed in `view` (unless NULL):
// the CHOLMOD header of a packed, sorted, unsymmetric real matrix whose
// arrays are the slots' own storage. Nothing is validated a second time.
int viewConsistentSparseMatrix(SEXP matrix, const char* name, cholmod_sparse* view, char* buffer);

// A sparse Cholesky factor ("dCHMsimpl" or "dCHMsuper"; with `pattern`
// also "nCHMsimpl" or "nCHMsuper") of order q in LL' form whose slots are
// present, of their types and lengths and consistent: "perm" a permutation
// of 0 .. q-1, and for a simplicial factor monotonic columns that start at
// their diagonal, increasing row indices and the column list in order.
int findFactorFailure(SEXP factor, int q, int pattern, char* buffer);
// The same check; a factor that passes is viewed in `view` (unless NULL):
// the CHOLMOD header of its form (ordering, LL', supernodal, monotonic as
// "type" says; "x" absent for a pattern factor) sharing the slots' storage.
int viewConsistentFactor(SEXP factor, int q, int pattern, cholmod_factor* view, char* buffer);

// The prior objects of the model fit their slots: each covariance prior is
// of a type in the table, with the families, scales and hyperparameters
// its layout needs for the order of its term; the fixed-effect prior is
// none or a normal (or mvt) prior whose hyperparameters fit p; the
// common-scale prior is none, or a point prior with one positive value (a
// flat, gamma or inverse gamma prior on the common scale has no effect).
// Reads "dims" (nt, p), "ST" and the three prior slots, which
// findModelSlotFailure must have passed.
int findModelPriorFailure(SEXP model, char* buffer);
void checkModelPriors(SEXP model);

#endif
