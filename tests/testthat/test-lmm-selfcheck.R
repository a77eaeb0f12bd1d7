## The built-in self-check of the linear engine, and that each of its
## checks catches a wrong result of its step.

test_that("the linear-model self-check passes", {
    expect_identical(.Call(voru:::vida_lmmTest), TRUE)
    ## repeatable, and balanced in its protections (R warns otherwise)
    expect_silent(for (i in 1:3) .Call(voru:::vida_lmmTest))
})

test_that("a perturbed step fails with that step's message", {
    messages <- c("rotateSparseDesignMatrix_test() failed.",
                  "updateWeights_test() failed.",
                  "updateAugmentedDesignMatrixFactorizations_test() failed.",
                  "calculateJointMode_test() failed.",
                  "calculateDevianceAndCommonScale_test() failed.",
                  "newtonsMethodUpdateCommonScale_test() failed.")
    expect_identical(native("test_lmmSelfCheckPerturbed", 0L), TRUE)
    for (k in seq_along(messages))
        expect_error(native("test_lmmSelfCheckPerturbed", k), messages[k], fixed = TRUE)
})
