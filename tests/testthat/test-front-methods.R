## predict, simulate, anova, refit and update, and R's copy semantics.

test_that("predict with and without random effects, on the data and on new data with new levels", {
    d <- frontCrossedData()
    fit <- vlmm(y ~ x + (x | a) + (1 | b), d)
    X <- model.matrix(~ x, d)
    ba <- as.matrix(ranef(fit)$a); bb <- as.matrix(ranef(fit)$b)
    own <- as.vector(X %*% fixef(fit)) + ba[as.character(d$a), 1] + d$x * ba[as.character(d$a), 2] +
        bb[as.character(d$b), 1]
    expectRelative(predict(fit), own, 1e-10)
    expectRelative(predict(fit, level = 0), X %*% fixef(fit), 1e-10)
    new <- data.frame(x = c(0.5, -1, 2), a = c("b", "zz", "e"), b = c("D", "A", "new"))
    expect_error(predict(fit, new), "levels of a that the fit has not seen \\(zz\\)")
    p <- predict(fit, new, newLevels = TRUE)
    expected <- fixef(fit)[1] + fixef(fit)[2] * new$x +
        c(ba["b", 1] + 0.5 * ba["b", 2], 0, ba["e", 1] + 2 * ba["e", 2]) + c(bb["D", 1], bb["A", 1], 0)
    expectRelative(p, expected, 1e-10)
    expectRelative(predict(fit, new, level = 0), fixef(fit)[1] + fixef(fit)[2] * new$x, 1e-10)
    ## factors in the fixed part keep the fit's levels and contrasts
    fit2 <- vlmm(breaks ~ tension + (1 | wool), warpbreaks, cov.prior = list(wool = priorGamma(2, 0.5)))
    one <- predict(fit2, data.frame(tension = "H", wool = "B"))
    expectRelative(one, sum(fixef(fit2)[c(1, 3)]) + ranef(fit2)$wool["B", 1], 1e-10)
})

test_that("simulate is reproducible with a seed and matches the fitted model's moments", {
    d <- frontCrossedData()[1:30, ]
    fit <- vlmm(y ~ x + (1 | a), d, weights = w)
    s1 <- simulate(fit, nsim = 3, seed = 42)
    expect_identical(simulate(fit, nsim = 3, seed = 42), s1)
    expect_false(identical(simulate(fit, nsim = 3, seed = 43), s1))
    expect_identical(dim(s1), c(30L, 3L))
    ## y ~ N(X beta, sigma^2 (Z Lambda Lambda' Z' + W^-1))
    n <- 4000
    sims <- as.matrix(simulate(fit, nsim = n, seed = 1))
    X <- model.matrix(~ x, d)
    Z <- lmmDenseZ(list(list(factor = "a")), d)
    theta <- fit@ST[[1]][1, 1]
    V <- sigma(fit)^2 * (theta^2 * tcrossprod(Z) + diag(1 / d$w))
    m <- as.vector(X %*% fixef(fit))
    se <- sqrt(diag(V) / n)
    expect_true(all(abs(rowMeans(sims) - m) < 4.5 * se))
    C <- cov(t(sims))
    ## standard error of a sample covariance: sqrt((V_ii V_jj + V_ij^2) / n)
    seC <- sqrt((outer(diag(V), diag(V)) + V^2) / n)
    expect_true(all(abs(C - V) < 5 * seC))
})

test_that("anova of one model: sequential sums of squares of lm on the data whitened by the fitted covariance", {
    d <- frontCrossedData()
    d$f <- factor(rep(c("u", "v", "w"), length.out = nrow(d)))
    fit <- vlmm(y ~ x + f + x:f + (1 | a) + (1 | b), d, weights = w)
    ref <- frontDenseReference(fit, d, y ~ x + f + x:f, list(list(factor = "a"), list(factor = "b")), d$w)
    V <- tcrossprod(ref$Z %*% ref$Lambda) + diag(1 / d$w)
    R <- chol(V)
    ys <- backsolve(R, d$y, transpose = TRUE)
    Xs <- backsolve(R, ref$X, transpose = TRUE)
    lmFit <- lm(ys ~ 0 + Xs)
    effects <- lmFit$effects[seq_len(ncol(Xs))]
    assign <- attr(ref$X, "assign")
    ss <- tapply(effects^2, assign, sum)[-1]
    a <- anova(fit)
    expect_identical(rownames(a), c("x", "f", "x:f"))
    expect_identical(a$Df, c(1L, 2L, 2L))
    expectRelative(a[["Sum Sq"]], ss, 1e-6)
    expectRelative(a[["F value"]], ss / a$Df / sigma(fit)^2, 1e-6)
})

