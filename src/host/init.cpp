// Module entry: the routine table, the load hook and the unload hook.
#include <voru/chm.h>
#include <R_ext/Rdynload.h>
#include "routines.h"

#define CALLDEF(name, n) {#name, (DL_FUNC)&name, n}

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

// Registers the routines (and only them: dynamic lookup is off), starts
// the CHOLMOD common in LL' mode and installs the slot symbols.
extern "C" void R_init_voru(DllInfo* dll)
{
    R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    voru_startCommon();
    voru_installSymbols();
}

extern "C" void R_unload_voru(DllInfo*)
{
    M_cholmod_finish(&cholmodCommon);
}
