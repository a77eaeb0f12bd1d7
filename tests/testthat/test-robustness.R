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

## A small model with one term of order 2 and p = 2.
robustModel <- function(...) {
    d <- as.data.frame(ChickWeight)[1:60, ]
    d$Chick <- factor(d$Chick)
    vidaModel(d$weight, cbind(1, d$Time), list(list(factor = d$Chick, Z = cbind(1, d$Time))), ...)
}

test_that("mer_validate answers malformed objects and misfit priors with a message naming the slot", {
    m <- robustModel()
    q <- m@dims[["q"]]
    cases <- list(
        list(function(m) { attr(m, "y") <- NULL; m }, "slot y is missing from the model"),
        list(function(m) { m@L@perm[2] <- m@L@perm[1]; m },
             sprintf("slot perm of L must be a permutation of 0, ..., %d", q - 1L)),
        list(function(m) { m@A@p[3:4] <- m@A@p[4:3]; m },
             "A is not a consistent compressed sparse-column matrix: slot p of A must be non-decreasing"),
        list(function(m) { attr(m@Zt, "i") <- NULL; m }, "slot i is missing from slot Zt"),
        list(function(m) { attr(m@Zt, "i") <- as.double(m@Zt@i); m },
             "Zt is not a consistent compressed sparse-column matrix: slot i of Zt must be an integer vector"),
        list(function(m) { m@cov.prior <- list(priorDirect(priorWishart(4, diag(3)))); m },
             "the Wishart prior in cov.prior[[1]] (term 1) must be of the order 2 of its term (6 hyperparameters)"),
        list(function(m) { m@cov.prior <- list(priorCorrelation(rep(list(priorGamma(2, 1)), 3))); m },
             "the correlation prior in cov.prior[[1]] (term 1) needs 3 family codes for a term of order 2"),
        list(function(m) { m@cov.prior <- list(priorNormal(sd = 1)); m },
             "a normal prior cannot be the covariance prior in cov.prior[[1]] (term 1)"),
        list(function(m) { m@fixef.prior <- priorNormal(sd = c(1, 2, 3)); m },
             "Internal error: for a normal prior there are 4 hyperparameters but 2 coefficients."),
        list(function(m) { m@var.prior <- priorNormal(sd = 1); m },
             "a normal prior cannot be the common-scale prior in var.prior"),
        list(function(m) { m@fixef.prior <- priorNormal(sd = 1, p = 2); m@fixef.prior@type <- 7L; m },
             "the prior in fixef.prior has the unknown type code 7"))
    for (case in cases)
        expect_identical(.Call(voru:::mer_validate, case[[1]](m)), case[[2]])
    # the evaluations that read a misfit prior refuse it with the same words
    for (refusal in list(list(6L, voru:::vida_calculatePriorPenalty),   # Wishart of order 3
                         list(9L, voru:::vida_get_dev),                 # normal prior, p + 1
                         list(10L, voru:::vida_get_dev))) {             # normal var.prior
        case <- cases[[refusal[[1]]]]
        expect_error(.Call(refusal[[2]], case[[1]](m)), case[[2]], fixed = TRUE)
    }
})

test_that("a refused mer_ST_setPars leaves the model as it was", {
    m <- robustModel()
    # an entry of Zt that A's pattern cannot hold, in the last column, so
    # that a rotation would rewrite every earlier column before finding it
    A <- m@A
    last <- ncol(A)
    k <- A@p[last + 1L]
    A@i <- A@i[-k]; A@x <- A@x[-k]; A@p[last + 1L] <- A@p[last + 1L] - 1L
    m@A <- A
    before <- unserialize(serialize(list(m@ST, m@A@x), NULL))  # the routine writes in place
    pars <- .Call(voru:::mer_ST_getPars, m) * 2
    expect_error(.Call(voru:::mer_ST_setPars, m, pars), "nonconforming Zt and A structures")
    expect_identical(list(m@ST, m@A@x), before)
})

test_that("mer_optimize refuses switches of dims out of range before it starts", {
    cases <- list(list("maxIter", 0L, "dims['maxIter'] is 0; it must be at least 1"),
                  list("maxIter", NA, "dims['maxIter'] is NA; it must be at least 1"),
                  list("maxEval", -1L, "dims['maxEval'] is -1; it must be at least 1"),
                  list("nAGQ", 0L, "nAGQ must be positive"),
                  list("verbosity", NA, "dims['verbosity'] must be a number, not NA"))
    for (case in cases) {
        m <- robustModel()
        m@dims[[case[[1]]]] <- case[[2]]
        before <- unserialize(serialize(m@ST, NULL))
        expect_error(.Call(voru:::mer_optimize, m), case[[3]], fixed = TRUE)
        expect_identical(m@ST, before)
    }
})
