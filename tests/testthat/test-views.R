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
