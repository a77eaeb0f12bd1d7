## vlmm: fits against dense references written from the model's definition.

test_that("without priors the fit's criterion, estimates and scale equal the dense computation", {
    d <- frontCrossedData()
    terms <- list(list(factor = "a", Z = ~ 1 + x), list(factor = "b"))
    for (REML in c(FALSE, TRUE)) for (weighted in c(FALSE, TRUE)) {
        fit <- if (weighted) vlmm(y ~ x + (x | a) + (1 | b), d, REML = REML, weights = w, cov.prior = NULL)
               else vlmm(y ~ x + (x | a) + (1 | b), d, REML = REML, cov.prior = NULL)
        ref <- frontDenseReference(fit, d, y ~ x, terms, if (weighted) d$w)
        label <- sprintf("REML %s, weighted %s", REML, weighted)
        ## the criterion is -2 log-likelihood + sum(log w) (the weights' term left out)
        expectRelative(deviance(fit), (if (REML) ref$REML else ref$ML) + ref$logWeights, 1e-8, label)
        expectRelative(fixef(fit), ref$beta, 1e-6, label)
        expectRelative(sigma(fit), if (REML) ref$sigmaREML else ref$sigmaML, 1e-8, label)
        expectRelative(unlist(ranef(fit)$a), ref$b[1:10], 1e-6, label)
        expect_identical(fit@misc$penalty, 0)
        ## the fixed effects' covariance sigma^2 (X' V^-1 X)^-1
        V <- tcrossprod(ref$Z %*% ref$Lambda) + diag(1 / (if (weighted) d$w else rep(1, nrow(d))))
        expectRelative(vcov(fit), sigma(fit)^2 * solve(crossprod(ref$X, solve(V, ref$X))), 1e-6, label)
    }
})

test_that("the fit is the optimum: a dense criterion minimised by optim agrees", {
    d <- frontCrossedData()
    fit <- vlmm(y ~ x + (1 | a) + (1 | b), d, REML = FALSE, cov.prior = NULL)
    X <- model.matrix(~ x, d)
    Z <- lmmDenseZ(list(list(factor = "a"), list(factor = "b")), d)
    criterion <- function(theta) lmmReference(d$y, X, Z, diag(rep(theta, c(5, 4))))$ML
    opt <- optim(c(1, 1), criterion, method = "L-BFGS-B", lower = c(0, 0),
                 control = list(factr = 1e3))
    expect_equal(deviance(fit), opt$value, tolerance = 1e-7)
    expect_equal(vapply(fit@ST, c, 1), opt$par, tolerance = 1e-3)
})

test_that("with the default priors the objective is the dense criterion plus the priors' kernels", {
    d <- frontCrossedData()
    fit <- vlmm(y ~ x + (x | a) + (1 | b), d)
    ref <- frontDenseReference(fit, d, y ~ x, list(list(factor = "a", Z = ~ 1 + x), list(factor = "b")))
    s <- ref$sigmaREML
    Sigma <- s^2 * tcrossprod(ref$Lambda[c(1, 6), c(1, 6)])
    kernels <- -(3.5 - 2 - 1) * as.numeric(determinant(Sigma)$modulus) - 3 * log(s * fit@ST[[2]][1, 1])
    expectRelative(deviance(fit), ref$REML, 1e-8)
    expectRelative(fit@misc$objective, ref$REML + kernels, 1e-8)
    expect_true(grepl("Wishart\\(df 3.5, inverse scale 0\\)", summary(fit)$priors[1]))
    expect_true(grepl("gamma\\(shape 2.5, rate 0\\) on the SD", summary(fit)$priors[2]))
})

test_that("the default priors keep a zero ML variance and a singular covariance off the boundary", {
    ml <- vlmm(decrease ~ treatment + (1 | colpos), OrchardSprays, REML = FALSE, cov.prior = NULL)
    expect_lt(sqrt(VarCorr(ml)$colpos[1, 1]), 1e-3)
    expect_output(print(summary(ml)), "at the boundary of the parameter space: \\(1 \\| colpos\\)")
    map <- vlmm(decrease ~ treatment + (1 | colpos), OrchardSprays, REML = FALSE)
    expect_gt(sqrt(VarCorr(map)$colpos[1, 1]), 1)
    expect_false(any(grepl("boundary", capture.output(print(summary(map))))))

    d <- frontSingularData()
    ml <- vlmm(y ~ x + (x | g), d, REML = FALSE, cov.prior = NULL)
    expect_output(print(summary(ml)), "at the boundary of the parameter space: \\(x \\| g\\)")
    map <- vlmm(y ~ x + (x | g), d, REML = FALSE)
    r <- attr(VarCorr(map)$g, "correlation")[2, 1]
    expect_lt(abs(r), 0.99)
    expect_true(all(attr(VarCorr(map)$g, "stddev") > 1e-3))
})

