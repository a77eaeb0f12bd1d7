# The covariance conversions against references written here with R's own
# dense linear algebra (chol, solve, eigen) and the defining formulas of
# the forms.

convert <- function(name, input, q, scale = 1, poison = 12345)
    native("test_convert", name, as.double(input), as.integer(q), as.double(scale), poison)
result <- function(name, input, q, scale = 1) convert(name, input, q, scale)[[1]]

packed <- function(m) m[lower.tri(m)]
lowerFrom <- function(values, diagonal) {
    m <- diag(diagonal, length(diagonal))
    m[lower.tri(m)] <- values
    m
}
skewFrom <- function(values, q) {
    p <- lowerFrom(values, rep(0, q))
    p - t(p)
}

# Reference forms of a positive-definite covariance S.
refST <- function(S) {
    L <- t(chol(S))
    c(diag(L), packed(sweep(L, 2, diag(L), "/")))
}
refSDCorrelation <- function(S) {
    sd <- sqrt(diag(S))
    c(sd, packed(S / outer(sd, sd)))
}
refPriorCorrelation <- function(st, q) {
    d <- sqrt(st[1:q])
    T <- lowerFrom(st[-(1:q)], rep(1, q))
    c(d, d, packed(diag(1 / d, q) %*% T %*% diag(d, q)))
}
refCovarianceOfSpectral <- function(spectral, q) {
    I <- diag(q)
    E <- (I - skewFrom(spectral[-(1:q)], q)) %*% solve(I + skewFrom(spectral[-(1:q)], q))
    E %*% diag(spectral[1:q], q) %*% t(E)
}
refCovarianceOfST <- function(st, q) {
    T <- lowerFrom(st[-(1:q)], rep(1, q))
    T %*% diag(st[1:q]^2, q) %*% t(T)
}
# Descending eigenvalues, the last two exchanged when R's eigenvectors have
# determinant -1, and the inverse Cayley transform of the eigenvectors.
refSpectral <- function(S) {
    q <- nrow(S)
    e <- eigen(S, symmetric = TRUE)
    lambda <- e$values; E <- e$vectors
    if (q > 1 && determinant(E)$sign < 0) {
        lambda[c(q - 1, q)] <- lambda[c(q, q - 1)]
        E[, c(q - 1, q)] <- E[, c(q, q - 1)]
    }
    if (q == 1) return(lambda)
    c(lambda, packed((diag(q) - E) %*% solve(diag(q) + E)))
}

randomCovariance <- function(q) {
    X <- matrix(rnorm(3 * q * q), 3 * q, q)
    crossprod(X) / (3 * q) + diag(0.2, q)
}

formOf <- function(name) {
    parts <- regmatches(name, regexec(
        "^convert(SDCorrelation|Spectral|ST|Cholesky|PriorCorrelation|Covariance)To(.*?)(WithScale)?$",
        name, perl = TRUE))[[1]]
    list(source = parts[2], target = parts[3], scaled = nzchar(parts[4]))
}
workspaceConversions <- c("convertCovarianceToST", "convertCovarianceToPriorCorrelation",
                          "convertCovarianceToSpectral")

test_that("every conversion agrees with the reference for covariances of orders 1 to 4", {
    names <- native("test_conversionNames")
    expect_length(names, 33)
    set.seed(20240611)
    scale <- 0.7
    for (q in 1:4) for (replicate in 1:3) {
        S <- randomCovariance(q)
        st <- refST(S)
        # Readers of the two matrix forms use only the lower triangle and the
        # diagonal: junk above the diagonal must not matter.
        junk <- matrix(runif(q * q, 50, 60), q); junk[lower.tri(junk, diag = TRUE)] <- 0
        inputs <- list(Covariance = c(S * lower.tri(S, diag = TRUE) + junk),
                       Cholesky = c(t(chol(S)) + junk),
                       ST = st, SDCorrelation = refSDCorrelation(S),
                       Spectral = refSpectral(S), PriorCorrelation = refPriorCorrelation(st, q))
        expect_equal(refCovarianceOfSpectral(inputs$Spectral, q), S, tolerance = 1e-12)
        references <- list(Covariance = c(S), CovarianceInverse = c(solve(S)),
                           Cholesky = c(t(chol(S))), ST = st, SDCorrelation = inputs$SDCorrelation,
                           PriorCorrelation = inputs$PriorCorrelation)
        for (name in names) {
            form <- formOf(name)
            info <- sprintf("%s, q = %d", name, q)
            call <- convert(name, inputs[[form$source]], q, scale)
            out <- call[[1]]
            if (form$target == "Spectral") {
                # The Cayley parameters depend on the eigenvector signs; the
                # eigenvalues and the covariance they code for do not.
                lambda <- eigen(S, symmetric = TRUE)$values
                swapped <- lambda; if (q > 1) swapped[c(q - 1, q)] <- lambda[c(q, q - 1)]
                expect_true(isTRUE(all.equal(out[1:q], lambda, tolerance = 1e-10)) ||
                            isTRUE(all.equal(out[1:q], swapped, tolerance = 1e-10)), info = info)
                expect_equal(refCovarianceOfSpectral(out, q), S, tolerance = 1e-10, info = info)
            } else {
                expected <- references[[form$target]] * if (form$scaled) scale else 1
                expect_equal(out, expected, tolerance = 1e-10, info = info)
            }
            if (form$target %in% c("Covariance", "CovarianceInverse")) {
                m <- matrix(out, q)
                expect_identical(m, t(m), info = info)
            }
            if (form$target == "Cholesky")
                expect_true(all(matrix(out, q)[upper.tri(diag(q))] == 0), info = info)
            if (!(name %in% workspaceConversions))
                expect_identical(call[[2]], as.double(inputs[[form$source]]), info = info)
        }
    }
})

