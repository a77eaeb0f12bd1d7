## Driver of the seeded mutation test (fixtures/mutate.R): runs the mutants
## in child R processes, a batch per child, and collects every offending
## call. A child that dies (a crash) or runs past `timeout` seconds (a hang)
## is charged to the call it had announced last; the batch then goes on
## from the next mutant in a new child.
##   runMutants(seed, count, batch, timeout, cores)
## returns a data frame with one row per offending call: seed, index (of the
## mutant), routine, outcome ("crash", "hang", "internal": one of R's own
## accessor messages got through, "unnamed": the message names no slot,
## prior or argument, "accepted": a prior that does not fit its slot was
## accepted by a routine that must refuse it, "harness": the child failed in its own R
## code, "setup": the models did not build, "raised": mer_validate raised instead of
## returning a message, "state": a valid model's results changed during the
## batch), description (of the mutation) and message.
mutationScript <- function() {
    candidates <- c(file.path("tests", "testthat", "fixtures", "mutate.R"),
                    file.path("fixtures", "mutate.R"))
    if (exists("test_path", mode = "function"))
        candidates <- c(tryCatch(test_path("fixtures", "mutate.R"), error = function(e) NULL),
                        candidates)
    found <- candidates[file.exists(candidates)]
    if (!length(found)) stop("fixtures/mutate.R not found")
    normalizePath(found[1])
}

mutationColumns <- c("seed", "index", "routine", "outcome", "description", "message")

readMutationResults <- function(path) {
    if (!file.exists(path) || file.size(path) == 0)
        return(as.data.frame(setNames(rep(list(character(0)), 6), mutationColumns)))
    lines <- strsplit(readLines(path, warn = FALSE), "\t", fixed = TRUE)
    lines <- lapply(lines, function(l) c(l, rep("", 6L))[1:6])
    as.data.frame(setNames(as.data.frame(do.call(rbind, lines), stringsAsFactors = FALSE),
                           mutationColumns), stringsAsFactors = FALSE)
}

runMutationBatch <- function(seed, first, last, timeout) {
    rscript <- file.path(R.home("bin"), "Rscript")
    libraries <- paste(.libPaths(), collapse = .Platform$path.sep)
    results <- tempfile("mutants-")
    progress <- tempfile("progress-")
    on.exit(unlink(c(results, progress)))
    found <- list()
    while (first <= last) {
        unlink(progress)
        output <- suppressWarnings(system2(
            rscript, c("--vanilla", shQuote(mutationScript()), seed, first, last - first + 1L,
                       shQuote(results), shQuote(progress)),
            stdout = TRUE, stderr = TRUE, timeout = timeout,
            env = paste0("R_LIBS=", shQuote(libraries))))
        if ("done" %in% output) break
        status <- attr(output, "status")
        announced <- if (file.exists(progress)) readLines(progress, warn = FALSE) else character(0)
        if (!length(announced)) {
            # the child failed before its first call: the models did not build
            found[[length(found) + 1L]] <- data.frame(
                seed = as.character(seed), index = as.character(first), routine = "*",
                outcome = "setup", description = "building the models",
                message = paste(tail(output, 5L), collapse = " | "), stringsAsFactors = FALSE)
            break
        }
        call <- strsplit(tail(announced, 1L), "\t", fixed = TRUE)[[1]]
        # an R error of the child itself (not of a routine: those are
        # caught) is a fault of this harness, reported as such
        outcome <- if (identical(status, 124L)) "hang"
                   else if (any(grepl("Execution halted", output, fixed = TRUE)) &&
                            !any(grepl("caught segfault|caught illegal|caught bus", output)))
                       "harness" else "crash"
        found[[length(found) + 1L]] <- data.frame(
            seed = call[1], index = call[2], routine = call[3], outcome = outcome,
            description = call[4], message = paste(tail(output, 3L), collapse = " | "),
            stringsAsFactors = FALSE)
        first <- as.integer(call[2]) + 1L
    }
    do.call(rbind, c(list(readMutationResults(results)), found))
}

runMutants <- function(seed, count, batch = 250L, timeout = 120, cores = 1L) {
    ## R CMD check --as-cran sets _R_CHECK_LIMIT_CORES_, which allows two
    limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_")
    if (nzchar(limit) && !identical(tolower(limit), "false")) cores <- min(cores, 2L)
    starts <- seq(1L, count, by = batch)
    run <- function(first) runMutationBatch(seed, first, min(first + batch - 1L, count), timeout)
    batches <- if (cores > 1L && .Platform$OS.type == "unix")
        parallel::mclapply(starts, run, mc.cores = cores, mc.preschedule = FALSE)
    else lapply(starts, run)
    failed <- vapply(batches, inherits, NA, what = "try-error")
    if (any(failed)) stop(paste(unlist(batches[failed]), collapse = "\n"))
    do.call(rbind, batches)
}
