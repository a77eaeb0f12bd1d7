## Interrupts (SIGINT, as Ctrl-C sends it) in the middle of long calls: a
## child R process runs a fixture script that writes its process id into a
## marker file, starts the call, catches the interrupt and prints one line
## "result ..." that the tests read.

## Starts `script` (in fixtures/), interrupts it half a second after its
## marker appears, and returns the fields of its result line.
interruptedChildResult <- function(script) {
    rscript <- file.path(R.home("bin"), "Rscript")
    marker <- tempfile("voru-interrupt")
    output <- tempfile("voru-interrupt-output")
    libraries <- paste(.libPaths(), collapse = .Platform$path.sep)
    system2(rscript, c(shQuote(test_path("fixtures", script)), shQuote(marker)),
            wait = FALSE, stdout = output, stderr = output,
            env = paste0("R_LIBS=", shQuote(libraries)))
    waitFor <- function(condition, seconds) {
        deadline <- Sys.time() + seconds
        while (!condition() && Sys.time() < deadline) Sys.sleep(0.05)
        condition()
    }
    expect_true(waitFor(function() file.exists(marker) && length(readLines(marker)) == 1L, 120))
    Sys.sleep(0.5)
    tools::pskill(as.integer(readLines(marker)), tools::SIGINT)
    expect_true(waitFor(function() any(grepl("^result", readLines(output))), 300))
    strsplit(grep("^result", readLines(output), value = TRUE), " +")[[1]]
}

## fixtures/interrupt-fit.R starts a fit of a few seconds and reports: R
## survived, the fit did not finish (no status written), the model
## validates and evaluates, a new fit of it converges to the fit of a
## fresh model, and R's vector memory is back where it was (the work arrays
## and the linear workspace were released).
test_that("an interrupted fit leaves R usable and the model valid and fittable", {
    skip_on_os("windows")
    line <- interruptedChildResult("interrupt-fit.R")
    expect_identical(line[2], "interrupted")
    expect_identical(line[3], "0")          # fitStatus not written
    expect_identical(line[4:5], c("TRUE", "TRUE"))
    expect_true(as.integer(line[6]) %in% 3:8)
    expect_lt(abs(as.numeric(line[7])), 1e-7)  # relative: the refit ends where a fresh fit does
    expect_lt(as.numeric(line[8]), 3)       # interrupted within the fit's first seconds
    expect_lt(abs(as.numeric(line[9])), 1)  # megabytes of vector memory left behind
})

## A long quadrature (fixtures/interrupt-quadrature.R: 50 points on a term
## of three coefficients, about ten seconds for one evaluation) checks for
## interrupts inside its loop over node combinations: the call ends soon
## after the interrupt, and the model still evaluates.
test_that("an interrupt ends a long adaptive quadrature within its evaluation", {
    skip_on_os("windows")
    line <- interruptedChildResult("interrupt-quadrature.R")
    expect_identical(line[2], "interrupted")
    expect_lt(as.numeric(line[3]), 3)
    expect_identical(line[4], "TRUE")
})
