# The rotated design A = Lambda' Zt (values only; the pattern is never
# written), the per-term structure, the row lookup, the permutations and the
# linear-model workspace.

rotationShapes <- list(
    "all nc = 1" = list(list(factor = "f1"), list(factor = "f2", Z = ~ 0 + x)),
    "nc = 2, zero covariate in component 1" = list(list(factor = "f1", Z = ~ 1 + x)),
    "nc = 2, zero covariate in component 0" = list(list(factor = "f1", Z = ~ 0 + x + z)),
    "nc = 3" = list(list(factor = "f2", Z = ~ 1 + x + z)),
    "two terms, nc = (2, 3)" = list(list(factor = "f1", Z = ~ 1 + x),
                                    list(factor = "f2", Z = ~ 1 + z + x)))

test_that("the rotation gives A = Lambda' Zt on A's pattern", {
    for (label in names(rotationShapes)) {
        m <- sparseModel(rotationShapes[[label]])
        m@ST <- randomST(m@ST, seed = nchar(label))
        expected <- t(denseLambda(m@ST, m@Gp)) %*% as.matrix(m@Zt)
        A <- native("test_rotateSparseDesignMatrix", m)
        expect_equal(as.matrix(A), expected, tolerance = 1e-14, check.attributes = FALSE,
                     info = label)
        expect_equal(as.matrix(m@A), expected, tolerance = 1e-14, check.attributes = FALSE,
                     info = label) # written in place
    }
})

test_that("a zero covariate entry still receives its rotated value", {
    # Component 0 is x with x[1] = 0: Zt's first column holds only z[1];
    # A's first column becomes (t z s1, z s2).
    m <- sparseModel(rotationShapes[["nc = 2, zero covariate in component 0"]])
    expect_lt(diff(m@Zt@p)[1], diff(m@A@p)[1])
    m@ST <- list(matrix(c(2, 0.5, 99, 3), 2))
    A <- native("test_rotateSparseDesignMatrix", m)
    z1 <- sparseData$z[1]
    expect_equal(A@x[A@p[1] + 1:2], c(0.5 * z1 * 2, z1 * 3))
})

test_that("nonconforming Zt and A structures are refused with the column", {
    m <- sparseModel(rotationShapes[["nc = 2, zero covariate in component 1"]])
    # A lacks a row that Zt's column 3 holds before its last entry.
    missingInside <- m
    missingInside@A <- dropEntry(m@Zt, 3, "first")
    expect_error(native("test_rotateSparseDesignMatrix", missingInside),
                 "nonconforming Zt and A structures, j = 3", fixed = TRUE)
    # A lacks the last row of Zt's column 5: the cursor runs off the column.
    missingLast <- m
    missingLast@A <- dropEntry(m@Zt, 5, "last")
    expect_error(native("test_rotateSparseDesignMatrix", missingLast),
                 "nonconforming Zt and A structures, j = 5", fixed = TRUE)
    # Equal patterns whose first column lacks its component-0 entry: the
    # block of that observation does not start in component 0.
    noComponent0 <- sparseModel(rotationShapes[["nc = 2, zero covariate in component 0"]])
    noComponent0@A <- noComponent0@Zt
    expect_error(native("test_rotateSparseDesignMatrix", noComponent0),
                 "nonconforming Zt and A structures, j = 0", fixed = TRUE)
    # Equal patterns (no zero covariates) whose column 3 has its second
    # entry in component 2 instead of 1: the block is not the observation's.
    wrongComponent <- sparseModel(list(list(factor = "f2",
                                            Z = cbind(1, sparseData$z, sparseData$z^2))))
    rows <- wrongComponent@A@i
    second <- wrongComponent@A@p[4] + 2L
    rows[second] <- rows[second + 1L] - 1L
    wrongComponent@A@i <- rows
    expect_error(native("test_rotateSparseDesignMatrix", wrongComponent),
                 "nonconforming Zt and A structures, j = 3", fixed = TRUE)
})

test_that("the per-term structure is read from ST and Gp", {
    ST <- list(matrix(1:4 + 0.5, 2), matrix(7, 3, 3), matrix(-2, 1, 1))
    s <- native("test_getSparseContentAndStructure", ST, c(0L, 6L, 18L, 20L))
    expect_identical(s[1:3], list(c(2L, 3L, 1L), c(3L, 4L, 2L), 3L))
    expect_identical(s[[4]], c(1.5, 7, -2))
})

