## Formula parsing, prior checks and bad input: every mistake is an R
## error that names it, raised before the model is built.

test_that("the random part: intercepts, slopes, no intercept, shared, crossed and nested factors", {
    cases <- list(
        list(f = y ~ x + (1 | g), fixed = y ~ x, labels = "(1 | g)", groups = "g"),
        list(f = y ~ (x | g), fixed = y ~ 1, labels = "(x | g)", groups = "g"),
        list(f = y ~ x + (0 + x | g) + (1 | g), fixed = y ~ x, labels = c("(0 + x | g)", "(1 | g)"),
             groups = c("g", "g")),
        list(f = y ~ (1 | a) + x + (1 | b), fixed = y ~ x, labels = c("(1 | a)", "(1 | b)"), groups = c("a", "b")),
        list(f = y ~ x + (1 | a/b), fixed = y ~ x, labels = c("(1 | a)", "(1 | a:b)"), groups = c("a", "a:b")),
        list(f = y ~ (x | a/b/c), fixed = y ~ 1, labels = c("(x | a)", "(x | a:b)", "(x | a:b:c)"),
             groups = c("a", "a:b", "a:b:c")),
        list(f = y ~ log(z) + (1 | a:b), fixed = y ~ log(z), labels = "(1 | a:b)", groups = "a:b"))
    for (cs in cases) {
        p <- voru:::parseMixedFormula(cs$f)
        expect_identical(p$labels, cs$labels)
        expect_identical(p$groupLabels, cs$groups)
        expect_identical(deparse(p$fixed), deparse(cs$fixed))
    }
})

test_that("terms that share a factor stay separate terms; nested factors equal their interaction", {
    d <- frontCrossedData()
    fit <- vlmm(y ~ x + (1 | a) + (0 + x | a), d, cov.prior = NULL)
    expect_length(fit@ST, 2L)
    expect_length(fit@flist, 1L)
    expect_identical(names(ranef(fit)$a), c("(Intercept)", "x"))
    expect_identical(names(VarCorr(fit)), c("a", "a (0 + x)"))
    ref <- frontDenseReference(fit, d, y ~ x, list(list(factor = "a"), list(factor = "a", Z = ~ 0 + x)))
    expectRelative(deviance(fit), ref$REML, 1e-8)
    ## (1 | a/b) is (1 | a) + (1 | a:b)
    d$ab <- interaction(d$a, d$b)
    nested <- vlmm(y ~ x + (1 | a/b), d, cov.prior = NULL)
    explicit <- vlmm(y ~ x + (1 | a) + (1 | ab), d, cov.prior = NULL)
    expect_equal(deviance(nested), deviance(explicit), tolerance = 1e-8)
    expect_identical(names(ranef(nested)), c("a", "a:b"))
    expect_identical(nlevels(nested@flist[[2]]), 20L)
    ## transformations are read from the model frame
    d$z <- exp(d$x)
    tr <- vlmm(y ~ log(z) + (log(z) | a), d, cov.prior = NULL)
    expect_equal(deviance(tr), deviance(vlmm(y ~ x + (x | a), d, cov.prior = NULL)), tolerance = 1e-8)
})

test_that("priors by grouping factor: one for all, a named list, defaults for the others", {
    d <- frontCrossedData()
    g <- priorDirect(priorGamma(2, 1))
    fit <- vlmm(y ~ x + (x | a) + (1 | b), d, cov.prior = list(b = g))
    expect_identical(fit@cov.prior[[2]], g)
    expect_identical(fit@cov.prior[[1]]@hyperparameters, c(3.5, 0, 0, 0, 0, 0))
    none <- vlmm(y ~ x + (x | a) + (1 | b), d, cov.prior = "none")
    expect_true(all(vapply(none@cov.prior, function(p) p@type, 1L) == 0L))
    both <- vlmm(y ~ x + (1 | a) + (1 | b), d, cov.prior = priorGamma(2, 1))
    expect_identical(both@cov.prior, list(g, g))
    ## a component stands for priorDirect(component); a list of one per term of a factor
    shared <- vlmm(y ~ x + (1 | a) + (0 + x | a), d,
                   cov.prior = list(a = list(priorGamma(2, 1), "none")))
    expect_identical(shared@cov.prior[[1]], g)
    expect_identical(shared@cov.prior[[2]]@type, 0L)
})

