# Dense kernels through the native harness, against R's own dense linear
# algebra and the defining formulas.
dm <- function(x, nrow = NROW(x), ncol = length(x) / nrow) {
    matrix(as.double(x), nrow, ncol)
}
lowerTri <- function(n, seed) {
    set.seed(seed)
    m <- matrix(0, n, n)
    m[lower.tri(m, diag = TRUE)] <- runif(n * (n + 1) / 2, 0.5, 2)
    m
}

test_that("general products match %*% on the BLAS path, transposed shapes included", {
    set.seed(1)
    a <- dm(rnorm(6), 2); b <- dm(rnorm(12), 3)
    expect_equal(native("test_multiplyMatrices", a, b), a %*% b)
    # A (2x3) and B (4x2), both transposed: 3x4.
    b4 <- dm(rnorm(8), 4)
    expect_equal(native("test_multiplyMatricesWithTranspose", a, 1L, b4, 1L), t(a) %*% t(b4))
    at <- dm(rnorm(6), 3)
    expect_equal(native("test_multiplyMatricesWithTranspose", at, 1L, b, 0L), t(at) %*% b)
    b5 <- dm(rnorm(15), 5)
    expect_equal(native("test_multiplyMatricesWithTranspose", a, 0L, b5, 1L), a %*% t(b5))
})

test_that("a NaN takes the plain loop and reaches every entry it touches", {
    a <- dm(c(1, 2, 3, 4, 5, 6), 2); b <- dm(0, 3, 2)
    a[1, 2] <- NaN
    c <- native("test_multiplyMatrices", a, b)
    expect_true(all(is.nan(c[1, ])))          # row 1 of A times zeros is still NaN
    expect_identical(c[2, ], c(0, 0))
    # Transposed shapes on the NaN path: A (2x3)', B (4x2)' -> 3x4.
    b4 <- dm(1:8, 4)
    c <- native("test_multiplyMatricesWithTranspose", a, 1L, b4, 1L)
    expect_identical(dim(c), c(3L, 4L))
    expect_true(all(is.nan(c[2, ])))          # A[1, 2] is row 2 of A'
    ref <- t(a) %*% t(b4)
    expect_equal(c[c(1, 3), ], ref[c(1, 3), ])
    # NaN in B: the column of the result it touches.
    bb <- dm(1:6, 3); bb[2, 1] <- NaN
    c <- native("test_multiplyMatrices", dm(0, 2, 3), bb)
    expect_true(all(is.nan(c[, 1])))
    expect_identical(c[, 2], c(0, 0))
})

test_that("an infinity alone goes through BLAS as an IEEE value", {
    a <- dm(c(Inf, 1, 2, 3), 2); b <- dm(c(1, 2), 2)
    expect_identical(native("test_multiplyMatrices", a, b), a %*% b)
})

test_that("an empty dimension gives a zero result without touching BLAS", {
    z <- native("test_multiplyMatrices", matrix(0, 3, 0), matrix(0, 0, 2))
    expect_identical(z, matrix(0, 3, 2))
    z <- native("test_multiplyMatricesWithTranspose", matrix(0, 0, 3), 1L, matrix(0, 2, 0), 1L)
    expect_identical(z, matrix(0, 3, 2))
    expect_identical(dim(native("test_multiplyMatrices", matrix(0, 0, 2), dm(1:4, 2))), c(0L, 2L))
})

