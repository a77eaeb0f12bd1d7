## The link and variance tables at their edge values, through the native
## harness. Expected values are the formulas evaluated in R (pnorm, dnorm,
## qnorm for probit) or the exact clamped doubles.
eps <- .Machine$double.eps
link <- function(code, eta) native("test_applyInverseLink", as.integer(code), as.double(eta))
variance <- function(code, mu) native("test_applyVarianceFunction", as.integer(code), as.double(mu))

test_that("inverse links at their edge values", {
    lower <- qnorm(eps)          # the probit thresholds are +-qnorm(2^-52)
    cases <- list(
        ## code, eta, mu, dmu/deta
        list(1, -31, 2.2204460492503126e-16, 2.220446049250312e-16),
        list(1, 31, 0.9999999999999998, 2.2204460492503126e-16),
        list(1, 30, exp(30) / (1 + exp(30)), plogis(30) * (1 - plogis(30))),
        list(1, -30, exp(-30) / (1 + exp(-30)), plogis(-30) * (1 - plogis(-30))),
        list(1, 0.3, plogis(0.3), plogis(0.3) * (1 - plogis(0.3))),
        list(2, -9, eps, eps),
        list(2, 9, 1 - eps, eps),
        ## beyond the thresholds mu is clamped; the density there is above eps
        list(2, lower - 1e-9, eps, dnorm(lower - 1e-9)),
        list(2, -lower + 1e-9, 1 - eps, dnorm(lower - 1e-9)),
        list(2, lower + 1e-9, pnorm(lower + 1e-9), dnorm(lower + 1e-9)),
        list(2, 1.2, pnorm(1.2), dnorm(1.2)),
        ## complementary log-log: clamped beyond 30, mu capped at 1 - eps
        list(4, -31, eps, eps * exp(-eps)),
        list(4, 31, 1 - eps, 0),
        list(4, 4, 1 - eps, exp(4) * exp(-exp(4))),
        list(4, 0.5, -expm1(-exp(0.5)), exp(0.5) * exp(-exp(0.5))),
        list(4, -30, -expm1(-exp(-30)), exp(-30) * exp(-exp(-30))),
        list(5, -2.5, -2.5, 1),
        list(6, -800, eps, eps),
        list(6, 1.5, exp(1.5), exp(1.5)),
        list(7, -1.5, 2.25, -3),
        list(8, 2.25, 1.5, 1 / 3),
        list(9, -4, -0.25, -1 / 16))
    for (case in cases) {
        value <- link(case[[1]], case[[2]])
        expect_identical(value[[1]], case[[3]], info = paste("mu: code", case[[1]], "eta", case[[2]]))
        expect_equal(value[[2]], case[[4]], tolerance = 1e-15,
                     info = paste("muEta: code", case[[1]], "eta", case[[2]]))
    }
})

test_that("links the table lacks raise their messages at the first observation", {
    expect_error(link(3, 0), "cauchit link not yet coded", fixed = TRUE)
    for (code in c(0, 10, -1))
        expect_error(link(code, c(0, 1)), "General form of glmer_linkinv not yet written", fixed = TRUE)
    ## no observations, no evaluation
    expect_identical(link(3, numeric(0)), list(numeric(0), numeric(0)))
})

test_that("variance functions, their range checks and messages", {
    mu <- c(0.2, 0.5, 0.9)
    expect_identical(variance(1, mu), c(1, 1, 1))
    expect_identical(variance(2, mu), mu * (1 - mu))
    expect_identical(variance(3, mu), mu)
    expect_identical(variance(4, mu), mu^2)
    expect_identical(variance(5, mu), mu^3)
    expect_identical(variance(1, c(-3, 7)), c(1, 1))
    errors <- list(
        list(2, c(0.5, 1), "mu[i] must be in the range (0,1): mu = 1, i = 1"),
        list(2, c(0, 0.5), "mu[i] must be in the range (0,1): mu = 0, i = 0"),
        list(3, c(1, 2, -0.5), "mu[i] must be positive: mu = -0.5, i = 2"),
        list(4, 0, "mu[i] must be positive: mu = 0, i = 0"),
        list(5, c(1, -2), "mu[i] must be positive: mu = -2, i = 1"),
        list(6, 1, "Unknown vTyp value 6"),
        list(0, 1, "Unknown vTyp value 0"))
    for (case in errors)
        expect_error(variance(case[[1]], case[[2]]), case[[3]], fixed = TRUE)
    ## a NaN mean passes every check
    for (code in 2:5) expect_true(is.nan(variance(code, NaN)))
})

test_that("deviance residuals of each variance function, summed per group", {
    y <- c(0, 1, 0.25, 0.75, 1)
    mu <- c(0.1, 0.8, 0.3, 0.6, 0.5)
    w <- c(1, 2, 4, 1, 3)
    ylogy <- function(a, b) ifelse(a == 0, 0, a * log(a / b))
    unit <- list(`1` = (y - mu)^2,
                 `2` = 2 * (ylogy(y, mu) + ylogy(1 - y, 1 - mu)),
                 `3` = 2 * (ylogy(y, mu) - (y - mu)),
                 `4` = 2 * (-log(y / mu) + (y - mu) / mu),
                 `5` = (y - mu)^2 / (y * mu^2))
    groups <- c(2L, 1L, 2L, 3L, 1L)
    for (code in 1:5) {
        d <- unit[[code]] * w
        expect_equal(native("test_accumulateDevianceResiduals", mu, w, y, code, 3L, groups),
                     c(sum(d[c(2, 5)]), sum(d[c(1, 3)]), d[4]), tolerance = 1e-14,
                     info = paste("code", code))
    }
    ## binomial with its closed form (dbinom) and without weights
    expect_equal(native("test_accumulateDevianceResiduals", mu, NULL, y, 2L, 1L, NULL),
                 -2 * sum(dbinom(c(0, 1), 1, mu[1:2], log = TRUE)) +
                     sum(unit[[2]][3:5]), tolerance = 1e-14)
    expect_error(native("test_accumulateDevianceResiduals", mu, NULL, y, 7L, 1L, NULL),
                 "Unknown vTyp value 7", fixed = TRUE)
})

