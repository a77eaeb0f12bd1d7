## Fits of badly conditioned designs: a random slope of a covariate far
## from 0 against its spread, fixed effects of a generalised model on a
## covariate such as a calendar year, or columns a thousand apart in scale.
## Each must reach the optimum of the user's criterion with a converged
## status. The optimum is found independently: the criterion written
## densely (helper-optimize.R, helper-glmm-reference.R), in coordinates
## this file chooses (centred and scaled by hand), minimised by
## stats::optim from several starts. The simulated data sets are in
## helper-conditioning.R.

conditioningChicks <- function() subset(ChickWeight, Time > 0)

## The smallest value of f from each start: Nelder-Mead, then BFGS from its
## point (where f is finite around it).
denseMinimum <- function(f, starts) {
    best <- list(value = Inf)
    for (start in starts) {
        first <- optim(start, f, control = list(maxit = 5000, reltol = 1e-13))
        if (first$value < best$value) best <- first
        second <- tryCatch(optim(first$par, f, method = "BFGS", control = list(reltol = 1e-15)),
                           error = function(e) list(value = Inf))
        if (second$value < best$value) best <- second
    }
    best
}

## The REML optimum of y ~ fixed + (covariate | group) with the term's
## covariate given as the column `slope` (centred by the caller): over
## (s0, s1, t) of the term's ST factor; the criterion depends on each s
## through its square, so |s| leaves the search unconstrained.
denseREMLOptimum <- function(data, y, fixed, group, slope, starts) {
    terms <- list(list(factor = group, Z = slope))
    setup <- optDenseSetup(data[[y]], model.matrix(fixed, data), lmmDenseZ(terms, data))
    nlev <- nlevels(droplevels(factor(data[[group]])))
    criterion <- function(x) {
        st <- matrix(c(abs(x[1]), x[3], 0, abs(x[2])), 2)
        value <- tryCatch(optDenseEvaluate(setup, lmmDenseLambda(list(st), nlev))$REML,
                          error = function(e) Inf)
        if (is.finite(value)) value else Inf
    }
    denseMinimum(criterion, starts)$value
}

## The Laplace optimum of a generalised model with one random intercept,
## over (s, gamma) with the fixed effects beta = B gamma, B chosen by the
## caller so that gamma is well scaled; `penalty` (of beta) is added.
## Returns the value and the optimum's s and beta.
denseLaplaceOptimum <- function(model, family, B, starts, penalty = function(beta) 0) {
    criterion <- function(x) {
        beta <- as.vector(B %*% x[-1L])
        value <- tryCatch(glmmReference(model, family, list(matrix(abs(x[1L]))), beta, tol = 1e-11)$ML,
                          error = function(e) Inf)
        if (is.finite(value)) value + penalty(beta) else Inf
    }
    best <- denseMinimum(criterion, starts)
    list(value = best$value, s = abs(best$par[1L]), beta = as.vector(B %*% best$par[-1L]))
}

## Starts of the Laplace reference: scales 0.5 and 1.5 with the GLM fit in
## the caller's coordinates.
laplaceStarts <- function(model, family, B) {
    gamma <- suppressWarnings(glm.fit(model@X %*% B, model@y, family = family))$coefficients
    list(c(0.5, gamma), c(1.5, gamma))
}