test_that("symmetric cross-products fill the named triangle only", {
    set.seed(2)
    a <- dm(rnorm(12), 4)
    junk <- function(n) matrix(-7, n, n)
    cases <- list(list(t = 0L, ref = crossprod(a)), list(t = 1L, ref = tcrossprod(a)))
    for (case in cases) {
        n <- nrow(case$ref)
        both <- native("test_singleMatrixCrossproduct", a, junk(n), case$t, 2L, NULL)
        expect_equal(both, case$ref)
        expect_identical(both, t(both))        # mirrored: exactly symmetric
        up <- native("test_singleMatrixCrossproduct", a, junk(n), case$t, 0L, NULL)
        expect_equal(up[upper.tri(up, TRUE)], case$ref[upper.tri(up, TRUE)])
        expect_true(all(up[lower.tri(up)] == -7))
        for (type in c(1L, 5L)) {             # any other value is lower
            lo <- native("test_singleMatrixCrossproduct", a, junk(n), case$t, type, NULL)
            expect_equal(lo[lower.tri(lo, TRUE)], case$ref[lower.tri(lo, TRUE)])
            expect_true(all(lo[upper.tri(lo)] == -7))
        }
    }
    # No rows: A'A is the zero matrix (an empty inner dimension is legal).
    expect_identical(native("test_singleMatrixCrossproduct", matrix(0, 0, 3), junk(3), 0L, 2L,
                            NULL), matrix(0, 3, 3))
    c0 <- crossprod(dm(rnorm(9), 3))
    upd <- native("test_singleMatrixCrossproduct", a, c0, 0L, 2L, -0.5)
    expect_equal(upd, c0 - 0.5 * crossprod(a))
    expect_identical(upd, t(upd))
})

test_that("the triangular cross-product agrees with crossprod in all four cases", {
    l <- lowerTri(4, 3); u <- t(l)
    cases <- list(list(m = l, f = 1L, tt = 1L, ref = tcrossprod(l)),
                  list(m = l, f = 0L, tt = 1L, ref = crossprod(l)),
                  list(m = u, f = 0L, tt = 0L, ref = crossprod(u)),
                  list(m = u, f = 1L, tt = 0L, ref = tcrossprod(u)))
    for (case in cases) {
        r <- native("test_singleTriangularMatrixCrossproduct", case$m, case$f, case$tt)
        expect_equal(r, case$ref, info = paste(case$f, case$tt))
        expect_identical(r, t(r))
    }
    # The own loops read only the named triangle.
    lj <- l; lj[upper.tri(lj)] <- 99
    expect_equal(native("test_singleTriangularMatrixCrossproduct", lj, 1L, 1L), tcrossprod(l))
    uj <- u; uj[lower.tri(uj)] <- 99
    expect_equal(native("test_singleTriangularMatrixCrossproduct", uj, 0L, 0L), crossprod(u))
})

test_that("matrix-vector products and transposition", {
    set.seed(4)
    a <- dm(rnorm(6), 3); x2 <- rnorm(2); x3 <- rnorm(3); y3 <- rnorm(3); y2 <- rnorm(2)
    expect_equal(native("test_multiplyMatrixByVector", a, 0L, x2, y3 * 0 + 99, NULL), drop(a %*% x2))
    expect_equal(native("test_multiplyMatrixByVector", a, 1L, x3, y2, NULL), drop(t(a) %*% x3))
    expect_equal(native("test_multiplyMatrixByVector", a, 1L, x3, y2, 2), y2 + 2 * drop(t(a) %*% x3))
    expect_identical(native("test_transposeMatrix", a), t(a))
})

test_that("the spectral decomposition descends with its vectors alongside", {
    r <- native("test_spectralDecomposition", diag(c(1, 3, 2)))
    expect_identical(r[[1]], 0L)
    expect_equal(r[[2]], c(3, 2, 1))
    expect_equal(abs(r[[3]]), diag(3)[, c(2, 3, 1)])
    set.seed(5)
    s <- crossprod(dm(rnorm(16), 4)) + diag(4)
    r <- native("test_spectralDecomposition", s)
    e <- eigen(s, symmetric = TRUE)
    expect_equal(r[[2]], e$values)
    expect_equal(abs(r[[3]]), abs(e$vectors))
    expect_equal(r[[3]] %*% diag(r[[2]]) %*% t(r[[3]]), s)
    # Only the lower triangle is read.
    sj <- s; sj[upper.tri(sj)] <- 1e6
    expect_equal(native("test_spectralDecomposition", sj)[[2]], e$values)
})

