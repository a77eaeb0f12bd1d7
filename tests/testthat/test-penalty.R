## The prior penalty against minus twice the log prior density written out in
## R from the model's covariances and fixed effects.

penaltyData <- function() {
    d <- data.frame(x = rep(0:2, 4), g = factor(rep(1:4, each = 3)), h = factor(rep(1:3, 4)))
    d$y <- d$x + sin(seq_len(12))
    d
}
## Terms of dimensions 1 (h) and 2 (g); the common scale is 1.3 (ML) or
## 0.6 (REML).
penaltyModel <- function(cov.prior = NULL, REML = FALSE, ...) {
    d <- penaltyData()
    m <- vidaModel(d$y, ~ x, list(list(factor = "h"), list(factor = "g", Z = ~ 1 + x)),
                   data = d, cov.prior = cov.prior, REML = REML, ...)
    m@ST[[1]][1, 1] <- 0.7
    m@ST[[2]][] <- c(1.5, -0.4, 0, 0.8)
    m@deviance[c("sigmaML", "sigmaREML")] <- c(1.3, 0.6)
    m
}
penalty <- function(m) .Call(voru:::vida_calculatePriorPenalty, m)

logGamma <- function(x, shape, rate) shape * log(rate) - lgamma(shape) + (shape - 1) * log(x) - rate * x
logInverseGamma <- function(x, shape, scale)
    shape * log(scale) - lgamma(shape) - (shape + 1) * log(x) - scale / x
logGammaType <- function(family, x, h) if (family == 1L) logGamma(x, h[1], h[2]) else logInverseGamma(x, h[1], h[2])
logNormal <- function(beta, Sigma)
    -0.5 * sum(beta * solve(Sigma, beta)) - 0.5 * logDet(Sigma) - length(beta) / 2 * log(2 * pi)

stCovariance <- function(st) {
    T <- st; T[upper.tri(T)] <- 0; diag(T) <- 1
    T %*% diag(diag(st)^2, nrow(st)) %*% t(T)
}
S2 <- matrix(c(2, 0.3, 0.3, 0.5), 2)

test_that("without priors, or with missing prior slots, the penalty is 0", {
    expect_identical(penalty(penaltyModel()), 0)
    expect_identical(penalty(asGeneralized(penaltyModel())), 0)
    expect_identical(penalty(penaltyModel(list(none(), none()), fixef.prior = none(), var.prior = none())), 0)
    ## a normal fixed-effect prior is part of a linear model's deviance, not of the penalty
    expect_identical(penalty(penaltyModel(fixef.prior = prior(1L, 5L, 2L, c(0, 1)))), 0)
})

test_that("direct priors on linear models see the covariance scaled by s2", {
    m0 <- penaltyModel()
    V <- list(stCovariance(m0@ST[[1]]), stCovariance(m0@ST[[2]]))
    h <- c(2.5, 1.7)
    for (REML in c(FALSE, TRUE)) {
        s2 <- if (REML) 0.36 else 1.69
        cases <- list(
            list(prior(1L, 1L, 0L, h), -2 * logGamma(sqrt(s2 * V[[1]][1]), 2.5, 1.7)),
            list(prior(1L, 1L, 1L, h), -2 * logGamma(s2 * V[[1]][1], 2.5, 1.7)),
            list(prior(1L, 2L, 0L, h), -2 * logInverseGamma(sqrt(s2 * V[[1]][1]), 2.5, 1.7)),
            list(prior(1L, 2L, 1L, h), -2 * logInverseGamma(s2 * V[[1]][1], 2.5, 1.7)),
            list(prior(1L, 0L), 0))
        for (case in cases) {
            m <- penaltyModel(list(case[[1]], none()), REML = REML)
            expect_equal(penalty(m), case[[2]], tolerance = 1e-10)
        }
        ## on the two-dimensional term: gamma reads the first component only
        m <- penaltyModel(list(none(), prior(1L, 1L, 0L, h)), REML = REML)
        expect_equal(penalty(m), -2 * logGamma(sqrt(s2 * V[[2]][1, 1]), 2.5, 1.7), tolerance = 1e-10)
        m <- penaltyModel(list(none(), prior(1L, 3L, integer(0), c(4.5, logDet(S2), solve(S2)))), REML = REML)
        expect_equal(penalty(m), -2 * referenceWishart(s2 * V[[2]], 4.5, S2), tolerance = 1e-10)
        m <- penaltyModel(list(none(), prior(1L, 4L, integer(0), c(3.5, logDet(S2), S2))), REML = REML)
        expect_equal(penalty(m), -2 * referenceInverseWishart(s2 * V[[2]], 3.5, S2), tolerance = 1e-10)
    }
    ## generalised models take s2 = 1 whatever the deviance slot holds
    m <- asGeneralized(penaltyModel(list(none(), prior(1L, 3L, integer(0), c(4.5, logDet(S2), solve(S2))))))
    expect_equal(penalty(m), -2 * referenceWishart(V[[2]], 4.5, S2), tolerance = 1e-10)
    m <- asGeneralized(penaltyModel(list(prior(1L, 2L, 0L, h), none())))
    expect_equal(penalty(m), -2 * logInverseGamma(0.7, 2.5, 1.7), tolerance = 1e-10)
})

