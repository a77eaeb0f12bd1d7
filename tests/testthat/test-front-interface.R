## The interface a user of nlme expects: nlme's generics in either load
## order, the level argument, arguments a method does not use refused, and
## the quantities that must agree with a dense computation.

test_that("fixef, ranef, VarCorr and getVarCov answer voru and lme fits in either load order", {
    results <- loadOrderResults(c(
        "v <- vlmm(distance ~ age + (age | Subject), Orthodont, REML = FALSE)",
        "l <- lme(distance ~ age, Orthodont, random = ~ 1 | Subject, method = 'ML')",
        "result <- list(v = list(fixef(v), ranef(v), VarCorr(v), getVarCov(v)),",
        "               l = list(fixef(l), ranef(l), VarCorr(l), getVarCov(l)))"))
    for (got in results) {
        v <- vlmm(distance ~ age + (age | Subject), nlme::Orthodont, REML = FALSE)
        expect_equal(got$v[[1]], fixef(v), tolerance = 1e-8)
        expect_equal(got$v[[2]]$Subject, ranef(v)$Subject, tolerance = 1e-6)
        expect_equal(unclass(got$v[[3]])[[1]], unclass(VarCorr(v))[[1]], tolerance = 1e-6)
        expect_equal(got$v[[4]], getVarCov(v), tolerance = 1e-6)
        l <- nlme::lme(distance ~ age, nlme::Orthodont, random = ~ 1 | Subject, method = "ML")
        expect_equal(got$l, list(nlme::fixef(l), nlme::ranef(l), nlme::VarCorr(l), nlme::getVarCov(l)))
    }
})

test_that("level 0 and 1, REML of logLik, Pearson residuals, and arguments a method does not use", {
    d <- frontCrossedData()
    fit <- vlmm(y ~ x + (1 | a) + (1 | b), d, weights = w)
    X <- model.matrix(~ x, d)
    population <- as.vector(X %*% fixef(fit))
    nd <- data.frame(x = c(-1, 2), a = c("a", "zz"), b = c("A", "D"))
    cases <- list(
        list(predict(fit, nd, level = 0), fixef(fit)[[1]] + fixef(fit)[[2]] * nd$x),
        list(predict(fit, d[c(1, 58), ], level = 1), fitted(fit)[c(1, 58)]),
        list(predict(fit, d[c(1, 58), ], level = 0), population[c(1, 58)]),
        list(fitted(fit, level = 0), population),
        list(residuals(fit, level = 0), d$y - population),
        list(residuals(fit, "pearson", level = 0), (d$y - population) * sqrt(d$w) / sigma(fit)),
        list(residuals(fit, "pearson"), residuals(fit) * sqrt(d$w) / sigma(fit)))
    for (i in seq_along(cases)) expectRelative(cases[[i]][[1]], cases[[i]][[2]], 1e-10, label = i)

    ## logLik(REML = FALSE) of a REML fit: the ML log-likelihood at its
    ## covariance estimates, from the dense marginal model
    ref <- frontDenseReference(fit, d, y ~ x, list(list(factor = "a"), list(factor = "b")), d$w)
    ll <- logLik(fit, REML = FALSE)
    expectRelative(as.numeric(ll), -ref$ML / 2, 1e-8)
    expectRelative(as.numeric(logLik(fit)), -ref$REML / 2, 1e-8)
    expect_false(attr(ll, "REML"))
    expectRelative(as.numeric(logLik(fit, REML = TRUE)), as.numeric(logLik(fit)), 1e-12)
    ## the df: 2 fixed effects, 2 variances, the residual scale
    expect_identical(attr(ll, "df"), 5L)

    ## a nonlinear fit: Pearson residuals divided by sigma, level 0 the model
    ## at the fixed effects
    nl <- vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal), Orange, random = Asym ~ 1 | Tree,
                start = c(Asym = 200, xmid = 700, scal = 350))
    expectRelative(residuals(nl, "pearson"), residuals(nl) / sigma(nl), 1e-12)
    beta <- fixef(nl)
    expectRelative(fitted(nl, level = 0),
                   beta[["Asym"]] / (1 + exp((beta[["xmid"]] - Orange$age) / beta[["scal"]])), 1e-10)
    expect_error(logLik(nl, REML = TRUE), "linear mixed models only")

    refused <- list(quote(predict(fit, se.fit = TRUE)), quote(fitted(fit, type = "link")),
                    quote(logLik(fit, foo = 1)), quote(residuals(fit, "pearson", 2, scale = 1)),
                    quote(fixef(fit, 1)), quote(ranef(fit, drop = TRUE)), quote(VarCorr(fit, rdig = 2)),
                    quote(sigma(fit, 1)), quote(vcov(fit, complete = TRUE)), quote(nobs(fit, use.fallback = TRUE)),
                    quote(deviance(fit, REML = FALSE)), quote(coef(fit, complete = TRUE)),
                    quote(simulate(fit, 1, 1, newdata = d)), quote(model.matrix(fit, data = d)),
                    quote(terms(fit, keep.order = TRUE)), quote(weights(fit, type = "working")),
                    quote(df.residual(fit, 1)), quote(formula(fit, env = 1)),
                    quote(summary(fit, correlation = TRUE)), quote(refit(fit, d$y, control = 1)),
                    quote(print(VarCorr(fit), comp = "Variance")))
    for (call in refused) {
        err <- tryCatch(eval(call), error = function(e) conditionMessage(e))
        expect_match(err, "of a voru fit does not use (the argument|an unnamed argument)", info = deparse1(call))
    }
    expect_error(predict(fit, se.fit = TRUE), "predict of a voru fit does not use the argument \"se.fit\"",
                 fixed = TRUE)
    expect_error(fitted(fit, level = 2), "level must be 0 (the population", fixed = TRUE)
})

