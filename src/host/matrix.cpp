// SPDX-License-Identifier: GPL-2.0-or-later
// Forwarders to the CHOLMOD routines and sparse-matrix views that the
// "Matrix" package exports through R's registry of C-callable routines.
// Each looks its routine up on first use, keeps the pointer in a static and
// calls through it.
//
// CHOLMOD reports failures through the common's error handler while it is
// still inside its own code. A long jump from there would leave the common's
// workspace inconsistent and a later factorisation would crash, so the
// handler only records the condition; the forwarder raises it as an R error
// (negative status) or warning (positive status) once CHOLMOD has returned.
#include <voru/chm.h>
#include <voru/errors.h>
#include <R_ext/Rdynload.h>
#include <string.h>

cholmod_common cholmodCommon;

static CholmodCondition pendingCondition;

static void copyText(char* destination, const char* source) {
    if (source == NULL)
        source = "";
    strncpy(destination, source, CHOLMOD_CONDITION_TEXT_SIZE - 1);
    destination[CHOLMOD_CONDITION_TEXT_SIZE - 1] = '\0';
}

// The handler in force. Keeps the first error of a call; a later error
// replaces a recorded warning.
extern "C" void M_R_cholmod_error(int status, const char* file, int line, const char* message) {
    if (pendingCondition.pending && (pendingCondition.status < 0 || status >= 0))
        return;
    pendingCondition.pending = 1;
    pendingCondition.status = status;
    pendingCondition.line = line;
    copyText(pendingCondition.file, file);
    copyText(pendingCondition.message, message);
}

extern "C" void voru_raiseCholmodCondition(const CholmodCondition* condition) {
    if (!condition->pending)
        return;
    if (condition->status < 0)
        voru_error("Cholmod error '%s' at file '%s', line %d", condition->message, condition->file,
                   condition->line);
    voru_warning("Cholmod warning '%s' at file '%s', line %d", condition->message, condition->file,
                 condition->line);
}

// Raises the condition recorded during the CHOLMOD call that just returned.
static void raisePendingCholmodCondition(void) {
    if (!pendingCondition.pending)
        return;
    CholmodCondition condition = pendingCondition;
    pendingCondition.pending = 0;
    voru_raiseCholmodCondition(&condition);
}

// A handler of the same form with the older wording; exported for C-level
// callers, never installed here. It raises at once, so it is safe only
// where nothing long-jumps out of CHOLMOD.
extern "C" void zev4_R_cholmod_error(int status, const char* file, int line, const char* message) {
    if (status < 0)
        voru_error("Cholmod error '%s' at file:%s, line %d", message, file, line);
    voru_warning("Cholmod warning '%s' at file:%s, line %d", message, file, line);
}

static DL_FUNC lookUpMatrixRoutine(const char* name) {
    return R_GetCCallable("Matrix", name);
}

// The call of Matrix's routine `name`, looked up on first use, with the
// recorded condition cleared before it.
#define CALL_MATRIX_ROUTINE(returnType, name, parameters, arguments)                               \
    typedef returnType(*Routine) parameters;                                                       \
    static Routine routine = NULL;                                                                 \
    if (routine == NULL)                                                                           \
        routine = (Routine)(void (*)(void))lookUpMatrixRoutine(#name);                             \
    pendingCondition.pending = 0;                                                                  \
    returnType value = routine arguments;

// Defines the forwarder M_<name> for a routine of the given return type,
// parameter list and argument list.
#define MATRIX_FORWARDER(returnType, name, parameters, arguments)                                  \
    extern "C" returnType M_##name parameters {                                                    \
        CALL_MATRIX_ROUTINE(returnType, name, parameters, arguments)                               \
        raisePendingCholmodCondition();                                                            \
        return value;                                                                              \
    }

// Defines M_<name>_deferred: the same call, with the condition CHOLMOD
// reported handed to the caller in `condition` instead of being raised.
#define MATRIX_FORWARDER_DEFERRED(returnType, name, parameters, arguments)                         \
    extern "C" returnType M_##name##_deferred(DEFERRED_PARAMETERS parameters) {                    \
        CALL_MATRIX_ROUTINE(returnType, name, parameters, arguments)                               \
        *condition = pendingCondition;                                                             \
        pendingCondition.pending = 0;                                                              \
        return value;                                                                              \
    }
#define DEFERRED_PARAMETERS(...) __VA_ARGS__, CholmodCondition* condition

// Start: CHOLMOD's defaults, then the recording error handler. The print
// function lives in the global SuiteSparse configuration of the platform
// build, not in the common, and is left as the platform set it.
MATRIX_FORWARDER(int, cholmod_start, (CHM_CM c), (c))

extern "C" int M_R_cholmod_start(CHM_CM c) {
    int value = M_cholmod_start(c);
    c->error_handler = M_R_cholmod_error;
    return value;
}

MATRIX_FORWARDER(int, cholmod_finish, (CHM_CM c), (c))

