## Benchmark of whole fits by mer_optimize against their floor: the number
## of objective evaluations times one bare numeric refactorisation of the
## model's sparse matrix through Matrix (update(L, A, mult = 1)), plus the
## build of the model.
##   Rscript bench/fit.R        (with voru installed)
## Two simulated designs:
##   nested   20,000 observations in 400 groups, a correlated random
##            intercept and slope per group (3 covariance parameters);
##   crossed  the 100,000-observation design of bench/lmm_deviance.R: two
##            grouping factors with 2,500 and 500 levels, random intercepts.
## The evaluations are counted by replaying the optimiser's path: stats::
## nlminb (the same PORT code, start, bounds and defaults) on the same
## objective written in R counts its calls, which are the driver's loop
## evaluations one for one; the driver makes one more at the final point.
## The replay must end at the driver's parameters, which the script checks.
## For each design it prints the evaluations, the build and fit times, the
## refactorisation time and "ratio <fit / (evaluations x refactorisation +
## build)>", where the fit time is build, starting values and mer_optimize.
suppressPackageStartupMessages({ library(voru); library(Matrix) })

benchLib <- file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                      "lib")
source(file.path(benchLib, "timing.R"))
source(file.path(benchLib, "cases.R"))

nestedDesign <- function() {
    set.seed(2)
    n <- 20000L; groups <- 400L
    g <- factor(sample.int(groups, n, replace = TRUE))
    x <- runif(n, -1, 1)
    b <- matrix(rnorm(2 * groups), groups) %*% chol(matrix(c(1, 0.4, 0.4, 0.5), 2))
    y <- 2 + x + b[g, 1] + b[g, 2] * x + rnorm(n)
    list(name = "nested", build = function()
        vidaModel(y, cbind(1, x), list(list(factor = g, Z = cbind(1, x)))))
}

crossedDesign <- function() {
    d <- crossedData(2500L, 500L)
    list(name = "crossed", build = function()
        vidaModel(d$y, cbind(1, d$x1, d$x2), list(list(factor = d$g1), list(factor = d$g2))))
}

## The number of objective evaluations of a fit from the model's start.
countEvaluations <- function(design, fitted) {
    m <- design$build()
    .Call(voru:::mer_ST_initialize, m@ST, m@Gp, m@Zt)
    start <- .Call(voru:::mer_ST_getPars, m)
    lower <- unlist(lapply(m@ST, function(st) {
        q <- nrow(st); c(rep(0, q), rep(-Inf, q * (q - 1) / 2))
    }))
    calls <- 0L
    objective <- function(theta) {
        calls <<- calls + 1L
        .Call(voru:::mer_ST_setPars, m, theta)
        .Call(voru:::vida_get_dev, m)
    }
    replay <- nlminb(start, objective, lower = lower,
                     control = list(eval.max = m@dims[["maxEval"]], iter.max = m@dims[["maxIter"]]))
    agreement <- max(abs(replay$par - .Call(voru:::mer_ST_getPars, fitted)))
    if (agreement > 1e-8)
        warning(sprintf("%s: the replay ends %g away from the driver's fit", design$name, agreement))
    calls + 1L
}

for (design in list(nestedDesign(), crossedDesign())) {
    buildTime <- timeOf(design$build, rounds = 3L, inner = 1L)
    fitOnce <- function() {
        m <- design$build()
        .Call(voru:::mer_ST_initialize, m@ST, m@Gp, m@Zt)
        .Call(voru:::mer_optimize, m)
        m
    }
    fitTime <- timeOf(fitOnce, rounds = 3L, inner = 1L)
    fitted <- fitOnce()
    evaluations <- countEvaluations(design, fitted)
    L <- fitted@L; A <- fitted@A
    floorTime <- timeOf(function() Matrix::update(L, A, mult = 1), rounds = 5L, inner = 3L)
    evaluationTime <- timeOf(function() .Call(voru:::vida_get_dev, fitted), rounds = 5L, inner = 3L)
    cat(sprintf("%s: n = %d, q = %d, status %d, %d evaluations\n", design$name,
                fitted@dims[["n"]], fitted@dims[["q"]], fitted@dims[["fitStatus"]], evaluations))
    cat(sprintf("  build %.4f s, fit (build + start + mer_optimize) %.4f s\n", buildTime, fitTime))
    cat(sprintf("  refactorisation %.5f s, one evaluation (vida_get_dev) %.5f s\n", floorTime,
                evaluationTime))
    cat(sprintf("  ratio %.3f\n", fitTime / (evaluations * floorTime + buildTime)))
}
