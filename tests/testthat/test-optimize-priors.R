## Posterior modes of linear mixed models under each kind of prior against
## the minimum that stats::optim finds on the dense penalised objective of
## helper-optimize.R (the deviance of the dense criterion plus the prior
## densities written from their formulas).

co2Data <- function() { d <- as.data.frame(CO2); d$fconc <- factor(d$conc); d }
chickCase <- function() list(data = as.data.frame(ChickWeight), y = "weight", X = ~ Time,
                             terms = list(list(factor = "Chick", Z = ~ 1 + Time)))
co2Case <- function() list(data = co2Data(), y = "uptake", X = ~ log(conc) + Type,
                           terms = list(list(factor = "Plant"), list(factor = "fconc")))
orangeCase <- function() list(data = Orange, y = "circumference", X = ~ age,
                              terms = list(list(factor = "Tree")))
gammaSD <- function(a, b) list(family = "gamma", a = a, b = b, on = "sd")

priorCases <- function() list(
    wishart = list(case = chickCase(), termPriorCases = list(list(type = "direct", component = list(
        family = "wishart", df = 4, S = diag(c(50, 5)))))),
    gamma = list(case = orangeCase(),
                 termPriorCases = list(list(type = "direct", component = gammaSD(2, 0.1)))),
    inverseGammaBesideNone = list(case = co2Case(), REML = TRUE, termPriorCases = list(
        list(type = "direct", component = list(family = "igamma", a = 3, b = 2, on = "var")),
        list(type = "none"))),
    correlation = list(case = chickCase(), termPriorCases = list(list(
        type = "correlation", scales = list(gammaSD(2, 0.5), gammaSD(2, 2)),
        matrix = list(family = "wishart", df = 4, S = diag(2))))),
    ## The same component on both eigenvalues: with different ones the two
    ## assignments of the eigenvalues to the priors are separate local minima,
    ## and PORT from the diagonal start may end in either.
    spectral = list(case = chickCase(), termPriorCases = list(list(
        type = "spectral", eigen = list(gammaSD(2, 0.1), gammaSD(2, 0.1))))),
    absoluteNormal = list(case = co2Case(), termPriorCases = rep(list(list(type = "none")), 2),
                          sd = c(20, 5, 5)),
    point = list(case = co2Case(), termPriorCases = rep(list(list(type = "none")), 2), point = 1.5))

## The correlation form's objective depends on the split of each covariance
## into the scales d and the inner matrix C; a fitted model keeps only the
## covariance. Its objective is the minimum over the splits.
minimumOverSplits <- function(objective, Sigma) {
    q <- nrow(Sigma)
    at <- function(logd) {
        d <- exp(logd)
        objective$fn(c(d, optSTOfCovariance(diag(1 / d, q) %*% Sigma %*% diag(1 / d, q))))
    }
    r <- optim(rep(0, q), at, method = "BFGS", control = list(reltol = 1e-15, maxit = 1000))
    r <- optim(r$par, at, method = "Nelder-Mead", control = list(reltol = 1e-15, maxit = 5000))
    r$value
}

test_that("posterior modes under each kind of prior match optim on the dense objective", {
    for (name in names(priorCases())) {
        pc <- priorCases()[[name]]
        reml <- isTRUE(pc$REML)
        Omega <- if (is.null(pc$sd)) NULL else diag(1 / pc$sd^2)
        m <- optBuild(pc$case, REML = reml, cov.prior = lapply(pc$termPriorCases, optPriorObject),
                      fixef.prior = if (!is.null(pc$sd)) priorNormal(sd = pc$sd, scale = "absolute"),
                      var.prior = if (!is.null(pc$point)) priorPoint(pc$point))
        initializedModel(m)
        types <- vapply(pc$termPriorCases, `[[`, "", "type")
        start <- optStartVector(m, types)
        fitModel(m, initialize = FALSE)
        expect_true(m@dims[["fitStatus"]] %in% 3:6, info = name)

        objective <- optObjective(pc$case, pc$termPriorCases, REML = reml, Omega = Omega, sigma = pc$point)
        best <- optMinimum(objective, optStarts(start, objective$lower))
        parts <- objective$parts(best$par)
        deviance <- unname(m@deviance[if (reml) "REML" else "ML"])
        penalty <- .Call(voru:::vida_calculatePriorPenalty, m)
        fitted <- if (name == "correlation") {
            Sigma <- optCovarianceOfST(c(diag(m@ST[[1]]), optPacked(m@ST[[1]])), 2)
            split <- minimumOverSplits(objective, Sigma)
            ## the penalty read back from the fit uses the canonical split
            expect_true(deviance + penalty >= split - 1e-8, info = name)
            split
        } else deviance + penalty
        expect_true(abs(fitted - best$value) <= 1e-5,
                    info = sprintf("%s: objective %.10f, optim %.10f", name, fitted, best$value))
        expectRelative(optFittedSigma(m), sqrt(parts$s2), tol = 1e-4, label = paste(name, "sigma"))
        expectRelative(optFittedCovariances(m), optReferenceCovariances(parts), tol = 1e-4,
                       label = paste(name, "covariances"))
        expectRelative(m@fixef, parts$e$beta, tol = 1e-4, label = paste(name, "fixef"))
        if (!is.null(pc$point)) expect_equal(optFittedSigma(m), pc$point)
    }
})

test_that("a gamma prior on an SD keeps a zero ML variance estimate away from zero", {
    case <- list(data = OrchardSprays, y = "decrease", X = ~ treatment,
                 terms = list(list(factor = "colpos")))
    ml <- fitModel(optBuild(case))
    expect_equal(ml@ST[[1]][1, 1], 0)
    termPriorCases <- list(list(type = "direct", component = gammaSD(2.5, 1e-3)))
    m <- fitModel(optBuild(case, cov.prior = lapply(termPriorCases, optPriorObject)))
    sd <- m@ST[[1]][1, 1] * optFittedSigma(m)
    expect_gt(sd, 1)
    objective <- optObjective(case, termPriorCases)
    best <- optMinimum(objective, list(1, 0.2, 3))
    fitted <- m@deviance[["ML"]] + .Call(voru:::vida_calculatePriorPenalty, m)
    expect_true(abs(fitted - best$value) <= 1e-5,
                info = sprintf("objective %.10f, optim %.10f", fitted, best$value))
    expectRelative(sd, sqrt(objective$parts(best$par)$s2) * best$par, tol = 1e-4)
})
