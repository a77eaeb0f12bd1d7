## Fits of generalised and nonlinear mixed models by mer_optimize against
## the minimum that stats::optim finds on the dense deviance of
## helper-glmm-reference.R (the conditional mode by Newton steps on the
## dense penalised objective, the Laplace deviance from the dense Hessian)
## and on a dense 9-point adaptive Gauss-Hermite quadrature written here:
## for a model with one random effect per level, level k's integral in
## u_k = u^_k + sqrt(2) x / R_k (R_k^2 the level's entry of the Hessian)
## is
##   (1 / (R_k sqrt(pi))) sum_j w_j exp(x_j^2) exp(-phi_k(u_k(x_j)) / 2)
## with the Gauss-Hermite nodes x_j and weights w_j of the weight
## exp(-x^2) (Golub-Welsch: eigen-decomposition of the Jacobi matrix), and
## the deviance is -2 times the sum of the logs of the level integrals.

suppressPackageStartupMessages(library(MASS))

gaussHermite <- function(N) {
    J <- matrix(0, N, N)
    if (N > 1) J[cbind(1:(N - 1), 2:N)] <- J[cbind(2:N, 1:(N - 1))] <- sqrt(seq_len(N - 1) / 2)
    e <- eigen(J, symmetric = TRUE)
    list(x = e$values, w = sqrt(pi) * e$vectors[1, ]^2)
}

## The adaptive quadrature deviance of a generalised model with one random
## intercept per level, from the dense reference at its conditional mode.
denseQuadratureDeviance <- function(ref, N) {
    gh <- gaussHermite(N)
    d <- ref$design; family <- ref$family
    total <- 0
    for (k in seq_len(max(d$group))) {
        obs <- which(d$group == k)
        zl <- d$ZL[obs, k]
        phik <- function(u) sum(family$dev.resids(d$y[obs], family$linkinv(ref$base[obs] + zl * u),
                                                  d$pWt[obs])) + u^2
        R <- sqrt(ref$H[k, k])
        terms <- vapply(seq_len(N), function(j)
            gh$w[j] * exp(gh$x[j]^2 - phik(ref$u[k] + sqrt(2) * gh$x[j] / R) / 2), 0)
        total <- total - 2 * log(sum(terms) / (R * sqrt(pi)))
    }
    total
}

## The dense deviance as a function of (ST parameters, fixed effects) for
## models whose terms are one-dimensional (x = (theta, beta)).
generalizedObjective <- function(model, family, nAGQ) {
    nt <- length(model@ST)
    function(x) {
        ST <- lapply(seq_len(nt), function(i) matrix(x[i]))
        value <- tryCatch({
            ref <- glmmReference(model, family, ST, x[-seq_len(nt)])
            if (nAGQ == 1) ref$ML else denseQuadratureDeviance(ref, nAGQ)
        }, error = function(e) Inf)
        if (is.finite(value)) value else 1e10
    }
}

denseMinimum <- function(fn, start, nt) {
    lower <- c(rep(0, nt), rep(-Inf, length(start) - nt))
    best <- NULL
    for (s in list(start, start * c(rep(1.3, nt), rep(1, length(start) - nt)))) {
        r <- optim(s, fn, method = "L-BFGS-B", lower = lower,
                   control = list(factr = 1, pgtol = 0, maxit = 2000, ndeps = rep(1e-6, length(s))))
        if (is.null(best) || r$value < best$value) best <- r
    }
    polish <- optim(best$par, fn, method = "Nelder-Mead", control = list(reltol = 1e-14, maxit = 10000))
    if (polish$value < best$value && all(polish$par >= lower)) best <- polish
    best
}

generalizedCases <- function() {
    bact <- MASS::bacteria
    epil <- MASS::epil
    list(
        bacteria = list(family = binomial(), build = function(nAGQ)
            vidaGeneralizedModel(bact$y, ~ trt + I(week > 2), list(list(factor = "ID")),
                                 data = bact, family = binomial, nAGQ = nAGQ)),
        epil = list(family = poisson(), build = function(nAGQ)
            vidaGeneralizedModel(epil$y, ~ lbase * trt + lage + V4, list(list(factor = "subject")),
                                 data = epil, family = poisson, nAGQ = nAGQ)))
}

