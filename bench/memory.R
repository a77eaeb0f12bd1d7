## Memory of fits, measured as the resident memory of a child process
## (Linux /proc; R's own counters miss what C code takes with malloc).
##   Rscript bench/memory.R           (with voru installed; make bench)
## 1. Peak: the crossed case of bench/fits.R (100,000 observations, 3,000 x
##    800 crossed levels) is built by vlmm's front end up to the optimiser;
##    then the peak resident memory is reset and the fit runs. Prints the
##    peak extra memory of the fit (peak minus the resident memory before
##    it), the size of the fitted object (object.size) and their ratio,
##    which must stay at most 2.
## 2. Growth: a nested model (20,000 observations, 400 groups) is fitted
##    20 times in a row on fresh copies (some 1,400 evaluations of the
##    driver's loop); prints the resident memory after the first and after
##    the last fit (each after a garbage collection): nothing an evaluation
##    takes survives it, so the memory must not grow. Then 2 x 1,000 single
##    evaluations by vida_get_dev, each of which decodes the model and takes
##    its scratch from R's transient allocator: the first 1,000 may raise
##    the resident memory once (freed blocks the C allocator keeps between
##    garbage collections), the second must not raise it further.
child <- function(part) {
    script <- tempfile(fileext = ".R")
    writeLines(c(sprintf("part <- %d", part), sprintf("source(%s)", deparse(cases)), bodyLines),
               script)
    out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE)
    unlink(script)
    out
}

cases <- normalizePath(file.path(dirname(sub("^--file=", "",
    grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "lib", "cases.R"))

bodyLines <- readLines(textConnection('
suppressPackageStartupMessages({ library(voru); library(Matrix) })
status <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(strsplit(trimws(sub(".*:", "", line)), " +")[[1L]][1L]) * 1024
}
resetPeak <- function() writeLines("5", "/proc/self/clear_refs")
ns <- asNamespace("voru")
optimizeOriginal <- get("optimizeModel", ns)
mb <- function(x) sprintf("%.1f MB", x / 2^20)
if (part == 1L) {
    d <- crossedData()
    before <- NA; peak <- NA
    assignInNamespace("optimizeModel", function(model, priorLines = NULL) {
        gc(FALSE); gc(FALSE)
        before <<- status("VmRSS"); resetPeak()
        model <- optimizeOriginal(model)
        peak <<- status("VmHWM")
        model
    }, "voru")
    fit <- vlmm(y ~ x1 + x2 + (1 | g1) + (1 | g2), d, REML = FALSE)
    size <- as.numeric(object.size(fit))
    cat(sprintf("crossed: resident before the fit %s, peak extra during the fit %s, fitted object %s, ratio %.2f\\n",
                mb(before), mb(peak - before), mb(size), (peak - before) / size))
} else {
    d <- nestedData()
    captured <- NULL
    assignInNamespace("optimizeModel", function(model, priorLines = NULL) {
        captured <<- voru:::copyModel(model); optimizeOriginal(model)
    }, "voru")
    fit <- vlmm(y ~ x1 + x2 + (1 + x1 | g), d, REML = FALSE)
    resident <- function() { gc(FALSE); gc(FALSE); status("VmRSS") }
    copies <- lapply(1:20, function(i) voru:::copyModel(captured))
    .Call(voru:::mer_optimize, copies[[1L]])
    afterFirst <- resident()
    for (m in copies[-1L]) .Call(voru:::mer_optimize, m)
    afterLast <- resident()
    m <- copies[[20L]]
    theta <- .Call(voru:::mer_ST_getPars, m)
    evaluate <- function() for (k in 1:1000) {
        .Call(voru:::mer_ST_setPars, m, theta * (1 + 0.01 * sin(k)))
        .Call(voru:::vida_get_dev, m)
    }
    evaluate()
    afterEvaluations <- resident()
    evaluate()
    afterMore <- resident()
    cat(sprintf("nested: resident after 1 fit %s, after 20 fits %s (%+.2f MB)\\n",
                mb(afterFirst), mb(afterLast), (afterLast - afterFirst) / 2^20))
    cat(sprintf("  single evaluations (vida_get_dev): after 1,000 %s (%+.2f MB), after 1,000 more %s (%+.2f MB)\\n",
                mb(afterEvaluations), (afterEvaluations - afterLast) / 2^20,
                mb(afterMore), (afterMore - afterEvaluations) / 2^20))
}
'))

cat(child(1L), sep = "\n")
cat(child(2L), sep = "\n")
