// Declarations of the registered routines, in the order of the routine
// table.
#ifndef VORU_HOST_ROUTINES_H
#define VORU_HOST_ROUTINES_H

#include <R.h>
#include <Rinternals.h>

extern "C" {
SEXP vida_getTypeEnumeration(void);
SEXP vida_getFamilyEnumeration(void);
SEXP vida_getScaleEnumeration(void);
SEXP vida_findCommaInList(SEXP x);
}

#endif