test_that("dense Cholesky writes the named triangle and rejects \"Both\"", {
    set.seed(6)
    s <- crossprod(dm(rnorm(9), 3)) + diag(3)
    r <- native("test_denseCholesky", s, 0L)
    expect_identical(r[[1]], 0L)
    expect_equal(r[[2]][upper.tri(s, TRUE)], chol(s)[upper.tri(s, TRUE)])
    expect_identical(r[[2]][lower.tri(s)], s[lower.tri(s)])
    r <- native("test_denseCholesky", s, 1L)
    expect_equal(r[[2]][lower.tri(s, TRUE)], t(chol(s))[lower.tri(s, TRUE)])
    expect_identical(r[[2]][upper.tri(s)], s[upper.tri(s)])
    expect_identical(native("test_denseCholesky", diag(c(1, -1)), 1L)[[1]], 2L)
    expect_error(native("test_denseCholesky", s, 2L),
                 "\"Both\" specified as triangle type for a cholesky decomposition.", fixed = TRUE)
})

test_that("log-determinants: values, signs and the infinite cases", {
    set.seed(7)
    g <- dm(rnorm(16), 4)
    d <- determinant(g, logarithm = TRUE)
    expect_equal(native("test_logDeterminant", g, "general"), c(d$modulus, d$sign),
                 ignore_attr = TRUE)
    expect_identical(native("test_logDeterminant", dm(c(0, 1, 1, 0), 2), "general"), c(0, -1))
    expect_identical(native("test_logDeterminant", dm(c(1, 2, 0, 0), 2), "general"), c(-Inf, 1))
    expect_identical(native("test_logDeterminant", dm(c(NaN, 0, 0, 1), 2), "general")[2], 1)
    expect_identical(native("test_logDeterminant", matrix(0, 0, 0), "general"), c(0, 1))
    tri <- native("test_logDeterminant", dm(c(2, 99, 99, -3), 2), "triangular")
    expect_equal(tri, c(log(6), -1))
    s <- crossprod(g) + diag(4)
    expect_equal(native("test_logDeterminant", s, "positiveDefinite")[1],
                 as.numeric(determinant(s)$modulus))
    expect_identical(native("test_logDeterminant", dm(c(1, 2, 2, 1), 2), "positiveDefinite")[1],
                     -Inf)
})

test_that("the general and symmetric solves agree with solve()", {
    set.seed(8)
    a <- dm(rnorm(9), 3); b <- dm(rnorm(6), 3)
    r <- native("test_solveSystem", a, b)
    expect_identical(r[[1]], 0L)
    expect_equal(r[[2]], solve(a, b))
    expect_identical(native("test_solveSystem", dm(c(1, 2, 2, 4), 2), dm(1:2, 2))[[1]], 2L)
    s <- crossprod(a) + diag(3)
    r <- native("test_solveSymmetricSystem", s, b)
    expect_identical(r[[1]], 0L)
    expect_equal(r[[3]], solve(s, b))
    expect_equal(r[[2]][lower.tri(s, TRUE)], t(chol(s))[lower.tri(s, TRUE)])
})

test_that("the sparse Cholesky solve applies L and L' in place", {
    set.seed(9)
    a <- Matrix::Matrix(crossprod(dm(rnorm(16), 4)) + diag(4), sparse = TRUE)
    f <- Matrix::Cholesky(a, LDL = FALSE, super = FALSE, perm = FALSE)
    l <- as.matrix(as(f, "Matrix"))
    b <- dm(rnorm(8), 4)
    expect_equal(native("test_solveSparseCholeskySystem", 4L, f, b), forwardsolve(l, b))
    expect_equal(native("test_solveSparseCholeskySystem", 5L, f, b), backsolve(t(l), b))
})

