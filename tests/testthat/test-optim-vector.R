## The optimisation vector: layout by covariance-prior type, bounds, starting
## values, write-back, boundary test, convergence form, and the common-scale
## questions.

vectorData <- function() {
    d <- data.frame(x = rep(0:2, 4), g = factor(rep(1:4, each = 3)), h = factor(rep(1:3, 4)))
    d$y <- d$x + sin(seq_len(12))
    d
}
## Terms of dimensions 1 (h) and 2 (g, intercept and slope); p = 2.
vectorModel <- function(cov.prior = NULL, ...) {
    d <- vectorData()
    m <- vidaModel(d$y, ~ x, list(list(factor = "h"), list(factor = "g", Z = ~ 1 + x)),
                   data = d, cov.prior = cov.prior, ...)
    m@ST[[1]][1, 1] <- 0.7
    m@ST[[2]][] <- c(1.5, -0.4, 99, 0.8)   # S = (1.5, 0.8), t(1,0) = -0.4, upper 99 unused
    m
}
## The covariance T S S T' of an ST matrix, and its SD-correlation vector.
stCovariance <- function(st) {
    T <- st; T[upper.tri(T)] <- 0; diag(T) <- 1
    T %*% diag(diag(st)^2, nrow(st)) %*% t(T)
}
sdCorrelation <- function(V) {
    sd <- sqrt(diag(V))
    R <- V / outer(sd, sd)
    c(sd, R[lower.tri(R)])
}
vectorOf <- function(m) native("test_optimizationVector", m)
unbounded <- c(-Inf, Inf)
positive <- c(0, Inf)

test_that("terms without priors: ST blocks, bounds, convergence form", {
    m <- vectorModel()
    v <- vectorOf(m)
    expect_identical(v[[1]], 4L)
    expect_identical(v[[2]], 4L)
    expect_identical(v[[3]], cbind(positive, positive, positive, unbounded, deparse.level = 0))
    expect_identical(v[[4]], c(0.7, 1.5, 0.8, -0.4))
    expect_false(v[[5]])
    expect_equal(v[[6]], c(0.7, sdCorrelation(stCovariance(m@ST[[2]]))), tolerance = 1e-14)

    g <- vectorOf(asGeneralized(m))
    expect_identical(g[[1]], 6L)
    expect_identical(g[[2]], 6L)
    expect_identical(g[[3]][, 5:6], cbind(unbounded, unbounded, deparse.level = 0))
    expect_identical(g[[4]], c(0.7, 1.5, 0.8, -0.4, 0.25, -1.5))
    expect_identical(g[[6]][5:6], c(0.25, -1.5))
})

test_that("a correlation prior doubles the scales and starts at d = s' = sqrt(S)", {
    m <- vectorModel(list(none(), prior(2L, c(0, 0, 0))))
    v <- vectorOf(m)
    expect_identical(v[[1]], 6L)
    expect_identical(v[[2]], 4L)
    expect_identical(v[[3]][, 2:6], cbind(positive, positive, positive, positive, unbounded,
                                          deparse.level = 0))
    d <- sqrt(c(1.5, 0.8))
    expect_equal(v[[4]], c(0.7, d, d, -0.4 * d[1] / d[2]), tolerance = 1e-15)
    expect_equal(v[[6]], c(0.7, sdCorrelation(stCovariance(m@ST[[2]]))), tolerance = 1e-13)
})

test_that("a spectral prior stores the eigenvalues of the relative covariance", {
    m <- vectorModel(list(prior(3L, 0), prior(3L, c(0, 0))))
    v <- vectorOf(m)
    expect_identical(v[[1]], 4L)
    expect_identical(v[[3]], cbind(positive, positive, positive, unbounded, deparse.level = 0))
    V <- stCovariance(m@ST[[2]])
    expect_equal(v[[4]][1], 0.7^2)
    expect_equal(sort(v[[4]][2:3]), sort(eigen(V)$values), tolerance = 1e-12)
    expect_equal(v[[6]], c(0.7, sdCorrelation(V)), tolerance = 1e-12)
})

