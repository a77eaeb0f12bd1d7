## Fits that cannot converge say why; every other fit is at its optimum.

## The REML and ML criteria of y ~ X + (1 | g), written densely, with the
## residual scale profiled, at relative SD theta; the default prior's
## penalty -3 log(sigma theta) added.
denseRandomIntercept <- function(y, X, g, theta, REML) {
    Z <- model.matrix(~ 0 + factor(g))
    n <- length(y)
    p <- ncol(X)
    V <- diag(n) + theta^2 * tcrossprod(Z)
    Vi <- solve(V)
    XVX <- crossprod(X, Vi %*% X)
    beta <- solve(XVX, crossprod(X, Vi %*% y))
    r <- y - X %*% beta
    count <- if (REML) n - p else n
    s2 <- as.numeric(crossprod(r, Vi %*% r)) / count
    crit <- count * (1 + log(2 * pi * s2)) + as.numeric(determinant(V)$modulus) +
        (if (REML) as.numeric(determinant(XVX)$modulus) else 0)
    crit - 3 * log(sqrt(s2) * theta)
}

test_that("REML with a two-level factor under the default prior has no finite optimum, and the fit says so", {
    X <- model.matrix(~ tension, warpbreaks)
    ## the dense objective keeps falling as the SD grows: no minimum to find
    ray <- vapply(10^(1:4), function(t) denseRandomIntercept(warpbreaks$breaks, X, warpbreaks$wool, t, TRUE), 0)
    expect_true(all(diff(ray) < -0.5))
    cases <- list(
        list(quote(vlmm(breaks ~ tension + (1 | wool), warpbreaks)), "wool"),
        list(quote(vlmm(uptake ~ conc + (1 | Type), CO2)), "Type"),
        list(quote(vlmm(distance ~ age + (1 | Sex), nlme::Orthodont)), "Sex"),
        list(quote(vlmm(extra ~ 1 + (1 | ID), sleep[c(1, 11, 2), ])), "ID"))
    for (case in cases)
        expect_error(eval(case[[1L]]),
                     sprintf("no finite minimum: .*grouping factor %s grows without bound \\(under REML .*the term has 2 levels and the fixed effects take up 1 of them.*priorGamma.*REML = FALSE",
                             case[[2L]]), info = deparse1(case[[1L]]))
    ## all levels taken up by the fixed effects: the criterion is flat, the prior falls
    expect_error(vlmm(breaks ~ wool + (1 | wool), warpbreaks),
                 "rises only like 0 log SD, since the term has 2 levels and the fixed effects take up 2 of them")
    ## far out, where the criterion can no longer be evaluated, the REML
    ## asymptotics still decide
    far <- voru:::modelCopy(vlmm(breaks ~ tension + (1 | wool), warpbreaks, REML = FALSE))
    far@dims[["useREML"]] <- 1L
    far@ST[[1]][1, 1] <- 1e8
    expect_error(voru:::checkScaleRunOff(far), "no finite minimum: .*grouping factor wool")
    ## ML has a minimum: the fit is at the dense optimum
    ml <- vlmm(breaks ~ tension + (1 | wool), warpbreaks, REML = FALSE)
    best <- optimize(function(lt) denseRandomIntercept(warpbreaks$breaks, X, warpbreaks$wool, exp(lt), FALSE),
                     c(-5, 5), tol = 1e-10)
    expect_equal(ml@misc$objective, best$objective, tolerance = 1e-7)
    expect_equal(unname(ml@ST[[1]][1, 1]), exp(best$minimum), tolerance = 1e-4)
    ## a prior with a proper scale gives REML a minimum
    proper <- vlmm(breaks ~ tension + (1 | wool), warpbreaks, cov.prior = list(wool = priorGamma(2.5, 0.1)))
    expect_true(proper@dims[["fitStatus"]] %in% 3:6)
})

test_that("generalised fits whose fixed effects run off and responses beyond double precision are errors naming the cause", {
    set.seed(1)
    d <- data.frame(g = gl(8, 5), x = rnorm(40))
    allAt <- "all responses are %s: the fixed effect \\(Intercept\\) has no finite estimate \\(it runs to %s\\).*priorNormal"
    table <- list(
        list(quote(vglmm(y ~ x + (1 | g), transform(d, y = 0), family = poisson)), sprintf(allAt, "0", "-Inf")),
        list(quote(vglmm(y ~ x + (1 | g), transform(d, y = 0), family = binomial)), sprintf(allAt, "0", "-Inf")),
        list(quote(vglmm(y ~ 0 + f + (1 | g), transform(d, y = 0, f = gl(2, 20)), family = poisson)),
             "all responses are 0: the fixed effects f1, f2 have no finite estimate \\(they run to -Inf\\)"),
        list(quote(vglmm(y ~ x + (1 | g), transform(d, y = 1), family = binomial)),
             sprintf(allAt, "at their maximum \\(1\\)", "\\+Inf")),
        list(quote(vglmm(y ~ x + (1 | g), transform(d, y = as.numeric(x > 0)), family = binomial)),
             "fixed effects? .*x runs? off without bound: .*separation"),
        list(quote(vglmm(y ~ x + (1 | g), transform(d, y = as.numeric(x > 0)), family = binomial,
                         offset = c(rep(1e6, 3), rep(0, 37)))),
             "offset has values of up to 1e\\+06 on the logit link \\(rows 1, 2, 3\\)"),
        list(quote(vglmm(y ~ x + (1 | g), transform(d, y = rpois(40, 2)), family = poisson, offset = rep(800, 40))),
             "offset has values of up to 800 on the log link .*mean is Inf"),
        list(quote(vlmm(y ~ x + (1 | g), transform(d, y = (x + rnorm(40)) * 1e155))),
             "residual sum of squares of (NaN|Inf).*too large.*rescale the response"),
        list(quote(vlmm(y ~ x + (1 | g), transform(d, y = (x + rnorm(40)) * 1e-200))),
             "residual sum of squares of 0: the response .* too small.*rescale the response"))
    for (case in table) expect_error(eval(case[[1L]]), case[[2L]], info = deparse1(case[[1L]]))
    ## a proper prior on the fixed effects gives the all-zero response a finite optimum
    fit <- vglmm(y ~ x + (1 | g), transform(d, y = 0), family = binomial, fixef.prior = priorNormal(3))
    expect_true(all(abs(fixef(fit)) < 30))
    ## a response without these patterns fits
    d$y <- as.numeric(d$x + rnorm(40) > 0)
    expect_no_error(vglmm(y ~ x + (1 | g), d, family = binomial))
})