## The conditional means on 700 observations (blocks of them are formed
## together; 700 is not a multiple of the block) against the link and
## variance formulas evaluated in R on the model's own eta: the same
## correctly rounded operations give the same bits, and the residual sum is
## accumulated in order. eta itself is offset + intercept + A'(P'u), here
## one entry per column of A.
test_that("conditional means over many observations agree bit for bit with the formulas", {
    set.seed(5)
    n <- 700L
    g <- factor(sample.int(7L, n, replace = TRUE))
    build <- function(y, family) {
        m <- vidaGeneralizedModel(y, matrix(1, n, 1), list(list(factor = g)), family = family,
                                  offset = runif(n, -0.5, 0.5))
        m@sqrtrWt <- runif(n, 0.5, 2)
        m@u <- rnorm(7L, sd = 0.3)
        m
    }
    ordered <- function(x) Reduce(`+`, x, accumulate = FALSE)
    logit <- function(eta) {
        t <- ifelse(eta < -30, eps, ifelse(eta > 30, 1 / eps, exp(eta)))
        mu <- t / (1 + t)
        list(mu = mu, muEta = mu * (1 - mu), var = mu * (1 - mu))
    }
    log1 <- function(var) function(eta) {
        t <- exp(eta)
        mu <- ifelse(t < eps, eps, t)
        list(mu = mu, muEta = mu, var = var(mu))
    }
    yb <- rbinom(n, 1, 0.4)
    yp <- rpois(n, 3)
    cases <- list(
        ## family (variance), link code, fixef, formulas, tolerance (0: identical)
        list(binomial(), 1L, 0.3, logit, 0),
        list(poisson(), 6L, 1, log1(function(mu) mu), 0),
        list(binomial(), 6L, -1.5, log1(function(mu) mu * (1 - mu)), 0),
        list(binomial(), 2L, 0.2, function(eta)
            list(mu = pnorm(eta), muEta = dnorm(eta), var = pnorm(eta) * (1 - pnorm(eta))), 1e-15),
        list(binomial(), 4L, -0.4, function(eta) {
            mu <- -expm1(-exp(eta))
            list(mu = mu, muEta = exp(eta) * exp(-exp(eta)), var = mu * (1 - mu))
        }, 1e-15),
        list(poisson(), 5L, 3, function(eta) list(mu = eta, muEta = rep(1, n), var = eta), 0))
    for (case in cases) {
        m <- build(if (case[[1]]$family == "binomial") yb else yp, case[[1]])
        m@dims[["linkType"]] <- case[[2]]
        m@fixef <- case[[3]]
        info <- paste(case[[1]]$family, "link", case[[2]])
        pwrss <- .Call(voru:::mer_update_mu, m)
        u <- designOrder(m, m@u)
        expect_equal(m@eta, m@offset + case[[3]] + u[m@A@i + 1L] * m@A@x, tolerance = 1e-15,
                     info = info)
        ref <- case[[4]](m@eta)
        resid <- (m@y - ref$mu) * m@sqrtrWt
        if (case[[5]] == 0) {
            expect_identical(list(m@mu, m@muEta, m@var, m@resid),
                             c(unname(ref[c("mu", "muEta", "var")]), list(resid)), info = info)
            expect_identical(m@deviance[["weightedRSS"]], ordered(resid^2), info = info)
            expect_identical(m@deviance[["sigmaML"]], sqrt(pwrss / ordered(m@sqrtrWt^2)), info = info)
        } else {
            expect_equal(list(m@mu, m@muEta, m@var, m@resid),
                         c(unname(ref[c("mu", "muEta", "var")]), list(resid)),
                         tolerance = case[[5]], info = info)
        }
        expect_identical(pwrss, m@deviance[["weightedRSS"]] + ordered(m@u^2), info = info)
    }
    ## a mean out of range in the third block: eta, mu and muEta are written
    ## for every observation, var before it, the residuals not at all
    m <- build(yp, poisson())
    m@dims[["linkType"]] <- 5L
    m@u[] <- 0
    m@fixef <- 1
    m@offset[] <- 0
    m@offset[601] <- -2
    m@var[] <- -7
    m@resid[] <- 5
    expect_error(.Call(voru:::mer_update_mu, m), "mu[i] must be positive: mu = -1, i = 600",
                 fixed = TRUE)
    expect_identical(m@mu, replace(rep(1, n), 601, -1))
    expect_identical(m@eta, m@mu)
    expect_identical(m@muEta, rep(1, n))
    expect_identical(m@var, c(rep(1, 600), rep(-7, 100)))
    expect_identical(m@resid, rep(5, n))
})
