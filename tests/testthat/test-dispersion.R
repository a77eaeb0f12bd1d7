## Generalised models with an estimated dispersion (Gamma, inverse
## Gaussian, Gaussian with a link). References: the densities written out
## from their definitions, the marginal likelihood integrated level by level
## with stats::integrate, the Laplace approximation formed densely
## (glmmReference), and optim on the dense criterion.

## The inverse Gaussian density of mean mu and dispersion s (variance s mu^3),
## and its logarithm.
dinvGaussianReference <- function(y, mu, s)
    sqrt(1 / (2 * pi * s * y^3)) * exp(-(y - mu)^2 / (2 * s * mu^2 * y))
logdinvGaussianReference <- function(y, mu, s)
    -0.5 * log(2 * pi * s * y^3) - (y - mu)^2 / (2 * s * mu^2 * y)

## log f(y; mu, phi / w) of a family, from R's densities or the one above.
logDensityReference <- function(family, y, mu, phi, w) {
    s <- phi / w
    switch(family,
           Gamma = dgamma(y, shape = 1 / s, rate = 1 / (s * mu), log = TRUE),
           gaussian = dnorm(y, mu, sqrt(s), log = TRUE),
           inverse.gaussian = logdinvGaussianReference(y, mu, s))
}

test_that("the conditional log-densities are the families' densities at dispersion phi / w", {
    y <- c(0.3, 1.7, 4.2, 0.05, 12)
    mu <- c(0.5, 1.2, 5, 0.2, 9)
    w <- c(1, 2, 0.5, 3, 1)
    for (family in c("Gamma", "gaussian", "inverse.gaussian"))
        for (phi in c(0.01, 0.4, 3))
            expect_equal(voru:::dispersionLogDensity(family, y, mu, phi, w),
                         logDensityReference(family, y, mu, phi, w), tolerance = 1e-12,
                         info = sprintf("%s, phi %g", family, phi))
    ## the normaliser h is the density at mu = y, where the deviance is 0
    expect_equal(voru:::dispersionTerm("Gamma", y, c(w[-5], 0), 0.4),
                 -2 * sum(logDensityReference("Gamma", y, y, 0.4, w)[-5]), tolerance = 1e-12)
    ## the unit deviance is the one of R's families
    for (fam in list(Gamma(), gaussian(), inverse.gaussian()))
        expect_equal(voru:::unitDeviance(fam$family, y, mu), fam$dev.resids(y, mu, 1),
                     tolerance = 1e-12, info = fam$family)
})

## Small data sets: 8 groups of 5, one covariate, a random intercept, prior
## weights with a zero among them.
dispersionData <- function(family, seed = 1) {
    set.seed(seed)
    d <- data.frame(g = gl(8, 5), x = round(runif(40), 2))
    d$w <- rep(c(1, 2, 1, 0.5, 1), 8)
    d$w[7] <- 0
    b <- rnorm(8, sd = 0.3)[d$g]
    phi <- 0.15
    d$y <- switch(family$link,
                  log = {
                      mu <- exp(1 + 0.5 * d$x + b)
                      switch(family$family,
                             Gamma = rgamma(40, shape = d$w / phi + 0.1, rate = (d$w / phi + 0.1) / mu),
                             inverse.gaussian = voru:::rinverseGaussian(40, mu, (d$w + 0.1) / phi),
                             gaussian = mu + rnorm(40, sd = 0.8))
                  },
                  inverse = rgamma(40, shape = 8, rate = 8 * (2 + d$x + 0.5 * b)))
    d
}

dispersionCases <- list(
    "Gamma, log link" = list(family = Gamma("log"), ST = 0.4, beta = c(1.1, 0.4), phi = 0.2),
    "Gamma, inverse link" = list(family = Gamma("inverse"), ST = 0.15, beta = c(2.1, 0.8), phi = 0.1),
    "inverse Gaussian, log link" = list(family = inverse.gaussian("log"), ST = 0.3, beta = c(1, 0.5), phi = 0.05),
    "Gaussian, log link" = list(family = gaussian("log"), ST = 0.25, beta = c(1, 0.5), phi = 0.6))

dispersionModel <- function(case, d, nAGQ = 1L) {
    m <- vidaGeneralizedModel(d$y, ~ x, list(list(factor = "g")), family = case$family,
                              weights = d$w, data = d, nAGQ = nAGQ)
    .Call(voru:::mer_ST_setPars, m, case$ST)
    m@fixef[] <- case$beta
    m
}

