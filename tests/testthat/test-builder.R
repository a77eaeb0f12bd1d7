## The model builder: bookkeeping vectors, slot shapes, the random-effects
## layout against a dense design written from its definition, the complete
## block pattern of A and the sparse factor.

builderData <- function() {
    set.seed(11)
    d <- data.frame(x = rep(c(0, 1, 2), 8),
                    g = factor(rep(c("a", "b", "c", "d"), each = 6),
                               levels = c("a", "b", "c", "d", "unused")),
                    h = factor(rep(1:3, 8)))
    d$y <- 1 + d$x + rnorm(24)
    d
}

## Dense Z of the terms: for term i and coefficient j, the columns
## Z[, j] * indicator(level k), k = 1..nlev, stacked coefficient-major.
denseDesign <- function(terms, d) {
    blocks <- lapply(terms, function(term) {
        f <- droplevels(factor(d[[term$factor]]))
        J <- model.matrix(~ f - 1)
        Z <- model.matrix(term$Z, d)
        do.call(cbind, lapply(seq_len(ncol(Z)), function(j) Z[, j] * J))
    })
    unname(do.call(cbind, blocks))
}

test_that("dims, deviance and slot shapes follow the design", {
    d <- builderData()
    terms <- list(list(factor = "g", Z = ~ 1 + x), list(factor = "h", Z = ~ 1))
    m <- vidaModel(d$y, ~ x, terms, data = d, REML = TRUE)
    expect_s4_class(m, "vida")
    expect_length(m@dims, 18L)
    expect_length(names(m@dims), 18L)
    expect_length(m@deviance, 13L)
    expect_length(names(m@deviance), 13L)
    n <- 24L; p <- 2L; q <- 4L * 2L + 3L
    expect_equal(unname(m@dims[c("nt", "n", "p", "q", "s", "nST", "useREML", "nAGQ",
                                 "maxIter", "maxEval", "vTyp")]),
                 c(2L, n, p, q, 1L, 3L + 1L, 1L, 1L, 300L, 900L, 1L))
    expect_identical(m@Gp, c(0L, 8L, 11L))
    expect_identical(lapply(m@ST, dim), list(c(2L, 2L), c(1L, 1L)))
    expect_equal(m@ST[[1]], diag(2))
    expect_identical(dim(m@X), c(n, p))
    expect_identical(dim(m@RZX), c(q, p))
    expect_identical(dim(m@RX), c(p, p))
    expect_identical(dim(m@Zt), c(q, n))
    expect_identical(dim(m@A), c(q, n))
    expect_identical(vapply(list(m@eta, m@mu, m@resid, m@y), length, 1L), rep(n, 4))
    expect_identical(vapply(list(m@u, m@ranef), length, 1L), c(q, q))
    expect_length(m@fixef, p)
    for (empty in c("muEta", "var", "pWt", "sqrtrWt", "offset", "Cx", "V", "sqrtXWt"))
        expect_length(slot(m, empty), 0L)
    expect_null(m@cov.prior)
    expect_null(m@fixef.prior)
    expect_null(m@var.prior)
    ## unused levels dropped; one flist element per distinct factor
    expect_identical(levels(m@flist[[1]]), c("a", "b", "c", "d"))
    expect_identical(attr(m@flist, "assign"), 1:2)
})

test_that("Zt and A follow the coefficient-major layout of a dense design", {
    d <- builderData()
    cases <- list(
        one = list(list(factor = "g", Z = ~ 1)),
        crossed = list(list(factor = "g", Z = ~ 1), list(factor = "h", Z = ~ 1)),
        three = list(list(factor = "h", Z = ~ 1 + x + I(x^2))),
        slopes = list(list(factor = "g", Z = ~ 1 + x), list(factor = "h", Z = ~ 0 + x)))
    for (name in names(cases)) {
        terms <- cases[[name]]
        m <- vidaModel(d$y, ~ 1, terms, data = d)
        Z <- denseDesign(terms, d)
        expect_equal(unname(as.matrix(m@Zt)), t(Z), info = name)
        expect_equal(unname(as.matrix(m@A)), t(Z), info = name)
        ## Zt stores no zeros; A stores every observation's full block of
        ## each term: sum(nc) entries per column, at the rows of its levels.
        expect_true(all(m@Zt@x != 0), info = name)
        nc <- vapply(m@ST, nrow, 1L)
        expect_identical(diff(m@A@p), rep(sum(nc), 24L), info = name)
        expected <- unlist(lapply(seq_len(24L), function(r) {
            unlist(lapply(seq_along(terms), function(i) {
                f <- m@flist[[attr(m@flist, "assign")[i]]]
                nlev <- nlevels(f)
                m@Gp[i] + (seq_len(nc[i]) - 1L) * nlev + as.integer(f[r]) - 1L
            }))
        }))
        expect_identical(m@A@i, as.integer(expected), info = name)
        expect_equal(unname(m@dims["nST"]), sum(nc * (nc + 1) / 2), info = name)
    }
})

