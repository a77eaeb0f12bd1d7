## Nonlinear fits: fixed-effects formulas, weights, subset, na.action,
## predictions on new data, simulations and refits.

logistic <- circumference ~ SSlogis(age, Asym, xmid, scal)

test_that("fixed-effects covariates, subset, na.action and weights of vnlmm", {
    o <- as.data.frame(Orange)
    o$grp <- factor(ifelse(as.integer(as.character(o$Tree)) <= 2, "a", "b"))
    fit <- vnlmm(logistic, o, random = Asym ~ 1 | Tree, fixed = list(Asym ~ grp, xmid + scal ~ 1))
    expect_identical(names(fixef(fit)), c("Asym.(Intercept)", "Asym.grpb", "xmid", "scal"))
    ## the fitted values are the model at the fixed effects plus the random effects
    b <- ranef(fit)$Tree[as.character(o$Tree), "Asym"]
    beta <- fixef(fit)
    asym <- beta[[1]] + beta[[2]] * (o$grp == "b") + b
    expect_equal(unname(fitted(fit)), asym / (1 + exp((beta[["xmid"]] - o$age) / beta[["scal"]])), tolerance = 1e-8)
    ## nlme's start with covariates: one value per fixed effect
    again <- vnlmm(logistic, o, random = Asym ~ 1 | Tree, fixed = list(Asym ~ grp, xmid + scal ~ 1),
                   start = c(190, 10, 700, 340))
    expect_equal(fixef(again), fixef(fit), tolerance = 1e-4)
    expect_error(vnlmm(logistic, o, random = Asym ~ 1 | Tree, fixed = list(Asym ~ grp, xmid + scal ~ 1),
                       start = c(190, 700, 340)),
                 "start has 3 values, but the model has 4 fixed effects \\(Asym.\\(Intercept\\), Asym.grpb, xmid, scal\\)")
    ## nlme's list(Tree = Asym ~ 1) is Asym ~ 1 | Tree
    expect_equal(fixef(vnlmm(logistic, o, random = list(Tree = Asym ~ 1),
                             fixed = list(Asym ~ grp, xmid + scal ~ 1))), fixef(fit))
    ## one formula for all parameters is the default
    expect_equal(fixef(vnlmm(logistic, o, random = Asym ~ 1 | Tree, fixed = Asym + xmid + scal ~ 1)),
                 fixef(vnlmm(logistic, o, random = Asym ~ 1 | Tree)))
    expect_error(vnlmm(logistic, o, random = Asym ~ 1 | Tree, fixed = list(Asymp ~ grp)),
                 "fixed-effects formula Asymp ~ grp names Asymp, not a parameter of the model")
    ## subset and na.action give the fit of the reduced data
    o$circumference[3] <- NA
    sub <- vnlmm(logistic, o, random = Asym ~ 1 | Tree, subset = age > 118, na.action = na.exclude)
    ref <- vnlmm(logistic, o[o$age > 118 & !is.na(o$circumference), ], random = Asym ~ 1 | Tree)
    expect_equal(fixef(sub), fixef(ref), tolerance = 1e-8)
    expect_identical(nobs(sub), 29L)
    expect_length(fitted(sub), 30L)
    expect_true(is.na(fitted(sub)[["3"]]))
    ## weights 4 are the model with residual variance sigma^2 / 4: the same
    ## likelihood at twice the residual scale, the same random-effects variance
    o <- as.data.frame(Orange)
    o$w <- 4
    plain <- vnlmm(logistic, o, random = Asym ~ 1 | Tree)
    weighted <- vnlmm(logistic, o, random = Asym ~ 1 | Tree, weights = w)
    expect_equal(fixef(weighted), fixef(plain), tolerance = 1e-6)
    expect_equal(sigma(weighted), 2 * sigma(plain), tolerance = 1e-6)
    expect_equal(as.numeric(logLik(weighted)), as.numeric(logLik(plain)), tolerance = 1e-8)
    expect_equal(VarCorr(weighted)$Tree[1, 1], VarCorr(plain)$Tree[1, 1], tolerance = 1e-5)
    o$w <- rep(c(1, 10), length.out = 35)
    expect_gt(max(abs(fixef(vnlmm(logistic, o, random = Asym ~ 1 | Tree, weights = w)) - fixef(plain))), 0.5)
    o$w[1] <- 0
    expect_error(vnlmm(logistic, o, random = Asym ~ 1 | Tree, weights = w), "weights has 1 zero")
    expect_error(vnlmm(logistic, o, random = Asym ~ 1 | Tree, weights = nlme::varPower()),
                 "variance functions \\(varFunc\\) are not supported")
})

