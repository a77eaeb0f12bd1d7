# Fixtures and dense references for the sparse core: small models built by
# vidaModel() and the relative covariance factor Lambda written densely.
suppressPackageStartupMessages(library(Matrix))

sparseData <- local({
    set.seed(20240611)
    n <- 12
    x <- round(rnorm(n), 2)
    x[c(1, 5)] <- 0 # zero covariate values: Zt stores fewer entries than A
    data.frame(y = round(rnorm(n), 2), x = x, z = round(runif(n, 1, 2), 2),
               f1 = factor(rep(1:3, 4)), f2 = factor(rep(1:4, each = 3)))
})

# A linear model on sparseData with the given terms (a list of
# list(factor = <column name>, Z = <formula or matrix>)).
sparseModel <- function(terms, X = ~ 1 + z, data = sparseData, ...) {
    vidaModel(data$y, X, terms = terms, data = data, ...)
}

# Random relative covariance factors of the model's shapes: positive
# diagonal, arbitrary strict lower triangle, junk in the unused upper one.
randomST <- function(ST, seed = 1) {
    set.seed(seed)
    lapply(ST, function(st) {
        nc <- nrow(st)
        m <- matrix(round(rnorm(nc * nc), 2), nc, nc)
        diag(m) <- round(runif(nc, 0.5, 2), 2)
        m[upper.tri(m)] <- 99
        m
    })
}

# Block-diagonal Lambda = T S (x) I_nlev per term, in the component-major
# layout of the random effects.
denseLambda <- function(ST, Gp) {
    q <- Gp[length(Gp)]
    lambda <- matrix(0, q, q)
    for (i in seq_along(ST)) {
        st <- ST[[i]]
        nc <- nrow(st)
        unitLower <- diag(nc)
        unitLower[lower.tri(unitLower)] <- st[lower.tri(st)]
        rows <- seq.int(Gp[i] + 1, Gp[i + 1])
        lambda[rows, rows] <- kronecker(unitLower %*% diag(diag(st), nc),
                                        diag(length(rows) / nc))
    }
    lambda
}

# M without the first or last stored entry of its (0-based) column.
dropEntry <- function(M, column, which = c("first", "last")) {
    which <- match.arg(which)
    start <- M@p[column + 1]
    count <- M@p[column + 2] - start
    drop <- if (which == "first") start + 1 else start + count
    p <- M@p
    p[(column + 2):length(p)] <- p[(column + 2):length(p)] - 1L
    new("dgCMatrix", i = M@i[-drop], p = p, x = M@x[-drop], Dim = M@Dim)
}

# A fresh copy of a vector (slots are rewritten in place by the routines,
# so a snapshot must not share storage with the slot).
snapshot <- function(v) v + 0
