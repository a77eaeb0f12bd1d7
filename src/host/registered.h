// SPDX-License-Identifier: GPL-2.0-or-later
// Declarations of the registered routines, in the order of the routine
// table.
#ifndef VORU_HOST_REGISTERED_H
#define VORU_HOST_REGISTERED_H

#include <R.h>
#include <Rinternals.h>

extern "C" {
// Gives the routines C linkage, so the routine table can refer to them by unmangled names. They
// take and return SEXP values, the form that R's .Call interface expects, so a changed parameter
// count here must be matched wherever the routine is registered.
SEXP zev4_ghq(SEXP n);
SEXP mer_ST_getPars(SEXP x);
SEXP mer_ST_initialize(SEXP ST, SEXP Gp, SEXP Zt);
SEXP mer_ST_setPars(SEXP x, SEXP pars);
SEXP mer_create_L(SEXP M);
SEXP mer_optimize(SEXP x);
SEXP mer_update_ranef(SEXP x);
SEXP mer_update_mu(SEXP x);
SEXP mer_validate(SEXP x);
SEXP vida_get_dev(SEXP x);
SEXP vida_approximate_dev(SEXP x);
SEXP vida_getDerivatives(SEXP x);
SEXP vida_calculatePriorPenalty(SEXP x);
SEXP vida_getTypeEnumeration(void);
SEXP vida_getFamilyEnumeration(void);
SEXP vida_getScaleEnumeration(void);
SEXP vida_findCommaInList(SEXP x);
SEXP vida_matrixTest(void);
SEXP vida_parametersTest(void);
SEXP vida_lmmTest(void);
}

#endif