test_that("a gamma-type value of exactly 0 ends the prior's evaluation", {
    zero <- function(p) {
        m <- penaltyModel(list(p, none()))
        m@ST[[1]][1, 1] <- 0
        penalty(m)
    }
    expect_identical(zero(prior(1L, 1L, 0L, c(2, 1))), Inf)
    expect_identical(zero(prior(1L, 1L, 0L, c(0.5, 1))), -Inf)
    expect_equal(zero(prior(1L, 1L, 0L, c(1, 2))), -2 * log(2), tolerance = 1e-14)
    expect_identical(zero(prior(1L, 2L, 1L, c(0.5, 1))), Inf)
    ## a worked value: shape 2, rate 1 at sigma theta = 0.5
    m <- penaltyModel(list(prior(1L, 1L, 0L, c(2, 1)), none()))
    m@ST[[1]][1, 1] <- 0.5 / 1.3
    expect_equal(penalty(m), -2 * (log(0.5) - 0.5), tolerance = 1e-12)
    ## correlation: the first component ends the prior at -inf; the second
    ## (inverse gamma, +inf at 0) and the matrix prior are not evaluated
    m <- penaltyModel(list(none(), prior(2L, c(1, 2, 3), c(0, 0),
                                          c(0.5, 1, 2, 1, 4, logDet(S2), solve(S2)))))
    m@ST[[2]][] <- c(0, 0.2, 0, 0)
    expect_identical(penalty(m), -Inf)
})

## The correlation form that the vector starts from: d = s' = sqrt(S),
## t' = t d_j / d_i; inner matrix C = T' S'^2 T''.
correlationParts <- function(st) {
    d <- sqrt(diag(st))
    Tp <- diag(nrow(st))
    Tp[lower.tri(Tp)] <- st[lower.tri(st)] * d[col(st)][lower.tri(st)] / d[row(st)][lower.tri(st)]
    list(d = d, C = Tp %*% diag(d^2) %*% t(Tp))
}

test_that("correlation priors: scale components and the inner matrix", {
    m0 <- penaltyModel()
    parts <- correlationParts(m0@ST[[2]])
    expect_equal(diag(parts$d) %*% parts$C %*% diag(parts$d), stCovariance(m0@ST[[2]]))
    for (REML in c(FALSE, TRUE)) {
        sigma <- if (REML) 0.6 else 1.3
        ## gamma on a_0 (sd), inverse gamma on a_1 (var), Wishart on sigma C
        h <- c(2, 3, 1.5, 0.5, 5, logDet(S2), solve(S2))
        m <- penaltyModel(list(none(), prior(2L, c(1, 2, 3), c(0, 1), h)), REML = REML)
        expected <- -2 * (logGamma(parts$d[1] * sqrt(sigma), 2, 3) +
                              logInverseGamma(sigma * parts$d[2]^2, 1.5, 0.5) +
                              referenceWishart(sigma * parts$C, 5, S2))
        expect_equal(penalty(m), expected, tolerance = 1e-10)
        ## flat, flat, inverse Wishart: hyperparameters start at element 0
        m <- penaltyModel(list(none(), prior(2L, c(0, 0, 4), integer(0), c(3.5, logDet(S2), S2))),
                          REML = REML)
        expect_equal(penalty(m), -2 * referenceInverseWishart(sigma * parts$C, 3.5, S2), tolerance = 1e-10)
        ## no matrix prior; the one-dimensional term with a gamma on its scale
        m <- penaltyModel(list(prior(2L, c(1, 0), 1L, c(2, 3)), prior(2L, c(0, 1, 0), 0L, c(4, 2))),
                          REML = REML)
        expected <- -2 * (logGamma(sigma * 0.7, 2, 3) + logGamma(parts$d[2] * sqrt(sigma), 4, 2))
        expect_equal(penalty(m), expected, tolerance = 1e-10)
    }
})

