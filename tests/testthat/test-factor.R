# The sparse factor L L' = P (M M' + I) P', the fixed-effects blocks RZX and
# RX, and the random effects b = T S u, each against dense linear algebra.

factorTerms <- list(list(factor = "f1", Z = ~ 1 + x), list(factor = "f2", Z = ~ 1 + z + x))

# A two-term model with random factors, A rotated accordingly.
rotatedModel <- function(X = ~ 1 + z, seed = 7, ...) {
    m <- sparseModel(factorTerms, X = X, ...)
    set.seed(seed)
    .Call(voru:::mer_ST_setPars, m, round(runif(9, 0.2, 1.5), 2) * c(1, 1, -1, 1, 1, 1, -1, 1, 1))
    m
}

# L L' against P (M M' + I) P' for a host factor L.
expectFactorOf <- function(L, M) {
    expect_false(isLDL(L))
    perm <- L@perm + 1
    Ld <- as.matrix(as(L, "Matrix"))
    expect_equal(Ld %*% t(Ld), (tcrossprod(M) + diag(nrow(M)))[perm, perm], tolerance = 1e-12)
}

# Dense fixed-effects blocks from the weighted sparse matrix M and design W.
expectFixedEffectBlocks <- function(m, M, W) {
    perm <- m@L@perm + 1
    Ld <- as.matrix(as(m@L, "Matrix"))
    expect_equal(Ld %*% m@RZX, (M %*% W)[perm, , drop = FALSE], tolerance = 1e-12)
    downdated <- crossprod(W) - t(W) %*% t(M) %*% solve(tcrossprod(M) + diag(nrow(M)), M %*% W)
    R <- chol(downdated)
    expect_equal(m@RX[upper.tri(R, diag = TRUE)], R[upper.tri(R, diag = TRUE)], tolerance = 1e-10)
    expect_equal(m@deviance[["logDetRX2"]], 2 * sum(log(diag(R))), tolerance = 1e-10)
}

test_that("mer_create_L factors M M' + I with a fill-reducing permutation", {
    m <- rotatedModel()
    L <- .Call(voru:::mer_create_L, m@A)
    expect_s4_class(L, "CHMfactor")
    expectFactorOf(L, as.matrix(m@A))
    expect_error(.Call(voru:::mer_create_L, as.matrix(m@A)), "dgCMatrix")
})

test_that("mer_update_L refactors a linear model and sets the scale estimates", {
    m <- rotatedModel()
    m@deviance[c("uSquared", "weightedRSS")] <- c(2.5, 4)
    expect_identical(native("test_updateL", m), 6.5)
    A <- as.matrix(m@A)
    expectFactorOf(m@L, A)
    n <- 12
    dev <- m@deviance
    expect_equal(dev[["logDetL2"]],
                 as.numeric(determinant(tcrossprod(A) + diag(nrow(A)))$modulus))
    expect_identical(dev[["pwrss"]], 6.5)
    expect_equal(dev[["sigmaML"]], sqrt(6.5 / n))
    expect_equal(dev[["sigmaREML"]], sqrt(6.5 / n) * sqrt(n / (n - 2)))
    expect_length(m@sqrtrWt, 0)
    expect_identical(m@resid, numeric(n))
})

# A generalised-style model: prior weights, variances and muEta, so that
# the residual and design weights are recomputed and Cx carries the
# weighted values of A.
weightedModel <- function() {
    base <- rotatedModel()
    n <- 12
    set.seed(11)
    m <- voru:::newVida(y = base@y, X = base@X, Zt = base@Zt, A = base@A, Gp = base@Gp,
                        ST = base@ST, flist = base@flist, sqrtXWt = matrix(2.5, n, 1),
                        muEta = runif(n, 0.2, 1), var = runif(n, 0.5, 2),
                        pWt = runif(n, 0.5, 3), sqrtrWt = numeric(n), linkType = 1L, vTyp = 2L)
    m@mu <- runif(n)
    m@deviance[["uSquared"]] <- 1.25
    m
}

test_that("mer_update_L recomputes the weights of a generalised model", {
    m <- weightedModel()
    Ax <- snapshot(m@A@x)
    pwrss <- native("test_updateL", m)
    sqrtrWt <- sqrt(m@pWt / m@var)
    resid <- sqrtrWt * (m@y - m@mu)
    expect_equal(m@sqrtrWt, sqrtrWt)
    expect_equal(m@resid, resid)
    expect_equal(m@deviance[["weightedRSS"]], sum(resid^2))
    expect_equal(pwrss, 1.25 + sum(resid^2))
    expect_equal(m@sqrtXWt[, 1], sqrtrWt * m@muEta)
    expect_identical(m@A@x, Ax)
    expect_equal(m@Cx, Ax * rep(sqrtrWt * m@muEta, diff(m@A@p)))
    M <- as.matrix(m@A) %*% diag(sqrtrWt * m@muEta)
    expectFactorOf(m@L, M)
    expect_equal(m@deviance[["logDetL2"]],
                 as.numeric(determinant(tcrossprod(M) + diag(nrow(M)))$modulus))
    expect_equal(m@deviance[["sigmaML"]], sqrt(pwrss / sum(sqrtrWt^2)))
    expect_identical(m@deviance[["sigmaREML"]], NA_real_)
})

