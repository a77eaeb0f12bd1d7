## Fixtures and dense references of the front-end tests.

## Random intercept and slope data whose ML fit has a singular covariance
## (correlation -1 or +1 and a slope SD of 0 without priors).
frontSingularData <- function() {
    set.seed(1)
    d <- data.frame(g = factor(rep(1:6, each = 5)), x = rep(0:4, 6))
    d$y <- 1 + 0.5 * d$x + rnorm(6, sd = 0.7)[d$g] + rnorm(30)
    d
}

## Two crossed factors, a covariate and weights.
frontCrossedData <- function() {
    set.seed(2)
    d <- expand.grid(rep = 1:3, a = factor(letters[1:5]), b = factor(LETTERS[1:4]))
    d$x <- round(rnorm(nrow(d)), 2)
    d$w <- rep(c(1, 2, 3), length.out = nrow(d))
    d$y <- 2 + d$x + rnorm(5)[d$a] + 0.5 * rnorm(4)[d$b] + rnorm(nrow(d)) / sqrt(d$w)
    d
}

## The dense reference of a linear fit at its fitted relative covariance
## factors: terms as list(factor =, Z =) for lmmDenseZ.
frontDenseReference <- function(fit, data, fixed, terms, weights = NULL) {
    X <- model.matrix(fixed, data)
    Z <- lmmDenseZ(terms, data)
    nlev <- vapply(terms, function(t) nlevels(droplevels(factor(data[[t$factor]]))), 1L)
    Lambda <- lmmDenseLambda(fit@ST, nlev)
    y <- model.response(model.frame(fixed, data))
    c(lmmReference(y, X, Z, Lambda, weights = weights), list(X = X, Z = Z, Lambda = Lambda, y = y))
}

## Fields of a fit that a routine could write into, as plain values.
frontSnapshot <- function(fit)
    lapply(c("dims", "deviance", "ST", "A", "L", "RX", "RZX", "fixef", "u", "ranef", "eta", "mu", "resid", "y"),
           function(s) unserialize(serialize(slot(fit, s), NULL)))

## Runs `lines` (R code that sets `result`) in a fresh R process once with
## voru loaded before nlme and once after it, and returns the two results;
## each process must end cleanly.
loadOrderResults <- function(lines) {
    rscript <- file.path(R.home("bin"), "Rscript")
    lapply(list(c("voru", "nlme"), c("nlme", "voru")), function(order) {
        out <- tempfile(fileext = ".rds")
        script <- paste(c(sprintf("suppressPackageStartupMessages({library(%s); library(%s)})",
                                  order[1], order[2]),
                          lines, sprintf("saveRDS(result, '%s')", out)), collapse = "\n")
        status <- system2(rscript, c("-e", shQuote(script)), stdout = FALSE, stderr = FALSE,
                          env = sprintf("R_LIBS=%s", paste(.libPaths(), collapse = .Platform$path.sep)))
        testthat::expect_identical(status, 0L, info = paste(order, collapse = ", "))
        got <- readRDS(out)
        unlink(out)
        got
    })
}