test_that("logLik is the data's log-likelihood at the mode, with the weights' term; AIC and BIC follow", {
    d <- frontCrossedData()
    fit <- vlmm(y ~ x + (1 | a) + (1 | b), d, REML = FALSE, weights = w)
    ref <- frontDenseReference(fit, d, y ~ x, list(list(factor = "a"), list(factor = "b")), d$w)
    ## y ~ N(X beta, sigma^2 (Z Lambda Lambda' Z' + W^-1)) at the fitted beta and sigma
    Sigma <- sigma(fit)^2 * (tcrossprod(ref$Z %*% ref$Lambda) + diag(1 / d$w))
    r <- d$y - ref$X %*% fixef(fit)
    direct <- -0.5 * (nrow(d) * log(2 * pi) + as.numeric(determinant(Sigma)$modulus) +
                      sum(r * solve(Sigma, r)))
    ll <- logLik(fit)
    expect_equal(as.numeric(ll), direct, tolerance = 1e-9)
    expect_identical(attr(ll, "df"), 5L)        # 2 fixed effects, 2 variances, sigma
    expect_identical(nobs(fit), nrow(d))
    expect_equal(AIC(fit), -2 * direct + 10, tolerance = 1e-9)
    expect_equal(BIC(fit), -2 * direct + 5 * log(nrow(d)), tolerance = 1e-9)
    ## the criterion leaves out sum(log w): it is -2 logLik + sum(log w)
    expect_equal(deviance(fit), -2 * direct + sum(log(d$w)), tolerance = 1e-9)
    ## a point prior fixes sigma: one parameter fewer
    fixed <- vlmm(y ~ x + (1 | a) + (1 | b), d, REML = FALSE, var.prior = priorPoint(1))
    expect_identical(attr(logLik(fixed), "df"), 4L)
    expect_equal(sigma(fixed), 1)
})

test_that("conditional variances of the random effects equal the dense posterior covariance blocks", {
    d <- frontCrossedData()
    fit <- vlmm(y ~ x + (x | a) + (1 | b), d)
    ref <- frontDenseReference(fit, d, y ~ x, list(list(factor = "a", Z = ~ 1 + x), list(factor = "b")))
    ZL <- ref$Z %*% ref$Lambda
    post <- sigma(fit)^2 * ref$Lambda %*% solve(crossprod(ZL) + diag(ncol(ZL))) %*% t(ref$Lambda)
    re <- ranef(fit, condVar = TRUE)
    va <- attr(re$a, "condVar")[[1]]
    for (k in 1:5) expectRelative(va[, , k], post[c(k, k + 5), c(k, k + 5)], 1e-6)
    vb <- attr(re$b, "condVar")[[1]]
    expectRelative(vb[1, 1, ], diag(post)[11:14], 1e-6)
})

test_that("fitted values and the three kinds of residuals", {
    d <- frontCrossedData()
    fit <- vlmm(y ~ x + (1 | a) + (1 | b), d, weights = w)
    ref <- frontDenseReference(fit, d, y ~ x, list(list(factor = "a"), list(factor = "b")), d$w)
    mu <- as.vector(ref$X %*% fixef(fit) + ref$Z %*% c(unlist(ranef(fit)$a), unlist(ranef(fit)$b)))
    expectRelative(fitted(fit), mu, 1e-10)
    expectRelative(residuals(fit), d$y - mu, 1e-10)
    expectRelative(residuals(fit, "pearson"), (d$y - mu) * sqrt(d$w) / sigma(fit), 1e-10)
    expectRelative(residuals(fit, "deviance"), (d$y - mu) * sqrt(d$w), 1e-10)
    ci <- confint(fit, parm = names(fixef(fit)), level = 0.9, method = "Wald")
    se <- sqrt(diag(vcov(fit)))
    expectRelative(ci[, 2], fixef(fit) + qnorm(0.95) * se, 1e-12)
    expect_identical(colnames(ci), c("5 %", "95 %"))
})

test_that("missing values follow na.action; fitted and residuals are padded under na.exclude", {
    d <- frontCrossedData()
    d$x[c(3, 10)] <- NA
    fit <- vlmm(y ~ x + (1 | a), d)
    expect_identical(nobs(fit), nrow(d) - 2L)
    expect_equal(deviance(fit), deviance(vlmm(y ~ x + (1 | a), d[-c(3, 10), ])))
    ex <- vlmm(y ~ x + (1 | a), d, na.action = na.exclude)
    expect_length(fitted(ex), nrow(d))
    expect_true(all(is.na(residuals(ex)[c(3, 10)])))
    expect_error(vlmm(y ~ x + (1 | a), d, na.action = na.fail), "missing values")
})