test_that("the term of a random-effect row is found from Gp", {
    gp <- c(0L, 10L, 25L)
    terms <- vapply(0:24, function(r) native("test_getFactorForSparseRow", r, 2L, gp), 1L)
    expect_identical(terms, rep(0:1, c(10, 15)))
    expect_error(native("test_getFactorForSparseRow", 25L, 2L, gp),
                 "invalid row index 25 (max is 25)", fixed = TRUE)
    expect_error(native("test_getFactorForSparseRow", 3L, 0L, 0L),
                 "invalid row index 3 (max is 0)", fixed = TRUE)
})

test_that("permutations pick source entries by index", {
    expect_identical(native("test_applyPermutation", c(10, 20, 30), c(2L, 0L, 1L)), c(30, 10, 20))
    expect_identical(native("test_applyPermutation", c(10, 20, 30), NULL), c(10, 20, 30))

    M <- sparseMatrix(i = c(1, 3, 5, 2, 4, 1, 5, 3), j = c(1, 1, 1, 2, 2, 3, 4, 4),
                      x = c(1.5, -2, 3, 0.5, 4, -1, 2, 2.5), dims = c(5, 4))
    source <- matrix(c(1, 2, -1, 0.5, 3, -2, 1, 4), 4, 2)
    product <- as.matrix(M) %*% source
    perm <- c(4L, 0L, 3L, 1L, 2L)
    expect_equal(native("test_multiplyWithPermutation", M, perm, source), product[perm + 1, ])
    expect_equal(native("test_multiplyWithPermutation", M, NULL, source), product)
    expect_equal(native("test_multiplyWithPermutation", M, perm, source[, 2, drop = FALSE]),
                 product[perm + 1, 2, drop = FALSE])
})

test_that("the workspace holds the weighted design and response", {
    m <- sparseModel(list(list(factor = "f1")))
    cache <- native("test_createLMMCache", m)
    expect_identical(as.vector(cache[[1]]), as.vector(m@X))
    expect_identical(cache[[2]], sparseData$y)
    expect_equal(cache[[3]], sum(sparseData$y^2))

    w <- seq(0.5, 2, length.out = 12)
    offset <- seq(-1, 1, length.out = 12)
    weighted <- sparseModel(list(list(factor = "f1")), weights = w, offset = offset)
    cache <- native("test_createLMMCache", weighted)
    expect_equal(cache[[1]], unname(m@X) * sqrt(w), check.attributes = FALSE)
    expect_equal(cache[[2]], (sparseData$y - offset) * sqrt(w))
    expect_equal(cache[[3]], sum((sparseData$y - offset)^2 * w))
})

test_that("repeated rotations leave no stale values where Zt stores no entry", {
    # Z = cbind(Time, 1): the observations at Time = 0 have no component-0
    # entry in Zt, while A holds the full block. A stale value there would
    # survive into the next rotation.
    chicks <- list(list(factor = ChickWeight$Chick, Z = cbind(ChickWeight$Time, 1)))
    m <- vidaModel(ChickWeight$weight, cbind(1, ChickWeight$Time), chicks)
    expect_lt(length(m@Zt@x), length(m@A@x))
    settings <- list(c(3, 0.5, -2), c(0.4, 2, 1.5), c(1.2, 0.1, 0.7))
    for (pars in c(settings, settings[1])) {
        .Call(voru:::mer_ST_setPars, m, pars)
        expect_equal(as.matrix(m@A), t(denseLambda(m@ST, m@Gp)) %*% as.matrix(m@Zt),
                     tolerance = 1e-14, check.attributes = FALSE)
    }
    # The same parameters give the same deviance however often they are set.
    first <- .Call(voru:::vida_get_dev, m)
    .Call(voru:::mer_ST_setPars, m, settings[[2]])
    .Call(voru:::vida_get_dev, m)
    .Call(voru:::mer_ST_setPars, m, settings[[1]])
    expect_identical(.Call(voru:::vida_get_dev, m), first)
})
