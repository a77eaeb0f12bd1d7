## The driver itself: PORT's statuses and limits, the printout, its own
## convergence test, unevaluable points, the work-array sizes and its
## errors.

orangeModel <- function(...) vidaModel(Orange$circumference, ~ age, data = Orange,
                                       terms = list(list(factor = "Tree")), ...)
chickModel <- function(...) vidaModel(ChickWeight$weight, ~ Time, data = ChickWeight,
                                      terms = list(list(factor = "Chick", Z = ~ 1 + Time)), ...)
## A copy that shares no vector with the model: the routines write into
## slot vectors in place, so a plain list of slots would change with them.
snapshot <- function(x) unserialize(serialize(x, NULL))

test_that("the limits of dims end a fit with PORT's codes, the model at the final point", {
    for (limit in list(c(maxEval = 5L, status = 9L), c(maxIter = 2L, status = 10L))) {
        m <- initializedModel(chickModel())
        m@dims[[names(limit)[1]]] <- limit[[1]]
        fitModel(m, initialize = FALSE)
        expect_identical(m@dims[["fitStatus"]], limit[["status"]])
        ## every slot belongs to the final parameters
        before <- snapshot(list(m@deviance, m@u, m@fixef))
        .Call(voru:::vida_get_dev, m)
        expect_equal(list(m@deviance, m@u, m@fixef), before, tolerance = 1e-12)
        expect_true(validateModel(m))
    }
    ## a converged fit
    m <- fitModel(chickModel())
    expect_true(m@dims[["fitStatus"]] %in% 3:6)
})

test_that("verbosity -2 prints the priors and PORT's iterations, 0 prints nothing", {
    m <- initializedModel(orangeModel(cov.prior = list(priorDirect(priorGamma(2, 0.1)))))
    quiet <- capture.output(fitModel(m, initialize = FALSE))
    expect_identical(quiet, character(0))
    m <- initializedModel(orangeModel(cov.prior = list(priorDirect(priorGamma(2, 0.1)))))
    m@dims[["verbosity"]] <- -2L
    out <- capture.output(fitModel(m, initialize = FALSE))
    expect_true(any(grepl("^covariance prior", out)))
    expect_true(any(grepl("gamm", out)))
    iterations <- grep("^ +[0-9]+: ", out, value = TRUE)
    expect_true(length(iterations) >= 2)
    ## print level 2: every second iteration
    numbers <- as.integer(sub("^ +([0-9]+):.*", "\\1", iterations))
    expect_true(all(numbers %% 2 == 0))
})

test_that("a start on the boundary is not evaluated; the fit ends with a valid model", {
    m <- orangeModel(cov.prior = list(priorDirect(priorGamma(2, 0.1))))
    m@ST[[1]][] <- 0
    m@dims[["verbosity"]] <- 1L
    out <- capture.output(fitModel(m, initialize = FALSE))
    expect_true(any(grepl("^ +0: +inf:", out)))
    expect_true(m@dims[["fitStatus"]] >= 3)
    expect_true(validateModel(m))
    expect_true(is.finite(.Call(voru:::vida_get_dev, m)))
})

test_that("the driver stops when successive iterates agree in the SD-correlation form", {
    ## a correlation-type term: x = (d, s', t'); (d, s') = (2, 0.5) and (1, 1)
    ## give the same covariance
    m <- chickModel(cov.prior = list(priorCorrelation(list(priorFlat(), priorFlat()))))
    points <- cbind(c(1, 1, 1, 1, 0.3),
                    c(2, 1, 0.5, 1, 0.3 * 0.5),          # iteration 1: a new covariance
                    c(1, 1, 1, 1, 0.3),                  # iteration 1 again: no comparison
                    c(2, 2, 0.5, 0.5, 0.3),              # iteration 2: a third covariance
                    c(1, 1, 1, 1, 0.3),                  # iteration 3: the same as at 2
                    c(1, 1, 1, 1 + 2e-10, 0.3))          # iteration 4: differs by 2e-10
    decisions <- native("test_convergenceRule", m, points, c(0L, 1L, 1L, 2L, 3L, 4L))
    expect_identical(decisions, c(FALSE, FALSE, FALSE, TRUE, FALSE))
})

test_that("errors: not a model, a malformed model, an evaluation that fails", {
    expect_error(.Call(voru:::mer_optimize, list(1)), "class \"vida\"")
    m <- chickModel()
    m@dims[["nt"]] <- .Machine$integer.max
    expect_error(.Call(voru:::mer_optimize, m), "Slot ST must have length dims\\['nt'\\]")
    ## a rank-deficient fixed-effects design fails in the first evaluation:
    ## the error ends the fit and the status is not written
    m <- vidaModel(Orange$circumference, matrix(1, nrow(Orange), 2), list(list(factor = Orange$Tree)))
    m@dims[["fitStatus"]] <- 77L
    expect_error(.Call(voru:::mer_optimize, m), "not positive definite")
    expect_identical(m@dims[["fitStatus"]], 77L)
    expect_true(validateModel(m))
})

test_that("points with a non-finite entry or on the boundary are not evaluated", {
    m <- orangeModel(cov.prior = list(priorDirect(priorGamma(2, 0.1))))
    .Call(voru:::vida_get_dev, m)
    before <- snapshot(list(m@ST, m@deviance, m@u))
    for (x in list(NaN, Inf, -Inf, NA_real_, 0, 1e-10)) {
        expect_identical(native("test_evaluateObjective", m, x), Inf, info = x)
        expect_identical(list(m@ST, m@deviance, m@u), before, info = x)
    }
    value <- native("test_evaluateObjective", m, 0.7)
    expect_identical(m@ST[[1]][1, 1], 0.7)
    expect_equal(value, .Call(voru:::vida_get_dev, m) + .Call(voru:::vida_calculatePriorPenalty, m),
                 tolerance = 1e-12)
})