test_that("generalised fits reach the minimum of the dense Laplace and quadrature deviances", {
    for (name in names(generalizedCases())) {
        case <- generalizedCases()[[name]]
        for (nAGQ in c(1L, 9L)) {
            label <- sprintf("%s, nAGQ %d", name, nAGQ)
            m <- case$build(nAGQ)
            .Call(voru:::mer_ST_initialize, m@ST, m@Gp, m@Zt)
            start <- c(m@ST[[1]][1, 1], m@fixef)
            fitModel(m, initialize = FALSE)
            expect_true(m@dims[["fitStatus"]] %in% 3:6, info = label)
            fn <- generalizedObjective(m, case$family, nAGQ)
            best <- denseMinimum(fn, start, 1L)
            fitted <- m@deviance[["ML"]]
            expect_true(abs(fitted - best$value) <= 1e-4,
                        info = sprintf("%s: deviance %.8f, optim %.8f", label, fitted, best$value))
            expect_equal(c(m@ST[[1]][1, 1], m@fixef), best$par, tolerance = 1e-3, info = label)
            ## the slots belong to the final parameters
            ## (PIRLS stops within about 1e-8 relative of the exact mode)
            expect_equal(fn(c(m@ST[[1]][1, 1], m@fixef)), fitted, tolerance = 1e-7, info = label)
            ref <- glmmReference(m, case$family, m@ST, m@fixef)
            ## u is PIRLS's mode at the final parameters (PIRLS stops about 1e-5
            ## from the exact mode on these data)
            expect_equal(optDesignU(m), ref$u, tolerance = 1e-4, info = label)
            expect_equal(m@ranef, m@ST[[1]][1, 1] * optDesignU(m), tolerance = 1e-12, info = label)
            expect_equal(.Call(voru:::vida_get_dev, m), fitted, tolerance = 1e-9, info = label)
            expect_true(validateModel(m))
        }
    }
})

test_that("a nonlinear fit on Orange reaches the minimum of the dense Laplace deviance", {
    m <- orangeModel("Asym")
    .Call(voru:::mer_ST_initialize, m@ST, m@Gp, m@Zt)
    start <- c(m@ST[[1]][1, 1], m@fixef)
    fitModel(m, initialize = FALSE)
    expect_true(m@dims[["fitStatus"]] %in% 3:6)
    f <- logisticReference(datasets::Orange$age, colnames(m@V))
    fn <- function(x) {
        value <- tryCatch(nlmmReference(m, f, list(matrix(x[1])), x[-1])$ML, error = function(e) Inf)
        if (is.finite(value)) value else 1e10
    }
    best <- denseMinimum(fn, start, 1L)
    fitted <- m@deviance[["ML"]]
    expect_true(abs(fitted - best$value) <= 1e-4,
                info = sprintf("deviance %.8f, optim %.8f", fitted, best$value))
    expect_equal(c(m@ST[[1]][1, 1], m@fixef), best$par, tolerance = 1e-3)
    expect_equal(fn(c(m@ST[[1]][1, 1], m@fixef)), fitted, tolerance = 1e-9)
    expect_true(validateModel(m))
})

