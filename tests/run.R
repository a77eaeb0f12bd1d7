# Test driver: builds the native harness, runs every testthat file under
# tests/testthat against the installed package, and closes with the line
# "N passed, N failed" (", N skipped" when any were skipped).
#   Rscript tests/run.R            (from the repository root)
suppressPackageStartupMessages({
    library(testthat)
    library(voru)
})
## From the repository root, or from the tests folder of a package check
## (voru.Rcheck/tests), where the check keeps the unpacked sources in
## ../00_pkg_src/voru. Without sources the tests that need the native
## harness are skipped.
root <- normalizePath(if (file.exists(file.path("tests", "native", "build.R"))) "." else "..")
hasSources <- function(dir)
    dir.exists(file.path(dir, "src")) && file.exists(file.path(dir, "tests", "native", "build.R"))
sources <- Filter(hasSources, c(root, file.path(root, "00_pkg_src", "voru")))
if (length(sources)) {
    sources <- normalizePath(sources[[1L]])
    source(file.path(sources, "tests", "native", "build.R"))
    harnessDir <- file.path(tempdir(), "voru-native")
    ## the check's R_TESTS names a startup file relative to the tests
    ## folder, which the R CMD SHLIB of the build would not find
    checkStartup <- Sys.getenv("R_TESTS")
    Sys.unsetenv("R_TESTS")
    Sys.setenv(VORU_NATIVE_LIB = buildNativeHarness(sources, harnessDir))
    if (nzchar(checkStartup)) Sys.setenv(R_TESTS = checkStartup)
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