test_that("badly conditioned designs reach the optimum with a converged status", {
    bw <- nlme::BodyWeight
    orthodont <- nlme::Orthodont
    chicks <- conditioningChicks()
    years <- conditioningYearData()
    scales <- conditioningScalesData()
    lmmStarts <- list(c(1, 1, 0), c(5, 0.1, 0.01))
    cases <- list(
        list(name = "BodyWeight REML",
             fit = function() vlmm(weight ~ Time * Diet + (Time | Rat), bw, cov.prior = "none"),
             criterion = "REML",
             reference = function(fit)
                 denseREMLOptimum(bw, "weight", ~ Time * Diet, "Rat", ~ I(Time - 33.5), lmmStarts)),
        list(name = "Orthodont REML",
             fit = function() vlmm(distance ~ age + Sex + (age | Subject), orthodont, cov.prior = "none"),
             criterion = "REML",
             reference = function(fit)
                 denseREMLOptimum(orthodont, "distance", ~ age + Sex, "Subject", ~ I(age - 11), lmmStarts)),
        list(name = "ChickWeight poisson",
             fit = function() vglmm(round(weight) ~ Time + (1 | Chick), chicks, family = poisson,
                                    cov.prior = "none"),
             criterion = "ML",
             reference = function(fit) {
                 B <- rbind(c(1, -11 / 6), c(0, 1 / 6))
                 denseLaplaceOptimum(fit, poisson(), B, laplaceStarts(fit, poisson(), B))$value
             }),
        list(name = "binomial, year covariate",
             fit = function() vglmm(y ~ year + (1 | g), years, family = binomial, cov.prior = "none"),
             criterion = "ML",
             reference = function(fit) {
                 B <- rbind(c(1, -2010 / 6), c(0, 1 / 6))
                 denseLaplaceOptimum(fit, binomial(), B, laplaceStarts(fit, binomial(), B))$value
             }),
        list(name = "binomial, scales 1000 apart",
             fit = function() vglmm(y ~ x1 + x2 + (1 | g), scales, family = binomial, cov.prior = "none"),
             criterion = "ML",
             reference = function(fit) {
                 B <- diag(c(1, 1, 1e-3))
                 denseLaplaceOptimum(fit, binomial(), B, laplaceStarts(fit, binomial(), B))$value
             }))
    for (case in cases) {
        warned <- character(0)
        fit <- withCallingHandlers(case$fit(), warning = function(w) {
            warned <<- c(warned, conditionMessage(w))
            invokeRestart("muffleWarning")
        })
        expect_identical(warned, character(0), label = paste(case$name, "warnings"))
        expect_true(fit@dims[["fitStatus"]] %in% 3:6, label = paste(case$name, "status"))
        reached <- fit@deviance[[case$criterion]]
        optimum <- case$reference(fit)
        expect_lt(abs(reached - optimum), 1e-5, label = paste(case$name, "criterion - optimum"))
    }
})

test_that("the default priors give the optimum of the centred design, and a prior that a change of basis moves is optimised in the user's coordinates", {
    ## the default Wishart prior's penalty changes by a constant under the
    ## change of basis, so the objective at the optimum is that of the fit
    ## with Time centred (the centring has determinant 1)
    bw <- nlme::BodyWeight
    bw$Tc <- bw$Time - 33.5
    fit <- vlmm(weight ~ Time * Diet + (Time | Rat), bw)
    centred <- vlmm(weight ~ Tc * Diet + (Tc | Rat), bw)
    expect_true(fit@dims[["fitStatus"]] %in% 3:6)
    expect_true(centred@dims[["fitStatus"]] %in% 3:6)
    expect_lt(abs(fit@misc$objective - centred@misc$objective), 1e-5)

    ## a normal prior on the fixed effects of the year model acts on the
    ## uncentred intercept: its mode is found in the user's coordinates
    years <- conditioningYearData()
    sd <- 50
    fit <- vglmm(y ~ year + (1 | g), years, family = binomial, cov.prior = "none",
                 fixef.prior = priorNormal(sd = sd))
    expect_true(fit@dims[["fitStatus"]] %in% 3:6)
    B <- rbind(c(1, -2010 / 6), c(0, 1 / 6))
    reference <- denseLaplaceOptimum(fit, binomial(), B, laplaceStarts(fit, binomial(), B),
                                     penalty = function(beta) sum(beta^2) / sd^2)
    expect_equal(fit@ST[[1L]][1, 1], reference$s, tolerance = 1e-4)
    expect_equal(fit@fixef, reference$beta, tolerance = 1e-4)
})

