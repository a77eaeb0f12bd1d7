## vglmm and vnlmm against independent computations: numerical integration
## of the likelihood, the dense Laplace reference, and the builder with the
## fit routine called directly.

## The log-likelihood of a one-factor random-intercept generalised model,
## integrated level by level with stats::integrate: sum over levels k of
## log of the integral of prod_i f(y_i | eta_i + s z) phi(z) dz.
integratedLogLik <- function(y, trials, eta, group, s, family) {
    logf <- switch(family,
                   binomial = function(yi, ti, mu) dbinom(round(yi * ti), ti, mu, log = TRUE),
                   poisson = function(yi, ti, mu) dpois(yi, mu, log = TRUE))
    linkinv <- if (family == "binomial") plogis else exp
    sum(vapply(split(seq_along(y), group), function(rows) {
        logIntegrand <- function(z) sum(logf(y[rows], trials[rows], linkinv(eta[rows] + s * z))) +
            dnorm(z, log = TRUE)
        ## scaled at the integrand's peak so that the integral stays in range
        peak <- optimize(function(z) -logIntegrand(z), c(-10, 10))$minimum
        c0 <- logIntegrand(peak)
        f <- function(z) exp(vapply(z, logIntegrand, 1) - c0)
        log(integrate(f, -Inf, Inf, rel.tol = 1e-11)$value) + c0
    }, 1))
}

test_that("logLik of a quadrature fit is the integrated log-likelihood of the data", {
    cases <- list(
        list(fit = quote(vglmm(y ~ trt + (1 | ID), MASS::bacteria, family = binomial, nAGQ = 25)),
             y = as.numeric(MASS::bacteria$y == "y"), trials = rep(1, 220), group = MASS::bacteria$ID,
             family = "binomial"),
        list(fit = quote(vglmm(y ~ lbase + trt + (1 | subject), MASS::epil, family = poisson, nAGQ = 25,
                               cov.prior = NULL)),
             y = MASS::epil$y, trials = rep(1, 236), group = MASS::epil$subject, family = "poisson"),
        list(fit = quote(vglmm(cbind(ncases, ncontrols) ~ agegp + (1 | alcgp), esoph, family = binomial,
                               nAGQ = 25)),
             y = esoph$ncases / (esoph$ncases + esoph$ncontrols), trials = esoph$ncases + esoph$ncontrols,
             group = esoph$alcgp, family = "binomial"))
    for (cs in cases) {
        fit <- eval(cs$fit)
        eta <- predict(fit, random = FALSE)
        s <- sqrt(VarCorr(fit)[[1]][1, 1])
        expected <- integratedLogLik(cs$y, cs$trials, eta, cs$group, s, cs$family)
        expect_equal(as.numeric(logLik(fit)), expected, tolerance = 1e-6, info = deparse1(cs$fit))
    }
})

test_that("without priors the fit equals the builder fitted by the routine directly, at the dense Laplace deviance", {
    d <- MASS::bacteria
    fit <- vglmm(y ~ trt + I(week > 2) + (1 | ID), d, family = binomial, cov.prior = NULL)
    m <- vidaGeneralizedModel(as.numeric(d$y == "y"), ~ trt + I(week > 2), list(ID = list(factor = "ID")),
                              family = binomial, data = d, cov.prior = list(priorNone()),
                              fixef.prior = priorNone(), var.prior = priorNone())
    .Call(voru:::mer_ST_initialize, m@ST, m@Gp, m@Zt)
    .Call(voru:::mer_optimize, m)
    expect_equal(fit@ST, m@ST, tolerance = 1e-10)
    expect_equal(unname(fixef(fit)), m@fixef, tolerance = 1e-10)
    ref <- glmmReference(m, binomial(), fit@ST, unname(fixef(fit)))
    expectRelative(deviance(fit), ref$ML, 1e-7)
    theta <- fit@ST[[1]][1, 1]
    re <- ranef(fit, condVar = TRUE)$ID
    expectRelative(re[[1]], theta * ref$u, 1e-5)
    ## conditional variances: Lambda H^-1 Lambda' with H the dense Hessian at the mode
    expectRelative(attr(re, "condVar")[[1]][1, 1, ], theta^2 * diag(solve(ref$H)), 1e-5)
    ## the fixed effects' covariance is the inverse of the Schur complement of the dense Hessian
    Xw <- ref$design$X * ref$sqrtXWt
    ZLw <- ref$design$ZL * ref$sqrtXWt
    schur <- crossprod(Xw) - crossprod(Xw, ZLw) %*% solve(ref$H, crossprod(ZLw, Xw))
    expectRelative(vcov(fit), solve(schur), 1e-5)
    expect_identical(colnames(summary(fit)$coefficients), c("Estimate", "Std. Error", "z value", "Pr(>|z|)"))
})

