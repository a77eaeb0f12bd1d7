## The loaded library: its routine table, what cannot be reached by name,
## unloading and reloading, the slot utilities, and CHOLMOD's state across
## factorisations and failures.

routineTable <- c(zev4_ghq = 1L, mer_ST_getPars = 1L, mer_ST_initialize = 3L,
                  mer_ST_setPars = 2L, mer_create_L = 1L, mer_optimize = 1L,
                  mer_update_ranef = 1L, mer_update_mu = 1L, mer_validate = 1L,
                  vida_get_dev = 1L, vida_approximate_dev = 1L, vida_getDerivatives = 1L,
                  vida_calculatePriorPenalty = 1L, vida_getTypeEnumeration = 0L,
                  vida_getFamilyEnumeration = 0L, vida_getScaleEnumeration = 0L,
                  vida_findCommaInList = 1L, vida_matrixTest = 0L, vida_parametersTest = 0L,
                  vida_lmmTest = 0L)

## P'LL'P, the matrix a sparse factor represents.
factoredMatrix <- function(L) {
    ex <- Matrix::expand(L)
    P <- as.matrix(ex$P); Lm <- as.matrix(ex$L)
    unname(t(P) %*% Lm %*% t(Lm) %*% P)
}

moduleModel <- function() {
    d <- data.frame(x = rep(0:2, 6), g = factor(rep(1:3, each = 6)), h = factor(rep(1:2, 9)))
    d$y <- d$x + as.integer(d$g) + 0.1 * sin(seq_len(18))
    vidaModel(d$y, ~ x, list(list(factor = "g", Z = ~ 1 + x), list(factor = "h")), data = d)
}

test_that("the registered routines are those of the table, in its order, with its argument counts", {
    registered <- getDLLRegisteredRoutines("voru")$.Call
    names <- unname(vapply(registered, function(r) r$name, ""))
    counts <- unname(vapply(registered, function(r) r$numParameters, 1L))
    expect_true(all(names %in% names(routineTable)))
    expect_identical(names, intersect(names(routineTable), names))
    expect_identical(counts, unname(routineTable[names]))
    # the unload hook must be registered to be found; no .C call can reach it
    hook <- getDLLRegisteredRoutines("voru")$.C
    expect_identical(names(hook), "R_unload_voru")
    expect_identical(hook[[1]]$numParameters, 66L)
    expect_error(.C("R_unload_voru", 0L, PACKAGE = "voru"), "number of arguments")
    expect_length(getDLLRegisteredRoutines("voru")$.External, 0L)
})

test_that("unregistered exports and internal functions cannot be found by name", {
    for (name in c("mer_update_L", "mer_update_RX", "mer_update_u", "mer_update_dev",
                   "mer_update_projection", "guaranteeValidPrior", "printAllPriors",
                   "printPrior", "SLOT_REAL_NULL", "ALLOC_SLOT", "M_R_cholmod_error",
                   "zev4_R_cholmod_error", "R_init_voru")) {
        expect_false(is.loaded(name, PACKAGE = "voru"), info = name)
        expect_error(getNativeSymbolInfo(name, "voru"), info = name)
    }
    expect_true(is.loaded("mer_validate", PACKAGE = "voru"))
})

test_that("the library unloads and reloads, and works after each load", {
    script <- tempfile(fileext = ".R")
    writeLines(c(
        "suppressPackageStartupMessages(library(voru))",
        "d <- data.frame(x = rep(0:2, 4), g = factor(rep(1:4, each = 3)), y = sin(1:12))",
        "build <- function() voru::vidaModel(d$y, ~ x, list(list(factor = d$g, Z = ~ 1 + x)), data = d)",
        "m <- build()",
        "lib <- dirname(system.file(package = 'voru'))",
        "library.dynam.unload('voru', file.path(lib, 'voru'))",
        "stopifnot(!('voru' %in% names(getLoadedDLLs())))",
        "library.dynam('voru', 'voru', lib)",
        "stopifnot(isTRUE(.Call('mer_validate', m, PACKAGE = 'voru')))",
        "stopifnot(identical(.Call('vida_getTypeEnumeration', PACKAGE = 'voru')[1], 'none'))",
        "if (is.loaded('mer_create_L', PACKAGE = 'voru')) {",
        "  L <- .Call('mer_create_L', m@A, PACKAGE = 'voru')",
        "  stopifnot(!Matrix::isLDL(L))",
        "}",
        "detach('package:voru', unload = TRUE)",
        "stopifnot(!('voru' %in% names(getLoadedDLLs())))",
        "loadNamespace('voru')",
        "m <- build()",
        "stopifnot(isTRUE(voru::validateModel(m)), !Matrix::isLDL(m@L))",
        "if (is.loaded('mer_create_L', PACKAGE = 'voru')) {",
        "  L <- .Call(voru:::mer_create_L, m@A)",
        "  stopifnot(!Matrix::isLDL(L))",
        "}",
        "cat('reloaded\\n')"), script)
    out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                                    stdout = TRUE, stderr = TRUE))
    expect_null(attr(out, "status"))
    expect_identical(tail(out, 1), "reloaded")
})