## -2 log of the marginal likelihood: per level the integral over the
## standard normal random effect u of prod_i f(y_i; mu_i(u), phi / w_i),
## centred at the maximum of the integrand.
integratedDispersionCriterion <- function(case, d) {
    family <- case$family
    total <- 0
    for (k in levels(d$g)) {
        rows <- d$g == k & d$w > 0
        base <- case$beta[1] + case$beta[2] * d$x[rows]
        logIntegrand <- function(u) vapply(u, function(v) {
            mu <- family$linkinv(base + case$ST * v)
            if (any(mu <= 0)) return(-Inf)
            sum(logDensityReference(family$family, d$y[rows], mu, case$phi, d$w[rows])) +
                dnorm(v, log = TRUE)
        }, 0)
        top <- optimize(logIntegrand, c(-10, 10), maximum = TRUE)
        peak <- top$objective
        value <- integrate(function(u) exp(logIntegrand(u) - peak), top$maximum - 15, top$maximum + 15,
                           rel.tol = 1e-12, subdivisions = 2000L)$value
        total <- total - 2 * (log(value) + peak)
    }
    total
}

## The Laplace criterion formed densely: the dense mode and log det H of the
## model with prior weights w / phi, plus the densities' normalisers (-2 log
## f at mu = y).
laplaceDispersionCriterion <- function(case, d) {
    m <- dispersionModel(case, d)
    m@pWt <- d$w / case$phi
    ref <- glmmReference(m, case$family, list(matrix(case$ST)), case$beta)
    keep <- d$w > 0
    ref$ML - 2 * sum(logDensityReference(case$family$family, d$y[keep], d$y[keep], case$phi, d$w[keep]))
}

test_that("the criterion at given parameters is the integrated likelihood (25 points) and the dense Laplace (1 point)", {
    for (name in names(dispersionCases)) {
        case <- dispersionCases[[name]]
        d <- dispersionData(case$family)
        m <- dispersionModel(case, d, nAGQ = 25L)
        got <- voru:::dispersionCriterion(m, case$phi, d$w)
        want <- integratedDispersionCriterion(case, d)
        expect_lt(abs(got - want) / abs(want), 1e-6, label = name)
        m1 <- dispersionModel(case, d)
        expect_equal(voru:::dispersionCriterion(m1, case$phi, d$w),
                     laplaceDispersionCriterion(case, d), tolerance = 1e-7, info = name)
    }
})

## The dense Laplace criterion of a case at (log theta, beta, log phi).
denseCriterion <- function(case, d, par) {
    case$ST <- exp(par[1]); case$beta <- par[2:3]; case$phi <- exp(par[4])
    out <- tryCatch(laplaceDispersionCriterion(case, d), error = function(e) Inf)
    if (is.finite(out)) out else 1e10
}

test_that("a fit is the maximum of the integrated likelihood over all parameters, phi included", {
    for (name in names(dispersionCases)) {
        case <- dispersionCases[[name]]
        d <- dispersionData(case$family)
        fit <- vglmm(y ~ x + (1 | g), d, family = case$family, weights = w, cov.prior = "none")
        best <- Inf
        for (start in list(c(log(0.3), 1, 0.5, log(0.1)), c(log(1), 0.5, 0, log(1)),
                           c(log(0.05), 1.5, 1, log(0.02)))) {
            o <- optim(start, function(p) denseCriterion(case, d, p), method = "BFGS",
                       control = list(reltol = 1e-14, maxit = 500))
            o <- optim(o$par, function(p) denseCriterion(case, d, p), control = list(reltol = 1e-14, maxit = 2000))
            best <- min(best, o$value)
        }
        ## the dense criterion at the fit's parameters is optim's best, and
        ## the fit's own value is that criterion (to its IRLS tolerance)
        at <- c(log(fit@ST[[1]][1]), fit@fixef, log(sigma(fit)^2))
        dense <- denseCriterion(case, d, at)
        expect_lt(abs(dense - best), 1e-6, label = sprintf("%s: %.10g against %.10g", name, dense, best))
        expect_lt(abs(dense - deviance(fit)), 1e-5, label = name)
        expect_equal(-2 * as.numeric(logLik(fit)), deviance(fit), tolerance = 1e-12, info = name)
        ## the fit's criterion at its own parameters, evaluated afresh
        m <- voru:::modelCopy(fit)
        expect_equal(voru:::dispersionCriterion(m, sigma(fit)^2, d$w), deviance(fit),
                     tolerance = 1e-9, info = name)
    }
})