test_that("writing the vector back reproduces the covariances for every type", {
    for (types in list(c(0L, 1L), c(1L, 2L), c(3L, 3L), c(2L, 0L))) {
        m <- asGeneralized(vectorModel(lapply(types, function(t) prior(t, c(0, 0, 0)))))
        v <- vectorOf(m)
        x <- v[[4]]
        x[length(x) - 1:0] <- c(3, 4)
        back <- native("test_updateRegression", m, x)
        expect_equal(stCovariance(back@ST[[2]]), stCovariance(m@ST[[2]]), tolerance = 1e-12)
        expect_equal(back@ST[[1]], m@ST[[1]], tolerance = 1e-12)
        expect_identical(back@ST[[2]][1, 2], 99)       # upper triangle untouched
        expect_identical(back@fixef, c(3, 4))
        expect_identical(m@fixef, c(0.25, -1.5))
    }
    ## an ST block is stored as given, and a linear model has no fixed effects in x
    m <- vectorModel()
    back <- native("test_updateRegression", m, c(2, 3, 4, 5))
    expect_identical(back@ST[[1]], matrix(2))
    expect_identical(back@ST[[2]], matrix(c(3, 5, 99, 4), 2))
    expect_identical(back@fixef, m@fixef)
})

test_that("the packed order is the diagonal, then the strict lower triangle by columns", {
    st <- matrix(c(1, 2, 3, NA, 4, 5, NA, NA, 6), 3)
    packed <- native("test_packST", st)
    expect_identical(packed[[1]], c(1, 4, 6, 2, 3, 5))
    expect_identical(packed[[2]][lower.tri(st, diag = TRUE)], st[lower.tri(st, diag = TRUE)])
    expect_true(all(is.nan(packed[[2]][upper.tri(st)])))
})

test_that("isAtBoundary tests the positive entries of bounded blocks with an absolute 1e-10", {
    onTerm1 <- function(type, x1, x = c(1, 1, 1, 0))
        native("test_isAtBoundary", vectorModel(list(prior(type, 0), none())), c(x1, x[-1]))
    expect_true(onTerm1(1L, 1e-10))
    expect_false(onTerm1(1L, 2e-10))
    expect_true(onTerm1(3L, -1))
    expect_false(onTerm1(0L, 0))
    expect_false(onTerm1(1L, NaN))
    ## the second d of a correlation block, then its second s'
    m <- vectorModel(list(none(), prior(2L, c(0, 0, 0))))
    expect_true(native("test_isAtBoundary", m, c(1, 1, 0, 1, 1, -5)))
    expect_true(native("test_isAtBoundary", m, c(1, 1, 1, 1, 1e-11, -5)))
    expect_false(native("test_isAtBoundary", m, c(0, 1, 1, 1, 1, -5)))
    ## fixed effects are never tested
    g <- asGeneralized(vectorModel(list(prior(1L, 0), prior(1L, 0))))
    expect_false(native("test_isAtBoundary", g, c(1, 1, 1, -1, 0, 0)))
})

test_that("a point prior on the common scale sets both scale entries", {
    m <- vectorModel(var.prior = prior(1L, 7L, 1L, 4))
    vectorOf(m)
    expect_identical(unname(m@deviance[c("sigmaML", "sigmaREML")]), c(2, 2))
    m <- vectorModel(var.prior = prior(1L, 7L, 0L, 3))
    vectorOf(m)
    expect_identical(unname(m@deviance[c("sigmaML", "sigmaREML")]), c(3, 3))
    ## any other common-scale prior leaves them alone
    m <- vectorModel(var.prior = prior(1L, 1L, 1L, c(4, 1)))
    vectorOf(m)
    expect_identical(unname(m@deviance[c("sigmaML", "sigmaREML")]), c(1, 1))
})