test_that("spectral priors: one gamma-type prior per eigenvalue of s2 times the covariance", {
    d <- penaltyData()
    d$z <- cos(seq_len(12))
    m0 <- vidaModel(d$y, ~ x, list(list(factor = "g", Z = ~ 1 + x + z)), data = d)
    m0@ST[[1]][] <- c(1.2, 0.3, -0.5, 0, 0.9, 0.25, 0, 0, 0.6)
    m0@deviance[c("sigmaML", "sigmaREML")] <- c(1.3, 0.6)
    lambda <- eigen(stCovariance(m0@ST[[1]]))$values
    ## the stored order of the eigenvalues (descending, the last two possibly
    ## exchanged) comes from the vector
    m0@cov.prior <- list(prior(3L, c(0, 0, 0)))
    stored <- native("test_optimizationVector", m0)[[4]][1:3]
    expect_equal(sort(stored), sort(lambda), tolerance = 1e-12)
    ## gamma (sd) on eigenvalue 0, flat on 1, inverse gamma (var) on 2
    m <- m0
    m@cov.prior <- list(prior(3L, c(1, 0, 2), c(0, 1), c(2, 3, 1.5, 0.5)))
    expected <- -2 * (logGamma(sqrt(1.69 * stored[1]), 2, 3) + logInverseGamma(1.69 * stored[3], 1.5, 0.5))
    expect_equal(penalty(m), expected, tolerance = 1e-10)
    m@dims[["useREML"]] <- 1L
    expected <- -2 * (logGamma(sqrt(0.36 * stored[1]), 2, 3) + logInverseGamma(0.36 * stored[3], 1.5, 0.5))
    expect_equal(penalty(m), expected, tolerance = 1e-10)
})

test_that("normal fixed-effect priors on generalised models: spherical, diagonal, full", {
    beta <- c(0.25, -1.5)
    Sigma <- matrix(c(2, 0.6, 0.6, 1.1), 2)
    Prec <- solve(Sigma)
    J <- diag(2)[2:1, ]
    F <- J %*% chol(J %*% Prec %*% J) %*% J
    for (scale in 2:3) {
        cases <- list(
            list(c(2 * 2 * log(1.5), 2 / 3), diag(1.5^2, 2)),
            list(c(2 * log(1.2) + 2 * log(0.4), 1 / 1.2, 1 / 0.4), diag(c(1.2, 0.4)^2)),
            list(c(logDet(Sigma), F, Prec), Sigma))
        for (case in cases) {
            m <- asGeneralized(penaltyModel(fixef.prior = prior(1L, 5L, scale, case[[1]])), beta)
            expect_equal(penalty(m), -2 * logNormal(beta, case[[2]]), tolerance = 1e-10)
        }
    }
    ## the closed form of the spherical case
    m <- asGeneralized(penaltyModel(fixef.prior = prior(1L, 5L, 3L, c(4 * log(1.5), 2 / 3))), beta)
    expect_equal(penalty(m), sum((2 / 3 * beta)^2) + 4 * log(1.5) + 2 * log(2 * pi), tolerance = 1e-12)
    ## together with a covariance prior, and only when the type is direct
    m <- asGeneralized(penaltyModel(list(prior(1L, 1L, 0L, c(2, 3)), none()),
                                    fixef.prior = prior(1L, 5L, 2L, c(0, 1))), beta)
    expect_equal(penalty(m), -2 * (logGamma(0.7, 2, 3) + logNormal(beta, diag(2))), tolerance = 1e-10)
    m@fixef.prior <- prior(0L, 5L, 2L, c(0, 1))
    expect_equal(penalty(m), -2 * logGamma(0.7, 2, 3), tolerance = 1e-10)
})