test_that("an unload finishes the CHOLMOD common: each load starts it afresh and nothing is left", {
    harness <- Sys.getenv("VORU_NATIVE_LIB")
    if (!nzchar(harness)) skip("the native test harness is not built")
    out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                    c("--vanilla", shQuote(test_path("fixtures", "unload.R")),
                                      shQuote(harness)),
                                    stdout = TRUE, stderr = TRUE,
                                    env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":")))))
    expect_null(attr(out, "status"))
    figure <- function(label) as.numeric(sub(paste0("^", label, " "), "", grep(paste0("^", label, " "), out, value = TRUE)))
    growth <- figure("growth")
    if (!length(growth) || is.na(growth)) skip("the C library does not report its heap")
    # each load's factorisation leaves over a MB of workspace in its common;
    # without the hook every unload would leave that much behind
    expect_gt(figure("workspace"), 1e6)
    expect_lt(abs(growth), 16384)
})

test_that("SLOT_REAL_NULL reports an existing empty slot as NULL", {
    m <- moduleModel()
    expect_true(native("test_slotRealNull", m, "muEta"))
    expect_true(native("test_slotRealNull", m, "offset"))
    expect_false(native("test_slotRealNull", m, "y"))
})

test_that("ALLOC_SLOT returns the vector it put in the slot; SET_DIMS makes it a matrix", {
    m <- moduleModel()
    out <- native("test_allocSlotMatrix", m, "RX", 2L, 3L)
    expect_true(out[[3]])
    expect_identical(out[[1]], matrix(as.numeric(1:6), 2, 3))
    expect_identical(out[[2]]@RX, matrix(as.numeric(1:6), 2, 3))
    expect_identical(m@RX, moduleModel()@RX)
})

test_that("a factorisation comes back LL' without asking for it", {
    A <- moduleModel()@A
    L <- native("test_factorizeAAt", A)
    expect_s4_class(L, "CHMfactor")
    expect_false(Matrix::isLDL(L))
    Ad <- as.matrix(A)
    expect_equal(factoredMatrix(L), Ad %*% t(Ad) + diag(nrow(Ad)), tolerance = 1e-12)
})

test_that("a failing CHOLMOD call raises an ordinary error and CHOLMOD stays usable", {
    A <- moduleModel()@A
    for (attempt in 1:2) {
        expect_error(native("test_cholmodTooLarge"),
                     "^Cholmod error '[^']+' at file '[^']+', line [0-9]+$")
        L <- native("test_factorizeAAt", A)
        expect_false(Matrix::isLDL(L))
        Ad <- as.matrix(A)
        expect_equal(factoredMatrix(L), Ad %*% t(Ad) + diag(nrow(Ad)), tolerance = 1e-12)
    }
})

test_that("a CHOLMOD warning is a host warning and the call goes on; the older handler's wording", {
    A <- moduleModel()@A
    expect_warning(status <- native("test_factorizeShiftedStatus", A, -1e6),
                   "^Cholmod warning '[^']+' at file '[^']+', line [0-9]+$")
    expect_identical(status, 1L)                 # not positive definite, reported after return
    expect_identical(suppressWarnings(native("test_factorizeShiftedStatus", A, 1)), 0L)
    # deferred: recorded during the call, raised by the caller after its cleanup
    expect_warning(recorded <- native("test_factorizeDeferred", A, -1e6),
                   "^Cholmod warning '[^']+' at file '[^']+', line [0-9]+$")
    expect_identical(recorded, c(1L, 1L))
    expect_silent(recorded <- native("test_factorizeDeferred", A, 1))
    expect_identical(recorded, c(0L, 0L))
    expect_error(native("test_zev4CholmodError", -2L, "f.c", 7L, "out of memory"),
                 "Cholmod error 'out of memory' at file:f.c, line 7", fixed = TRUE)
    expect_warning(native("test_zev4CholmodError", 1L, "f.c", 7L, "not positive definite"),
                   "Cholmod warning 'not positive definite' at file:f.c, line 7", fixed = TRUE)
    expect_warning(native("test_zev4CholmodError", 0L, "g.c", 1L, "ok"),
                   "Cholmod warning 'ok' at file:g.c, line 1", fixed = TRUE)
})

test_that("routines that check the model's class accept a class extending \"vida\"", {
    setClass("vfitForTest", contains = "vida", where = globalenv())
    on.exit(removeClass("vfitForTest", where = globalenv()), add = TRUE)
    base <- vidaModel(warpbreaks$breaks, ~ tension, data = warpbreaks,
                      terms = list(list(factor = "wool")),
                      cov.prior = list(priorDirect(priorGamma(2, 1))))
    fitted <- new("vfitForTest", base)
    expect_false(identical(class(fitted), class(base)))
    for (routine in c("vida_get_dev", "vida_approximate_dev", "vida_getDerivatives",
                      "vida_calculatePriorPenalty", "mer_update_ranef", "mer_validate")) {
        fn <- getNativeSymbolInfo(routine, "voru")
        expect_identical(.Call(fn, fitted), .Call(fn, base), info = routine)
    }
    expect_error(.Call(voru:::vida_get_dev, list()), "class \"vida\"")
})

test_that("mer_ST_setPars refuses parameters that are not numbers with its own message", {
    m <- vidaModel(as.numeric(1:10), cbind(rep(1, 10)), list(list(factor = factor(rep(1:5, 2)))))
    for (pars in list(NULL, quote(a), list(1), "1"))
        expect_error(.Call(voru:::mer_ST_setPars, m, pars),
                     "pars must be a real vector of length 1", fixed = TRUE)
    .Call(voru:::mer_ST_setPars, m, 2L)
    expect_identical(m@ST[[1]][1, 1], 2)
})