test_that("the default prior keeps a generalised fit off the boundary", {
    d <- MASS::bacteria
    set.seed(3)
    d$site <- factor(sample(1:6, nrow(d), replace = TRUE))
    ml <- vglmm(y ~ trt + (1 | site), d, family = binomial, cov.prior = NULL)
    expect_lt(sqrt(VarCorr(ml)$site[1, 1]), 1e-3)
    map <- vglmm(y ~ trt + (1 | site), d, family = binomial)
    expect_gt(sqrt(VarCorr(map)$site[1, 1]), 0.05)
    expect_equal(map@misc$objective, deviance(map) - 3 * log(sqrt(VarCorr(map)$site[1, 1])),
                 tolerance = 1e-10)
})

test_that("generalised predictions, residuals and simulations", {
    d <- MASS::epil
    fit <- vglmm(y ~ lbase + trt + (1 | subject), d, family = poisson)
    X <- model.matrix(~ lbase + trt, d)
    eta <- as.vector(X %*% fixef(fit)) + ranef(fit)$subject[as.character(d$subject), 1]
    expectRelative(predict(fit), eta, 1e-10)
    expectRelative(predict(fit, type = "response"), exp(eta), 1e-10)
    expectRelative(fitted(fit), exp(eta), 1e-10)
    expectRelative(residuals(fit, "pearson"), (d$y - exp(eta)) / sqrt(exp(eta)), 1e-10)
    dr <- residuals(fit, "deviance")
    expectRelative(dr^2, poisson()$dev.resids(d$y, exp(eta), 1), 1e-10)
    new <- data.frame(lbase = 0.1, trt = "placebo", subject = c("1", "999"))
    expect_error(predict(fit, new), "levels of subject that the fit has not seen")
    p <- predict(fit, new, newLevels = TRUE, type = "response")
    expectRelative(p, exp(fixef(fit)[1] + 0.1 * fixef(fit)[2] + c(ranef(fit)$subject["1", 1], 0)), 1e-10)
    ## counts with the fitted marginal mean: E y = exp(x beta + s^2 / 2)
    s <- sqrt(VarCorr(fit)$subject[1, 1])
    sims <- as.matrix(simulate(fit, nsim = 2000, seed = 5))
    expect_true(all(sims == round(sims)) && all(sims >= 0))
    m <- exp(as.vector(X %*% fixef(fit)) + s^2 / 2)
    v <- m + m^2 * (exp(s^2) - 1)
    expect_true(all(abs(rowMeans(sims) - m) < 5 * sqrt(v / 2000)))
    expect_identical(simulate(fit, 2, seed = 9), simulate(fit, 2, seed = 9))
})

test_that("generalised responses: 0/1, factor, proportions with weights and two columns agree", {
    d <- esoph
    d$trials <- d$ncases + d$ncontrols
    d$prop <- d$ncases / d$trials
    two <- vglmm(cbind(ncases, ncontrols) ~ agegp + (1 | alcgp), d, family = binomial)
    prop <- vglmm(prop ~ agegp + (1 | alcgp), d, family = binomial, weights = trials)
    expect_equal(deviance(two), deviance(prop), tolerance = 1e-8)
    expect_equal(logLik(two), logLik(prop), tolerance = 1e-8)
    b <- MASS::bacteria
    fac <- vglmm(y ~ trt + (1 | ID), b, family = binomial)
    b$y01 <- as.numeric(b$y == "y")
    num <- vglmm(y01 ~ trt + (1 | ID), b, family = "binomial")
    expect_equal(deviance(fac), deviance(num), tolerance = 1e-10)
})