test_that("the standardised copy is the same model: equal objectives at corresponding parameters", {
    ## ML of a linear model (no REML constant) and the Laplace deviance of a
    ## generalised one, at a point away from the optimum
    bw <- nlme::BodyWeight
    ns <- asNamespace("voru")
    objectiveAt <- function(m) .Call(ns$vida_get_dev, m)
    fit <- vlmm(weight ~ Time * Diet + (Time | Rat), bw, REML = FALSE, cov.prior = "none")
    m <- ns$modelCopy(fit)
    .Call(ns$mer_ST_setPars, m, c(3, 0.2, 0.01))
    plan <- ns$conditioningPlan(m)
    expect_false(is.null(plan$terms[[1L]]))
    s <- ns$standardisedModel(m, plan, start = FALSE)
    .Call(ns$mer_ST_setPars, s, .Call(ns$mer_ST_getPars, s))
    expect_equal(objectiveAt(s), objectiveAt(m), tolerance = 1e-10)
    ## and the covariance mapped there and back is the user's
    back <- ns$transformST(s@ST[[1L]], plan$terms[[1L]], back = TRUE)
    expect_equal(back, m@ST[[1L]], tolerance = 1e-10, ignore_attr = TRUE)

    years <- conditioningYearData()
    fit <- vglmm(y ~ year + (1 | g), years, family = binomial, cov.prior = "none")
    m <- ns$modelCopy(fit)
    m@fixef <- fit@fixef * c(1.01, 0.99)
    m@ST[[1L]][1, 1] <- 0.6
    plan <- ns$conditioningPlan(m)
    expect_false(is.null(plan$fixed))
    s <- ns$standardisedModel(m, plan, start = FALSE)
    expect_equal(as.vector(plan$fixed %*% s@fixef), m@fixef, tolerance = 1e-12)
    expect_equal(objectiveAt(s), objectiveAt(m), tolerance = 1e-9)
})

test_that("relative covariances map to ST factors and back, a singular one with a zero scale", {
    ns <- asNamespace("voru")
    st <- matrix(c(2, 0.5, -1, 0, 0.3, 2, 0, 0, 1.5), 3)
    expect_equal(ns$covarianceST(ns$stCovariance(st)), st)
    ## the second coefficient is a multiple of the first: its scale is 0
    ## and the column of T below it is arbitrary (0)
    B <- cbind(c(1, 2, 0), c(0, 0, 1))
    Sigma <- B %*% diag(c(4, 1)) %*% t(B)
    st <- ns$covarianceST(Sigma)
    expect_equal(diag(st), c(2, 0, 1))
    expect_equal(st[3, 2], 0)
    expect_equal(ns$stCovariance(st), Sigma)
})

test_that("well-conditioned designs take the one-run fit", {
    ## a slope of a centred covariate and a generalised model on a
    ## standardised one, like the benchmark's cases; nonlinear models and
    ## models of intercepts alone always do
    set.seed(2)
    n <- 2000L
    g <- factor(sample.int(40L, n, replace = TRUE))
    x <- runif(n, -1, 1)
    d <- data.frame(y = 2 + x + rnorm(40)[g] + rnorm(40)[g] * x + rnorm(n), x, g,
                    b = rbinom(n, 1L, plogis(0.5 * x + rnorm(40)[g])), x2 = x + 10)
    calls <- 0L
    original <- get("optimizeModel", asNamespace("voru"))
    counting <- function(model, ...) { calls <<- calls + 1L; original(model, ...) }
    assignInNamespace("optimizeModel", counting, "voru")
    on.exit(assignInNamespace("optimizeModel", original, "voru"))
    fits <- list(function() vlmm(y ~ x + (x | g), d),
                 function() vglmm(b ~ x + (1 | g), d, family = binomial),
                 ## far from centred, but only an LMM's fixed effect: its
                 ## optimiser does not see it
                 function() vlmm(y ~ x2 + (1 | g), d))
    for (fit in fits) {
        calls <- 0L
        fit()
        expect_equal(calls, 1L)
    }
    calls <- 0L
    vlmm(y ~ x2 + (x2 | g), d)
    expect_equal(calls, 2L)
})

test_that("parametric bootstrap refits of the Orthodont model all reach their optimum", {
    script <- test_path("..", "..", "tools", "bootstrap-orthodont.R")
    skip_if_not(file.exists(script), "tools/bootstrap-orthodont.R is not here")
    source(script, local = TRUE)
    result <- bootstrapOrthodont(nsim = 20L, seed = 7L)
    expect_true(all(result$status %in% 3:6))
    expect_lt(max(result$reference - result$logLik), 1e-6)
})
