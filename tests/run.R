# Test driver: builds the native harness, runs every testthat file under
# tests/testthat against the installed package, and closes with the line
# "N passed, N failed" (", N skipped" when any were skipped).
#   Rscript tests/run.R            (from the repository root)
suppressPackageStartupMessages({
    library(testthat)
    library(voru)
})
## From the repository root, or from the tests folder of an installed
## package check (where there are no sources: tests that need the native
## harness are then skipped).
root <- normalizePath(if (file.exists(file.path("tests", "native", "build.R"))) "." else "..")
if (dir.exists(file.path(root, "src"))) {
    source(file.path(root, "tests", "native", "build.R"))
    harnessDir <- file.path(tempdir(), "voru-native")
    Sys.setenv(VORU_NATIVE_LIB = buildNativeHarness(root, harnessDir))
} else {
    message("no package sources here: tests of internal functions are skipped")
}

filter <- Sys.getenv("VORU_TEST_FILTER")
results <- testthat::test_dir(file.path(root, "tests", "testthat"),
                              filter = if (nzchar(filter)) filter else NULL,
                              reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE, load_package = "none")
frame <- as.data.frame(results)
failed <- sum(frame$failed) + sum(frame$error)
skipped <- sum(frame$skipped)
passed <- sum(frame$passed)
line <- sprintf("%d passed, %d failed", passed, failed)
if (skipped > 0) line <- paste0(line, sprintf(", %d skipped", skipped))
cat("\n", line, "\n", sep = "")
quit(status = if (failed > 0) 1 else 0)