test_that("misspelt start names, a matrix as data", {
    expect_error(vnlmm(logistic, Orange, random = Asym ~ 1 | Tree, start = c(Asymm = 200, xmid = 700, scal = 350)),
                 "start names Asymm, which the model call SSlogis\\(age, Asym, xmid, scal\\) does not use")
    expect_error(vnlmm(circumference ~ SSlogis(age, A, xmid, scal), Orange, random = xmid ~ 1 | Tree,
                       start = c(xmid = 700, scal = 350)),
                 "the model uses A, which is neither a column of data nor a parameter named in start")
    expect_error(vnlmm(logistic, as.matrix(Orange), random = Asym ~ 1 | Tree), "data must be a data frame, not a matrix")
    expect_error(vnlmm(logistic, Orange), "random is needed: a formula such as Asym ~ 1 \\| Tree")
})

test_that("predict on new data, simulate and refit of a nonlinear fit", {
    fit <- vnlmm(logistic, Orange, random = Asym ~ 1 | Tree)
    beta <- fixef(fit)
    model <- function(asym, age) asym / (1 + exp((beta[["xmid"]] - age) / beta[["scal"]]))
    expect_equal(unname(predict(fit, Orange)), unname(fitted(fit)), tolerance = 1e-10)
    new <- data.frame(age = c(100, 2000), Tree = c("3", "5"))
    expect_equal(unname(predict(fit, new)),
                 model(beta[["Asym"]] + ranef(fit)$Tree[c("3", "5"), "Asym"], new$age), tolerance = 1e-10)
    expect_equal(unname(predict(fit, new["age"], level = 0)), model(beta[["Asym"]], new$age), tolerance = 1e-10)
    expect_equal(unname(predict(fit, level = 0)), model(beta[["Asym"]], Orange$age), tolerance = 1e-10)
    expect_error(predict(fit, data.frame(age = 1, Tree = "9")), "levels of Tree that the fit has not seen")
    expect_equal(unname(predict(fit, data.frame(age = 1, Tree = "9"), newLevels = TRUE)), model(beta[["Asym"]], 1))
    expect_error(predict(fit, data.frame(Tree = "1")), "newdata has no column age")
    ## simulations: reproducible from a seed, centred on the fitted values
    s1 <- simulate(fit, nsim = 200, seed = 4)
    expect_identical(simulate(fit, nsim = 200, seed = 4), s1)
    expect_identical(dim(s1), c(35L, 200L))
    expect_lt(max(abs(rowMeans(s1) - predict(fit, level = 0))), 6 * sqrt(sum(unlist(VarCorr(fit))) + sigma(fit)^2) / sqrt(200))
    ## refit to the fit's own response is the fit; to a simulated one a new fit
    before <- unserialize(serialize(fit@fixef, NULL))
    same <- refit(fit, Orange$circumference)
    expect_equal(fixef(same), fixef(fit), tolerance = 1e-6)
    other <- refit(fit, s1$sim_1)
    expect_equal(fixef(other), fixef(vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal),
                                           transform(Orange, circumference = s1$sim_1),
                                           random = Asym ~ 1 | Tree, start = fixef(fit))), tolerance = 1e-4)
    expect_identical(fit@fixef, before)
    expect_error(refit(fit, 1:3), "newresp must be 35 finite numbers")
    ## update: the model formula is vnlmm's argument model
    tenth <- update(fit, I(circumference / 10) ~ .)
    expect_equal(fixef(tenth)[["Asym"]], fixef(fit)[["Asym"]] / 10, tolerance = 1e-4)
    expect_equal(fixef(tenth)[c("xmid", "scal")], fixef(fit)[c("xmid", "scal")], tolerance = 1e-4)
    expect_equal(fixef(update(fit, . ~ .)), fixef(fit))
})
