## Shared by the benchmark scripts (sourced, not run by `make bench`).
## Median over rounds of the mean time of `inner` calls of f, after one
## call that warms caches and allocator.
timeOf <- function(f, rounds = 7L, inner = 5L) {
    f()
    median(vapply(seq_len(rounds), function(r) {
        start <- proc.time()[["elapsed"]]
        for (i in seq_len(inner)) f()
        (proc.time()[["elapsed"]] - start) / inner
    }, 0))
}
