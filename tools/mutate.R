## The seeded mutation test at a larger count: every registered routine on
## COUNT mutated models (see tests/testthat/fixtures/mutate.R), in child
## processes on CORES cores, listing every offending call.
##   Rscript tools/mutate.R [COUNT [SEED [CORES [OUTPUT]]]]   (from the repository root,
##                                                            with the package installed)
## Defaults: 20000 mutants, seed 1, 8 cores, the list on standard output;
## OUTPUT receives one line per offending call: routine, outcome, mutation,
## message, and the mutant (rerun one with fixtures/mutate.R SEED INDEX 1). The exit status is 1 when any call offended.
args <- commandArgs(TRUE)
count <- if (length(args) >= 1L) as.integer(args[1]) else 20000L
seed <- if (length(args) >= 2L) as.integer(args[2]) else 1L
cores <- if (length(args) >= 3L) as.integer(args[3]) else 8L
output <- if (length(args) >= 4L) args[4] else ""
suppressPackageStartupMessages(library(voru))
source(file.path("tests", "testthat", "helper-mutate.R"))
routines <- names(getDLLRegisteredRoutines("voru")$.Call)
started <- Sys.time()
found <- runMutants(seed, count, batch = 500L, timeout = 300, cores = cores)
elapsed <- as.numeric(Sys.time() - started, units = "secs")
found <- found[order(found$routine, found$outcome, found$message), ]
lines <- sprintf("%s\t%s\t%s\t%s\t(mutant %s of seed %s)", found$routine, found$outcome,
                 found$description, found$message, found$index, found$seed)
if (nzchar(output)) writeLines(lines, output) else writeLines(lines)
## Calls: every mutant goes to every routine except the three self-checks,
## which run once per batch, and the fit, which one mutant in five gets.
expensive <- sum(routines == "mer_optimize")
calls <- count * (length(routines) - 3L - expensive) + (count %/% 5L) * expensive
cat(sprintf("%d mutants, %d calls in %.0f s: %d offending calls\n", count, calls, elapsed,
            nrow(found)))
if (nrow(found)) print(table(found$routine, found$outcome))
quit(status = if (nrow(found)) 1L else 0L)
