## Simulated data sets of badly conditioned generalised models (shared by
## test-conditioning.R and bench/fits.R).
## conditioningYearData: binary responses y of n observations in `groups`
## groups g with a random intercept and a calendar-year covariate, year
## 2001 to 2020.
conditioningYearData <- function(groups = 60L, n = 1200L, seed = 18L) {
    set.seed(seed)
    g <- factor(sample.int(groups, n, replace = TRUE))
    year <- sample(2001:2020, n, replace = TRUE)
    eta <- -0.4 + 0.06 * (year - 2010) + rnorm(groups, sd = 0.8)[g]
    data.frame(y = rbinom(n, 1L, plogis(eta)), year, g)
}

## conditioningScalesData: binary responses with covariates x1 (sd 1) and
## x2 (sd 1000) and a random intercept of 50 groups g.
conditioningScalesData <- function() {
    set.seed(19)
    groups <- 50L; n <- 1000L
    g <- factor(sample.int(groups, n, replace = TRUE))
    x1 <- rnorm(n); x2 <- 1000 * rnorm(n)
    eta <- 0.3 + 0.6 * x1 - 0.0007 * x2 + rnorm(groups, sd = 0.7)[g]
    data.frame(y = rbinom(n, 1L, plogis(eta)), x1, x2, g)
}
