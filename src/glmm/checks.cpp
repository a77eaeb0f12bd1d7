// SPDX-License-Identifier: GPL-2.0-or-later
// Entry checks of the conditional-mean update, PIRLS and the deviances. A
// routine checks once, then its loops run on the checked arrays; the
// messages are the validation's where one fits.
#include "view.h"
#include <voru/errors.h>
#include <voru/model.h>
#include <limits.h>

// An LDL' factor gets its own message before the general factor checks.
static void checkFactorIsLL(SEXP factor) {
    static const char* validClasses[] = {"dCHMsimpl", "dCHMsuper", ""};
    if (!Rf_isObject(factor) || R_check_class_etc(factor, validClasses) < 0)
        return;
    if (!R_has_slot(factor, Rf_install("type")))
        return;
    SEXP type = R_do_slot(factor, Rf_install("type"));
    if (TYPEOF(type) == INTSXP && XLENGTH(type) >= 2 && INTEGER(type)[1] == 0)
        zev4_error("L must be LL', not LDL'");
}

static void decodeNonlinearModel(GeneralizedModelView* view);

void checkGeneralizedModel(SEXP model, int requireLL, GeneralizedModelView* view) {
    checkModelClass(model);
    SEXP factor = R_do_slot(model, zev4_LSym);
    if (requireLL)
        checkFactorIsLL(factor);
    decodeClassCheckedModelView(model, &view->base);
    extendGeneralizedModelView(view);
}

void extendGeneralizedModelView(GeneralizedModelView* view) {
    const ModelView* base = &view->base;
    const int* dims = base->dims;
    view->linkType = dims[linkType_POS];
    view->varianceType = dims[vTyp_POS];
    view->verbosity = dims[verbosity_POS];
    view->scaleFlag = dims[scaleFlag_POS];
    view->nAGQ = dims[nAGQ_POS];
    view->generalized = base->muEta != NULL;
    view->nonlinear = base->v != NULL;
    view->reportInvalidMeans = 0;
    view->warmStart = 0;
    view->secant = NULL;
    view->lastRunAtRounding = 0;
    if ((double)base->n * base->s > INT_MAX)
        zev4_error("dims slot not named or incorrect length");
    // The link table's own message for a code outside it names no slot.
    if (view->generalized && (view->linkType < 1 || view->linkType > 9))
        voru_error("dims['linkType'] is %d, not a link code from 1 to 9", view->linkType);
    const int size = base->q > 0 ? base->q : 1;
    view->permutedU = (double*)R_alloc(size, sizeof(double));
    view->productScratch = (double*)R_alloc(size, sizeof(double));
    view->delta = (double*)R_alloc(size, sizeof(double));
    view->uOld = (double*)R_alloc(size, sizeof(double));
    FixedPredictor* predictor = (FixedPredictor*)R_alloc(1, sizeof(FixedPredictor));
    predictor->values = (double*)R_alloc((size_t)base->n * base->s, sizeof(double));
    predictor->fixef = (double*)R_alloc(base->p > 0 ? base->p : 1, sizeof(double));
    predictor->current = 0;
    view->fixedPredictor = predictor;
    view->quadrature = NULL;
    if (view->nAGQ > 1) {
        GeneralizedModelView::QuadratureScratch* scratch =
            (GeneralizedModelView::QuadratureScratch*)R_alloc(1, sizeof *scratch);
        double* values = (double*)R_alloc(5 * (size_t)size, sizeof(double));
        scratch->uHat = values;
        scratch->z = values + size;
        scratch->a = values + 2 * (size_t)size;
        scratch->aHat = values + 3 * (size_t)size;
        scratch->G = values + 4 * (size_t)size;
        int* counters = (int*)R_alloc(2 * (size_t)size, sizeof(int));
        scratch->place = counters;
        scratch->ptr = counters + size;
        scratch->decoded = 0;
        view->quadrature = scratch;
    }
    const int* columnStart = (const int*)base->a.p;
    view->singleEntryColumns = 1;
    for (size_t j = 0; j <= base->a.ncol && view->singleEntryColumns; ++j)
        view->singleEntryColumns = columnStart[j] == (int)j;
    if (view->generalized && base->var == NULL)
        zev4_error("Slot %s must have length %d.", "var", base->n);
    // An offset of n entries belongs to a model with one parameter block.
    if (base->offset && base->s > 1)
        voru_error("a nonlinear model with %d parameters takes no offset (slot offset must be "
                   "empty)",
                   base->s);
    view->nlmodel = view->env = R_NilValue;
    view->parameterSymbols = NULL;
    view->gamma = NULL;
    view->expansion = NULL;
    if (view->nonlinear)
        decodeNonlinearModel(view);
}

// The parameters of a nonlinear model are the column names of "V"; each
// lives in "env" as a length-n double vector (checked at each evaluation:
// the environment is the user's).
static void decodeNonlinearModel(GeneralizedModelView* view) {
    SEXP model = view->base.model;
    const int s = view->base.s;
    SEXP dimnames = Rf_getAttrib(R_do_slot(model, zev4_VSym), R_DimNamesSymbol);
    SEXP names =
        TYPEOF(dimnames) == VECSXP && XLENGTH(dimnames) == 2 ? VECTOR_ELT(dimnames, 1) : R_NilValue;
    if (TYPEOF(names) != STRSXP || XLENGTH(names) != s)
        zev4_error("Slot V must be a matrix with %d named columns", s);
    view->env = R_do_slot(model, zev4_envSym);
    if (TYPEOF(view->env) != ENVSXP)
        voru_error("Slot env must be an environment");
    view->nlmodel = R_do_slot(model, zev4_nlmodelSym);
    // Installed symbols are never collected: the array needs no protection.
    view->parameterSymbols = (SEXP*)R_alloc(s, sizeof(SEXP));
    for (int j = 0; j < s; ++j)
        view->parameterSymbols[j] = Rf_installChar(STRING_ELT(names, j));
    view->gamma = (double*)R_alloc((size_t)view->base.n * s, sizeof(double));
}

void setWarmStart(GeneralizedModelView* view, int warm) {
    view->warmStart = warm ? 1 : 0;
}
