## No registered routine takes the process down, whatever the host object:
## a child R process calls every routine on randomly corrupted models and
## with arguments of the wrong kind (fixtures/mutate.R), and must survive.
## A crash would end the child with a signal instead of its last line.

test_that("corrupted models and wrong arguments never crash a routine", {
    rscript <- file.path(R.home("bin"), "Rscript")
    script <- test_path("fixtures", "mutate.R")
    libraries <- paste(.libPaths(), collapse = .Platform$path.sep)
    for (seed in 1:3) {
        output <- suppressWarnings(system2(rscript, c(shQuote(script), seed, 1000L),
                                           stdout = TRUE, stderr = TRUE,
                                           env = paste0("R_LIBS=", shQuote(libraries))))
        status <- attr(output, "status")
        expect_null(status, info = paste("seed", seed))
        expect_identical(tail(output, 1L), "survived 1000 ", info = paste("seed", seed))
    }
})