test_that("bad generalised input is an error before anything is built", {
    d <- MASS::epil
    d$neg <- d$y - 5
    d$frac <- d$y / 10
    d$yf <- factor(d$y > 5)
    cases <- list(
        list(quote(vglmm(neg ~ lbase + (1 | subject), d, family = poisson)), "a poisson response must be non-negative counts"),
        list(quote(vglmm(frac ~ lbase + (1 | subject), d, family = binomial)), "proportions in \\[0, 1\\]"),
        list(quote(vglmm(neg ~ lbase + (1 | subject), d, family = Gamma)), "a Gamma response must be positive"),
        list(quote(vglmm(yf ~ lbase + (1 | subject), d, family = poisson)), "response of a poisson model must be a numeric vector"),
        list(quote(vglmm(y ~ lbase + (1 | subject), d, family = gaussian)), "identity link is a linear mixed model: use vlmm"),
        list(quote(vglmm(y ~ lbase + (1 | subject) + (1 | period), d, family = poisson, nAGQ = 5)),
             "nAGQ > 1 needs a single grouping factor"),
        list(quote(vglmm(y ~ lbase + (1 | subject), d, family = poisson, nAGQ = 0)), "nAGQ must be one positive whole number"),
        list(quote(vglmm(y ~ lbase + (1 | subject), d, family = poisson, nAGQ = 400)), "nAGQ must be .*at most 300"),
        list(quote(vglmm(y ~ lbase + (1 | subject), d, family = poisson, nAGQ = 2.5)), "nAGQ must be one positive whole number"),
        list(quote(vglmm(y ~ lbase + (lbase || subject), d, family = poisson)), "term \\(expr \\|\\| g\\)"),
        list(quote(vglmm(y ~ lbase, d, family = poisson)), "no random-effects terms"),
        list(quote(vglmm(y ~ lbase + I(-lbase) + (1 | subject), d, family = poisson)),
             "the fixed-effects design is rank deficient: I\\(-lbase\\) is a linear combination"),
        list(quote(vglmm(y ~ lbase + (1 | subject), d, family = quasipoisson)),
             "family \"quasipoisson\" is not supported"),
        list(quote(vglmm(y ~ lbase + (1 | subject), d, family = poisson, fixef.prior = priorNormal(sd = c(1, 2, 3)))),
             "fixef.prior has 3 standard deviations, but the model has 2 fixed effects"))
    built <- 0L
    trace("vidaGeneralizedModel", tracer = function() built <<- built + 1L, where = asNamespace("voru"), print = FALSE)
    on.exit(untrace("vidaGeneralizedModel", where = asNamespace("voru")))
    for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse1(cs[[1]]))
    expect_identical(built, 0L)
})