test_that("the round trips reproduce their input", {
    set.seed(7)
    for (q in 1:4) {
        S <- randomCovariance(q)
        st <- refST(S)
        expect_equal(result("convertCovarianceToST", result("convertSTToCovariance", st, q), q),
                     st, tolerance = 1e-12)
        expect_equal(result("convertSpectralToCovariance",
                            result("convertCovarianceToSpectral", S, q), q), c(S),
                     tolerance = 1e-12)
        expect_equal(result("convertSDCorrelationToCovariance",
                            result("convertCovarianceToSDCorrelation", S, q), q), c(S),
                     tolerance = 1e-12)
        expect_equal(result("convertPriorCorrelationToST",
                            result("convertSTToPriorCorrelation", st, q), q), st,
                     tolerance = 1e-12)
    }
})

test_that("order 1 reduces every form to one number", {
    cases <- list(
        list("convertSTToCovariance", 1.5, 2.25),
        list("convertSDCorrelationToCovariance", 3, 9),
        list("convertSpectralToCovariance", 2.5, 2.5),
        list("convertPriorCorrelationToCovariance", c(2, 3), 36),
        list("convertCovarianceToSpectral", 4.5, 4.5),
        list("convertSTToPriorCorrelation", 4, c(2, 2)),
        list("convertCovarianceToST", 4, 2),
        list("convertCovarianceToSDCorrelation", 4, 2),
        list("convertSTToCovarianceInverse", 2, 0.25),
        list("convertPriorCorrelationToST", c(2, 3), 6),
        list("convertPriorCorrelationToSpectral", c(2, 3), 36))
    for (case in cases)
        expect_equal(result(case[[1]], case[[2]], 1), case[[3]], tolerance = 1e-15,
                     info = case[[1]])
})

test_that("the ST form does not depend on the split between d and s'", {
    set.seed(3)
    q <- 4
    st <- refST(randomCovariance(q))
    pc <- refPriorCorrelation(st, q)
    k <- c(0.5, 2, 3, 0.25)  # d_j k_j, s'_j / k_j, t'(i, j) k_j / k_i
    other <- c(pc[1:q] * k, pc[q + 1:q] / k, packed(lowerFrom(pc[-(1:(2 * q))], rep(0, q)) *
                                                      outer(1 / k, k)))
    expect_equal(result("convertPriorCorrelationToST", other, q), st, tolerance = 1e-12)
    expect_equal(result("convertPriorCorrelationToCovariance", other, q),
                 c(refCovarianceOfST(st, q)), tolerance = 1e-12)
    expect_equal(result("convertPriorCorrelationToSDCorrelation", other, q),
                 refSDCorrelation(refCovarianceOfST(st, q)), tolerance = 1e-12)
})