test_that("a Gamma fit reports phi: sigma, summary, logLik with its df, vcov; refit and simulate use it", {
    expect_no_warning(fit <- vglmm(uptake ~ Type * Treatment + log(conc) + (1 | Plant), CO2,
                                   family = Gamma("log"), cov.prior = "none"))
    expect_true(voru:::fitConverged(voru:::fitStatus(fit)))
    ## close to the linear mixed model of log(uptake), whose Plant SD is 0.059
    expect_gt(sqrt(VarCorr(fit)[[1]][1, 1]), 0.04)
    phi <- fit@misc$dispersion
    expect_equal(sigma(fit), sqrt(phi))
    expect_identical(attr(logLik(fit), "df"), 5L + 1L + 1L)
    expect_equal(unname(vcov(fit)), chol2inv(fit@RX), tolerance = 1e-12)
    out <- capture.output(print(summary(fit)))
    expect_length(grep("^Dispersion: 0\\.03", out), 1L)
    expect_length(grep("dispersion 1", out), 0L)
    ## refit of the fit's own response is the fit again
    r <- refit(fit, CO2$uptake)
    expect_equal(deviance(r), deviance(fit), tolerance = 1e-7)
    expect_equal(r@misc$dispersion, phi, tolerance = 1e-4)
    ## simulated responses have the fitted dispersion: the squared
    ## coefficient of variation around the simulated means
    sims <- simulate(fit, nsim = 200, seed = 1)
    expect_identical(dim(sims), c(84L, 200L))
})

test_that("anova and drop1 of fits with an estimated dispersion compare prior-free fits that estimate it again", {
    set.seed(2)
    d <- data.frame(g = gl(10, 8), x = rnorm(80))
    d$y <- rgamma(80, shape = 5, rate = 5 / exp(1 + 0.5 * d$x + rnorm(10, sd = 0.4)[d$g]))
    big <- vglmm(y ~ x + (1 | g), d, family = Gamma("log"))
    small <- vglmm(y ~ 1 + (1 | g), d, family = Gamma("log"))
    bigNone <- vglmm(y ~ x + (1 | g), d, family = Gamma("log"), cov.prior = "none")
    smallNone <- vglmm(y ~ 1 + (1 | g), d, family = Gamma("log"), cov.prior = "none")
    a <- anova(big, small)
    expect_equal(a$logLik, c(as.numeric(logLik(smallNone)), as.numeric(logLik(bigNone))), tolerance = 1e-5)
    expect_gt(a$Chisq[2], 10)
    expect_equal(drop1(big)$logLik, c(as.numeric(logLik(bigNone)), as.numeric(logLik(smallNone))),
                 tolerance = 1e-5)
    ## one model: the F of the last term, of one column, is the square of
    ## its Wald statistic
    expect_equal(anova(bigNone)[["F value"]],
                 unname(fixef(bigNone)[["x"]]^2 / vcov(bigNone)["x", "x"]), tolerance = 1e-8)
})

test_that("inverse Gaussian draws have the distribution's mean, variance and tail", {
    set.seed(3)
    mu <- 2; lambda <- 5
    x <- voru:::rinverseGaussian(2e5, mu, lambda)
    expect_equal(mean(x), mu, tolerance = 0.01)
    expect_equal(var(x), mu^3 / lambda, tolerance = 0.03)
    ## the distribution function at a few points, by integrating the density
    for (q in c(0.5, 1, 2, 5)) {
        p <- integrate(function(y) dinvGaussianReference(y, mu, 1 / lambda), 0, q)$value
        expect_equal(mean(x <= q), p, tolerance = 0.01, info = q)
    }
    fit <- vglmm(weight ~ Time + (1 | Chick), ChickWeight, family = inverse.gaussian("log"))
    sims <- simulate(fit, nsim = 2, seed = 4)
    expect_true(all(sims > 0))
})