// Views of host objects.
MATRIX_FORWARDER(CHM_SP, as_cholmod_sparse,
                 (CHM_SP ans, SEXP x, Rboolean checkUnitDiagonal, Rboolean sortInPlace),
                 (ans, x, checkUnitDiagonal, sortInPlace))
MATRIX_FORWARDER(CHM_TR, as_cholmod_triplet, (CHM_TR ans, SEXP x, Rboolean checkUnitDiagonal),
                 (ans, x, checkUnitDiagonal))
MATRIX_FORWARDER(CHM_DN, as_cholmod_dense, (CHM_DN ans, SEXP x), (ans, x))
MATRIX_FORWARDER(CHM_DN, numeric_as_chm_dense, (CHM_DN ans, double* v, int nr, int nc),
                 (ans, v, nr, nc))
MATRIX_FORWARDER(CHM_FR, as_cholmod_factor, (CHM_FR ans, SEXP x), (ans, x))
MATRIX_FORWARDER(SEXP, Csparse_diagU2N, (SEXP x), (x))

// Conversions back to host objects.
MATRIX_FORWARDER(SEXP, chm_factor_to_SEXP, (const_CHM_FR f, int dofree), (f, dofree))
MATRIX_FORWARDER(double, chm_factor_ldetL2, (const_CHM_FR f), (f))
MATRIX_FORWARDER(CHM_FR, chm_factor_update, (CHM_FR f, const_CHM_SP a, double mult), (f, a, mult))
MATRIX_FORWARDER(SEXP, chm_sparse_to_SEXP,
                 (const_CHM_SP a, int dofree, int uploT, int kind, const char* diag, SEXP dn),
                 (a, dofree, uploT, kind, diag, dn))
MATRIX_FORWARDER(SEXP, chm_triplet_to_SEXP,
                 (const CHM_TR a, int dofree, int uploT, int kind, const char* diag, SEXP dn),
                 (a, dofree, uploT, kind, diag, dn))
MATRIX_FORWARDER(SEXP, dpoMatrix_chol, (SEXP x), (x))

// CHOLMOD proper.
MATRIX_FORWARDER(CHM_SP, cholmod_aat, (const_CHM_SP a, int* fset, size_t fsize, int mode, CHM_CM c),
                 (a, fset, fsize, mode, c))
MATRIX_FORWARDER(int, cholmod_band_inplace, (CHM_SP a, int k1, int k2, int mode, CHM_CM c),
                 (a, k1, k2, mode, c))
MATRIX_FORWARDER(CHM_SP, cholmod_add,
                 (const_CHM_SP a, const_CHM_SP b, double alpha[2], double beta[2], int values,
                  int sorted, CHM_CM c),
                 (a, b, alpha, beta, values, sorted, c))
MATRIX_FORWARDER(CHM_DN, cholmod_allocate_dense,
                 (size_t nrow, size_t ncol, size_t d, int xtype, CHM_CM c),
                 (nrow, ncol, d, xtype, c))
MATRIX_FORWARDER(CHM_SP, cholmod_allocate_sparse,
                 (size_t nrow, size_t ncol, size_t nzmax, int sorted, int packed, int stype,
                  int xtype, CHM_CM c),
                 (nrow, ncol, nzmax, sorted, packed, stype, xtype, c))
MATRIX_FORWARDER(CHM_TR, cholmod_allocate_triplet,
                 (size_t nrow, size_t ncol, size_t nzmax, int stype, int xtype, CHM_CM c),
                 (nrow, ncol, nzmax, stype, xtype, c))
MATRIX_FORWARDER(CHM_SP, cholmod_triplet_to_sparse, (const cholmod_triplet* t, int nzmax, CHM_CM c),
                 (t, nzmax, c))
MATRIX_FORWARDER(CHM_TR, cholmod_sparse_to_triplet, (const_CHM_SP a, CHM_CM c), (a, c))
MATRIX_FORWARDER(CHM_DN, cholmod_sparse_to_dense, (const_CHM_SP a, CHM_CM c), (a, c))
MATRIX_FORWARDER(CHM_FR, cholmod_analyze, (const_CHM_SP a, CHM_CM c), (a, c))
MATRIX_FORWARDER_DEFERRED(CHM_FR, cholmod_analyze, (const_CHM_SP a, CHM_CM c), (a, c))
MATRIX_FORWARDER(CHM_FR, cholmod_analyze_p,
                 (const_CHM_SP a, int* perm, int* fset, size_t fsize, CHM_CM c),
                 (a, perm, fset, fsize, c))
MATRIX_FORWARDER(CHM_SP, cholmod_copy, (const_CHM_SP a, int stype, int mode, CHM_CM c),
                 (a, stype, mode, c))