test_that("a generalised point whose fixed effects put a mean out of range at u = 0 is not evaluated", {
    es <- datasets::esoph
    trials <- es$ncases + es$ncontrols
    m <- vidaGeneralizedModel(es$ncases / trials, ~ agegp, list(list(factor = "alcgp")), data = es,
                              weights = trials, family = binomial("log"))
    .Call(voru:::vida_get_dev, m)
    before <- snapshot(list(m@ST, m@fixef, m@deviance, m@u, m@mu, m@var, m@resid))
    x <- c(0.5, m@fixef)
    ## log link: an intercept of 0 gives means above 1
    expect_identical(native("test_evaluateObjective", m, replace(x, 2, 0)), Inf)
    expect_identical(list(m@ST, m@fixef, m@deviance, m@u, m@mu, m@var, m@resid), before)
    value <- native("test_evaluateObjective", m, x)
    expect_identical(c(m@ST[[1]][1, 1], m@fixef), x)
    expect_equal(value, .Call(voru:::vida_get_dev, m), tolerance = 1e-12)
})

## A nonlinear model whose values are not numbers where mean(xmid) > limit;
## `seen` counts the calls and those with a parameter that is not finite.
nanOrangeModel <- function(seen, limit = 720) {
    orange <- as.data.frame(Orange)
    orange$Tree <- factor(orange$Tree, levels = unique(orange$Tree))
    m <- vidaNonlinearModel(circumference ~ SSlogis(age, Asym, xmid, scal), orange,
                            start = c(Asym = 190, xmid = 700, scal = 350),
                            random = list(list(factor = "Tree", parameters = "Asym")))
    assign("nanLogis", function(age, Asym, xmid, scal) {
        seen$calls <- seen$calls + 1L
        if (!all(is.finite(c(Asym, xmid, scal)))) seen$bad <- seen$bad + 1L
        value <- SSlogis(age, Asym, xmid, scal)
        if (isTRUE(mean(xmid) > limit)) value[] <- NaN
        value
    }, envir = m@env)
    m@nlmodel <- quote(nanLogis(age, Asym, xmid, scal))
    m
}

test_that("model values that are not numbers make a point infinite and never reach the model as parameters", {
    seen <- new.env()
    seen$calls <- seen$bad <- 0L
    # (fresh models: a serialised copy would copy `seen` with the closure)
    expect_identical(native("test_evaluateObjective", nanOrangeModel(seen), c(1, 190, 800, 350)),
                     Inf)
    expect_true(is.finite(native("test_evaluateObjective", nanOrangeModel(seen),
                                 c(1, 190, 700, 350))))
    ## the optimiser is drawn towards the region (the deviance falls with xmid)
    fit <- nanOrangeModel(seen)
    .Call(voru:::mer_optimize, fit)
    expect_gt(seen$calls, 20L)
    expect_identical(seen$bad, 0L)
    if (fit@dims[["fitStatus"]] %in% 3:6)
        expect_true(is.finite(fit@deviance[["ML"]]))
    ## a start inside the region: no finite objective anywhere PORT looks
    start <- nanOrangeModel(seen)
    start@fixef[2] <- 800
    .Call(voru:::mer_optimize, start)
    expect_identical(start@dims[["fitStatus"]], 63L)
    expect_identical(seen$bad, 0L)
    ## a nonlinear update at parameters that are not numbers is refused by name
    broken <- nanOrangeModel(seen)
    broken@fixef[2] <- NaN
    expect_error(.Call(voru:::mer_update_mu, broken),
                 "the parameters of the nonlinear model are not finite at observation 1",
                 fixed = TRUE)
    expect_identical(seen$bad, 0L)
})

## The random-slope fit of frontSingularData steps onto S = (0, 0), where
## PORT stops (status 6, after six evaluations) short of the minimum; the
## restart run from off the boundary reaches it. With every limit on the
## evaluations a fit that reads as converged is at the minimum: when the
## limit leaves no evaluation for the restart, or the restart run stops at
## the limit, the status is the limit's.
test_that("a fit reports the status of the restart it keeps, and no convergence it could not check", {
    case <- list(data = frontSingularData(), y = "y", X = ~ x,
                 terms = list(list(factor = "g", Z = ~ 1 + x)))
    objective <- optObjective(case, list(list(type = "none")), REML = FALSE)
    best <- optMinimum(objective, list(c(0.7, 0.3, 0), c(0.3, 0.05, 0.5), c(1, 1, -1)))
    base <- optBuild(case, REML = FALSE, cov.prior = list(priorNone()))
    statuses <- integer(0)
    for (maxEval in 1:60) {
        m <- snapshot(base)
        m@dims[["maxEval"]] <- maxEval
        .Call(voru:::mer_optimize, m)
        status <- statuses[maxEval] <- m@dims[["fitStatus"]]
        if (status %in% 3:6)
            expect_true(abs(m@deviance[["ML"]] - best$value) <= 1e-6,
                        info = sprintf("maxEval %d: status %d, criterion %.8f, optim %.8f",
                                       maxEval, status, m@deviance[["ML"]], best$value))
        else
            expect_identical(status, 9L, info = sprintf("maxEval %d", maxEval))
    }
    # the restart runs that stopped at the limit, and the converged fits
    expect_true(all(statuses[7:30] == 9L))
    expect_true(all(statuses[50:60] %in% 3:6))
})
