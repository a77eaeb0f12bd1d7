// SPDX-License-Identifier: GPL-2.0-or-later
// Names of the prior codes, in code order, and the top-level comma search
// that the host side uses to split lists of priors written as text.
#include <voru/priors.h>
#include <voru/errors.h>
#include <string.h>
#include <wchar.h>

static const char* const typeNames[PRIOR_TYPE_COUNT] = {"none", "direct", "correlation",
                                                        "spectral"};
static const char* const familyNames[PRIOR_FAMILY_COUNT] = {
    "flat", "gamma", "inverse.gamma", "wishart", "inverse.wishart", "normal", "mvt", "point"};
static const char* const scaleNames[PRIOR_SCALE_COUNT] = {"sd", "var", "absolute", "common"};

static SEXP makeStringVector(const char* const* names, int length) {
    SEXP result = PROTECT(Rf_allocVector(STRSXP, length));
    for (int i = 0; i < length; ++i)
        SET_STRING_ELT(result, i, Rf_mkChar(names[i]));
    UNPROTECT(1);
    return result;
}

extern "C" SEXP vida_getTypeEnumeration(void) {
    return makeStringVector(typeNames, PRIOR_TYPE_COUNT);
}

extern "C" SEXP vida_getFamilyEnumeration(void) {
    return makeStringVector(familyNames, PRIOR_FAMILY_COUNT);
}

extern "C" SEXP vida_getScaleEnumeration(void) {
    return makeStringVector(scaleNames, PRIOR_SCALE_COUNT);
}

// 1-based character position of the first comma outside parentheses, or
// NA. Positions count characters, not bytes, in a multibyte locale: the
// scan steps over each multibyte character as one.
static int findTopLevelComma(const char* text) {
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t remaining = strlen(text);
    int depth = 0;
    for (int position = 1; remaining > 0; ++position) {
        size_t width = mbrlen(text, remaining, &state);
        if (width == (size_t)-1 || width == (size_t)-2 || width == 0) {
            // Not a valid character here: take the byte on its own.
            memset(&state, 0, sizeof state);
            width = 1;
        }
        if (width == 1) {
            char c = *text;
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            } else if (c == ',' && depth == 0) {
                return position;
            }
        }
        text += width;
        remaining -= width;
    }
    return NA_INTEGER;
}

// Every element, UTF-8 marked or not, is translated to the native encoding
// and scanned the same way. An element that has no translation (NA, or
// marked as bytes, which the host refuses to translate) gets NA.
extern "C" SEXP vida_findCommaInList(SEXP x) {
    if (!Rf_isString(x))
        voru_error("non-character argument");
    R_xlen_t length = XLENGTH(x);
    if (length == 0)
        return R_NilValue;
    SEXP result = PROTECT(Rf_allocVector(INTSXP, length));
    int* positions = INTEGER(result);
    for (R_xlen_t i = 0; i < length; ++i) {
        SEXP element = STRING_ELT(x, i);
        const char* text = element == NA_STRING || Rf_getCharCE(element) == CE_BYTES
                               ? NULL
                               : Rf_translateChar(element);
        positions[i] = text == NULL ? NA_INTEGER : findTopLevelComma(text);
    }
    UNPROTECT(1);
    return result;
}

// Accessors for the other prior routines.
const char* getPriorTypeName(int code) {
    return code >= 0 && code < PRIOR_TYPE_COUNT ? typeNames[code] : "unknown";
}

const char* getPriorScaleName(int code) {
    return code >= 0 && code < PRIOR_SCALE_COUNT ? scaleNames[code] : "unknown";
}
