## The optimiser's starting point of a spectral-type term: eigenvector signs
## that put the rotation closest to the identity, so that diagonal and
## near-diagonal starts get Cayley parameters near 0 rather than near the
## singular rotations the eigen-solver's own signs can give.

spectralStartModel <- function(st) {
    case <- list(data = as.data.frame(ChickWeight), y = "weight", X = ~ Time,
                 terms = list(list(factor = "Chick", Z = ~ 1 + Time)))
    priorCase <- list(type = "spectral", eigen = list(list(family = "gamma", a = 2, b = 0.1, on = "sd"),
                                                  list(family = "gamma", a = 2, b = 0.1, on = "sd")))
    m <- optBuild(case, cov.prior = list(optPriorObject(priorCase)))
    m@ST <- list(st)
    list(model = m, case = case, termPriorCases = list(priorCase))
}

test_that("diagonal and near-diagonal starts get Cayley parameters near 0", {
    for (st in list(diag(c(0.48, 0.038)), diag(c(0.038, 0.48)),
                    matrix(c(0.48, 1e-7, 0, 0.038), 2), matrix(c(0.038, -1e-7, 0, 0.48), 2))) {
        m <- spectralStartModel(st)$model
        x <- native("test_optimizationVector", m)[[4]]
        Sigma <- optCovarianceOfST(c(diag(st), optPacked(st)), 2)
        expect_equal(x[1:2], sort(diag(st)^2, decreasing = TRUE), tolerance = 1e-6)
        expect_true(abs(x[3]) < 1e-4 || abs(abs(x[3]) - 1) < 1e-4, info = paste(st, collapse = " "))
        expect_equal(optCovarianceOfSpectral(x, 2), Sigma, tolerance = 1e-12)
    }
})

test_that("a spectral-type fit from a near-diagonal start reaches the mode", {
    s <- spectralStartModel(matrix(c(0.48, 1e-7, 0, 0.038), 2))
    fitModel(s$model, initialize = FALSE)
    expect_true(s$model@dims[["fitStatus"]] %in% 3:6)
    objective <- optObjective(s$case, s$termPriorCases)
    best <- optMinimum(objective, list(c(0.23, 0.0014, 0), c(0.5, 0.01, -0.5)))
    fitted <- s$model@deviance[["ML"]] + .Call(voru:::vida_calculatePriorPenalty, s$model)
    expect_true(abs(fitted - best$value) <= 1e-5,
                info = sprintf("objective %.10f, optim %.10f", fitted, best$value))
})

test_that("diagonal covariances convert to the spectral form whatever signs the eigen-solver gives", {
    for (d in list(c(2, 1), c(0.23, 0.0014), c(1, 2), c(3, 2, 1), c(1, 3, 2), 1:4, c(4, 1, 3, 2),
                   5:1, c(1, 1 + 1e-9, 2))) {
        S <- diag(as.double(d))
        q <- length(d)
        out <- native("test_convert", "convertCovarianceToSpectral", c(S), q, 1, 12345)[[1]]
        expect_true(all(is.finite(out)), info = paste(d, collapse = " "))
        expect_equal(optCovarianceOfSpectral(out, q), S, tolerance = 1e-12,
                     info = paste(d, collapse = " "))
    }
})