test_that("anova of several models is a likelihood-ratio table of their logLiks; fits with priors are refitted without them", {
    d <- frontCrossedData()
    small <- vlmm(y ~ 1 + (1 | a), d, REML = FALSE, cov.prior = "none")
    big <- vlmm(y ~ x + (1 | a) + (1 | b), d, REML = FALSE, cov.prior = "none")
    a <- anova(big, small)
    expect_identical(rownames(a), c("small", "big"))
    l0 <- logLik(small); l1 <- logLik(big)
    expect_equal(a$logLik, c(as.numeric(l0), as.numeric(l1)))
    expect_equal(a$Chisq[2], 2 * (as.numeric(l1) - as.numeric(l0)))
    expect_identical(a$Df[2], 2)
    expect_equal(a[["Pr(>Chisq)"]][2], pchisq(a$Chisq[2], 2, lower.tail = FALSE))
    expect_equal(a$AIC, c(AIC(small), AIC(big)))
    expect_equal(a$BIC, c(BIC(small), BIC(big)))
    ## with the default priors: the same table, from fits refitted without them
    smallP <- vlmm(y ~ 1 + (1 | a), d, REML = FALSE)
    bigP <- vlmm(y ~ x + (1 | a) + (1 | b), d, REML = FALSE)
    before <- frontSnapshot(smallP)
    aP <- anova(smallP, bigP)
    expect_equal(aP$logLik, a$logLik, tolerance = 1e-6)
    expect_identical(frontSnapshot(smallP), before)
    expect_match(attr(aP, "heading")[1], "smallP, bigP refitted without their priors")
    ## models whose names agree get distinct row names
    same <- anova(small, small)
    expect_identical(rownames(same), c("small", "small.1"))
    expect_equal(same$logLik, rep(as.numeric(l0), 2))
    expect_identical(rownames(anova(big, small, small)), c("small", "small.1", "big"))
})

test_that("fitting, refitting and evaluating never change an object the user holds", {
    d <- frontCrossedData()
    fit <- vlmm(y ~ x + (x | a) + (1 | b), d)
    before <- frontSnapshot(fit)
    fit2 <- fit
    y2 <- d$y + rnorm(nrow(d))
    r <- refit(fit2, y2)
    invisible(list(predict(fit2, d[1:3, ]), simulate(fit2, 2, seed = 1), anova(fit2),
                   summary(fit2), ranef(fit2, condVar = TRUE), refit(fit2, y2)))
    expect_identical(frontSnapshot(fit), before)
    expect_identical(frontSnapshot(fit2), before)
    ## the refit is the fit of the new response
    direct <- vlmm(y2 ~ x + (x | a) + (1 | b), transform(d, y2 = y2))
    expect_equal(deviance(r), deviance(direct), tolerance = 1e-6)
    expect_equal(fixef(r), setNames(fixef(direct), names(fixef(r))), tolerance = 1e-4)
    ## the copy a routine works on shares no vector with the original
    copy <- voru:::modelCopy(fit)
    .Call(voru:::mer_ST_setPars, copy, rep(0.5, 4))
    .Call(voru:::vida_get_dev, copy)
    expect_identical(frontSnapshot(fit), before)
    ## without the copy the routine writes into the user's object (why the copies are needed)
    plain <- as(fit, "vida", strict = TRUE)
    .Call(voru:::mer_ST_setPars, plain, rep(0.5, 4))
    expect_false(identical(fit@ST, before[[3]]))
})