test_that("VarCorr's correlations and logLik's df follow the fitted factors; a second term is named by its coefficients", {
    fit <- vlmm(weight ~ Time + (Time | Chick) + (0 + I(Time^2) | Chick), ChickWeight, REML = FALSE)
    st <- fit@ST[[1]]
    Tm <- diag(2); Tm[2, 1] <- st[2, 1]
    Sigma <- sigma(fit)^2 * Tm %*% diag(diag(st)^2) %*% t(Tm)
    vc <- VarCorr(fit)
    expect_identical(names(vc), c("Chick", "Chick (0 + I(Time^2))"))
    expectRelative(vc[[1]], Sigma, 1e-10)
    expectRelative(attr(vc[[1]], "correlation")[2, 1], Sigma[2, 1] / sqrt(Sigma[1, 1] * Sigma[2, 2]), 1e-10)
    expectRelative(vc[[2]], sigma(fit)^2 * fit@ST[[2]]^2, 1e-10)
    ## 2 fixed effects, 3 + 1 covariance parameters, the residual scale
    expect_identical(attr(logLik(fit), "df"), 7L)
    expect_identical(df.residual(fit), nrow(ChickWeight) - 7L)
    expect_equal(extractAIC(fit), c(7, AIC(fit)))
    expect_equal(extractAIC(fit, k = log(nrow(ChickWeight))), c(7, BIC(fit)))
    expect_identical(family(fit)$family, "gaussian")
    expect_identical(unname(weights(fit)), NULL)
    expect_identical(attr(terms(fit), "term.labels"), "Time")
    printed <- capture.output(print(vc))
    expect_true(any(grepl("^ Chick \\(0 \\+ I\\(Time\\^2\\)\\)", printed)))
    expect_false(any(grepl("Chick.1", printed, fixed = TRUE)))
})

test_that("simulate draws the fitted marginal variance of a correlated term far from x = 0", {
    fit <- vlmm(weight ~ Time + (Time | Chick), ChickWeight)
    at <- ChickWeight$Time == 21
    z <- c(1, 21)
    Sigma <- VarCorr(fit)[[1]]
    expected <- sum(z * (Sigma %*% z)) + sigma(fit)^2
    ## a transposed factor would give another variance
    st <- fit@ST[[1]]
    Lambda <- diag(2); Lambda[2, 1] <- st[2, 1]; Lambda <- Lambda %*% diag(diag(st))
    transposed <- sigma(fit)^2 * sum(z * (crossprod(Lambda) %*% z)) + sigma(fit)^2
    expect_gt(abs(transposed / expected - 1), 0.3)
    sims <- as.matrix(simulate(fit, 1500, seed = 3))[at, ]
    ## the fixed part is the same at Time 21 for every chick: pool the draws
    v <- var(as.vector(sims - rowMeans(sims))) * length(sims) / (length(sims) - nrow(sims))
    expect_lt(abs(v / expected - 1), 0.05)
})

test_that("a crossed or nested factor has interaction's levels and predicts its own data as fitted", {
    d <- frontCrossedData()
    d <- d[-(1:7), ]
    for (formula in list(y ~ x + (1 | a:b), y ~ x + (1 | a/b))) {
        fit <- vlmm(formula, d)
        expect_identical(rownames(ranef(fit)[["a:b"]]), levels(droplevels(interaction(d$a, d$b, sep = ":"))))
        expectRelative(predict(fit, newdata = d), fitted(fit), 1e-10)
    }
})