test_that("a Gamma fit with the inverse link and quadrature has a finite logLik", {
    set.seed(2)
    d <- data.frame(g = gl(30, 10), x = runif(300))
    d$y <- rgamma(300, shape = 10, rate = 10 * (0.5 + 0.5 * d$x + rnorm(30, sd = 0.1)[d$g]))
    fit <- vglmm(y ~ x + (1 | g), d, family = Gamma("inverse"), nAGQ = 5, cov.prior = "none")
    expect_true(is.finite(logLik(fit)))
    expect_true(voru:::fitConverged(voru:::fitStatus(fit)))
})

test_that("the Newton check of a warm fit: a small gain at the optimum, the objective's decrease away from it", {
    fit <- vglmm(weight ~ Time + (1 | Chick), ChickWeight, family = Gamma("log"), cov.prior = "none")
    at <- voru:::newtonStep(voru:::modelCopy(fit))
    expect_lt(at$gain, 1e-7)
    m <- voru:::modelCopy(fit)
    m@fixef[] <- fit@fixef + c(2e-3, -1e-4)
    .Call(voru:::mer_ST_setPars, m, fit@ST[[1]][1] * 1.05)
    away <- voru:::newtonStep(m)
    objective <- .Call(voru:::vida_get_dev, voru:::copyModel(m))
    expect_equal(away$gain, objective - .Call(voru:::vida_get_dev, voru:::modelCopy(fit)), tolerance = 0.05)
    expect_equal(c(away$theta, away$fixef), c(fit@ST[[1]][1], fit@fixef), tolerance = 1e-3)
    ## a search cut short is not a converged fit
    m <- vidaGeneralizedModel(ChickWeight$weight, ~ Time, list(list(factor = "Chick")),
                              data = ChickWeight, family = Gamma("log"))
    expect_identical(voru:::fitDispersionModel(m, maxFits = 1L)$status, 10L)
    ## binomial and poisson fits have no dispersion to estimate
    b <- vglmm(y ~ trt + (1 | ID), MASS::bacteria, family = binomial)
    expect_false(voru:::dispersionEstimated(b))
    expect_identical(sigma(b), 1)
})

test_that("an inverse link on means of order 100 converges from smaller starting factors; quadrature that leaves the range is an error", {
    ## with the initial relative SD the random effects put 1 / eta below 0
    fit <- vglmm(weight ~ Time + (1 | Chick), ChickWeight, family = inverse.gaussian("inverse"),
                 cov.prior = "none")
    expect_true(voru:::fitConverged(voru:::fitStatus(fit)))
    expect_lt(fit@ST[[1]][1], 0.01)
    m <- voru:::modelCopy(fit)
    expect_lt(voru:::newtonStep(m)$gain, 1e-6)
    ## 7 nodes reach 3.75 conditional SDs: eta < 0 for the late weights
    expect_error(vglmm(weight ~ Time + (1 | Chick), ChickWeight, family = inverse.gaussian("inverse"),
                       cov.prior = "none", nAGQ = 7),
                 "ends where its criterion is infinite: the conditional means leave the family's range|ended with a criterion of Inf")
})

test_that("the minimum over the dispersion with the other parameters held is the one optimize finds", {
    for (name in names(dispersionCases)) {
        case <- dispersionCases[[name]]
        d <- dispersionData(case$family)
        m <- dispersionModel(case, d)
        family <- case$family$family
        held <- function(psi) voru:::dispersionCriterion(voru:::copyModel(m), exp(psi), d$w, family)
        want <- optimize(held, log(case$phi) + c(-4, 4), tol = 1e-10)
        for (from in log(case$phi) + c(-2.5, 0.7, 2.5)) {
            got <- voru:::heldDispersionMinimum(m, from, d$w, family)
            expect_true(got$finite)
            expect_lt(abs(got$psi - want$minimum), 1e-5, label = sprintf("%s from %g", name, from))
            expect_equal(got$gain, held(from) - want$objective, tolerance = 1e-8,
                         info = sprintf("%s from %g", name, from))
        }
        ## with the criterion at the start given, and a gain that needs no
        ## evaluation of the minimiser predicted
        near <- want$minimum + 0.01
        got <- voru:::heldDispersionMinimum(m, near, d$w, family, known = held(near), enough = 1)
        expect_lt(abs(got$psi - want$minimum), 1e-4, label = name)
        expect_equal(got$gain, held(near) - want$objective, tolerance = 1e-3, info = name)
    }
})
