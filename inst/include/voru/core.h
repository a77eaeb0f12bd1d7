// The sparse mixed-model core: the relative covariance factors, the sparse
// factor with the fixed-effects blocks and the random effects, and the
// boundary checks of the model's sparse structure that every routine
// reading "ST", "Gp", "Zt", "A" or "Cm" makes before touching memory.
#ifndef VORU_CORE_H
#define VORU_CORE_H

#include <voru/lmm.h>

// Checks that `st` is a list of `numTerms` square double matrices of order
// at least 1 and that `gp` is an integer vector of numTerms + 1 group
// pointers with Gp[0] = 0, non-decreasing, Gp[numTerms] = q, each term's
// span a multiple of its order. Raises an R error otherwise.
// (src/lmm/structure.cpp)
void checkTermStructure(SEXP st, SEXP gp, int numTerms, int q);

// Checks that `matrix` is a "dgCMatrix" whose "p", "i" and "x" slots are
// consistent with its dimensions (column pointers start at 0, never
// decrease and stay within the stored entries) and returns a CHOLMOD view of
// it in `header`: unit-diagonal check on, in-place sorting off; the view
// shares the slots' storage. `name` appears in the error message.
// (src/lmm/structure.cpp)
cholmod_sparse* viewSparseMatrix(SEXP matrix, const char* name, cholmod_sparse* header);

// Raises an R error unless the factor `l` (order q) is the symbolic
// analysis of M M' + I for the q-row `m`: a permutation that agrees with
// its ordering, a structure closed under elimination that holds every
// entry of P M M' P', value blocks and workspace sizes as large as its
// pattern needs. A numeric refactorisation through CHOLMOD then never
// reallocates or leaves the host factor's storage. (src/core/factorfit.cpp)
void checkFactorFitsPattern(const cholmod_sparse* m, const cholmod_factor* l);

// Raises an R error unless `factor` is a host LL' factor of order q whose
// slots are as long as its pointers say, with row indices and a
// permutation in 0 ... q - 1: what every reader of "L" checks before
// viewing it through CHOLMOD. (src/lmm/checks.cpp)
void checkFactorSlots(SEXP factor, int q);

// The "dims" slot of a model as its 18 integers, after checking type and
// length. (src/lmm/structure.cpp)
int* getCheckedDims(SEXP model);

// The doubles of a numeric slot of exactly `length` entries, or NULL for an
// empty slot when `emptyAllowed`; raises "Slot %s must have length %d."
// otherwise. (src/lmm/structure.cpp)
double* getCheckedRealSlot(SEXP model, SEXP symbol, const char* name, R_xlen_t length,
                           int emptyAllowed);

// Fills `structure` for the terms of the checked list `st` with arrays from
// the transient allocator (the caller brackets it with vmaxget/vmaxset) and
// returns the array of the factors' value addresses. (src/lmm/structure.cpp)
double** allocateTermStructure(SEXP st, const int* gp, TermStructure* structure);

// Refactorisation of the sparse system with the current weights; returns
// pwrss (also stored in "deviance").
double updateL(SEXP model);
// The fixed-effects blocks RZX and RX; returns deviance entry ML.
double updateRX(SEXP model);
// The random effects b = T S u from the spherical random effects u.
void updateRanef(SEXP model);

extern "C" {
// Exported entry points of the same operations (not registered).
SEXP mer_update_L(SEXP x);
SEXP mer_update_RX(SEXP x);
}

#endif