test_that("simulate gives a two-column binomial response as counts and a factor response as a factor", {
    cancer <- vglmm(cbind(ncases, ncontrols) ~ agegp + (1 | alcgp), esoph, family = binomial)
    sims <- simulate(cancer, 2, seed = 1)
    expect_identical(dim(sims$sim_1), c(nrow(esoph), 2L))
    expect_identical(colnames(sims$sim_1), c("ncases", "ncontrols"))
    expect_equal(rowSums(sims$sim_2), esoph$ncases + esoph$ncontrols)
    expect_true(all(sims$sim_1 == round(sims$sim_1)))
    back <- refit(cancer, sims$sim_1)
    esoph2 <- esoph; esoph2$s <- sims$sim_1[, 1]; esoph2$f <- sims$sim_1[, 2]
    direct <- vglmm(cbind(s, f) ~ agegp + (1 | alcgp), esoph2, family = binomial)
    expect_equal(deviance(back), deviance(direct), tolerance = 1e-6)
    expect_error(refit(cancer, sims$sim_1 * 2), "other numbers of trials")
    b <- MASS::bacteria
    fit <- vglmm(y ~ trt + (1 | ID), b, family = binomial)
    s <- simulate(fit, 1, seed = 2)$sim_1
    expect_true(is.factor(s))
    expect_identical(levels(s), levels(b$y))
})

test_that("anova compares only what is comparable, and fits with priors without their priors", {
    map1 <- vlmm(decrease ~ treatment + (1 | colpos), OrchardSprays, REML = FALSE)
    map0 <- vlmm(decrease ~ treatment + (1 | colpos) + (1 | rowpos), OrchardSprays, REML = FALSE)
    ml1 <- vlmm(decrease ~ treatment + (1 | colpos), OrchardSprays, REML = FALSE, cov.prior = "none")
    ml0 <- vlmm(decrease ~ treatment + (1 | colpos) + (1 | rowpos), OrchardSprays, REML = FALSE,
                cov.prior = "none")
    a <- anova(map1, map0)
    expect_equal(a$logLik, c(as.numeric(logLik(ml1)), as.numeric(logLik(ml0))), tolerance = 1e-6)
    expect_gte(a$Chisq[2], -1e-6)
    expect_match(attr(a, "heading")[1], "refitted without their priors")
    expect_equal(a$BIC, c(BIC(ml1), BIC(ml0)), tolerance = 1e-6)

    ## lm and lme (by ML) have the same data: their log-likelihoods compare
    lmFit <- lm(decrease ~ treatment, OrchardSprays)
    withLm <- anova(ml1, lmFit)
    expect_identical(rownames(withLm), c("lmFit", "ml1"))
    expect_equal(withLm$logLik[1], as.numeric(logLik(lmFit)))
    expect_equal(withLm$BIC[1], BIC(lmFit))
    lmeFit <- nlme::lme(decrease ~ treatment, OrchardSprays, random = ~ 1 | colpos, method = "ML")
    expect_equal(anova(ml1, lmeFit)$logLik[2], as.numeric(logLik(lmeFit)))

    reml <- vlmm(decrease ~ treatment + (1 | colpos), OrchardSprays, cov.prior = "none")
    remlSmall <- vlmm(decrease ~ 1 + (1 | colpos), OrchardSprays, cov.prior = "none")
    reml0 <- vlmm(decrease ~ treatment + (1 | colpos) + (1 | rowpos), OrchardSprays, cov.prior = "none")
    expect_equal(anova(reml, reml0)$logLik, c(as.numeric(logLik(reml)), as.numeric(logLik(reml0))))
    esoph$tot <- esoph$ncases + esoph$ncontrols
    laplace <- vglmm(cbind(ncases, ncontrols) ~ agegp + (1 | alcgp), esoph, family = binomial, cov.prior = "none")
    agq <- vglmm(cbind(ncases, ncontrols) ~ agegp + (1 | alcgp), esoph, family = binomial, nAGQ = 9,
                 cov.prior = "none")
    other <- OrchardSprays; other$decrease <- rev(other$decrease)
    cases <- list(
        list(quote(anova(laplace, agq)), "different approximations (the Laplace approximation; adaptive Gauss-Hermite quadrature with 9 points)"),
        list(quote(anova(reml, remlSmall)), "REML fits with different fixed effects do not compare (reml and remlSmall)"),
        list(quote(anova(reml, ml1)), "REML and ML fits do not compare"),
        list(quote(anova(ml1, lm(decrease ~ treatment, other))), "different responses or data"),
        list(quote(anova(ml1, lm(decrease ~ treatment, OrchardSprays[-1, ]))), "different numbers of observations (64, 63)"),
        list(quote(anova(ml1, nlme::lme(decrease ~ treatment, OrchardSprays, random = ~ 1 | colpos))),
             "REML and ML fits do not compare"),
        list(quote(anova(ml1, 1:64)), "has no logLik method"),
        list(quote(anova(laplace, glm(cbind(ncases, ncontrols) ~ agegp, binomial, esoph))),
             "different approximations (the Laplace approximation; the exact likelihood)"),
        list(quote(anova(ml1, vlmm(decrease ~ treatment + (1 | colpos), OrchardSprays, REML = FALSE,
                                   weights = rep(1:2, 32), cov.prior = "none"))), "different prior weights"))
    for (case in cases)
        expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse1(case[[1]]))
})

