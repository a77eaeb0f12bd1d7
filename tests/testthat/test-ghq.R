## Gauss-Hermite table against Golub-Welsch: the nodes are the eigenvalues
## of the Jacobi matrix of the Hermite recurrence (off-diagonal sqrt(k/2)).
## The eigenvectors give the weights only to absolute precision, which is
## no relative precision for the tiny outer weights, so the reference
## weights are the Christoffel numbers at the reference nodes,
## w = 1 / sum_{k<N} p_k(x)^2 with the orthonormal polynomials p_k.
golubWelschNodes <- function(N) {
    if (N == 1L) return(0)
    off <- sqrt(seq_len(N - 1L) / 2)
    J <- diag(0, N)
    J[cbind(seq_len(N - 1L), 2:N)] <- off
    J[cbind(2:N, seq_len(N - 1L))] <- off
    eigen(J, symmetric = TRUE, only.values = TRUE)$values
}
christoffelWeights <- function(x) {
    N <- length(x)
    previous <- 0 * x
    current <- rep(pi^(-1/4), length(x))
    total <- current^2
    for (k in seq_len(N - 1L)) {
        nextValue <- x * sqrt(2 / k) * current - sqrt((k - 1) / k) * previous
        previous <- current
        current <- nextValue
        total <- total + current^2
    }
    1 / total
}

test_that("nodes and weights agree with Golub-Welsch for 1 to 200 points", {
    worst <- c(nodes = 0, weights = 0, sum = 0)
    malformed <- integer(0)
    for (N in 1:200) {
        rule <- .Call(voru:::zev4_ghq, N)
        x <- rule[[1]]
        w <- rule[[2]]
        reference <- golubWelschNodes(N)
        worst <- pmax(worst, c(max(abs(x - reference)),
                               max(abs(w / christoffelWeights(reference) - 1)),
                               abs(sum(w) - sqrt(pi))))
        ## N entries each, exactly symmetric, nodes strictly decreasing
        if (length(x) != N || length(w) != N || !identical(x, -rev(x)) ||
            !identical(w, rev(w)) || any(diff(x) >= 0))
            malformed <- c(malformed, N)
    }
    expect_identical(malformed, integer(0))
    expect_lt(worst[["nodes"]], 1e-10)
    expect_lt(worst[["weights"]], 1e-8)
    expect_lt(worst[["sum"]], 1e-13)
})

test_that("small tables, counts below 1 and counts beyond the largest table", {
    for (N in list(1, 0, -3, 1.7))
        expect_equal(.Call(voru:::zev4_ghq, N), list(0, sqrt(pi)), tolerance = 1e-14)
    ## an argument that names no count is refused
    for (N in list(NA_integer_, NA_real_, NaN, "3", NULL, integer(0), list(3)))
        expect_error(.Call(voru:::zev4_ghq, N), "the argument of zev4_ghq must be a number",
                     fixed = TRUE)
    expect_equal(.Call(voru:::zev4_ghq, 2L), list(c(1, -1) / sqrt(2), rep(sqrt(pi) / 2, 2)),
                 tolerance = 1e-14)
    ## 300 points still have normal weights; more are refused
    expect_true(all(.Call(voru:::zev4_ghq, 300L)[[2]] > 0))
    for (N in list(301L, 1e10, Inf))
        expect_error(.Call(voru:::zev4_ghq, N), "at most 300 can be computed")
})
