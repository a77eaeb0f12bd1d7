## The Laplace deviance of generalised models on data sets shipped with R,
## against the dense reference: the deviance and u against the exact
## conditional mode, and everything the model stores (means, weights,
## residuals, deviance entries) against the reference evaluated at the u the
## model holds.

suppressPackageStartupMessages(library(MASS))

## Each case: a model builder, its family, the relative covariance factors.
## The fixed effects are the builder's GLM start, passed to the reference.
glmmCases <- function() {
    bact <- MASS::bacteria
    chick <- as.data.frame(ChickWeight)
    list(
        "bacteria, logit, random intercept" = list(
            build = function(...) vidaGeneralizedModel(bact$y, ~ trt + I(week > 2),
                                                       list(list(factor = "ID")), data = bact,
                                                       family = binomial, ...),
            family = binomial(), ST = list(matrix(1.4))),
        "bacteria, probit" = list(
            build = function(...) vidaGeneralizedModel(bact$y, ~ trt + I(week > 2),
                                                       list(list(factor = "ID")), data = bact,
                                                       family = binomial("probit"), ...),
            family = binomial("probit"), ST = list(matrix(0.8))),
        "epil, Poisson, random intercept and slope" = list(
            build = function(...) vidaGeneralizedModel(MASS::epil$y, ~ lbase * trt + lage + V4,
                                                       list(list(factor = "subject", Z = ~ 1 + period)),
                                                       data = MASS::epil, family = poisson, ...),
            family = poisson(), ST = list(matrix(c(0.5, 0.3, 99, 0.1), 2))),
        "warpbreaks, Poisson, two grouping factors, offset" = list(
            build = function(...) vidaGeneralizedModel(warpbreaks$breaks, ~ 1,
                                                       list(list(factor = "wool"), list(factor = "tension")),
                                                       data = warpbreaks, family = "poisson",
                                                       offset = log(rep(c(1, 2, 3), 18)), ...),
            family = poisson(), ST = list(matrix(0.3), matrix(0.2))),
        "esoph, cloglog, successes and failures, two grouping factors" = list(
            build = function(...) vidaGeneralizedModel(cbind(esoph$ncases, esoph$ncontrols), ~ agegp,
                                                       list(list(factor = "alcgp"), list(factor = "tobgp")),
                                                       data = esoph, family = binomial("cloglog"), ...),
            family = binomial("cloglog"), ST = list(matrix(0.6), matrix(0.4)),
            ## the reference reads y and the prior weights from the model
            y = esoph$ncases / (esoph$ncases + esoph$ncontrols),
            pWt = esoph$ncases + esoph$ncontrols),
        "ChickWeight, Gamma, log link, random intercept and slope" = list(
            build = function(...) vidaGeneralizedModel(chick$weight, ~ Time,
                                                       list(list(factor = "Chick", Z = ~ 1 + Time)),
                                                       data = chick, family = Gamma("log"), ...),
            family = Gamma("log"), ST = list(matrix(c(0.5, 0.1, 99, 0.05), 2))),
        "ChickWeight, Gaussian, identity, weights" = list(
            build = function(...) vidaGeneralizedModel(chick$weight / 10, ~ Time,
                                                       list(list(factor = "Chick")), data = chick,
                                                       family = gaussian,
                                                       weights = rep(c(0.5, 1, 2), length.out = 578), ...),
            family = gaussian(), ST = list(matrix(0.9))))
}

## ST matrices as the packed parameter vector of mer_ST_setPars.
packST <- function(ST) unlist(lapply(ST, function(st) c(diag(st), st[lower.tri(st)])))

## A model of the case at its ST, evaluated by vida_get_dev.
evaluateCase <- function(case, ...) {
    m <- case$build(...)
    .Call(voru:::mer_ST_setPars, m, packST(case$ST))
    dev <- .Call(voru:::vida_get_dev, m)
    list(model = m, deviance = dev)
}

storedEntries <- c("ML", "logDetL2", "discrepancy", "uSquared", "weightedRSS", "pwrss", "sigmaML")

test_that("Laplace deviance and conditional mode against the dense reference", {
    for (name in names(glmmCases())) {
        case <- glmmCases()[[name]]
        run <- evaluateCase(case)
        m <- run$model
        if (!is.null(case$y)) {
            expect_equal(m@y, case$y, info = name)
            expect_equal(m@pWt, case$pWt, info = name)
        }
        ref <- glmmReference(m, case$family, case$ST, m@fixef)
        ## PIRLS iterates to the mode to the precision of the arithmetic: the
        ## Laplace deviance, which depends on u to first order through log
        ## det H, is that of the exact mode.
        expect_equal(run$deviance, ref$ML, tolerance = 1e-10, info = name)
        expect_equal(m@u, factorOrder(m, ref$u), tolerance = 1e-8, info = name)
        at <- glmmReference(m, case$family, case$ST, m@fixef, u = designOrder(m, m@u))
        ## the gradient of the penalised deviance at the returned modes
        d <- at$design
        gradient <- drop(crossprod(d$ZL, d$pWt * (d$y - m@mu) * m@muEta / m@var)) -
            designOrder(m, m@u)
        expect_lt(max(abs(gradient)) / max(1, sqrt(ref$ML)), 1e-10, label = name)
        for (slotName in c("eta", "mu", "muEta", "var", "sqrtrWt", "resid"))
            expect_equal(slot(m, slotName), at[[slotName]], tolerance = 1e-10,
                         info = paste(name, slotName))
        expect_equal(as.vector(m@sqrtXWt), at$sqrtXWt, tolerance = 1e-10, info = name)
        expect_equal(unname(m@deviance[storedEntries]), unlist(at[storedEntries], use.names = FALSE),
                     tolerance = 1e-10, info = name)
        expect_true(is.na(m@deviance[["sigmaREML"]]), info = name)
    }
})
