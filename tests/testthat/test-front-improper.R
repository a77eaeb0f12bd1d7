## The improper limits of the gamma (rate 0) and Wishart (zero inverse
## scale) priors: the penalty is the kernel, without a normalising constant.

improperModel <- function(cov.prior, REML = FALSE) {
    d <- data.frame(x = rep(0:2, 4), g = factor(rep(1:4, each = 3)), h = factor(rep(1:3, 4)))
    d$y <- d$x + sin(seq_len(12))
    m <- vidaModel(d$y, ~ x, list(list(factor = "h"), list(factor = "g", Z = ~ 1 + x)),
                   data = d, cov.prior = cov.prior, REML = REML,
                   fixef.prior = priorNone(), var.prior = priorNone())
    m@ST[[1]][1, 1] <- 0.7
    m@ST[[2]][] <- c(1.5, -0.4, 0, 0.8)
    m@deviance[c("sigmaML", "sigmaREML")] <- c(1.3, 0.6)
    m
}
termCovariance <- function(st, sigma) {
    T <- st; T[upper.tri(T)] <- 0; diag(T) <- 1
    sigma^2 * T %*% diag(diag(st)^2, nrow(st)) %*% t(T)
}

test_that("rate-0 gamma and zero-inverse-scale Wishart priors give their kernels", {
    cases <- list(
        list(REML = FALSE, sigma = 1.3, shape = 2.5, df = 3.5, on = "sd"),
        list(REML = TRUE, sigma = 0.6, shape = 4, df = 5, on = "sd"),
        list(REML = FALSE, sigma = 1.3, shape = 2.5, df = 3.5, on = "var"))
    for (cs in cases) {
        m <- improperModel(list(priorDirect(priorGamma(cs$shape, 0, on = cs$on)),
                                priorDirect(priorWishart(cs$df, inverseScale = matrix(0, 2, 2)))),
                           REML = cs$REML)
        x <- cs$sigma * 0.7
        if (cs$on == "var") x <- x^2
        Sigma <- termCovariance(m@ST[[2]], cs$sigma)
        expected <- -2 * (cs$shape - 1) * log(x) -
            (cs$df - 2 - 1) * as.numeric(determinant(Sigma)$modulus)
        expect_equal(.Call(voru:::vida_calculatePriorPenalty, m), expected, tolerance = 1e-12)
    }
    ## shape 2.5 on the standard deviation: -3 log SD
    m <- improperModel(list(priorDirect(priorGamma(2.5, 0)), priorNone()))
    expect_equal(.Call(voru:::vida_calculatePriorPenalty, m), -3 * log(1.3 * 0.7), tolerance = 1e-12)
    ## inside a correlation prior the Wishart sees sigma C, C the inner ST
    ## block, which starts from s'_j = sqrt(S_jj) and the same T
    m <- improperModel(list(priorNone(), priorCorrelation(list(priorFlat(), priorFlat()),
                                                          priorWishart(4, inverseScale = matrix(0, 2, 2)))))
    inner <- m@ST[[2]]
    diag(inner) <- sqrt(diag(inner))
    C <- termCovariance(inner, 1)
    expect_equal(.Call(voru:::vida_calculatePriorPenalty, m),
                 -(4 - 3) * as.numeric(determinant(1.3 * C)$modulus), tolerance = 1e-12)
})

test_that("a proper gamma or Wishart prior still carries its normalising constant", {
    m <- improperModel(list(priorDirect(priorGamma(2.5, 2)), priorDirect(priorWishart(3.5, diag(2)))))
    x <- 1.3 * 0.7
    Sigma <- termCovariance(m@ST[[2]], 1.3)
    logWishart <- (3.5 - 3) / 2 * as.numeric(determinant(Sigma)$modulus) - sum(diag(Sigma)) / 2 -
        (3.5 * 2 / 2 * log(2) + 2 * 1 / 4 * log(pi) + lgamma(3.5 / 2) + lgamma(2.5 / 2))
    expected <- -2 * dgamma(x, 2.5, 2, log = TRUE) - 2 * logWishart
    expect_equal(.Call(voru:::vida_calculatePriorPenalty, m), expected, tolerance = 1e-12)
})

test_that("the improper constructors store rate 0 and a zero inverse scale", {
    g <- priorDirect(priorGamma(2.5, 0))
    expect_identical(g@hyperparameters, c(2.5, 0))
    w <- priorDirect(priorWishart(3.5, inverseScale = matrix(0, 2, 2)))
    expect_identical(w@families, 3L)
    expect_identical(w@hyperparameters, c(3.5, 0, 0, 0, 0, 0))
    expect_error(priorGamma(2.5, -1), "rate must be one non-negative")
    expect_error(priorWishart(3.5, inverseScale = diag(2)), "matrix of zeros")
    expect_error(priorWishart(3.5, diag(2), inverseScale = matrix(0, 2, 2)), "exactly one")
    expect_error(priorWishart(0.5, inverseScale = matrix(0, 2, 2)), "df must be")
})