test_that("a reflection among the eigenvectors exchanges the last two eigenpairs", {
    # A diagonal covariance with an ascending diagonal: the eigen-solver
    # returns the unit vectors in reverse order, with signs of its choosing.
    exchanged <- logical()
    for (q in 2:3) {
        S <- diag(as.double(seq_len(q)))
        reflection <- determinant(eigen(S, symmetric = TRUE)$vectors)$sign < 0
        exchanged[q] <- reflection
        out <- result("convertCovarianceToSpectral", S, q)
        descending <- as.double(rev(seq_len(q)))
        expect_equal(out[1:q], if (reflection) c(descending[seq_len(q - 2)], 1, 2) else descending,
                     info = q)
        expect_equal(out, refSpectral(S), tolerance = 1e-12, info = q)
        expect_equal(result("convertSpectralToCovariance", out, q), c(S), tolerance = 1e-12,
                     info = q)
    }
    # Order 3: the reversed unit vectors with positive signs form the
    # exchange matrix, determinant -1.
    expect_true(exchanged[3])

    # Order 4: the reversed unit vectors form a rotation with eigenvalue -1,
    # which no Cayley parameters reach. Negating pairs of eigenvectors keeps
    # the determinant and the covariance and makes the transform defined.
    S <- diag(as.double(1:4))
    E <- eigen(S, symmetric = TRUE)$vectors
    expect_equal(determinant(E)$sign, 1)
    expect_true(any(abs(eigen(E)$values + 1) < 1e-12))
    out <- result("convertCovarianceToSpectral", S, 4)
    expect_equal(out[1:4], c(4, 3, 2, 1))
    expect_true(all(is.finite(out)))
    expect_equal(refCovarianceOfSpectral(out, 4), S, tolerance = 1e-12)
    expect_equal(result("convertSpectralToCovariance", out, 4), c(S), tolerance = 1e-12)
})

test_that("a covariance that is not positive definite fails in the factorisation", {
    dpotrf <- function(order)
        sprintf("error in call to LAPACK routine 'dpotrf': leading minor of order %d is not positive definite.",
                order)
    messageOf <- function(expr) tryCatch({ expr; NA_character_ }, error = conditionMessage)
    S2 <- matrix(c(1, 2, 2, 1), 2)
    S3 <- matrix(c(4, 1, 0, 1, 3, 0, 0, 0, -1), 3)
    sd2 <- c(1, 1, 2)                            # the SD-correlation form of S2
    spectral2 <- c(3, -1, 0.3)                   # det -3, first entry positive
    prior2 <- c(1, 0, 1, 1, 0.5)                 # d_1 = 0: an exactly zero pivot
    cases <- list(
        list("convertCovarianceToST", S2, 2, 2), list("convertCovarianceToST", S3, 3, 3),
        list("convertCovarianceToST", diag(c(-1, 1)), 2, 1),
        list("convertCovarianceToCholesky", S3, 3, 3),
        list("convertCovarianceToPriorCorrelation", S2, 2, 2),
        list("convertSDCorrelationToST", sd2, 2, 2),
        list("convertSDCorrelationToCholesky", sd2, 2, 2),
        list("convertSDCorrelationToPriorCorrelation", sd2, 2, 2),
        list("convertSpectralToST", spectral2, 2, 2),
        list("convertSpectralToCholesky", spectral2, 2, 2),
        list("convertSpectralToPriorCorrelation", spectral2, 2, 2),
        list("convertPriorCorrelationToCholesky", prior2, 2, 2))
    for (case in cases)
        expect_identical(messageOf(result(case[[1]], case[[2]], case[[3]])), dpotrf(case[[4]]),
                         info = case[[1]])
    # The SD-correlation form needs no factorisation.
    expect_equal(result("convertCovarianceToSDCorrelation", S2, 2), c(1, 1, 2))
    expect_equal(result("convertCovarianceToSDCorrelation", S3, 3)[1:3], c(2, sqrt(3), NaN))
})

test_that("three conversions leave the Cholesky factor or the eigen workspace in their input", {
    set.seed(11)
    q <- 3
    S <- randomCovariance(q)
    upper <- upper.tri(S)
    for (name in c("convertCovarianceToST", "convertCovarianceToPriorCorrelation")) {
        left <- matrix(convert(name, S, q)[[2]], q)
        expect_equal(left[!upper], t(chol(S))[!upper], tolerance = 1e-12, info = name)
        expect_identical(left[upper], S[upper], info = name)
    }
    left <- matrix(convert("convertCovarianceToSpectral", S, q)[[2]], q)
    expect_false(identical(left[!upper], S[!upper]))
    expect_identical(convert("convertCovarianceToCholesky", S, q)[[2]], c(S))
})

test_that("the scaled conversions multiply by their factor", {
    set.seed(5)
    q <- 3
    st <- refST(randomCovariance(q))
    expect_equal(result("convertSTToCovarianceWithScale", st, q, 0.5),
                 0.5 * result("convertSTToCovariance", st, q), tolerance = 1e-14)
    for (c in c(0.5, 2, 10))
        expect_equal(result("convertSTToCovarianceInverseWithScale", st, q, c),
                     c * result("convertSTToCovarianceInverse", st, q), tolerance = 1e-14)
    # A negative factor has no square root: NaN, no error.
    expect_true(all(is.nan(result("convertSTToCovarianceWithScale", st, q, -1))))
})
