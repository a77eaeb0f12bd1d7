## Benchmark of profiles: all parameters of two linear fits and of a Gamma
## fit that estimates its dispersion, against the targets of 1, 10 and 2
## seconds, and against a floor: the number of
## objective evaluations the profile made times one evaluation (one call of
## mer_ST_setPars and vida_get_dev on the model).
##   Rscript bench/profile.R        (with voru installed)
## The fits:
##   Orthodont  distance ~ age + Sex + (age | Subject), 108 observations,
##              7 parameters;
##   nested     20,000 simulated observations, a correlated random intercept
##              and slope per group of 200 and a random intercept per
##              subgroup (2,000 of them), 8 parameters;
##   Gamma      2,000 simulated Gamma responses (log link) with a random
##              intercept per group of 100 and a covariate, 4 parameters
##              (the SD, the dispersion and two fixed effects).
## Each line prints the time of profile(fit) (median of 3), the evaluations,
## the time of one evaluation, "ratio <time / (evaluations x evaluation)>"
## and the time as a fraction of its target.
suppressPackageStartupMessages(library(voru))

benchLib <- file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                      "lib")
source(file.path(benchLib, "timing.R"))

nestedData <- function() {
    set.seed(3)
    n <- 20000L
    a <- factor(sample.int(200L, n, replace = TRUE))
    b <- factor(paste(a, sample.int(10L, n, replace = TRUE), sep = ":"))
    x <- runif(n, -1, 1)
    ba <- matrix(rnorm(400L), 200L) %*% chol(matrix(c(1, 0.4, 0.4, 0.5), 2))
    y <- 2 + x + ba[a, 1] + ba[a, 2] * x + rnorm(nlevels(b), sd = 0.7)[b] + rnorm(n)
    data.frame(y, x, a, b)
}

gammaData <- function() {
    set.seed(5)
    g <- factor(rep(seq_len(100L), each = 20L))
    x <- runif(2000L, -1, 1)
    y <- rgamma(2000L, shape = 3, rate = 3 / exp(1 + 0.5 * x + rnorm(100L, sd = 0.4)[g]))
    data.frame(y, x, g)
}

cases <- list(
    Orthodont = list(target = 1, fit = function() {
        data(Orthodont, package = "nlme", envir = environment())
        vlmm(distance ~ age + Sex + (age | Subject), Orthodont, cov.prior = NULL)
    }),
    nested = list(target = 10, fit = function() {
        d <- nestedData()
        vlmm(y ~ x + (x | a) + (1 | b), d, cov.prior = NULL)
    }),
    Gamma = list(target = 2, fit = function() {
        vglmm(y ~ x + (1 | g), gammaData(), family = Gamma(link = "log"), cov.prior = NULL)
    }))

ns <- asNamespace("voru")
for (name in names(cases)) {
    fit <- cases[[name]]$fit()
    count <- 0L
    counted <- function(P, x) { count <<- count + 1L; original(P, x) }
    original <- get("problemObjective", ns)
    unlockBinding("problemObjective", ns)
    assign("problemObjective", counted, ns)
    profile(fit)
    assign("problemObjective", original, ns)
    lockBinding("problemObjective", ns)
    evaluations <- count
    elapsed <- timeOf(function() profile(fit), rounds = 3L, inner = 1L)
    m <- ns$modelCopy(fit)
    pars <- .Call(ns$mer_ST_getPars, m)
    one <- timeOf(function() { .Call(ns$mer_ST_setPars, m, pars); .Call(ns$vida_get_dev, m) },
                  rounds = 5L, inner = 50L)
    cat(sprintf("%-10s profile %.3f s, %d evaluations of %.3g ms, ratio %.2f, %.2f of the %g s target\n",
                name, elapsed, evaluations, 1000 * one, elapsed / (evaluations * one),
                elapsed / cases[[name]]$target, cases[[name]]$target))
}
