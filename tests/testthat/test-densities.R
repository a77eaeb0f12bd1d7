## Wishart and inverse-Wishart densities against their definitions written
## out in R (log multivariate gamma, determinants and traces by base R).

density <- function(name, X, df, logDetS = 0, M, log = TRUE)
    native("test_density", name, X, as.double(df), as.double(logDetS), M, as.integer(log))

randomSPD <- function(p) {
    A <- matrix(rnorm(p * p), p, p)
    crossprod(A) + diag(p)
}

test_that("both forms of both densities equal the standard densities for orders 1 to 4", {
    set.seed(11)
    for (p in 1:4) for (df in c(p + 0.5, p + 3)) {
        X <- randomSPD(p); S <- randomSPD(p)
        expected <- referenceWishart(X, df, S)
        expect_equal(density("dwish", X, df, M = S), expected, tolerance = 1e-10)
        expect_equal(density("dwish2", X, df, logDet(S), solve(S)), expected, tolerance = 1e-10)
        expected <- referenceInverseWishart(X, df, S)
        expect_equal(density("diwish", X, df, M = S), expected, tolerance = 1e-10)
        expect_equal(density("diwish2", solve(X), df, logDet(S), S), expected, tolerance = 1e-10)
    }
})

test_that("the second forms read only the upper triangle of the stored matrix", {
    set.seed(3)
    X <- randomSPD(3); S <- randomSPD(3)
    Sinv <- solve(S); Sinv[lower.tri(Sinv)] <- 1e6
    expect_equal(density("dwish2", X, 5, logDet(S), Sinv), referenceWishart(X, 5, S), tolerance = 1e-10)
    Su <- S; Su[lower.tri(Su)] <- -1e6
    expect_equal(density("diwish2", solve(X), 5, logDet(S), Su),
                 referenceInverseWishart(X, 5, S), tolerance = 1e-10)
})

test_that("order 1 values and give_log = 0", {
    expect_equal(density("dwish", matrix(1), 3, M = matrix(2)), -3 * log(2) - lgamma(1.5) - 0.25,
                 tolerance = 1e-14)
    expect_equal(density("dwish2", matrix(1), 3, log(2), matrix(0.5)), -3 * log(2) - lgamma(1.5) - 0.25,
                 tolerance = 1e-14)
    expect_equal(density("diwish", matrix(1), 3, M = matrix(2)), -lgamma(1.5) - 1, tolerance = 1e-14)
    expect_equal(density("diwish2", matrix(1), 3, log(2), matrix(2)), -lgamma(1.5) - 1, tolerance = 1e-14)
    set.seed(5)
    X <- randomSPD(2); S <- randomSPD(2) / 4
    args <- list(dwish = list(X, 4, 0, S), dwish2 = list(X, 4, logDet(S), solve(S)),
                 diwish = list(X, 4, 0, S), diwish2 = list(solve(X), 4, logDet(S), S))
    for (name in names(args)) {
        a <- args[[name]]
        expect_equal(density(name, a[[1]], a[[2]], a[[3]], a[[4]], log = FALSE),
                     exp(density(name, a[[1]], a[[2]], a[[3]], a[[4]])), tolerance = 1e-13)
    }
})

test_that("a matrix that is not positive definite gives the IEEE result, not an error", {
    indefinite <- matrix(c(1, 2, 2, 1), 2)
    X <- diag(2)
    ## solve with S fails: trace term 0, log det S = -inf in the normaliser
    expect_identical(density("dwish", X, 4, M = indefinite), Inf)
    ## solve with X fails: trace term 0, log det X = -inf
    expect_identical(density("diwish", indefinite, 4, M = X), Inf)
    ## second form: log det X = -inf times (df - p - 1)/2 > 0
    expect_identical(density("dwish2", indefinite, 4, 0, X), -Inf)
})