test_that("a generalised posterior mode: gamma prior on the SD, normal prior on the fixed effects", {
    bact <- MASS::bacteria
    m <- vidaGeneralizedModel(bact$y, ~ trt + I(week > 2), list(list(factor = "ID")), data = bact,
                              family = binomial, cov.prior = list(priorDirect(priorGamma(2, 0.5))),
                              fixef.prior = priorNormal(sd = 2))
    .Call(voru:::mer_ST_initialize, m@ST, m@Gp, m@Zt)
    start <- c(m@ST[[1]][1, 1], m@fixef)
    fitModel(m, initialize = FALSE)
    expect_true(m@dims[["fitStatus"]] %in% 3:6)
    deviance <- generalizedObjective(m, binomial(), 1L)
    ## the common scale of a generalised model is 1: the gamma prior is on
    ## theta itself; the normal prior is N(0, 4 I) on the p = 4 coefficients
    fn <- function(x) deviance(x) - 2 * dgamma(x[1], 2, 0.5, log = TRUE) -
        2 * sum(dnorm(x[-1], 0, 2, log = TRUE))
    best <- denseMinimum(fn, start, 1L)
    fitted <- m@deviance[["ML"]] + .Call(voru:::vida_calculatePriorPenalty, m)
    expect_true(abs(fitted - best$value) <= 1e-4,
                info = sprintf("objective %.8f, optim %.8f", fitted, best$value))
    expect_equal(c(m@ST[[1]][1, 1], m@fixef), best$par, tolerance = 1e-3)
})

test_that("fits whose optimiser steps put the conditional means out of the family's range reach the dense minimum", {
    ## PORT's steps from the GLM start leave the range of mu (negative means
    ## of the inverse and identity links, means above 1 of the log link for
    ## a binomial); such points get plus infinity and the fit continues.
    ## The first ten chicks of ChickWeight show it as well as all fifty.
    cw <- droplevels(ChickWeight[as.integer(as.character(ChickWeight$Chick)) <= 10, ])
    cw$count <- round(cw$weight)
    es <- datasets::esoph
    es$trials <- es$ncases + es$ncontrols
    cases <- list(
        "Gamma, inverse link" = list(
            family = Gamma(), formula = weight ~ Time + (1 | Chick), data = cw,
            build = function() vidaGeneralizedModel(cw$weight, ~ Time, list(list(factor = "Chick")),
                                                    data = cw, family = Gamma)),
        "poisson, identity link" = list(
            family = poisson("identity"), formula = count ~ Time + (1 | Chick), data = cw,
            build = function() vidaGeneralizedModel(cw$count, ~ Time, list(list(factor = "Chick")),
                                                    data = cw, family = poisson("identity"))),
        "binomial, log link" = list(
            family = binomial("log"), formula = cbind(ncases, ncontrols) ~ agegp + (1 | alcgp),
            data = es,
            build = function() vidaGeneralizedModel(es$ncases / es$trials, ~ agegp,
                                                    list(list(factor = "alcgp")), data = es,
                                                    weights = es$trials, family = binomial("log"))))
    for (label in names(cases)) {
        case <- cases[[label]]
        m <- case$build()
        .Call(voru:::mer_ST_initialize, m@ST, m@Gp, m@Zt)
        start <- c(m@ST[[1]][1, 1], m@fixef)
        fitModel(m, initialize = FALSE)
        expect_true(m@dims[["fitStatus"]] %in% 3:6, info = label)
        fn <- generalizedObjective(m, case$family, 1L)
        best <- suppressWarnings(denseMinimum(fn, start, 1L))
        fitted <- m@deviance[["ML"]]
        expect_true(abs(fitted - best$value) <= 1e-4,
                    info = sprintf("%s: deviance %.8f, optim %.8f", label, fitted, best$value))
        expect_equal(c(m@ST[[1]][1, 1], m@fixef), best$par, tolerance = 1e-3, info = label)
        ## the model is left at its final, valid point
        expect_true(all(is.finite(m@mu)) && all(m@mu > 0) &&
                    (case$family$family != "binomial" || all(m@mu < 1)), info = label)
        expect_equal(suppressWarnings(fn(c(m@ST[[1]][1, 1], m@fixef))), fitted, tolerance = 1e-6,
                     info = label)
        expect_equal(.Call(voru:::vida_get_dev, m), fitted, tolerance = 1e-9, info = label)
        ## the formula front end, with its default priors, fits it too
        fit <- suppressWarnings(vglmm(case$formula, case$data, family = case$family))
        expect_true(fit@dims[["fitStatus"]] %in% 3:6, info = label)
    }
})
