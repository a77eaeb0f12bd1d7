## The prior constructors write the stored layouts from natural arguments and
## refuse names, codes and shapes outside the tables.

slots <- function(p) list(p@type, p@families, p@scales, p@hyperparameters)
S <- matrix(c(2, 0.3, 0.3, 0.5), 2)

test_that("covariance priors are laid out component by component", {
    expect_identical(slots(priorNone()), list(0L, integer(0), integer(0), numeric(0)))
    expect_identical(slots(priorDirect(priorGamma(2, 3))), list(1L, 1L, 0L, c(2, 3)))
    expect_identical(slots(priorDirect(priorInverseGamma(1.5, 0.5, on = "var"))), list(1L, 2L, 1L, c(1.5, 0.5)))
    expect_identical(slots(priorDirect(priorFlat())), list(1L, 0L, integer(0), numeric(0)))
    w <- priorDirect(priorWishart(4, S))
    expect_identical(w@families, 3L)
    expect_equal(w@hyperparameters, c(4, logDet(S), solve(S)), tolerance = 1e-14)
    iw <- priorDirect(priorInverseWishart(3.5, S))
    expect_equal(iw@hyperparameters, c(3.5, logDet(S), S), tolerance = 1e-14)
    expect_equal(priorDirect(priorWishart(2, 3))@hyperparameters, c(2, log(3), 1 / 3), tolerance = 1e-15)

    cp <- priorCorrelation(list(priorGamma(2, 3), priorFlat(), priorInverseGamma(1, 2, on = "var")),
                           priorInverseWishart(4, diag(3)))
    expect_identical(slots(cp), list(2L, c(1L, 0L, 2L, 4L), c(0L, 1L), c(2, 3, 1, 2, 4, 0, diag(3))))
    expect_identical(slots(priorCorrelation(list(priorFlat(), priorGamma(1, 1)))),
                     list(2L, c(0L, 1L, 0L), 0L, c(1, 1)))
    sp <- priorSpectral(list(priorFlat(), priorGamma(2, 1), priorFlat(), priorInverseGamma(3, 4, on = "var")))
    expect_identical(slots(sp), list(3L, c(0L, 1L, 0L, 2L), c(0L, 1L), c(2, 1, 3, 4)))
})

test_that("normal fixed-effect priors: spherical, diagonal and full forms", {
    expect_identical(slots(priorNormal(sd = 1.5)), list(1L, 5L, 3L, c(2 * log(1.5), 1 / 1.5)))
    expect_equal(priorNormal(sd = c(2, 4), scale = "absolute")@hyperparameters,
                 c(2 * log(8), 0.5, 0.25), tolerance = 1e-15)
    expect_identical(priorNormal(sd = 2, scale = "absolute")@scales, 2L)
    ## the spherical log-determinant is that of s^2 I of order p
    expect_equal(priorNormal(sd = 1.5, p = 3)@hyperparameters, c(6 * log(1.5), 1 / 1.5))
    expect_error(priorNormal(sd = 1.5, p = 0), "positive whole number")
    Sigma <- matrix(c(4, 1, 0.5, 1, 2, 0.3, 0.5, 0.3, 1), 3)
    h <- priorNormal(covariance = Sigma)@hyperparameters
    expect_length(h, 1 + 2 * 9)
    expect_equal(h[1], logDet(Sigma), tolerance = 1e-14)
    F <- matrix(h[2:10], 3)
    expect_identical(F[upper.tri(F)], c(0, 0, 0))
    expect_equal(crossprod(F), solve(Sigma), tolerance = 1e-12)
    expect_equal(matrix(h[11:19], 3), solve(Sigma), tolerance = 1e-12)
    ## p = 1 takes the spherical form
    expect_equal(priorNormal(covariance = matrix(4))@hyperparameters, c(log(4), 0.5))
})

test_that("point priors on the common scale", {
    expect_identical(slots(priorPoint(4, on = "var")), list(1L, 7L, 1L, 4))
    expect_identical(slots(priorPoint(2)), list(1L, 7L, 0L, 2))
})

