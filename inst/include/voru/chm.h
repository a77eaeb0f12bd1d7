// SPDX-License-Identifier: GPL-2.0-or-later
// CHOLMOD types and the "M_" forwarders to the routines that the "Matrix"
// package exports through R's registry of C-callable routines. The types
// and the declarations of the forwarders come from the header that Matrix
// installs; the forwarders themselves are defined in src/host/.
#ifndef VORU_CHM_H
#define VORU_CHM_H

#include <Matrix.h>

#ifdef __cplusplus
extern "C" {
#endif

// The one CHOLMOD common of the library, started by the load hook.
extern cholmod_common cholmodCommon;

// Error handler of the same form whose wording differs; exported, never
// installed by the library.
void zev4_R_cholmod_error(int status, const char* file, int line, const char* message);

// A failure or warning that CHOLMOD reported during one call and that has
// not been raised yet.
#define CHOLMOD_CONDITION_TEXT_SIZE 256
typedef struct CholmodCondition {
    int pending;
    int status;
    int line;
    char file[CHOLMOD_CONDITION_TEXT_SIZE];
    char message[CHOLMOD_CONDITION_TEXT_SIZE];
} CholmodCondition;

// Forwarders whose condition goes into `condition` instead of being
// raised, for a caller that must free a CHOLMOD result before an error (or
// a warning that a handler turns into an exit) unwinds; it then raises the
// condition with voru_raiseCholmodCondition (an error for a negative
// status, a warning for a positive one, nothing when none is pending).
CHM_FR M_cholmod_analyze_deferred(const_CHM_SP a, CHM_CM c, CholmodCondition* condition);
int M_cholmod_factorize_p_deferred(const_CHM_SP a, double* beta, int* fset, size_t fsize, CHM_FR l,
                                   CHM_CM c, CholmodCondition* condition);
CHM_DN M_cholmod_solve_deferred(int sys, const_CHM_FR l, const_CHM_DN b, CHM_CM c,
                                CholmodCondition* condition);
void voru_raiseCholmodCondition(const CholmodCondition* condition);

// Starts and finishes the process-wide state of a loaded library image:
// installs the slot symbols and starts the common (shared by the package
// and the test harness).
void voru_startCommon(void);
void voru_installSymbols(void);

#ifdef __cplusplus
}
#endif

#endif
