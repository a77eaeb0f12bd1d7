## Simulated designs shared by the benchmark scripts (sourced beside each,
## like timing.R; `make bench` does not run this folder).
## crossedData: n observations with random intercepts of two crossed
## grouping factors g1 and g2 of levels1 and levels2 levels, covariates x1
## and x2, response y.
crossedData <- function(levels1 = 3000L, levels2 = 800L, n = 100000L) {
    set.seed(1)
    g1 <- factor(sample.int(levels1, n, replace = TRUE))
    g2 <- factor(sample.int(levels2, n, replace = TRUE))
    x1 <- rnorm(n); x2 <- runif(n)
    data.frame(y = 1 + x1 - x2 + rnorm(levels1)[g1] + 0.5 * rnorm(levels2)[g2] + rnorm(n),
               x1, x2, g1, g2)
}

## nestedData: 20,000 observations in 400 groups g, a correlated random
## intercept and slope of x1, a second covariate x2, response y.
nestedData <- function() {
    set.seed(2)
    n <- 20000L; groups <- 400L
    g <- factor(sample.int(groups, n, replace = TRUE))
    x1 <- runif(n, -1, 1); x2 <- rnorm(n)
    b <- matrix(rnorm(2 * groups), groups) %*% chol(matrix(c(1, 0.4, 0.4, 0.5), 2))
    data.frame(y = 2 + x1 - 0.5 * x2 + b[g, 1] + b[g, 2] * x1 + rnorm(n), x1, x2, g)
}

## binomialData: n observations (50,000 in bench/fits.R) in 1,000 groups g
## with a random intercept, a covariate x and a binary response y; the same
## model at every n.
binomialData <- function(n = 50000L) {
    set.seed(3)
    groups <- 1000L
    g <- factor(sample.int(groups, n, replace = TRUE))
    x <- rnorm(n)
    eta <- -0.5 + 0.8 * x + rnorm(groups)[g]
    data.frame(y = rbinom(n, 1L, plogis(eta)), x, g)
}

## yearData: 6,000 binary observations in 300 groups g with a random
## intercept and a calendar-year covariate, year 2001 to 2020 (the
## generator of the tests, on more data).
yearData <- function() {
    if (!exists("conditioningYearData"))
        sys.source(file.path(benchLib, "..", "..", "tests", "testthat", "helper-conditioning.R"),
                   envir = environment(yearData))
    conditioningYearData(groups = 300L, n = 6000L, seed = 4L)
}