test_that("update, formula, model.frame, model.matrix", {
    d <- frontCrossedData()
    fit <- vlmm(y ~ x + (1 | a), d, REML = FALSE)
    up <- update(fit, . ~ . + (1 | b))
    expect_equal(deviance(up), deviance(vlmm(y ~ x + (1 | a) + (1 | b), d, REML = FALSE)))
    expect_identical(formula(up), y ~ x + (1 | a) + (1 | b))
    expect_false(isTRUE(all.equal(deviance(update(fit, REML = TRUE)), deviance(fit))))
    expect_identical(nrow(model.frame(fit)), nrow(d))
    expect_identical(colnames(model.matrix(fit)), c("(Intercept)", "x"))
    Z <- model.matrix(fit, "random")
    expect_equal(as.matrix(Z), lmmDenseZ(list(list(factor = "a")), d), ignore_attr = TRUE)
})

test_that("each plot is one page, with graphical arguments passed through and axes in words", {
    fit <- vlmm(y ~ x + (x | a) + (1 | b), frontCrossedData())
    dir <- tempfile("plots")
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE))
    pages <- function(...) {
        before <- list.files(dir)
        grDevices::png(file.path(dir, paste0(length(before), "-%03d.png")))
        plot(fit, ...)
        grDevices::dev.off()
        length(list.files(dir)) - length(before)
    }
    expect_identical(pages(), 1L)
    expect_identical(pages(main = "x", col = "blue", pch = 2), 1L)
    expect_identical(pages(which = "ranef"), 1L)
    expect_identical(pages(which = "ranef", main = "caterpillar", col = "red", level = 0.9), 1L)
    expect_error(plot(fit, level = 2), "level must be one number between 0 and 1")
    expect_identical(voru:::coefficientWords("(Intercept)"), "intercept")
    expect_identical(voru:::coefficientWords("Asym", nonlinear = TRUE), "parameter Asym")
})

test_that("coef adds the random effects to the fixed effects, level by level", {
    d <- frontCrossedData()
    fit <- vlmm(y ~ x + (x | a) + (1 | b), d)
    cf <- coef(fit)
    expect_equal(cf$a$x, unname(fixef(fit)["x"] + ranef(fit)$a$x))
    expect_equal(cf$b[["(Intercept)"]], unname(fixef(fit)[1] + ranef(fit)$b[[1]]))
    expect_equal(cf$b$x, rep(unname(fixef(fit)["x"]), 4))
    expect_identical(rownames(cf$a), letters[1:5])
})

test_that("verbose shows the priors and the optimiser's progress", {
    out <- capture.output(invisible(vlmm(y ~ x + (1 | a), frontCrossedData(), control = voruControl(verbose = TRUE))))
    expect_true(any(grepl("^Priors:", out)) && any(grepl("^ \\(1 \\| a\\): gamma", out)))
    expect_true(sum(grepl("^ +[0-9]+: +[0-9.]+:", out)) >= 3)
    expect_length(capture.output(invisible(vlmm(y ~ x + (1 | a), frontCrossedData()))), 0L)
})

test_that("the fitted class is a model object that every routine accepts", {
    fit <- vlmm(y ~ x + (x | a) + (1 | b), frontCrossedData())
    expect_true(is(fit, "vida"))
    expect_true(.Call(voru:::mer_validate, fit))
    copy <- voru:::copyModel(fit)
    expect_s4_class(copy, "voruFit")
    expect_equal(.Call(voru:::vida_get_dev, copy), deviance(fit), tolerance = 1e-12)
    expect_equal(.Call(voru:::vida_calculatePriorPenalty, copy), fit@misc$penalty, tolerance = 1e-12)
    expect_equal(.Call(voru:::mer_ST_getPars, copy), unlist(lapply(fit@ST, function(s) c(diag(s), s[lower.tri(s)]))))
    .Call(voru:::mer_optimize, copy)
    expect_equal(copy@ST, fit@ST, tolerance = 1e-6)
    expect_true(copy@dims[["fitStatus"]] %in% 3:6)
})

test_that("data-dependent transformations predict new data with the fit's coefficients", {
    d <- frontCrossedData()
    fit <- vlmm(y ~ poly(x, 2) + (scale(x) | a), d)
    expect_equal(predict(fit, d[c(2, 7, 30), ]), predict(fit)[c(2, 7, 30)], tolerance = 1e-10,
                 ignore_attr = TRUE)
    expect_equal(predict(fit, d[c(2, 7, 30), ], level = 0), predict(fit, level = 0)[c(2, 7, 30)],
                 tolerance = 1e-10, ignore_attr = TRUE)
})
