## Fits without covariance priors whose optimiser steps onto a zero scale
## of a correlated term: there the objective is flat to first order in that
## scale and in its column of T, whatever the covariance. The fit still
## has to reach the minimum that optim finds on the dense criterion.

boundaryCases <- function() {
    lob <- as.data.frame(Loblolly)
    list(
        ## PORT from the diagonal start steps onto S = (0, 0)
        singularML = list(data = frontSingularData(), y = "y", X = ~ x, reml = FALSE,
                          terms = list(list(factor = "g", Z = ~ 1 + x))),
        singularREML = list(data = frontSingularData(), y = "y", X = ~ x, reml = TRUE,
                            terms = list(list(factor = "g", Z = ~ 1 + x))),
        ## ... and onto an intercept scale of 0 next to a positive slope scale
        loblolly = list(data = lob, y = "height", X = ~ age, reml = FALSE,
                        terms = list(list(factor = "Seed", Z = ~ 1 + age)),
                        weights = 1 / sqrt(lob$age)))
}

test_that("a fit that steps onto a zero scale of a correlated term still reaches the minimum", {
    for (name in names(boundaryCases())) {
        case <- boundaryCases()[[name]]
        m <- fitModel(optBuild(case, REML = case$reml, cov.prior = list(priorNone())))
        expect_true(m@dims[["fitStatus"]] %in% 3:6, info = name)

        objective <- optObjective(case, list(list(type = "none")), REML = case$reml)
        start <- c(diag(initializedModel(optBuild(case))@ST[[1]]), 0)
        starts <- c(optStarts(start, objective$lower), list(c(start[1:2], 1), c(start[1:2], -1)))
        best <- optMinimum(objective, starts)
        parts <- objective$parts(best$par)

        fitted <- unname(m@deviance[if (case$reml) "REML" else "ML"])
        expect_true(abs(fitted - best$value) <= 1e-6,
                    info = sprintf("%s: criterion %.10f, optim %.10f", name, fitted, best$value))
        ## standard deviations and the correlation (which is +-1 here)
        expectRelative(optFittedCovariances(m), optReferenceCovariances(parts), tol = 1e-3,
                       label = paste(name, "covariances"))
    }
})

test_that("the front end's ML fit without priors reaches the same minimum", {
    d <- frontSingularData()
    fit <- vlmm(y ~ x + (x | g), d, REML = FALSE, cov.prior = "none")
    case <- boundaryCases()$singularML
    objective <- optObjective(case, list(list(type = "none")), REML = FALSE)
    best <- optMinimum(objective, list(c(0.7, 0.3, 0), c(0.3, 0.05, 0.5), c(1, 1, -1)))
    expect_true(abs(deviance(fit) - best$value) <= 1e-6,
                info = sprintf("deviance %.10f, optim %.10f", deviance(fit), best$value))
})
