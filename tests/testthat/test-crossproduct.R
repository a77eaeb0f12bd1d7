# The crossproduct C = M M' that the refactorisation factors: its planned
# pattern (upper triangle, every diagonal entry, each pair once) and its
# values against the dense product.
crossproductCases <- local({
    set.seed(11)
    # q x n with 0 to 4 entries per column at random rows, row 3 unused
    counts <- sample(0:4, 60, replace = TRUE)
    rows <- unlist(lapply(counts, function(k) sort(sample(setdiff(1:8, 3), k))))
    mixed <- Matrix::sparseMatrix(i = rows, j = rep(seq_along(counts), counts), x = rnorm(length(rows)),
                                  dims = c(8L, 60L))
    # one entry per column; level 6 has no observations
    g <- sample(5, 30, replace = TRUE)
    intercepts <- Matrix::sparseMatrix(i = g, j = 1:30, x = runif(30), dims = c(6L, 30L))
    # intercept and slope of one grouping factor: the same pair in many columns
    slopes <- rbind(intercepts, intercepts * rnorm(30))[c(rbind(1:6, 7:12)), ]
    list(mixed = mixed, intercepts = intercepts, slopes = as(slopes, "CsparseMatrix"),
         empty = Matrix::sparseMatrix(i = integer(), j = integer(), x = numeric(), dims = c(3L, 4L)))
})

test_that("the planned crossproduct is M M' on the upper triangle with every diagonal entry", {
    for (name in names(crossproductCases)) {
        m <- as(crossproductCases[[name]], "dgCMatrix")
        got <- native("test_planCrossproduct", m)
        q <- nrow(m)
        column <- rep(seq_len(q), diff(got[[1]]))
        row <- got[[2]] + 1L
        expect_true(all(row <= column), info = name)
        expect_false(anyDuplicated(cbind(row, column)) > 0, info = name)
        expect_setequal(row[row == column], seq_len(q))
        dense <- as.matrix(Matrix::tcrossprod(m))
        expect_equal(got[[3]], dense[cbind(row, column)], tolerance = 1e-14, info = name)
        # every nonzero of the upper triangle of M M' is stored
        needed <- which(dense != 0 & upper.tri(dense, diag = TRUE), arr.ind = TRUE)
        expect_true(all(paste(needed[, 1], needed[, 2]) %in% paste(row, column)), info = name)
    }
})

test_that("a matrix with more than five entries per column gets no plan", {
    m <- Matrix::sparseMatrix(i = rep(1:6, 4), j = rep(1:4, each = 6), x = 1, dims = c(6L, 4L))
    expect_null(native("test_planCrossproduct", as(m, "dgCMatrix")))
    expect_false(is.null(native("test_planCrossproduct", as(m[1:5, ], "dgCMatrix"))))
})