test_that("bad input is an error naming the problem, before anything is built", {
    d <- frontCrossedData()
    d$one <- factor("k")
    d$id <- factor(seq_len(nrow(d)))
    d$yf <- factor(d$y > 2)
    d$w0 <- replace(d$w, c(3, 8), 0)
    w2 <- priorDirect(priorWishart(3, diag(2)))
    cases <- list(
        list(quote(vlmm(y ~ x, d)), "the formula has no random-effects terms: use lm or glm"),
        list(quote(vlmm(~ x + (1 | a), d)), "two-sided formula"),
        list(quote(vlmm(y ~ x + (x || a), d)), "uncorrelated terms are written as separate terms, such as \\(1 \\| g\\) \\+ \\(0 \\+ x \\| g\\)"),
        list(quote(vlmm(y ~ x + (1 | b) + (x || a), d)), "the formula has a term \\(expr \\|\\| g\\)"),
        list(quote(vlmm(y ~ x + (1 | nope), d)), "variable \"nope\" not found"),
        list(quote(vlmm(y ~ zz + (1 | a), d)), "variable \"zz\" not found"),
        list(quote(vlmm(y ~ x + (1 | one), d)), "grouping factor one of term \\(1 \\| one\\) has one level"),
        list(quote(vlmm(y ~ x + (1 | id), d)), "grouping factor id of term \\(1 \\| id\\) has as many levels as observations \\(60\\)"),
        list(quote(vlmm(yf ~ x + (1 | a), d)), "response of a linear mixed model must be a numeric vector"),
        list(quote(vlmm(y ~ x + (1 | a), d, REML = "yes")), "REML must be TRUE or FALSE"),
        list(quote(vlmm(y ~ x + I(2 * x) + (1 | a), d)),
             "the fixed-effects design is rank deficient: I\\(2 \\* x\\) is a linear combination of the other columns"),
        list(quote(vlmm(y ~ x + I(2 * x) + I(x - 1) + (1 | a), d, fixef.prior = priorNormal(sd = 10))),
             "rank deficient: I\\(2 \\* x\\), I\\(x - 1\\) are linear combinations"),
        list(quote(vlmm(y ~ x + (1 | a), d, weights = -w)), "weights must be non-negative"),
        list(quote(vlmm(y ~ x + (1 | a), d, weights = w0)),
             "weights has 2 zeros: .*drop those observations with subset \\(subset = w0 > 0\\)"),
        list(quote(vlmm(y ~ x + (1 | a), d, weights = w - 1)), "weights has 20 zeros: .*\\(subset = \\(w - 1\\) > 0\\)"),
        list(quote(vlmm(y ~ x + (1 | a), d, control = list(maxIter = 3))), "control must be made by voruControl"),
        list(quote(vlmm(y ~ x + (1 | a), d, control = voruControl(maxIter = 0))), "maxIter must be one positive whole number"),
        list(quote(vlmm(y ~ x + (1 | a), d, cov.prior = list(a = w2))),
             "covariance prior of term \\(1 \\| a\\) is a wishart of order 2, but the term has 1 coefficient: it must be of order 1"),
        list(quote(vlmm(y ~ x + (x | a), d, cov.prior = priorWishart(4, diag(3)))),
             "is a wishart of order 3, but the term has 2 coefficients: it must be of order 2"),
        list(quote(vlmm(y ~ x + (x | a), d, cov.prior = priorGamma(2, 1))),
             "covariance prior of term \\(x \\| a\\) is of family gamma, which acts on one scale only, but the term has 2 coefficients: it must be a Wishart-type prior"),
        list(quote(vlmm(y ~ x + (1 | b) + (x | a), d, cov.prior = list(a = priorDirect(priorInverseGamma(2, 1, on = "var"))))),
             "term \\(x \\| a\\) is of family inverse.gamma, which acts on one scale only, but the term has 2 coefficients: .*priorCorrelation, priorSpectral"),
        list(quote(vlmm(y ~ x + (x | a), d, cov.prior = priorCorrelation(list(priorGamma(2, 1))))),
             "correlation-type prior of term \\(x \\| a\\) has 1 scale components, but the term has 2 coefficients: it needs 2"),
        list(quote(vlmm(y ~ x + (x | a), d, cov.prior = priorSpectral(list(priorFlat(), priorFlat(), priorFlat())))),
             "spectral-type prior of term \\(x \\| a\\) has 3 eigenvalue components, but the term has 2 coefficients: it needs 2"),
        list(quote(vlmm(y ~ x + (1 | a), d, cov.prior = priorNormal(sd = 1))),
             "covariance prior of term \\(1 \\| a\\) is of family normal"),
        list(quote(vlmm(y ~ x + (1 | a), d, cov.prior = priorPoint(1))),
             "covariance prior of term \\(1 \\| a\\) is of family point"),
        list(quote(vlmm(y ~ x + (1 | a), d, cov.prior = 3)), "cov.prior must be a prior"),
        list(quote(vlmm(y ~ x + (1 | a), d, cov.prior = list(zz = priorNone()))),
             "cov.prior names \"zz\", not a grouping factor of the formula \\(\"a\"\\)"),
        list(quote(vlmm(y ~ x + (1 | a), d, cov.prior = list(priorNone(), priorNone()))),
             "unnamed list cov.prior must have one prior per term \\(1\\)"),
        list(quote(vlmm(y ~ x + (1 | a), d, fixef.prior = priorNormal(sd = c(1, 2, 3)))),
             "fixef.prior has 3 standard deviations, but the model has 2 fixed effects"),
        list(quote(vlmm(y ~ x + (1 | a), d, fixef.prior = priorNormal(covariance = diag(3)))),
             "fixef.prior has a 3 x 3 covariance, but the model has 2 fixed effects"),
        list(quote(vlmm(y ~ x + (1 | a), d, fixef.prior = priorDirect(priorGamma(2, 1)))),
             "fixef.prior is of family gamma: the prior on the fixed effects must be a normal prior"),
        list(quote(vlmm(y ~ x + (1 | a), d, var.prior = priorNormal(sd = 1))),
             "var.prior is of family normal: the prior on the residual scale must be a point prior"))
    built <- 0L
    trace("vidaModel", tracer = function() built <<- built + 1L, where = asNamespace("voru"), print = FALSE)
    on.exit(untrace("vidaModel", where = asNamespace("voru")))
    for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse1(cs[[1]]))
    expect_identical(built, 0L)
    ## the tracer counts: a good call reaches the builder once
    vlmm(y ~ x + (1 | a), d)
    expect_identical(built, 1L)
})
