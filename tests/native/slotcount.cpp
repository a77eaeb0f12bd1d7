// SPDX-License-Identifier: GPL-2.0-or-later
// The counting slot utilities of the harness (slotcount.h) and the routine
// that counts the slot reads of one fit.
#include <R.h>
#include <Rinternals.h>
#undef R_do_slot
#undef R_has_slot

extern "C" {
SEXP R_do_slot(SEXP object, SEXP name);
int R_has_slot(SEXP object, SEXP name);
SEXP mer_optimize(SEXP x);
}

static long slotReads = 0;

extern "C" SEXP voru_countedSlotRead(SEXP object, SEXP name) {
    ++slotReads;
    return R_do_slot(object, name);
}

extern "C" int voru_countedSlotPresence(SEXP object, SEXP name) {
    ++slotReads;
    return R_has_slot(object, name);
}

// list(reads, model): the slot reads (and presence tests) that
// mer_optimize makes on `model`, which it fits in place.
extern "C" SEXP test_countFitSlotReads(SEXP model) {
    slotReads = 0;
    mer_optimize(model);
    return Rf_ScalarReal((double)slotReads);
}