test_that("a shared grouping factor appears once in flist", {
    d <- builderData()
    m <- vidaModel(d$y, ~ x, list(list(factor = "g", Z = ~ 1), list(factor = "g", Z = ~ 0 + x)),
                   data = d)
    expect_length(m@flist, 1L)
    expect_identical(attr(m@flist, "assign"), c(1L, 1L))
})

test_that("L is a monotonic LL' factor of A A' + I with room for A's full pattern", {
    d <- builderData()
    m <- vidaModel(d$y, ~ x, list(list(factor = "g", Z = ~ 1 + x), list(factor = "h")), data = d)
    expect_s4_class(m@L, "dCHMsimpl")
    expect_false(Matrix::isLDL(m@L))
    expect_identical(m@L@type[c(2L, 4L)], c(1L, 1L))   # is_ll, is_monotonic
    ex <- Matrix::expand(m@L)
    P <- as.matrix(ex$P); L <- as.matrix(ex$L)
    M <- t(P) %*% L %*% t(L) %*% P
    A <- as.matrix(m@A)
    expect_equal(unname(M), A %*% t(A) + diag(nrow(A)), tolerance = 1e-12)
})

test_that("weights, offset and priors reach their slots", {
    d <- builderData()
    w <- seq(0.5, 3, length.out = 24)
    prior <- new("vidaPrior", type = 1L, families = 7L, scales = 0L, hyperparameters = 2)
    m <- vidaModel(d$y, ~ x, list(list(factor = "g", Z = ~ 1 + x)), data = d,
                   weights = w, offset = d$x / 10, var.prior = prior,
                   cov.prior = list(new("vidaPrior", type = 0L)))
    expect_identical(dim(m@sqrtXWt), c(24L, 1L))
    expect_equal(m@sqrtXWt[, 1], sqrt(w))
    expect_length(m@sqrtrWt, 0L)
    expect_length(m@pWt, 0L)
    expect_equal(m@offset, d$x / 10)
    expect_length(m@Cx, length(m@A@x))
    expect_equal(m@Cx, m@A@x * sqrt(w)[rep(seq_len(24), diff(m@A@p))])
    ex <- Matrix::expand(m@L)
    WA <- as.matrix(m@A) %*% diag(sqrt(w))
    P <- as.matrix(ex$P); L <- as.matrix(ex$L)
    expect_equal(unname(t(P) %*% L %*% t(L) %*% P),
                 WA %*% t(WA) + diag(nrow(WA)), tolerance = 1e-12)
    expect_identical(m@var.prior, prior)
    expect_length(m@cov.prior, 1L)
})