test_that("drop1 refits each reduced model by ML without priors", {
    d <- frontCrossedData()
    d$z <- rep(c(-1, 0, 1), length.out = nrow(d))
    fit <- vlmm(y ~ x + z + (1 | a) + (1 | b), d)
    t <- drop1(fit)
    full <- vlmm(y ~ x + z + (1 | a) + (1 | b), d, REML = FALSE, cov.prior = "none")
    noX <- vlmm(y ~ z + (1 | a) + (1 | b), d, REML = FALSE, cov.prior = "none")
    noZ <- vlmm(y ~ x + (1 | a) + (1 | b), d, REML = FALSE, cov.prior = "none")
    expect_identical(rownames(t), c("<none>", "x", "z"))
    expect_equal(t$logLik, c(as.numeric(logLik(full)), as.numeric(logLik(noX)), as.numeric(logLik(noZ))),
                 tolerance = 1e-6)
    expect_equal(t$LRT[2:3], 2 * (as.numeric(logLik(full)) - c(logLik(noX), logLik(noZ))), tolerance = 1e-5)
    expect_equal(t$Df[2:3], c(1, 1))
    expect_match(attr(t, "heading")[1], "REML fits refitted by ML; refitted without priors")
    expect_identical(rownames(drop1(fit, ~ z)), c("<none>", "z"))
    expect_error(drop1(fit, "w"), "scope must name fixed-effect terms")
})

test_that("print names the priors, tiny variances in significant digits, verbose prints the priors in words", {
    map <- vlmm(decrease ~ treatment + (1 | colpos), OrchardSprays, REML = FALSE)
    printed <- capture.output(print(map))
    expect_true(any(printed == paste0("Priors: (1 | colpos): gamma(shape 2.5, rate 0) on the SD [improper: -3 log SD]; ",
                                      "fixed effects: none; residual scale: none")))
    vc <- VarCorr(map)
    vc[[1]][1, 1] <- 1.532e-17
    attr(vc[[1]], "stddev") <- sqrt(1.532e-17)
    shown <- voru:::formatVarCorr(vc)
    expect_identical(unname(shown[1, c("Variance", "Std.Dev.")]), c("1.532e-17", "3.914e-09"))
    expect_identical(unname(shown[2, "Variance"]), "349.5")
    ml <- vlmm(decrease ~ treatment + (1 | colpos), OrchardSprays, REML = FALSE, cov.prior = "none")
    expect_identical(unname(voru:::formatVarCorr(VarCorr(ml))[1, "Variance"]), "0")
    verbose <- capture.output(vlmm(decrease ~ treatment + (1 | colpos), OrchardSprays, REML = FALSE,
                                   control = voruControl(verbose = TRUE)))
    expect_identical(verbose[1:2], c("Priors:", " (1 | colpos): gamma(shape 2.5, rate 0) on the SD [improper: -3 log SD]"))
    expect_false(any(grepl("type      :|families  :|covariance prior:", verbose)))
    expect_true(any(grepl("^ +0: +557\\.3", verbose)))
})

test_that("a fit keeps the row names once, in its model frame", {
    d <- frontCrossedData()
    rownames(d) <- paste0("obs", seq_len(nrow(d)))
    fit <- vlmm(y ~ x + (1 | a), d)
    expect_null(rownames(fit@X))
    expect_identical(names(fitted(fit)), rownames(d))
    copies <- 0L
    for (s in slotNames(fit)) {
        v <- slot(fit, s)
        if (is.list(v) && !is.data.frame(v)) next
        if (identical(rownames(v), rownames(d)) || identical(names(v), rownames(d))) copies <- copies + 1L
    }
    expect_identical(copies, 1L)
})
