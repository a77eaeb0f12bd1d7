# The parameterisation self-check: it passes with the linked BLAS and
# LAPACK, its built-in tables are the stated covariance in every form, and
# an expected value off by 1e-3 fails exactly its own check.
checkNames <- c(
    "convertSDCorrelationToCovariance", "convertSpectralToCovariance", "convertSTToCovariance",
    "convertSTToCovarianceWithScale", "convertCholeskyToCovariance",
    "convertPriorCorrelationToCovariance", "convertSTToCovarianceInverse",
    "convertSTToCovarianceInverseWithScale", "convertCovarianceToSDCorrelation",
    "convertSpectralToSDCorrelation", "convertSTToSDCorrelation", "convertCholeskyToSDCorrelation",
    "convertPriorCorrelationToSDCorrelation", "convertCovarianceToSpectral",
    "convertSDCorrelationToSpectral", "convertSTToSpectral", "convertCholeskyToSpectral",
    "convertPriorCorrelationToSpectral", "convertCovarianceToST", "convertSDCorrelationToST",
    "convertSpectralToST", "convertCholeskyToST", "convertPriorCorrelationToST",
    "convertCovarianceToCholesky", "convertSDCorrelationToCholesky", "convertSpectralToCholesky",
    "convertSTToCholesky", "convertPriorCorrelationToCholesky",
    "convertCovarianceToPriorCorrelation", "convertSDCorrelationToPriorCorrelation",
    "convertSpectralToPriorCorrelation", "convertSTToPriorCorrelation",
    "convertCholeskyToPriorCorrelation")
checkMessages <- paste0(checkNames, "_test() failed.")
checkMessages[checkNames == "convertSpectralToCholesky"] <- "convertSpectralCholesky_test() failed."

messageOf <- function(expr) tryCatch({ expr; NA_character_ }, error = conditionMessage)

test_that("vida_parametersTest passes with the linked BLAS and LAPACK", {
    expect_identical(.Call(voru:::vida_parametersTest), TRUE)
    expect_identical(native("test_runParameterChecks", integer(), double()), TRUE)
})

test_that("the built-in fixtures are the stated covariance in every form", {
    fixtures <- native("test_parameterFixtures")[[3]]
    st <- c(2.88837823196676, 1.07504118116342, 2.59793459589513,
            -0.0696236674627963, -0.0157925676975431, -0.98801442231373)
    expect_equal(fixtures$st, st, tolerance = 1e-15)
    S <- matrix(fixtures$covariance, 3)
    expect_equal(diag(S), c(8.3427288108994, 1.19615454427737, 7.87952065974224),
                 tolerance = 1e-13)
    expect_equal(fixtures$spectral, c(8.39443601351161, 8.0624530711771, 0.961514930230293,
                                      0.101413800853997, 0.023216412427196, -1.18403135576557),
                 tolerance = 1e-12)
    # The remaining forms against their definitions.
    T <- diag(3); T[lower.tri(T)] <- st[4:6]
    expect_equal(S, T %*% diag(st[1:3]^2) %*% t(T), tolerance = 1e-14)
    expect_equal(matrix(fixtures$cholesky, 3), t(chol(S)), tolerance = 1e-14)
    sd <- sqrt(diag(S))
    expect_equal(fixtures$sdCorrelation, c(sd, (S / outer(sd, sd))[lower.tri(S)]),
                 tolerance = 1e-14)
    d <- sqrt(st[1:3])
    expect_equal(fixtures$priorCorrelation,
                 c(d, d, (diag(1 / d) %*% T %*% diag(d))[lower.tri(S)]), tolerance = 1e-14)
})

test_that("an expected entry shifted by 1e-3 fails exactly its own check", {
    offsets <- native("test_parameterFixtures")[[1]]
    expect_length(offsets, length(checkMessages) + 1)
    for (check in seq_along(checkMessages)) {
        first <- offsets[check]; last <- offsets[check + 1] - 1L
        for (at in unique(c(first, last)))
            expect_identical(messageOf(native("test_runParameterChecks", at, 1e-3)),
                             checkMessages[check], info = sprintf("check %d, entry %d", check, at))
    }
    # Only the eigenvalues are compared for the SD-correlation to spectral check.
    expect_identical(offsets[16] - offsets[15], 3L)
})

test_that("the first failing check stops the run; shifts within the tolerance pass", {
    offsets <- native("test_parameterFixtures")[[1]]
    expect_identical(messageOf(native("test_runParameterChecks", offsets[c(2, 30, 9)],
                                      c(5e-7, 1e-3, 1e-3))),
                     checkMessages[9])
    expect_identical(native("test_runParameterChecks", offsets[1:33], rep(9e-7, 33)), TRUE)
})