test_that("a fit that stops at a limit warns with its status in words", {
    d <- frontCrossedData()
    expect_warning(fit <- vlmm(y ~ x + (x | a) + (1 | b), d, control = voruControl(maxIter = 1)),
                   "iteration limit reached without convergence")
    expect_output(print(summary(fit)), "Convergence: iteration limit reached without convergence")
})

test_that("subset and offset are taken as lm takes them", {
    d <- frontCrossedData()
    expect_equal(deviance(vlmm(y ~ x + (1 | a), d, subset = x > 0)),
                 deviance(vlmm(y ~ x + (1 | a), d[d$x > 0, ])), tolerance = 1e-10)
    d$o <- 0.3 * d$x
    off <- vlmm(y ~ x + (1 | a), d, offset = o)
    inFormula <- vlmm(y ~ x + offset(o) + (1 | a), d)
    shifted <- vlmm(I(y - o) ~ x + (1 | a), d)
    expect_equal(deviance(off), deviance(shifted), tolerance = 1e-10)
    expect_equal(fixef(off), fixef(inFormula), tolerance = 1e-10)
    expect_equal(unname(fixef(off)), unname(fixef(shifted)), tolerance = 1e-8)
    expect_equal(predict(inFormula, d[1:3, ]), predict(inFormula)[1:3], tolerance = 1e-10, ignore_attr = TRUE)
    ## the offset argument is evaluated in newdata, with one in the formula added to it
    both <- vlmm(y ~ x + offset(o) + (1 | a), d, offset = 2 * x)
    for (f in list(off, both))
        for (level in 0:1)
            expect_equal(predict(f, d[c(4, 9, 20), ], level = level), predict(f, level = level)[c(4, 9, 20)],
                         tolerance = 1e-10, ignore_attr = TRUE)
    expect_error(predict(off, d[1:3, setdiff(names(d), "o")]), "offset")
})

test_that("without priors the fit is the builder's model fitted by the routine directly", {
    d <- frontCrossedData()
    fit <- vlmm(y ~ x + (x | a) + (1 | b), d, weights = w, cov.prior = "none")
    m <- vidaModel(d$y, ~ x, list(a = list(factor = "a", Z = ~ 1 + x), b = list(factor = "b")),
                   data = d, weights = d$w, REML = TRUE, cov.prior = list(priorNone(), priorNone()),
                   fixef.prior = priorNone(), var.prior = priorNone())
    .Call(voru:::mer_ST_initialize, m@ST, m@Gp, m@Zt)
    .Call(voru:::mer_optimize, m)
    expect_equal(fit@ST, m@ST, tolerance = 1e-12)
    expect_equal(unname(fixef(fit)), m@fixef, tolerance = 1e-10)
    expect_equal(deviance(fit), .Call(voru:::vida_get_dev, m), tolerance = 1e-12)
})

test_that("with a normal prior on the fixed effects logLik is still the data's likelihood at the mode", {
    d <- frontCrossedData()
    for (cs in list(list(REML = FALSE, scale = "absolute"), list(REML = FALSE, scale = "common"),
                    list(REML = TRUE, scale = "common"))) {
        fit <- vlmm(y ~ x + (1 | a) + (1 | b), d, REML = cs$REML, weights = w,
                    fixef.prior = priorNormal(sd = 0.5, scale = cs$scale, p = 2))
        ref <- frontDenseReference(fit, d, y ~ x, list(list(factor = "a"), list(factor = "b")), d$w)
        V <- sigma(fit)^2 * (tcrossprod(ref$Z %*% ref$Lambda) + diag(1 / d$w))
        X <- ref$X
        beta <- if (cs$REML) solve(crossprod(X, solve(V, X)), crossprod(X, solve(V, d$y))) else fixef(fit)
        r <- d$y - X %*% beta
        n <- nrow(d)
        direct <- -0.5 * ((if (cs$REML) n - 2 else n) * log(2 * pi) + as.numeric(determinant(V)$modulus) +
                          sum(r * solve(V, r)) +
                          (if (cs$REML) as.numeric(determinant(crossprod(X, solve(V, X)))$modulus) else 0))
        label <- paste(cs, collapse = " ")
        expect_equal(as.numeric(logLik(fit)), direct, tolerance = 1e-8, info = label)
        expect_equal(fit@misc$objective, deviance(fit) + fit@misc$penalty)
    }
})
