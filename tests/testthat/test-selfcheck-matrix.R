# The dense-kernel self-check: it passes with the linked BLAS and LAPACK,
# and an expected value off by 1e-3 fails exactly its own check.
checkMessages <- c(
    "multiplyMatrices_test() failed.",
    "multiplyMatricesWithTranspose_test() failed.",
    "singleMatrixCrossproduct_test() failed.",
    "singleTriangularMatrixCrossproduct_test() failed.",
    "singleMatrixCrossproductWithUpdate_test() failed.",
    "multiplyMatrixByVector_test() failed.",
    "multiplyMatrixByVectorWithUpdate_test() failed.",
    "transposeMatrix_test() failed.",
    "solveSystem_test() failed.",
    "solveSymmetricSystem_test() failed.",
    "invertLowerTriangularMatrix_test() failed.",
    "invertUnitLowerTriangularMatrix_test() failed.",
    "invertUpperTriangularMatrix_test() failed.",
    "invertUnitUpperTriangularMatrix_test() failed.",
    "getSpectralDecompositionOfPositiveDefiniteMatrix_test() failed.",
    "getCholeskyDecomposition_test() failed.",
    "getLogDeterminant_test() failed.",
    "getLogDeterminantOfTriangularMatrix_test() failed.",
    "getLogDeterminantOfPositiveDefiniteMatrix_test() failed.",
    "getCayleyTransform_test() failed.",
    "getInverseCayleyTransform_test() failed.")

messageOf <- function(expr) tryCatch({ expr; NA_character_ }, error = conditionMessage)

test_that("vida_matrixTest passes with the linked BLAS and LAPACK", {
    expect_identical(.Call(voru:::vida_matrixTest), TRUE)
    expect_identical(native("test_runMatrixChecks", integer(), double()), TRUE)
})

test_that("the built-in expected table holds the stated reference scalars", {
    table <- native("test_matrixExpectedTable")
    block <- function(check) table[[2]][(table[[1]][check] + 1):table[[1]][check + 1]]
    expect_equal(block(15)[1:3], c(11.6955438642859, 6.68442154276825, 2.4620652995152),
                 tolerance = 1e-13)
    expect_equal(c(block(17), block(19)), rep(5.25998812950527, 2), tolerance = 1e-13)
    expect_equal(block(18), 2.62999406475264, tolerance = 1e-13)
    expect_equal(block(20)[1], 0.987576802050028, tolerance = 1e-13)
})

test_that("an expected entry shifted by 1e-3 fails exactly its own check", {
    offsets <- native("test_matrixExpectedTable")[[1]]
    expect_length(offsets, length(checkMessages) + 1)
    for (check in seq_along(checkMessages)) {
        first <- offsets[check]; last <- offsets[check + 1] - 1L
        for (at in unique(c(first, last))) {
            expect_identical(messageOf(native("test_runMatrixChecks", at, 1e-3)),
                             checkMessages[check], info = sprintf("check %d, entry %d", check, at))
        }
    }
    # A NaN expected value passes the array comparisons but fails a log-determinant.
    expect_identical(messageOf(native("test_runMatrixChecks", offsets[1], NaN)), NA_character_)
    expect_identical(messageOf(native("test_runMatrixChecks", offsets[17], NaN)), checkMessages[17])
})

test_that("the first failing check stops the run", {
    offsets <- native("test_matrixExpectedTable")[[1]]
    # Shifts in checks 5 and 12 (and a smaller one within the tolerance in 2):
    # only check 5 reports.
    expect_identical(messageOf(native("test_runMatrixChecks", offsets[c(2, 12, 5)],
                                      c(5e-7, 1e-3, 1e-3))),
                     checkMessages[5])
})