# On 1503 observations with prior weights (blocks of observations, packed
# square roots and their scalar tail): the same correctly rounded
# operations as the formulas in R, so the same bits; the sums in order.
test_that("mer_update_L forms the weights of a large generalised model bit for bit", {
    set.seed(12)
    n <- 1503L
    g <- factor(sample.int(9L, n, replace = TRUE))
    m <- vidaGeneralizedModel(rbinom(n, 4, 0.3) / 4, matrix(1, n, 1), list(list(factor = g)),
                              family = binomial(), weights = rep(4, n))
    m@pWt <- runif(n, 0.5, 3)
    m@var <- runif(n, 0.05, 0.25)
    m@muEta <- runif(n, 0.05, 0.25)
    m@mu <- runif(n)
    ordered <- function(x) Reduce(`+`, x, accumulate = FALSE)
    pwrss <- native("test_updateL", m)
    sqrtrWt <- sqrt(m@pWt / m@var)
    resid <- sqrtrWt * (m@y - m@mu)
    expect_identical(m@sqrtrWt, sqrtrWt)
    expect_identical(m@resid, resid)
    expect_identical(m@sqrtXWt[, 1], sqrtrWt * m@muEta)
    expect_identical(m@Cx, m@A@x * (sqrtrWt * m@muEta))
    expect_identical(m@deviance[["weightedRSS"]], ordered(resid^2))
    expect_identical(pwrss, m@deviance[["uSquared"]] + ordered(resid^2))
    expect_identical(m@deviance[["sigmaML"]], sqrt(pwrss / ordered(sqrtrWt^2)))
    M <- as.matrix(m@A) %*% diag(sqrtrWt * m@muEta)
    expect_equal(m@deviance[["logDetL2"]],
                 as.numeric(determinant(tcrossprod(M) + diag(nrow(M)))$modulus))
})

test_that("a weighted linear model keeps its prior weights through mer_update_L", {
    # The design weights of a linear model are its prior weights: the
    # refactorisation factors the weighted A and leaves "sqrtXWt" alone, so
    # the deviance does not move.
    weights <- seq(0.4, 3, length.out = 12)
    m <- rotatedModel(weights = weights)
    before <- .Call(voru:::vida_get_dev, m)
    native("test_updateL", m)
    expect_identical(m@sqrtXWt[, 1], sqrt(weights))
    expect_equal(m@Cx, m@A@x * rep(sqrt(weights), diff(m@A@p)))
    expectFactorOf(m@L, as.matrix(m@A) %*% diag(sqrt(weights)))
    expect_equal(.Call(voru:::vida_get_dev, m), before, tolerance = 1e-12)
})

test_that("mer_update_RX gives RZX and RX of the augmented system", {
    m <- rotatedModel()
    native("test_updateL", m)
    m@deviance[["ML"]] <- 123.5
    m@RX[] <- 7
    expect_identical(native("test_updateRX", m), 123.5)
    expectFixedEffectBlocks(m, as.matrix(m@A), unname(m@X))
    expect_identical(m@RX[lower.tri(m@RX)], 7) # lower triangle never written

    w <- weightedModel()
    native("test_updateL", w)
    native("test_updateRX", w)
    weights <- w@sqrtXWt[, 1]
    expectFixedEffectBlocks(w, as.matrix(w@A) %*% diag(weights), unname(w@X) * weights)
})

# A nonlinear-style model with s = 2 parameters: Zt and A hold two column
# blocks, Cm sums them weighted by the gradient V.
nonlinearModel <- function(Cm = NULL) {
    base <- sparseModel(list(list(factor = "f1")))
    n <- 12
    Zt <- cbind(base@Zt, 2 * base@Zt)
    set.seed(5)
    V <- matrix(runif(2 * n, 0.5, 1.5), n, 2, dimnames = list(NULL, c("a", "b")))
    if (is.null(Cm)) Cm <- base@Zt
    voru:::newVida(y = base@y, X = rbind(base@X, base@X * 0.5), Zt = Zt, A = Zt, Gp = base@Gp,
                   ST = base@ST, flist = base@flist, sqrtXWt = matrix(0, n, 2), s = 2L,
                   V = V, Cm = Cm)
}

test_that("a nonlinear model sums the weighted blocks of A into Cm", {
    m <- nonlinearModel()
    native("test_updateL", m)
    n <- 12
    A <- as.matrix(m@A)
    Cm <- A[, 1:n] %*% diag(m@V[, 1]) + A[, n + 1:n] %*% diag(m@V[, 2])
    expect_equal(as.matrix(m@Cm), Cm, check.attributes = FALSE)
    expect_equal(m@sqrtXWt, unname(m@V), check.attributes = FALSE)
    expectFactorOf(m@L, Cm)
    expect_identical(m@deviance[["sigmaREML"]], NA_real_)
    native("test_updateRX", m)
    X <- unname(m@X)
    expectFixedEffectBlocks(m, Cm, X[1:n, ] * m@V[, 1] + X[n + 1:n, ] * m@V[, 2])

    base <- sparseModel(list(list(factor = "f1")))
    broken <- nonlinearModel(Cm = dropEntry(base@Zt, 4, "first"))
    expect_error(native("test_updateL", broken), "Structure of Cm and A are not consistent",
                 fixed = TRUE)
})

test_that("collinear fixed effects make the downdated cross-product singular", {
    m <- rotatedModel(X = cbind(1, sparseData$z, 0))
    native("test_updateL", m)
    expect_error(native("test_updateRX", m), "Downdated X'X is not positive definite, 3.",
                 fixed = TRUE)
})

test_that("mer_update_ranef maps u to b = T S u in the design's order", {
    m <- rotatedModel()
    set.seed(9)
    m@u <- rnorm(length(m@u))
    expect_null(.Call(voru:::mer_update_ranef, m))
    unpermuted <- numeric(length(m@u))
    unpermuted[m@L@perm + 1] <- m@u
    expect_equal(m@ranef, as.vector(denseLambda(m@ST, m@Gp) %*% unpermuted), tolerance = 1e-14)

    bad <- m
    bad@u <- numeric(2)
    expect_error(.Call(voru:::mer_update_ranef, bad), "Slot u must have length")
})
