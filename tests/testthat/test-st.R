# The relative covariance factors: packing into the parameter vector, the
# setter's rebuild of A, its refusal of a wrong length, and starting values.

twoTermModel <- function() {
    sparseModel(list(list(factor = "f1", Z = ~ 1 + x), list(factor = "f2", Z = ~ 1 + z + x)))
}

test_that("parameters are packed diagonal first, then the lower triangle by columns", {
    m <- twoTermModel()
    expect_identical(unname(m@dims["nST"]), 9L)
    m@ST <- list(matrix(c(11, 21, -99, 22), 2),
                 matrix(c(1, 4, 5, -99, 2, 6, -99, -99, 3), 3))
    expect_identical(.Call(voru:::mer_ST_getPars, m), c(11, 22, 21, 1, 2, 3, 4, 5, 6))
})

test_that("setting parameters round-trips exactly and rebuilds A", {
    m <- twoTermModel()
    m@ST <- lapply(m@ST, function(st) { st[upper.tri(st)] <- -99; st })
    set.seed(3)
    v <- rnorm(9)
    expect_null(.Call(voru:::mer_ST_setPars, m, v))
    expect_identical(.Call(voru:::mer_ST_getPars, m), v)
    expect_identical(m@ST[[2]][upper.tri(m@ST[[2]])], rep(-99, 3)) # not written
    expected <- t(denseLambda(m@ST, m@Gp)) %*% as.matrix(m@Zt)
    expect_equal(as.matrix(m@A), expected, tolerance = 1e-14, check.attributes = FALSE)

    .Call(voru:::mer_ST_setPars, m, 1:9) # integers are coerced
    expect_identical(.Call(voru:::mer_ST_getPars, m), as.numeric(1:9))
})

test_that("a parameter vector of the wrong length changes nothing", {
    m <- twoTermModel()
    .Call(voru:::mer_ST_setPars, m, seq(0.5, 4.5, by = 0.5))
    ST <- lapply(m@ST, snapshot)
    A <- snapshot(m@A@x)
    for (pars in list(numeric(8), numeric(10), NULL))
        expect_error(.Call(voru:::mer_ST_setPars, m, pars),
                     "pars must be a real vector of length 9", fixed = TRUE)
    expect_identical(m@ST, ST)
    expect_identical(m@A@x, A)
})

test_that("malformed factors are refused before anything is read or written", {
    m <- twoTermModel()
    bad <- m
    bad@ST[[2]] <- matrix(1, 3, 2)
    expect_error(.Call(voru:::mer_ST_getPars, bad), "square numeric matrices")
    bad@ST[[2]] <- "ST"
    expect_error(.Call(voru:::mer_ST_setPars, bad, numeric(9)), "square numeric matrices")
    short <- m
    short@ST <- m@ST[1]
    expect_error(.Call(voru:::mer_ST_getPars, short), "Slot ST must have length dims['nt']",
                 fixed = TRUE)
    wrongCount <- m
    wrongCount@dims[["nST"]] <- 7L
    expect_error(.Call(voru:::mer_ST_getPars, wrongCount), "nST")
    expect_error(.Call(voru:::mer_ST_getPars, list()), "model object of class \"vida\"", fixed = TRUE)
})

test_that("starting values follow the row sums of squares of Zt", {
    cases <- list(
        "indicator" = list(list(factor = "f1")),
        "covariates and two terms" = list(list(factor = "f1", Z = ~ 1 + x),
                                          list(factor = "f2", Z = ~ 1 + z + x)),
        "all-zero covariate" = list(list(factor = "f2", Z = cbind(rep(1, 12), 0))))
    for (label in names(cases)) {
        m <- sparseModel(cases[[label]])
        ST <- lapply(m@ST, function(st) st + 5) # junk everywhere, overwritten
        expect_null(.Call(voru:::mer_ST_initialize, ST, m@Gp, m@Zt))
        rowSquares <- rowSums(as.matrix(m@Zt)^2)
        for (i in seq_along(ST)) {
            nc <- nrow(ST[[i]])
            nlev <- (m@Gp[i + 1] - m@Gp[i]) / nc
            sums <- vapply(seq_len(nc) - 1, function(j)
                sum(rowSquares[m@Gp[i] + j * nlev + seq_len(nlev)]), 1)
            expect_equal(ST[[i]], diag(sqrt(nlev / (0.375 * sums)), nc), tolerance = 1e-14,
                         info = label)
        }
    }
    # An indicator term over all 12 observations with 3 levels.
    m <- sparseModel(cases[["indicator"]])
    ST <- lapply(m@ST, snapshot)
    .Call(voru:::mer_ST_initialize, ST, m@Gp, m@Zt)
    expect_equal(ST[[1]][1, 1], sqrt(3 / (0.375 * 12)))
    expect_error(.Call(voru:::mer_ST_initialize, ST, c(0L, 2L), m@Zt), "Gp")
    expect_error(.Call(voru:::mer_ST_initialize, ST, m@Gp, as.matrix(m@Zt)), "dgCMatrix")
})
