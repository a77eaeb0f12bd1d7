// SPDX-License-Identifier: GPL-2.0-or-later
// Module entry: the routine table, the load hook and the unload hook.
#include <voru/chm.h>
#include <R_ext/Rdynload.h>
#include "registered.h"

// One routine a line, in the order of the table.
// clang-format off
// (void (*)(void) converts to any function type without a warning.)
#define CALLDEF(name, n) {#name, (DL_FUNC)(void (*)(void))&name, n}

extern "C" void R_unload_voru(DllInfo* dll);

static const R_CallMethodDef CallEntries[] = {
    CALLDEF(zev4_ghq, 1),
    CALLDEF(mer_ST_getPars, 1),
    CALLDEF(mer_ST_initialize, 3),
    CALLDEF(mer_ST_setPars, 2),
    CALLDEF(mer_create_L, 1),
    CALLDEF(mer_optimize, 1),
    CALLDEF(mer_update_ranef, 1),
    CALLDEF(mer_update_mu, 1),
    CALLDEF(mer_validate, 1),
    CALLDEF(vida_get_dev, 1),
    CALLDEF(vida_approximate_dev, 1),
    CALLDEF(vida_getDerivatives, 1),
    CALLDEF(vida_calculatePriorPenalty, 1),
    CALLDEF(vida_getTypeEnumeration, 0),
    CALLDEF(vida_getFamilyEnumeration, 0),
    CALLDEF(vida_getScaleEnumeration, 0),
    CALLDEF(vida_findCommaInList, 1),
    CALLDEF(vida_matrixTest, 0),
    CALLDEF(vida_parametersTest, 0),
    CALLDEF(vida_lmmTest, 0),
    {NULL, NULL, 0}};
// clang-format on

// R finds the unload hook R_unload_<name> through the same lookup as the
// routines: the registration tables first and, only when dynamic lookup is
// on, the library's exported symbols. With dynamic lookup off an exported
// hook is never found and never runs, so the hook is registered too, in
// the .C table, which that lookup searches. R checks a registered argument
// count before every .C call and a .C call takes at most 65 arguments, so
// with a count of 66 no call from R can reach the hook; only the unload
// does.
#define UNREACHABLE_ARGUMENT_COUNT 66
static const R_CMethodDef CEntries[] = {
    {"R_unload_voru", (DL_FUNC)(void (*)(void))R_unload_voru, UNREACHABLE_ARGUMENT_COUNT, NULL},
    {NULL, NULL, 0, NULL}};

// Registers the routines and the unload hook (and only them: dynamic
// lookup is off), starts the CHOLMOD common in LL' mode and installs the
// slot symbols.
extern "C" void R_init_voru(DllInfo* dll) {
    R_registerRoutines(dll, CEntries, CallEntries, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    voru_startCommon();
    voru_installSymbols();
}

// Finishes the common of this load: the workspace that factorisations left
// in it goes back to CHOLMOD's allocator.
extern "C" void R_unload_voru(DllInfo*) {
    M_cholmod_finish(&cholmodCommon);
}
