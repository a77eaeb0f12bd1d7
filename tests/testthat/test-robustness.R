## Seeded mutation test: valid models of every kind, mutated in one and in
## several places, go to every registered routine in child processes
## (fixtures/mutate.R, driven by helper-mutate.R). No call may crash or
## hang, let one of R's internal accessor messages through, raise a message
## that names no slot, prior or argument, or (for mer_validate) raise
## instead of returning its message; a well-formed prior that does not fit
## its slot is refused by the validation and the evaluations; failing calls
## leave the valid models' results and the process's memory as they were.
## tools/mutate.R runs larger counts.

mutationSeed <- 20261224L
mutationCount <- 3000L

## Routines whose offending calls are known and being fixed: reported as a
## skip, not a failure, until their entries go.
knownFailing <- character(0)

## Outcomes of calls that answer wrongly (see helper-mutate.R); every other
## outcome (crash, hang, changed state, harness failure) is severe.
offendingOutcomes <- c("internal", "unnamed", "raised", "accepted")

describeCalls <- function(rows) {
    if (!nrow(rows)) return("")
    shown <- head(rows, 10L)
    paste(sprintf("mutant %s, %s (%s): %s [%s]", shown$index, shown$routine, shown$outcome,
                  shown$message, shown$description), collapse = "\n")
}

test_that("no routine crashes, hangs or lets an internal message through on mutated models", {
    cores <- max(1L, min(4L, parallel::detectCores(), na.rm = TRUE))
    found <- runMutants(mutationSeed, mutationCount, batch = 500L, timeout = 120, cores = cores)
    # crashes, hangs, a changed valid result, or a harness failure
    severe <- found[!(found$outcome %in% offendingOutcomes), ]
    expect_identical(nrow(severe), 0L, info = describeCalls(severe))
    offending <- found[found$outcome %in% offendingOutcomes, ]
    known <- offending$routine %in% knownFailing
    expect_identical(sum(!known), 0L, info = describeCalls(offending[!known, ]))
    if (any(known))
        skip(sprintf("%d calls of %s still answer malformed objects wrongly (being fixed)", sum(known),
                     paste(sort(unique(offending$routine[known])), collapse = ", ")))
})

test_that("1,000 failing calls one after the other leave the process's memory where it was", {
    harness <- Sys.getenv("VORU_NATIVE_LIB")
    if (!nzchar(harness)) skip("the native test harness is not built")
    out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                    c("--vanilla", shQuote(mutationScript()), "memory",
                                      shQuote(harness)),
                                    stdout = TRUE, stderr = TRUE,
                                    env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":")))))
    expect_null(attr(out, "status"))
    growth <- as.numeric(strsplit(sub("^growth ", "", grep("^growth ", out, value = TRUE)), " ")[[1]])
    routines <- strsplit(sub("^routines ", "", grep("^routines ", out, value = TRUE)), " ")[[1]]
    # the failing calls come from most routines that read a model
    expect_gte(length(routines), 6L)
    if (is.na(growth[1])) skip("the C library does not report its heap")
    expect_lt(growth[1], 8192)    # C heap: CHOLMOD and everything else malloc'ed
    expect_lt(growth[2], 8192)    # R's heap, after collection
})
