## The CHOLMOD views of "Zt", "A" and "L" are filled from the checked slots
## directly; they must be the views the host package's own conversions
## build, field for field, for both forms of the factor.

crossedModel <- function(n, levels) {
    set.seed(3)
    f <- lapply(levels, function(l) factor(sample.int(l, n, TRUE)))
    vidaModel(rnorm(n), cbind(1, rnorm(n)), list(list(factor = f[[1]]), list(factor = f[[2]])))
}

test_that("the library's views of sparse matrices and factors are the host's views", {
    small <- crossedModel(400, c(30, 20))
    large <- crossedModel(20000, c(800, 200))
    slopes <- vidaModel(ChickWeight$weight, cbind(1, ChickWeight$Time),
                        list(list(factor = ChickWeight$Chick, Z = cbind(1, ChickWeight$Time))))
    expect_s4_class(small@L, "dCHMsimpl")
    expect_s4_class(large@L, "dCHMsuper")
    for (m in list(small, large, slopes)) {
        q <- m@dims[["q"]]
        expect_identical(native("test_compareFactorViews", m@L, q), character(0))
        for (matrix in list(m@Zt, m@A, new("dgCMatrix", Dim = c(0L, 3L), p = integer(4))))
            expect_identical(native("test_compareSparseViews", matrix), character(0))
    }
})

test_that("the checks behind the views refuse broken rows of a sparse matrix or a supernode", {
    m <- crossedModel(20000, c(800, 200))
    L <- m@L
    # a supernode with two rows or more below its own columns
    s <- which(diff(L@pi) - diff(L@super) >= 2L)[1]
    own <- L@pi[s] + 1L
    below <- L@pi[s] + L@super[s + 1L] - L@super[s] + 1L
    supernodal <- "slot s of L must hold the increasing rows of each supernode"
    q <- m@dims[["q"]]
    sparse <- sprintf(paste("A is not a consistent compressed sparse-column matrix: slot i of A",
                            "must hold increasing row indices in [0, %d) in each column"), q)
    cases <- list(
        list(function(m) { m@L@s[own] <- m@L@s[own] + 1L; m }, supernodal),
        list(function(m) { m@L@s[below + 0:1] <- m@L@s[below + 1:0]; m }, supernodal),
        list(function(m) { m@L@s[L@pi[s + 1L]] <- q; m }, supernodal),
        list(function(m) { m@L@s[below] <- -1L; m }, supernodal),
        list(function(m) { m@A@i[4] <- q; m }, sparse),
        list(function(m) { m@A@i[1] <- -1L; m }, sparse),
        list(function(m) { m@A@i[2] <- m@A@i[1]; m }, sparse),
        list(function(m) { m@A@i[1:2] <- m@A@i[2:1]; m }, sparse))
    for (case in cases) {
        bad <- case[[1]](m)
        expect_identical(.Call(voru:::mer_validate, bad), case[[2]])
        expect_error(.Call(voru:::vida_get_dev, bad), case[[2]], fixed = TRUE)
    }
    expect_true(.Call(voru:::mer_validate, m))
})