test_that("block lengths by prior type", {
    count <- function(type, q) native("test_numCovarianceParameters", as.integer(type), as.integer(q))
    expect_identical(c(count(0, 3), count(1, 3), count(2, 3), count(3, 3), count(7, 3), count(-1, 3)),
                     c(6L, 6L, 9L, 6L, 0L, 0L))
    expect_identical(count(2, 1), 2L)
})

test_that("the common-scale questions", {
    ask <- function(m) native("test_commonScaleQuestions", m)
    ## (coefficients in x, scale in x, can profile, must optimise)
    expect_identical(ask(vectorModel()), c(0L, 0L, 1L, 0L))
    cases <- list(list(prior(0L), c(0L, 0L, 1L, 0L)),
                  list(prior(1L, 5L, 3L, c(0, 1)), c(0L, 0L, 1L, 0L)),
                  list(prior(1L, 5L, 2L, c(0, 1)), c(0L, 0L, 0L, 1L)),
                  list(prior(1L), c(0L, 0L, 0L, 1L)),
                  list(prior(2L, 5L, 3L), c(0L, 0L, 0L, 1L)),
                  list(prior(), c(0L, 0L, 1L, 0L)))
    for (case in cases)
        expect_identical(ask(vectorModel(fixef.prior = case[[1]])), case[[2]])
    point <- prior(1L, 7L, 0L, 1)
    expect_identical(ask(vectorModel(fixef.prior = prior(1L, 5L, 2L, c(0, 1)), var.prior = point)),
                     c(0L, 0L, 0L, 0L))
    expect_identical(ask(asGeneralized(vectorModel(fixef.prior = prior(1L, 5L, 2L, c(0, 1)),
                                                   var.prior = point))), c(1L, 0L, 1L, 0L))
    ## a nonlinear model is recognised by its gradient slot
    nl <- vectorModel()
    nl@V <- matrix(1, nl@dims[["n"]], 1L)
    expect_identical(ask(nl), c(1L, 0L, 1L, 0L))
})

test_that("prior accessors read absent priors and elements safely", {
    access <- function(p, i = 0L) native("test_priorAccess", p, as.integer(i))
    expect_identical(access(NULL), c(0L, -1L, -1L))
    expect_identical(access(prior()), c(0L, -1L, -1L))
    expect_identical(access(list(type = 2L, families = 1L)), c(0L, -1L, -1L))
    p <- prior(2L, c(1, 4), 3L)
    expect_identical(access(p, 1L), c(2L, 4L, -1L))
    expect_identical(access(p, 0L), c(2L, 1L, 3L))
    expect_identical(access(p, 2L), c(2L, -1L, -1L))
    expect_identical(access(p, -1L), c(2L, -1L, -1L))
})

test_that("the convergence vector puts a leading correlation term and the fixed effects in place", {
    ## correlation prior on the first term (dimension 2), none on the second
    d <- vectorData()
    m <- vidaModel(d$y, ~ x, list(list(factor = "g", Z = ~ 1 + x), list(factor = "h")),
                   data = d, cov.prior = list(prior(2L, c(0, 0, 0)), none()))
    m@ST[[1]][] <- c(1.5, -0.4, 99, 0.8)
    m@ST[[2]][1, 1] <- 0.7
    g <- asGeneralized(m)
    v <- vectorOf(g)
    expect_identical(v[[1]], 8L)
    expect_identical(v[[2]], 6L)
    expected <- c(sdCorrelation(stCovariance(m@ST[[1]])), 0.7, 0.25, -1.5)
    ## written into a longer vector of sentinels: the tail stays untouched
    guarded <- native("test_convergenceVectorGuarded", g, v[[4]], 3L)
    expect_equal(guarded[1:6], expected, tolerance = 1e-13)
    expect_identical(guarded[7:9], rep(-777, 3))
})
