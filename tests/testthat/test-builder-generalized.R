## The generalised-model builder: family codes, responses and weights,
## offset, quadrature table, starting values, and its errors.

test_that("family codes, binomial responses, weights, offset and the quadrature table", {
    d <- data.frame(s = c(2, 3, 4, 0, 3, 1, 1, 8, 2, 0, 2, 2),
                    n = c(14, 12, 9, 5, 22, 18, 21, 22, 16, 16, 20, 10),
                    herd = gl(4, 3), x = seq(-1, 1, length.out = 12))
    counts <- vidaGeneralizedModel(cbind(d$s, d$n - d$s), ~ x, data = d,
                                   terms = list(list(factor = "herd")),
                                   family = binomial("probit"), offset = d$x / 10, nAGQ = 7)
    proportions <- vidaGeneralizedModel(d$s / d$n, ~ x, data = d, weights = d$n,
                                        terms = list(list(factor = "herd")),
                                        family = "binomial", offset = d$x / 10)
    for (m in list(counts, proportions)) {
        expect_true(.Call(voru:::mer_validate, m))
        expect_identical(m@y, d$s / d$n)
        expect_identical(m@pWt, d$n)
        expect_identical(m@offset, d$x / 10)
        expect_identical(m@dims[["vTyp"]], 2L)
        expect_identical(m@dims[["scaleFlag"]], 0L)
        ## starting fixed effects: the GLM fit without random effects
        link <- if (m@dims[["linkType"]] == 2L) "probit" else "logit"
        start <- glm(cbind(s, n - s) ~ x, family = binomial(link), data = d, offset = x / 10)
        expect_equal(m@fixef, unname(coef(start)), tolerance = 1e-10)
        ## the means at the start are the GLM's fitted values
        expect_equal(m@mu, unname(fitted(start)), tolerance = 1e-10)
    }
    expect_identical(counts@dims[["linkType"]], 2L)
    expect_identical(proportions@dims[["linkType"]], 1L)
    expect_identical(counts@dims[["nAGQ"]], 7L)
    expect_identical(list(counts@ghx, counts@ghw), .Call(voru:::zev4_ghq, 7L))
    expect_identical(proportions@ghx, 0)

    ## 0/1, logical and factor responses; the other families' codes
    y <- c(0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 1, 0)
    for (response in list(y, y == 1, factor(ifelse(y == 1, "yes", "no"))))
        expect_identical(vidaGeneralizedModel(response, ~ 1, data = d, family = binomial,
                                              terms = list(list(factor = "herd")))@y, y)
    codes <- list(list(poisson(), 6L, 3L), list(poisson("sqrt"), 7L, 3L),
                  list(Gamma(), 9L, 4L), list(Gamma("log"), 6L, 4L),
                  list(gaussian(), 5L, 1L), list(inverse.gaussian("log"), 6L, 5L),
                  list(binomial("cloglog"), 4L, 2L), list(poisson(power(2)), 8L, 3L))
    for (case in codes) {
        m <- vidaGeneralizedModel(if (case[[3]] == 2L) y else d$s + 1, ~ x, data = d,
                                  family = case[[1]], terms = list(list(factor = "herd")))
        expect_identical(m@dims[c("linkType", "vTyp")], c(linkType = case[[2]], vTyp = case[[3]]),
                         info = paste(case[[1]]$family, case[[1]]$link))
        expect_true(.Call(voru:::mer_validate, m))
    }
})

test_that("what the builder refuses, with a message naming the argument", {
    d <- data.frame(y = c(0, 1, 1, 0, 1, 1), g = gl(2, 3), h = gl(3, 2))
    build <- function(...) vidaGeneralizedModel(terms = list(list(factor = "g")), data = d, ...)
    errors <- list(
        list(list(d$y, ~ 1, family = quasipoisson()), "family \"quasipoisson\" is not supported"),
        list(list(d$y, ~ 1, family = "nonesuch"), "family \"nonesuch\" is not a family"),
        list(list(d$y, ~ 1, family = 3), "family must be a family object"),
        list(list(d$y, ~ 1, family = binomial("cauchit")),
             "link \"cauchit\" of family \"binomial\" is not supported"),
        list(list(d$y + 1, ~ 1, family = inverse.gaussian()),
             "link \"1/mu^2\" of family \"inverse.gaussian\" is not supported"),
        list(list(d$y * 2, ~ 1, family = binomial()), "proportions in [0, 1]"),
        list(list(cbind(d$y, 1 - d$y), ~ 1, family = binomial(), weights = rep(2, 6)),
             "weights cannot be given with a two-column binomial response"),
        list(list(cbind(d$y, -1), ~ 1, family = binomial()), "non-negative counts"),
        list(list(cbind(0 * d$y, 0), ~ 1, family = binomial()), "rows without trials"),
        list(list(d$y, ~ 1, family = binomial(), weights = c(1, -1, 1, 1, 1, 1)),
             "weights must be non-negative"),
        list(list(d$y, ~ 1, family = binomial(), weights = rep(1, 5)),
             "weights must have one entry per observation"),
        list(list(d$y, ~ 1, family = poisson(), offset = 1:2), "offset must be n finite numbers"),
        list(list(c(d$y[-1], NA), ~ 1, family = poisson()), "y has missing or non-finite values"),
        list(list(d$y, ~ 1, family = binomial(), nAGQ = 0), "nAGQ must be one positive whole number"),
        list(list(d$y, ~ 1, family = binomial(), nAGQ = 2.5), "nAGQ must be one positive whole number"),
        list(list(d$y, ~ 1, family = binomial(), nAGQ = 301), "nAGQ must be one positive whole number, at most 300"),
        list(list(d$y, cbind(1, 1), family = binomial()), "X must have as many rows"),
        ## the responses are checked for their family as by vglmm
        list(list(-d$y, ~ 1, family = poisson()), "a poisson response must be non-negative counts"),
        list(list(d$y, ~ 1, family = Gamma("log")), "a Gamma response must be positive"))
    for (case in errors)
        expect_error(do.call(build, case[[1]]), case[[2]], fixed = TRUE)
    expect_error(vidaGeneralizedModel(d$y, ~ 1, data = d, family = binomial(), nAGQ = 3,
                                      terms = list(list(factor = "g"), list(factor = "h"))),
                 "nAGQ > 1 needs a single grouping factor", fixed = TRUE)
})