MATRIX_FORWARDER(CHM_DN, cholmod_copy_dense, (const_CHM_DN a, CHM_CM c), (a, c))
MATRIX_FORWARDER(CHM_FR, cholmod_copy_factor, (const_CHM_FR l, CHM_CM c), (l, c))
MATRIX_FORWARDER(CHM_SP, cholmod_copy_sparse, (const_CHM_SP a, CHM_CM c), (a, c))
MATRIX_FORWARDER(int, cholmod_change_factor,
                 (int toXtype, int toLL, int toSuper, int toPacked, int toMonotonic, CHM_FR l,
                  CHM_CM c),
                 (toXtype, toLL, toSuper, toPacked, toMonotonic, l, c))
MATRIX_FORWARDER(CHM_SP, cholmod_factor_to_sparse, (const_CHM_FR l, CHM_CM c), (l, c))
MATRIX_FORWARDER(CHM_SP, cholmod_submatrix,
                 (const_CHM_SP a, int* rset, int rsize, int* cset, int csize, int values,
                  int sorted, CHM_CM c),
                 (a, rset, rsize, cset, csize, values, sorted, c))
MATRIX_FORWARDER(CHM_SP, cholmod_dense_to_sparse, (const_CHM_DN x, int values, CHM_CM c),
                 (x, values, c))
MATRIX_FORWARDER(int, cholmod_factorize, (const_CHM_SP a, CHM_FR l, CHM_CM c), (a, l, c))
MATRIX_FORWARDER(int, cholmod_factorize_p,
                 (const_CHM_SP a, double* beta, int* fset, size_t fsize, CHM_FR l, CHM_CM c),
                 (a, beta, fset, fsize, l, c))
MATRIX_FORWARDER_DEFERRED(int, cholmod_factorize_p,
                          (const_CHM_SP a, double* beta, int* fset, size_t fsize, CHM_FR l,
                           CHM_CM c),
                          (a, beta, fset, fsize, l, c))
MATRIX_FORWARDER(int, cholmod_sort, (CHM_SP a, CHM_CM c), (a, c))
MATRIX_FORWARDER(int, cholmod_free_dense, (CHM_DN * a, CHM_CM c), (a, c))
MATRIX_FORWARDER(int, cholmod_free_factor, (CHM_FR * l, CHM_CM c), (l, c))
MATRIX_FORWARDER(int, cholmod_free_sparse, (CHM_SP * a, CHM_CM c), (a, c))
MATRIX_FORWARDER(int, cholmod_free_triplet, (CHM_TR * t, CHM_CM c), (t, c))
MATRIX_FORWARDER(long, cholmod_nnz, (const_CHM_SP a, CHM_CM c), (a, c))
MATRIX_FORWARDER(CHM_SP, cholmod_ssmult,
                 (const_CHM_SP a, const_CHM_SP b, int stype, int values, int sorted, CHM_CM c),
                 (a, b, stype, values, sorted, c))
MATRIX_FORWARDER(CHM_SP, cholmod_speye, (size_t nrow, size_t ncol, int xtype, CHM_CM c),
                 (nrow, ncol, xtype, c))
MATRIX_FORWARDER(CHM_DN, cholmod_solve, (int sys, const_CHM_FR l, const_CHM_DN b, CHM_CM c),
                 (sys, l, b, c))
MATRIX_FORWARDER_DEFERRED(CHM_DN, cholmod_solve,
                          (int sys, const_CHM_FR l, const_CHM_DN b, CHM_CM c), (sys, l, b, c))
MATRIX_FORWARDER(CHM_SP, cholmod_spsolve, (int sys, const_CHM_FR l, const_CHM_SP b, CHM_CM c),
                 (sys, l, b, c))
MATRIX_FORWARDER(int, cholmod_sdmult,
                 (const_CHM_SP a, int transpose, const double* alpha, const double* beta,
                  const_CHM_DN x, CHM_DN y, CHM_CM c),
                 (a, transpose, alpha, beta, x, y, c))
MATRIX_FORWARDER(int, cholmod_defaults, (CHM_CM c), (c))
MATRIX_FORWARDER(CHM_SP, cholmod_transpose, (const_CHM_SP a, int values, CHM_CM c), (a, values, c))
MATRIX_FORWARDER(CHM_SP, cholmod_vertcat, (const_CHM_SP a, const_CHM_SP b, int values, CHM_CM c),
                 (a, b, values, c))
MATRIX_FORWARDER(int, cholmod_scale, (const_CHM_DN s, int scale, CHM_SP a, CHM_CM c),
                 (s, scale, a, c))

// Class check of a host object against a list of class names ending in "":
// the index of the first match, or -1.
extern "C" int M_Matrix_check_class_etc(SEXP x, const char** valid) {
    return R_check_class_etc(x, valid);
}

// Starts the common of this library image: CHOLMOD's defaults, the
// recording handler, and LL' form for every factor.
void voru_startCommon(void) {
    M_R_cholmod_start(&cholmodCommon);
    cholmodCommon.final_ll = 1;
}