test_that("triangular inverses times their input are the identity with exact zeros", {
    l <- lowerTri(4, 10); u <- t(lowerTri(4, 11))
    l1 <- l; diag(l1) <- 1; u1 <- u; diag(u1) <- 1
    lj <- l; lj[upper.tri(lj)] <- 99; uj <- u; uj[lower.tri(uj)] <- 99
    l1j <- lj; diag(l1j) <- 42; u1j <- uj; diag(u1j) <- 42
    cases <- list(list("lower", lj, l, lower.tri), list("unitLower", l1j, l1, lower.tri),
                  list("upper", uj, u, upper.tri), list("unitUpper", u1j, u1, upper.tri))
    for (case in cases) {
        x <- native("test_invertTriangularMatrix", case[[2]], case[[1]])
        expect_equal(x %*% case[[3]], diag(4), info = case[[1]])
        opposite <- if (identical(case[[4]], lower.tri)) upper.tri(x) else lower.tri(x)
        expect_true(all(x[opposite] == 0), info = case[[1]])
    }
})

test_that("Cayley transforms: identity, zero, round trip and singular failures", {
    expect_identical(native("test_cayleyTransform", matrix(0, 3, 3), 0L), diag(3))
    expect_identical(native("test_cayleyTransform", diag(3), 1L), matrix(0, 3, 3))
    p <- matrix(0, 3, 3)
    p[lower.tri(p)] <- c(-1.2, 0.3, 2.5); p <- p - t(p)
    pd <- p; diag(pd) <- c(5, 6, 7)            # the diagonal is ignored
    q <- native("test_cayleyTransform", pd, 0L)
    expect_equal(q, (diag(3) - p) %*% solve(diag(3) + p))
    expect_equal(crossprod(q), diag(3))
    expect_equal(native("test_cayleyTransform", q, 1L), p)
    expect_error(native("test_cayleyTransform", -diag(2), 1L),
                 "error in call to LAPACK routine 'dgesvx': factor U(1) is exactly 0 so that U is singular",
                 fixed = TRUE)
    expect_error(native("test_cayleyTransform", dm(c(0, 1, 1, 2^-52), 2), 1L),
                 "error in call to LAPACK routine 'dgesvx': reciprocal condition estimate below machine tolerance",
                 fixed = TRUE)
})

test_that("comparison routines: absolute tolerance, NaN and empty lengths", {
    cmp <- function(a, b, kind, tol = 0, n = length(a)) {
        native("test_compare", as.double(a), as.double(b), as.integer(n), tol, kind)
    }
    expect_identical(cmp(1, 1.25, "approximate", 0.25), 1L)
    expect_identical(cmp(1, 1.5, "approximate", 0.25), 0L)
    expect_identical(cmp(NaN, 3, "approximate", 0.25), 1L)
    expect_identical(cmp(c(1, 1), c(1, 100), "approximate", 0.25), 0L)
    expect_identical(cmp(c(1, 1), c(1, 100), "approximate", 0.25, n = 1), 1L)
    expect_identical(cmp(1e6, 1e6 + 1, "approximate", 1e-6), 0L)   # never relative
    expect_identical(cmp(c(-2, 3), c(2, -3), "absolute", 1e-9), 1L)
    expect_identical(cmp(-2, 2.5, "absolute", 0.25), 0L)
    expect_identical(cmp(NaN, NaN, "exact"), 0L)
    expect_identical(cmp(c(1, 2), c(1, 2), "exact"), 1L)
    expect_identical(cmp(0, -0, "exact"), 1L)
    expect_identical(cmp(1, 2, "exact", n = 0), 1L)
    expect_identical(cmp(1, 2, "approximate", n = -1), 1L)
})

test_that("printMatrix prints rows with a blank after every entry", {
    pm <- function(...) invisible(native("test_printMatrix", ...))
    expect_identical(capture.output(pm(diag(2), 2L, 2L)),
                     c("1.000000 0.000000 ", "0.000000 1.000000 "))
    expect_identical(capture.output(pm(dm(c(-1.5, 2), 1), 1L, 2L)),
                     "-1.500000 2.000000 ")
    expect_identical(capture.output(pm(0, 0L, 3L)), character())
    expect_identical(capture.output(pm(0, 2L, 0L)), c("", ""))
})