test_that("normal prior errors: mvt and a hyperparameter count of no form", {
    m <- asGeneralized(penaltyModel(fixef.prior = prior(1L, 6L, 2L, c(0, 1))))
    expect_error(penalty(m), "mvt not yet implemented", fixed = TRUE)
    expect_error(native("test_mvtDeviance"), "mvt not yet implemented", fixed = TRUE)
    d <- penaltyData()
    m <- vidaModel(d$y, cbind(1, d$x, d$x^2), list(list(factor = "g")), data = d,
                   fixef.prior = prior(1L, 5L, 2L, c(0, 1, 2, 3, 4)))
    m@muEta <- rep(1, 12)
    expect_error(penalty(m), "Internal error: for a normal prior there are 5 hyperparameters but 3 coefficients.",
                 fixed = TRUE)
    ## Sigma inverse alone (without the factor) is not a stored layout
    m@fixef.prior <- prior(1L, 5L, 2L, c(0, diag(3)))
    expect_error(penalty(m), "there are 10 hyperparameters but 3 coefficients", fixed = TRUE)
})

test_that("a point prior fixes the scale before the penalty reads it", {
    m <- penaltyModel(list(prior(1L, 1L, 1L, c(2, 3)), none()),
                      var.prior = prior(1L, 7L, 1L, 4))
    expect_equal(penalty(m), -2 * logGamma(4 * 0.49, 2, 3), tolerance = 1e-10)
    expect_identical(unname(m@deviance[c("sigmaML", "sigmaREML")]), c(2, 2))
})

test_that("malformed models are refused before memory is touched", {
    expect_error(penalty(list()), "class \"vida\"")
    m <- penaltyModel(list(prior(1L, 3L, integer(0), c(4, 0)), none()))
    expect_error(penalty(m), "the Wishart prior in cov.prior[[1]] (term 1) must be of the order 1 of its term",
                 fixed = TRUE)
    m <- penaltyModel(list(none(), prior(2L, c(1, 1, 4), 0:1, c(1, 1, 1))))
    expect_error(penalty(m), "the prior in cov.prior[[2]] (term 2) needs 10 hyperparameters but has 3", fixed = TRUE)
    m <- penaltyModel(list(prior(5L), none()))
    expect_error(penalty(m), "unknown type code 5")
    m <- penaltyModel(list(none(), prior(-1L)))
    expect_error(penalty(m), "the prior in cov.prior[[2]] (term 2) has the unknown type code -1", fixed = TRUE)
    ## integer hyperparameters are refused, not read as none
    m <- penaltyModel(list(new("vidaPrior", type = 1L, families = 1L, scales = 0L,
                               hyperparameters = c(2L, 3L)), none()))
    expect_error(penalty(m), "slot hyperparameters of the prior in cov.prior[[1]] (term 1) must be a double vector", fixed = TRUE)
    m <- penaltyModel(var.prior = new("vidaPrior", type = 1L, families = 7L, scales = 0L,
                                      hyperparameters = 2L))
    expect_error(penalty(m), "slot hyperparameters of the prior in var.prior must be a double vector")
    m <- penaltyModel(var.prior = prior(1L, 7L, 1L))
    expect_error(penalty(m), "point prior")
    m <- penaltyModel()
    m@deviance <- 1
    expect_error(penalty(m), "deviance")
    m <- penaltyModel()
    m@ST <- list(matrix(1), matrix(1, 2, 3))
    expect_error(penalty(m), "square numeric matrices")
    m <- penaltyModel()
    m@cov.prior <- list(none(), list(1))
    expect_error(penalty(m), "cov.prior[[2]] (term 2) must be a prior object", fixed = TRUE)
})

test_that("correlation priors read their scale codes in order, past flat components", {
    ## flat on a_0, then gamma on a_1 on the variance scale: the gamma uses
    ## scale element 0 (var), so it sees sigma a_1^2
    parts <- correlationParts(penaltyModel()@ST[[2]])
    for (REML in c(FALSE, TRUE)) {
        sigma <- if (REML) 0.6 else 1.3
        m <- penaltyModel(list(none(), prior(2L, c(0, 1, 0), 1L, c(4, 2))), REML = REML)
        expect_equal(penalty(m), -2 * logGamma(sigma * parts$d[2]^2, 4, 2), tolerance = 1e-10)
    }
})
