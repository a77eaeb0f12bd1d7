## Inside a fit, penalised IRLS starts from the mode the last evaluation
## left. The deviance at every point must stay the one that vida_get_dev
## computes from u = 0, and the evaluations outside a fit must still start
## from u = 0.

suppressPackageStartupMessages(library(MASS))

warmCases <- function() {
    set.seed(41)
    g <- factor(rep(seq_len(40), each = 15))
    x <- rnorm(600)
    eta <- -0.3 + 0.8 * x + rnorm(40, sd = 0.9)[g]
    binary <- data.frame(y = rbinom(600, 1, plogis(eta)), x = x, g = g)
    u <- runif(600)
    rare <- data.frame(y = rbinom(600, 1, exp(-2 + 0.5 * u + rnorm(40, sd = 0.3)[g])), x = u, g = g)
    build <- function(y, X, factor, data, family, nAGQ = 1L)
        vidaGeneralizedModel(y, X, list(list(factor = factor)), data = data, family = family,
                             nAGQ = nAGQ)
    list(
        logit = function() build(binary$y, ~ x, "g", binary, binomial),
        probit = function() build(binary$y, ~ x, "g", binary, binomial("probit")),
        "logit, nAGQ = 9" = function() build(binary$y, ~ x, "g", binary, binomial, nAGQ = 9L),
        "poisson, insects" = function() build(InsectSprays$count, ~ 1, "spray", InsectSprays,
                                              poisson),
        "poisson, epil" = function() build(epil$y, ~ lbase * trt + lage + V4, "subject", epil,
                                           poisson),
        "gamma, inverse" = function() {
            cw <- ChickWeight
            build(cw$weight, ~ Time, "Chick", cw, Gamma)
        },
        "gamma, log" = function() {
            cw <- ChickWeight
            build(cw$weight, ~ Time, "Chick", cw, Gamma("log"))
        },
        "binomial, log" = function() build(rare$y, ~ x, "g", rare, binomial("log")),
        orange = function() orangeModel("Asym"))
}

startedModel <- function(build) {
    m <- build()
    .Call(voru:::mer_ST_initialize, m@ST, m@Gp, m@Zt)
    m
}

## A copy of `m` fitted by mer_optimize within `maxEval` evaluations.
partialFit <- function(m, maxEval) {
    f <- voru:::copyModel(m)
    f@dims[["maxEval"]] <- as.integer(maxEval)
    .Call(voru:::mer_optimize, f)
    f
}

test_that("the deviance at points along a fit equals the deviance from u = 0", {
    for (name in names(warmCases())) {
        m <- startedModel(warmCases()[[name]])
        for (maxEval in c(4L, 9L, 17L, 40L)) {
            f <- partialFit(m, maxEval)
            ## the fit's final evaluation started from the mode of the one
            ## before it; vida_get_dev on a copy starts from u = 0
            cold <- voru:::copyModel(f)
            cold@u[] <- 0
            reference <- .Call(voru:::vida_get_dev, cold)
            expect_equal(f@deviance[["ML"]], reference, tolerance = 1e-10, scale = abs(reference),
                         label = sprintf("%s after %d evaluations", name, maxEval))
            expect_equal(f@u, cold@u, tolerance = 1e-6,
                         label = sprintf("the mode of %s after %d evaluations", name, maxEval))
        }
    }
})

test_that("a fit does not depend on the u left in the model by an earlier call", {
    for (name in c("logit", "poisson, insects", "orange")) {
        m <- startedModel(warmCases()[[name]])
        plain <- partialFit(m, 60L)
        ## a mode of other parameters, and a u whose means are far off
        for (u in list(plain@u, rep(3, length(m@u)))) {
            moved <- voru:::copyModel(m)
            moved@u[] <- u
            again <- partialFit(moved, 60L)
            expect_identical(again@fixef, plain@fixef, label = name)
            expect_identical(again@ST, plain@ST, label = name)
            expect_identical(again@deviance, plain@deviance, label = name)
        }
    }
})

test_that("evaluations outside a fit start from u = 0", {
    for (name in c("logit", "gamma, inverse", "orange")) {
        m <- startedModel(warmCases()[[name]])
        fitted <- partialFit(m, 200L)
        atMode <- voru:::copyModel(fitted)
        atZero <- voru:::copyModel(fitted)
        atZero@u[] <- 0
        expect_identical(.Call(voru:::vida_get_dev, atMode), .Call(voru:::vida_get_dev, atZero),
                         label = name)
        expect_identical(atMode@u, atZero@u, label = name)
        again <- voru:::copyModel(fitted)
        atZero <- voru:::copyModel(fitted)
        atZero@u[] <- 0
        expect_identical(native("test_updateU", again), native("test_updateU", atZero),
                         label = name)
        expect_identical(again@u, atZero@u, label = name)
    }
})

## Penalised IRLS iterations per evaluation after the first, from the trace
## of every trial step (dims[verbosity] < 0): a run begins with the trial
## of iteration 0 at step 1, and each iteration prints one trial at step 1.
tracedSteps <- function(m) {
    f <- voru:::copyModel(m)
    f@dims[["verbosity"]] <- -1L
    trace <- capture.output(.Call(voru:::mer_optimize, f))
    lines <- grep("^ *[0-9]+, *[0-9.]+, ", trace, value = TRUE)
    iteration <- as.integer(sub(",.*", "", lines))
    step <- as.numeric(sub("^ *[0-9]+, *([0-9.]+),.*", "\\1", lines))
    run <- cumsum(iteration == 0L & step == 1)
    tabulate(run[step == 1], nbins = max(run))
}

test_that("evaluations after the first of a fit take few iterations", {
    ## from u = 0 each evaluation of these fits takes three to six
    for (name in c("logit", "poisson, epil")) {
        steps <- tracedSteps(startedModel(warmCases()[[name]]))
        expect_lt(mean(steps[-1L]), 2.5, label = name)
    }
})

test_that("a fit ends at the minimum of the deviance from u = 0", {
    ## the second start puts the scale's lower side outside its bound, where
    ## the curvature that sets the optimiser's scales is a forward difference
    starts <- list(list("poisson, insects", NULL), list("probit", NULL), list("probit", 2e-4))
    for (case in starts) {
        name <- case[[1L]]
        m <- startedModel(warmCases()[[name]])
        if (!is.null(case[[2L]])) .Call(voru:::mer_ST_setPars, m, case[[2L]])
        f <- partialFit(m, 500L)
        expect_true(f@dims[["fitStatus"]] %in% 3:6)
        k <- length(.Call(voru:::mer_ST_getPars, m))
        p <- length(m@fixef)
        copy <- voru:::copyModel(m)
        objective <- function(x) {
            if (any(x[seq_len(k)] <= 0)) return(Inf)
            .Call(voru:::mer_ST_setPars, copy, x[seq_len(k)])
            copy@fixef[] <- x[k + seq_len(p)]
            copy@u[] <- 0
            .Call(voru:::vida_get_dev, copy) + .Call(voru:::vida_calculatePriorPenalty, copy)
        }
        start <- c(.Call(voru:::mer_ST_getPars, m), m@fixef)
        reference <- nlminb(start, objective, lower = c(rep(0, k), rep(-Inf, p)),
                            control = list(rel.tol = 1e-14, eval.max = 2000, iter.max = 1000))
        x <- c(.Call(voru:::mer_ST_getPars, f), f@fixef)
        expect_equal(objective(x), reference$objective, tolerance = 1e-8,
                     scale = abs(reference$objective), label = name)
    }
})