test_that("malformed inputs are refused by the builder", {
    d <- builderData()
    expect_error(vidaModel(d$y, ~ x, list(), data = d), "non-empty list")
    expect_error(vidaModel(d$y, matrix(1, 3, 1), list(list(factor = d$g))), "rows")
    expect_error(vidaModel(d$y, ~ x, list(list(factor = d$g[1:5])), data = d), "n elements")
    expect_error(vidaModel(d$y, ~ x, list(list(factor = d$g)), data = d, weights = 1:3), "weights")
    # A misspelt element would otherwise be dropped silently (or matched
    # partially): the term's model matrix must not fall back to an intercept.
    expect_error(vidaModel(d$y, ~ x, list(list(factor = d$g, X = ~ x)), data = d),
                 "term 1 has unknown elements \"X\"", fixed = TRUE)
    expect_error(vidaModel(d$y, ~ x, list(list(factor = d$g), list(factor = d$g, Zmat = ~ x)),
                           data = d), "term 2 has unknown elements \"Zmat\"", fixed = TRUE)
    expect_error(vidaModel(d$y, ~ x, list(d$g), data = d), "term 1 must be a list", fixed = TRUE)
    # Values the model cannot use are refused by name instead of surfacing as
    # NaN deviances or as errors of the linear algebra.
    g <- list(list(factor = "g"))
    refused <- list(
        list(function() vidaModel(replace(d$y, 2, NA), ~ x, g, data = d), "y has missing"),
        list(function() vidaModel(replace(d$y, 3, Inf), ~ x, g, data = d), "y has missing"),
        list(function() vidaModel(d$g, ~ x, g, data = d), "y must be a numeric vector"),
        list(function() vidaModel(as.character(d$y), ~ x, g, data = d), "y must be a numeric"),
        list(function() vidaModel(cbind(d$y, d$y), ~ x, g, data = d), "y must be a numeric"),
        list(function() vidaModel(d$y, cbind(1, replace(d$x, 1, NaN)), g, data = d),
             "X has missing or non-finite values"),
        list(function() vidaModel(d$y, cbind(1, letters[1:24]), g, data = d),
             "X must be a numeric matrix"),
        list(function() vidaModel(d$y, ~ x, list(list(factor = "g", Z = replace(d$x, 1, NA))),
                                  data = d), "term 1 has missing or non-finite values"),
        list(function() vidaModel(d$y, ~ x, g, data = d, offset = replace(d$x, 1, NA)),
             "offset must be n finite numbers"),
        list(function() vidaModel(d$y, ~ x, g, data = d, REML = NA), "REML must be TRUE or FALSE"),
        list(function() vidaModel(d$y, ~ x, list(list(factor = "nosuch")), data = d),
             "term 1: data has no column \"nosuch\""),
        list(function() vidaModel(d$y, ~ x, g, data = d, cov.prior = "gamma"),
             "cov.prior must be a \"vidaPrior\" object or a list of them"),
        list(function() vidaModel(d$y, ~ x, g, data = d, cov.prior = list(priorGamma(2, 1))),
             "cov.prior must be a \"vidaPrior\" object or a list of them"),
        list(function() vidaModel(d$y, ~ x, g, data = d, fixef.prior = 3),
             "fixef.prior must be a \"vidaPrior\" object or NULL"),
        list(function() vidaModel(d$y, ~ x, g, data = d, var.prior = list()),
             "var.prior must be a \"vidaPrior\" object or NULL"))
    for (case in refused) expect_error(case[[1]](), case[[2]], fixed = TRUE)
})

test_that("a model without fixed effects has the deviance of its definition", {
    d <- builderData()
    m <- vidaModel(d$y, matrix(0, 24, 0), list(list(factor = "g")), data = d)
    expect_identical(m@dims[["p"]], 0L)
    Z <- model.matrix(~ 0 + g, droplevels(d))
    S <- tcrossprod(Z) + diag(24)
    sigma2 <- drop(crossprod(d$y, solve(S, d$y))) / 24
    expect_equal(.Call(voru:::vida_get_dev, m),
                 24 * log(2 * pi * sigma2) + determinant(S)$modulus[[1]] + 24, tolerance = 1e-12)
})

test_that("a spherical normal fixed-effect prior gets the model's own p", {
    d <- builderData()
    build <- function(prior, X = ~ x + h)
        vidaModel(d$y, X, list(list(factor = "g")), data = d, fixef.prior = prior)
    # p = 4 coefficients (intercept, x, two contrasts of h), Sigma = 2.5^2 I
    m <- build(priorNormal(sd = 2.5))
    expect_equal(m@fixef.prior@hyperparameters, c(determinant(diag(2.5^2, 4))$modulus, 1 / 2.5),
                 tolerance = 1e-14, ignore_attr = TRUE)
    expect_identical(build(priorNormal(sd = 2.5, p = 4))@fixef.prior, m@fixef.prior)
    # other forms are stored as given
    diagonal <- priorNormal(sd = c(1, 2, 3, 4))
    expect_identical(build(diagonal)@fixef.prior, diagonal)
    one <- priorNormal(sd = 2.5)
    expect_equal(build(one, X = ~ 1)@fixef.prior, one, tolerance = 1e-15)
})

test_that("a zero prior weight builds a valid model with a finite deviance", {
    d <- builderData()
    w <- c(0, seq(0.5, 3, length.out = 23))
    m <- vidaModel(d$y, ~ x, list(list(factor = "g", Z = ~ 1 + x)), data = d, weights = w)
    expect_true(validateModel(m))
    expect_identical(m@sqrtXWt[1, 1], 0)
    expect_true(is.finite(.Call(voru:::vida_get_dev, m)))
})