test_that("the low-level constructor maps names and codes and refuses others", {
    expect_identical(slots(vidaPrior("correlation", c("gamma", "flat", "wishart"), "var", 1:2)),
                     list(2L, c(1L, 0L, 3L), 1L, c(1, 2)))
    expect_identical(slots(vidaPrior(3, c(1, 2), c(0, 1))), list(3L, 1:2, 0:1, numeric(0)))
    expect_error(vidaPrior("diagonal"), "unknown type 'diagonal'")
    expect_error(vidaPrior(4), "unknown type '4'")
    expect_no_warning(expect_error(vidaPrior(Inf), "unknown type 'Inf'"))
    expect_error(vidaPrior("direct", c(1, 1e10)), "unknown family '1e\\+10'")
    expect_error(vidaPrior("direct", "beta"), "unknown family 'beta'.*flat, gamma")
    expect_error(vidaPrior("direct", 8L), "unknown family '8'")
    expect_error(vidaPrior("direct", 1L, "log"), "unknown scale 'log'")
    expect_error(vidaPrior("direct", 1.5), "names or integer codes")
    expect_error(vidaPrior(c("direct", "none")), "single type")
})

test_that("constructors refuse shapes and values outside the tables", {
    expect_error(priorGamma(2, 1, on = "absolute"), "should be one of")
    expect_error(priorGamma(-1, 1), "shape must be one positive")
    expect_error(priorInverseGamma(1, c(1, 2)), "scale must be one positive")
    expect_error(priorWishart(0.5, S), "df must be one finite number greater than 1")
    expect_error(priorWishart(1, diag(2)), "df must be one finite number greater than 1")
    expect_error(priorWishart(3, matrix(c(1, 2, 2, 1), 2)), "positive definite")
    expect_error(priorInverseWishart(3, matrix(c(1, 2, 0, 1), 2)), "symmetric")
    expect_error(priorWishart(3, matrix(1, 2, 3)), "square")
    expect_error(priorDirect(list(priorGamma(1, 1))), "prior component")
    expect_error(priorCorrelation(list(priorWishart(3, S), priorFlat())), "cannot be of family wishart")
    expect_error(priorCorrelation(list(priorFlat(), priorFlat()), priorGamma(1, 1)),
                 "matrix cannot be of family gamma")
    expect_error(priorCorrelation(list(priorFlat(), priorFlat(), priorFlat()), priorWishart(3, S)),
                 "order 2 but there are 3 scales")
    expect_error(priorSpectral(list()), "non-empty list")
    expect_error(priorNormal(), "exactly one of sd and covariance")
    expect_error(priorNormal(sd = c(1, 0)), "positive")
    expect_error(priorNormal(sd = 1, scale = "var"), "should be one of")
    expect_error(priorPoint(0), "value must be one positive")
})

test_that("constructed priors are read by the penalty as their distributions", {
    d <- data.frame(x = rep(0:2, 4), g = factor(rep(1:4, each = 3)))
    d$y <- d$x + sin(seq_len(12))
    m <- vidaModel(d$y, ~ x, list(list(factor = "g", Z = ~ 1 + x)), data = d,
                   cov.prior = list(priorDirect(priorInverseWishart(3.5, S))))
    m@ST[[1]][] <- c(1.5, -0.4, 0, 0.8)
    T <- diag(2); T[2, 1] <- -0.4
    V <- T %*% diag(c(1.5, 0.8)^2) %*% t(T)
    logIW <- 3.5 / 2 * logDet(S) - (3.5 + 3) / 2 * logDet(V) - sum(diag(S %*% solve(V))) / 2 -
        3.5 * log(2) - (0.5 * log(pi) + lgamma(1.75) + lgamma(1.25))
    expect_equal(.Call(voru:::vida_calculatePriorPenalty, m), -2 * logIW, tolerance = 1e-10)
    m@muEta <- rep(1, 12)
    m@fixef <- c(0.3, -0.2)
    Sigma <- matrix(c(2, 0.6, 0.6, 1.1), 2)
    m@fixef.prior <- priorNormal(covariance = Sigma)
    logN <- -0.5 * sum(m@fixef * solve(Sigma, m@fixef)) - 0.5 * logDet(Sigma) - log(2 * pi)
    expect_equal(.Call(voru:::vida_calculatePriorPenalty, m), -2 * (logIW + logN), tolerance = 1e-10)
})