test_that("arguments that would fail deep in the fit are refused with a message naming the cause", {
    set.seed(3)
    d <- data.frame(g = gl(8, 5), x = rnorm(40), y = rpois(40, 3))
    bad <- d
    bad$x[3] <- Inf
    table <- list(
        list(quote(vglmm(y ~ 1 + (1 | g), d, family = poisson(link = "logit"))),
             "link \"logit\" does not suit family \"poisson\".*log, identity, sqrt"),
        list(quote(vlmm(y ~ x + (1 | g), d, weights = rep(1e300, 40))), "weights range from 1e\\+300 to 1e\\+300"),
        list(quote(vlmm(y ~ I(x * 1e200) + (1 | g), d)), "column I\\(x \\* 1e\\+200\\) has values up to .*rescale"),
        list(quote(vlmm(y ~ x + (1 | g), bad)), "column x has missing or infinite values \\(rows 3\\)"),
        list(quote(vlmm(y ~ x + (1 | g), as.matrix(d))), "data must be a data frame, a list or an environment, not a matrix"),
        list(quote(voruControl(verbose = 1e10)), "verbose must be .*whole number"))
    for (case in table) expect_error(eval(case[[1L]]), case[[2L]], info = deparse1(case[[1L]]))
    ## non-integer counts: one warning, as glm gives, and a finite logLik
    d$y <- d$y + 0.5
    warnings <- character(0)
    fit <- withCallingHandlers(vglmm(y ~ x + (1 | g), d, family = poisson),
                               warning = function(w) {
                                   warnings <<- c(warnings, conditionMessage(w))
                                   invokeRestart("muffleWarning")
                               })
    expect_identical(length(warnings), 1L)
    expect_match(warnings, "poisson response has 40 non-integer values")
    expect_true(is.finite(logLik(fit)))
    ## binomial proportions without trials, and non-integer successes
    d$p <- runif(40)
    expect_warning(vglmm(p ~ x + (1 | g), d, family = binomial), "proportions without weights")
    expect_warning(vglmm(p ~ x + (1 | g), d, family = binomial, weights = rep(3, 40)),
                   "non-integer numbers of successes")
    ## newdata without a needed column names it
    fit <- vlmm(distance ~ age + Sex + (1 | Subject), nlme::Orthodont)
    expect_error(predict(fit, data.frame(age = 8, Subject = "M01")), "newdata has no column Sex")
    expect_no_error(predict(fit, data.frame(age = 8, Sex = "Male"), level = 0))
    ## refit takes the response in the form the fit took it
    b <- MASS::bacteria
    g <- vglmm(y ~ trt + (1 | ID), b, family = binomial)
    r <- refit(g, b$y)
    ## the same optimum: the objective to its rounding, the estimates to
    ## what the optimiser's tolerance leaves of them
    expect_equal(r@misc$objective, g@misc$objective, tolerance = 1e-10)
    expect_equal(fixef(r), fixef(g), tolerance = 1e-5)
})

test_that("quadrature whose nodes would take hours per fit is refused before the fit", {
    set.seed(4)
    d <- data.frame(g = gl(100, 10), x1 = rnorm(1000), x2 = rnorm(1000))
    d$y <- rbinom(1000, 1, plogis(d$x1))
    ## 50^3 nodes for each of 1,000 observations: 1.25e8 conditional means
    expect_error(vglmm(y ~ x1 + (x1 + x2 | g), d, family = binomial, nAGQ = 50),
                 "nAGQ = 50 on 3 coefficients per level takes 50\\^3 nodes .* 1000 observations")
    expect_error(vglmm(y ~ x1 + (x1 + x2 | g), d, family = binomial, nAGQ = 50), "at most 1e\\+08")
    ## the builders stay open to low-level work (an interrupted evaluation, say)
    expect_s4_class(vidaGeneralizedModel(d$y, ~ x1, list(list(factor = "g", Z = ~ x1 + x2)), data = d,
                                         family = binomial, nAGQ = 50), "vida")
})