test_that("vnlmm: the Orange logistic growth model, its start from the selfStart, and the dense Laplace deviance", {
    fit <- vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal), Orange, random = Asym ~ 1 | Tree,
                 cov.prior = NULL)
    m <- vidaNonlinearModel(circumference ~ SSlogis(age, Asym, xmid, scal), Orange,
                            getInitial(circumference ~ SSlogis(age, Asym, xmid, scal), Orange),
                            list(list(factor = "Tree", parameters = "Asym")),
                            cov.prior = list(priorNone()), fixef.prior = priorNone(), var.prior = priorNone())
    .Call(voru:::mer_ST_initialize, m@ST, m@Gp, m@Zt)
    .Call(voru:::mer_optimize, m)
    expect_equal(fit@ST, m@ST, tolerance = 1e-10)
    ref <- nlmmReference(m, logisticReference(Orange$age), fit@ST, unname(fixef(fit)))
    expectRelative(deviance(fit), ref$ML, 1e-7)
    expect_identical(names(fixef(fit)), c("Asym", "xmid", "scal"))
    expect_equal(as.numeric(logLik(fit)), -deviance(fit) / 2)
    expect_identical(attr(logLik(fit), "df"), 5L)
    ## two correlated parameters in one term; a list of formulas gives separate terms
    two <- vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal), Orange, random = Asym + xmid ~ 1 | Tree)
    expect_identical(dim(VarCorr(two)$Tree), c(2L, 2L))
    sep <- vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal), Orange,
                 random = list(Asym ~ 1 | Tree, xmid ~ 1 | Tree))
    expect_length(sep@ST, 2L)
    expect_identical(names(ranef(sep)$Tree), c("Asym", "xmid"))
    expect_error(vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal), Orange, random = zz ~ 1 | Tree),
                 "names zz, not a parameter of the model \\(Asym, xmid, scal\\)")
    expect_error(vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal), Orange, random = Asym ~ 1 | nope),
                 "variable \"nope\" not found")
    f <- deriv(~ A / (1 + exp((m - x) / s)), c("A", "m", "s"), function(x, A, m, s) {})
    expect_error(vnlmm(circumference ~ f(age, Asym, xmid, scal), Orange, random = Asym ~ 1 | Tree),
                 "start is needed")
    expect_error(vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal), Orange, random = Asym ~ 1 | Tree,
                       var.prior = priorPoint(20)),
                 "var.prior: the residual scale of a nonlinear model is profiled")
})

test_that("a Gamma model: the Pearson dispersion scales sigma and vcov; refit fits a new response", {
    ## the criterion holds the dispersion at 1: one warning per fit, one line in the summary
    expect_warning(fit <- vglmm(weight ~ Time + (1 | Chick), ChickWeight, family = Gamma(link = "log")),
                   "family Gamma \\(link log\\) holds the dispersion at 1: .*not maximum-likelihood")
    out <- capture.output(print(summary(fit)))
    expect_length(grep("^Note: .*family Gamma .*holds the dispersion at 1", out), 1L)
    expect_match(out[1], "fit by maximum likelihood at dispersion 1")
    d <- ChickWeight[ChickWeight$Chick %in% levels(ChickWeight$Chick)[1:12], ]
    ## (inverse.gaussian("log") on these 12 chicks stops far from a minimum of
    ## its objective, which the post-fit check refuses)
    for (family in list(gaussian("log"))) {
        warnings <- character(0)
        withCallingHandlers(vglmm(weight ~ Time + (1 | Chick), d, family = family),
                            warning = function(w) {
                                warnings <<- c(warnings, conditionMessage(w))
                                invokeRestart("muffleWarning")
                            })
        expect_identical(sum(grepl("holds the dispersion at 1", warnings)), 1L, info = family$family)
    }
    mu <- fitted(fit)
    phi <- sum((ChickWeight$weight - mu)^2 / mu^2) / (nrow(ChickWeight) - 2)
    expect_equal(sigma(fit), sqrt(phi), tolerance = 1e-10)
    expect_equal(unname(vcov(fit)), phi * chol2inv(fit@RX), tolerance = 1e-10)
    expect_identical(colnames(summary(fit)$coefficients)[3], "t value")
    b <- MASS::bacteria
    expect_no_warning(fit <- vglmm(y ~ trt + (1 | ID), b, family = binomial))
    expect_length(grep("dispersion", capture.output(print(summary(fit)))), 0L)
    before <- frontSnapshot(fit)
    ynew <- simulate(fit, seed = 2)$sim_1
    r <- refit(fit, ynew)
    b$ynew <- ynew
    direct <- vglmm(ynew ~ trt + (1 | ID), b, family = binomial)
    expect_equal(deviance(r), deviance(direct), tolerance = 1e-6)
    expect_identical(frontSnapshot(fit), before)
    expect_error(refit(fit, ynew + 2), "proportions in \\[0, 1\\]")
})
