// SPDX-License-Identifier: GPL-2.0-or-later
// The model view: a "vida" object decoded once per registered-routine call.
//
// A routine checks the slots it reads once, at its entry, and hands the
// view to every step below it instead of the raw object. The view holds
// the counts of "dims", pointers into the slots' storage (so writes through
// it are writes into the slots), the CHOLMOD views of "Zt", "A", the
// factored matrix M and "L", the decoded fixed-effect prior and the
// treatment of the common scale. It owns nothing: it is valid while the
// model object is, and only until a slot is replaced (the library only
// ever writes slot contents in place). It holds no object with a
// destructor, so it may live in any frame.
#ifndef VORU_VIEW_H
#define VORU_VIEW_H

#include <voru/chm.h>
#include <voru/model.h>
#include <voru/priors.h>

struct ModelView {
    SEXP model; // the object the view decodes
    int kind;   // ModelKind
    int nt, n, p, q, s, useREML;
    int* dims;        // the 18 integers of "dims"
    double* deviance; // the 13 doubles of "deviance"

    // Term structure: Gp (nt + 1 group pointers) and the "ST" list.
    const int* gp;
    SEXP st;

    // Sparse views sharing the slots' storage. `m` is the matrix that is
    // factored: "A" itself without design weights, A's pattern with the
    // values of "Cx" when "Cx" is present, else the "Cm" slot (nonlinear).
    // `l` is the factor "L" (checked to fit m's pattern); perm its
    // fill-reducing permutation, NULL when it stores none.
    cholmod_sparse zt, a, m;
    cholmod_factor l;
    const int* perm;
    int usesCm; // m is the "Cm" slot
    // The plan of M M' for the refactorisations (see lsq.h), made for m's
    // pattern when the view is decoded.
    struct CrossproductPlan* crossproduct;

    // Dense slots, NULL when the slot is empty (an optional slot, or any
    // slot of length 0 such as "X" with p = 0); every other array has the
    // length of the model definition (x: n s x p, rzx: q x p, rx: p x p,
    // v and sqrtXWt: n s, cx: one value per stored entry of A).
    // Writing through them writes the slots.
    double *x, *y, *offset, *eta, *mu, *muEta, *var, *pWt, *v;
    double *sqrtrWt, *sqrtXWt, *resid, *cx, *rzx, *rx, *u, *fixef, *ranef;

    FixedEffectPrior fixefPrior; // decoded "fixef.prior"
    int commonScale;             // CommonScaleTreatment
};

// Checks every slot that the least-squares steps and the engines read,
// for every kind in the same way (the model's class, "dims", "deviance",
// the vector and matrix slots of the validation with their types, the
// design weights, "ST" and "Gp", "Zt" and "A" with their index arrays, "Cx"
// or "Cm" when weighted, the factor "L" and its fit to M, the fixed-effect
// and common-scale prior objects) and fills `view`.
// Raises an R error on a malformed object; reads but never writes.
// The argument must be an object of class "vida" or of a class extending
// it (checkModelClass).
void decodeModelView(SEXP model, ModelView* view);

// decodeModelView for a model that has just passed checkModelClass (the
// class and slot-type check is not repeated).
void decodeClassCheckedModelView(SEXP model, ModelView* view);

// The same decoding for the linear engine: a generalised or nonlinear
// model is refused with `refusal` before anything else is read.
void decodeLinearModelView(SEXP model, const char* refusal, ModelView* view);

// Raises "the argument must be a model object of class \"vida\"" unless
// `model` is an S4 object whose class is "vida" or extends it.
void checkModelClass(SEXP model);

// The kind of the model from the lengths of "muEta" and "V" (safe before
// any type check).
int getModelKind(SEXP model);

// Boundary checks of the model object's slots, shared by the view and by
// the routines that work on parts of a model (the ST routines, the
// factor's creation). Each raises an R error on failure.
//
// "dims" as its 18 integers.
int* getCheckedDims(SEXP model);
// "deviance" as its 13 doubles.
double* getCheckedDeviance(SEXP model);
// The doubles of a numeric slot of exactly `length` entries, or NULL for
// an empty slot when `emptyAllowed`; else "Slot %s must have length %d.".
double* getCheckedRealSlot(SEXP model, SEXP symbol, const char* name, R_xlen_t length,
                           int emptyAllowed);
// `st`: a list of `numTerms` square double matrices of order at least 1;
// `gp`: numTerms + 1 integers, Gp[0] = 0, non-decreasing, Gp[numTerms] = q,
// each term's span a multiple of its order.
void checkTermStructure(SEXP st, SEXP gp, int numTerms, int q);
// A "dgCMatrix" whose "p", "i", "x" agree with its dimensions; returns
// its CHOLMOD view in `header` (packed, sorted, unsymmetric),
// sharing the slots' storage. `name` appears in the message.
cholmod_sparse* viewSparseMatrix(SEXP matrix, const char* name, cholmod_sparse* header);
// The vector and matrix slots of the validation (eta, fixef, muEta, mu,
// offset, pWt, ranef, resid, sqrtrWt, u, V, var, y of their lengths, empty
// where allowed, and of type double when checkTypes is nonzero; X, RZX,
// RX double matrices of their shapes): returns 1,
// or 0 with the message of the first failure in `buffer`, which holds
// VALIDATION_MESSAGE_SIZE characters (longer messages are cut).
#define VALIDATION_MESSAGE_SIZE 127
int findSlotShapeFailure(SEXP model, const int* dims, int checkTypes, char* buffer);
// A host factor of order q in LL' form whose arrays are as long as its
// pointers say; returns its CHOLMOD view in `header`.
cholmod_factor* viewCheckedFactorObject(SEXP factor, int q, cholmod_factor* header);
// The factor `l` is the symbolic analysis of M M' + I for the q-row `m`,
// so a numeric refactorisation never reallocates (src/core/factorfit.cpp).
void checkFactorFitsPattern(const cholmod_sparse* m, const cholmod_factor* l);

#endif
