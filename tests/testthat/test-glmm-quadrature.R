## Adaptive Gauss-Hermite quadrature of generalised models against the
## integrated likelihood computed level by level with stats::integrate
## (nested for two random effects per level): 25 points give the deviance
## to 1e-6 (1e-5 with two random effects per level). The one-point rule
## gives the Laplace deviance.

suppressPackageStartupMessages(library(MASS))

quadratureCases <- function() {
    bact <- MASS::bacteria
    chick <- as.data.frame(ChickWeight)
    epil <- MASS::epil
    list(
        "bacteria, logit" = list(
            build = function(...) vidaGeneralizedModel(bact$y, ~ trt + I(week > 2),
                                                       list(list(factor = "ID")), data = bact,
                                                       family = binomial, ...),
            family = binomial(), ST = list(matrix(1.4)), tolerance = 1e-6),
        "epil, Poisson, random intercept" = list(
            build = function(...) vidaGeneralizedModel(epil$y, ~ lbase * trt + lage + V4,
                                                       list(list(factor = "subject")), data = epil,
                                                       family = poisson, ...),
            family = poisson(), ST = list(matrix(0.5)), tolerance = 1e-6),
        "ChickWeight, Gamma, log link" = list(
            build = function(...) vidaGeneralizedModel(chick$weight, ~ Time,
                                                       list(list(factor = "Chick")), data = chick,
                                                       family = Gamma("log"), ...),
            family = Gamma("log"), ST = list(matrix(0.6)), tolerance = 1e-6),
        "epil, Poisson, random intercept and slope" = list(
            build = function(...) vidaGeneralizedModel(epil$y, ~ lbase * trt + lage + V4,
                                                       list(list(factor = "subject", Z = ~ 1 + period)),
                                                       data = epil, family = poisson, ...),
            family = poisson(), ST = list(matrix(c(0.5, 0.3, 99, 0.1), 2)), tolerance = 1e-5),
        "epil, Poisson, intercept and slope as two terms of one factor" = list(
            build = function(...) vidaGeneralizedModel(epil$y, ~ lbase * trt + lage + V4,
                                                       list(list(factor = "subject"),
                                                            list(factor = "subject", Z = ~ 0 + period)),
                                                       data = epil, family = poisson, ...),
            family = poisson(), ST = list(matrix(0.5), matrix(0.1)), tolerance = 1e-5))
}

packST <- function(ST) unlist(lapply(ST, function(st) c(diag(st), st[lower.tri(st)])))

test_that("25-point quadrature equals the integrated likelihood; u is left at the mode", {
    for (name in names(quadratureCases())) {
        case <- quadratureCases()[[name]]
        m <- case$build(nAGQ = 25)
        .Call(voru:::mer_ST_setPars, m, packST(case$ST))
        dev <- .Call(voru:::vida_get_dev, m)
        laplace <- case$build()
        .Call(voru:::mer_ST_setPars, laplace, packST(case$ST))
        .Call(voru:::vida_get_dev, laplace)
        ref <- glmmReference(laplace, case$family, case$ST, laplace@fixef)
        expect_lt(abs(dev - glmmIntegratedDeviance(ref)), case$tolerance, label = name)
        expect_equal(m@deviance[["ML"]], dev, info = name)
        expect_equal(m@u, laplace@u, tolerance = 1e-12, info = name)
        expect_equal(m@mu, laplace@mu, tolerance = 1e-12, info = name)
    }
})

test_that("a quadrature rule of one node at 0 gives the Laplace deviance", {
    ## Two points, both at 0 with weight sqrt(pi)/2: every combination is
    ## the mode, the weights of all nre-fold combinations sum to pi^(nre/2).
    for (name in names(quadratureCases())) {
        case <- quadratureCases()[[name]]
        m <- case$build(nAGQ = 2)
        m@ghx <- c(0, 0)
        m@ghw <- rep(sqrt(pi) / 2, 2)
        .Call(voru:::mer_ST_setPars, m, packST(case$ST))
        laplace <- case$build(nAGQ = 1)
        .Call(voru:::mer_ST_setPars, laplace, packST(case$ST))
        expect_equal(.Call(voru:::vida_get_dev, m), .Call(voru:::vida_get_dev, laplace),
                     tolerance = 1e-12, info = name)
    }
})
