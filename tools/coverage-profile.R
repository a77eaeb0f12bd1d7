## Coverage of the 95% intervals for the standard deviation of a random
## intercept with 10 groups: profile and Wald intervals, over simulated data
## sets of y = 1 + b_g + e, b_g ~ N(0, 1), e ~ N(0, 1), 10 groups of 6
## observations, REML fits without priors.
##   Rscript tools/coverage-profile.R [replicates=500] [seed=1]
## Prints the coverage of each method with its binomial standard error, and
## how often the profile's lower end was the boundary 0.
suppressPackageStartupMessages(library(voru))
args <- commandArgs(trailingOnly = TRUE)
replicates <- if (length(args) >= 1L) as.integer(args[1L]) else 500L
seed <- if (length(args) >= 2L) as.integer(args[2L]) else 1L
truth <- 1
set.seed(seed)
groups <- 10L; per <- 6L
g <- factor(rep(seq_len(groups), each = per))
parm <- "sd_(Intercept)|g"
one <- function(r) {
    d <- data.frame(g = g, y = 1 + rnorm(groups, sd = truth)[g] + rnorm(groups * per))
    fit <- vlmm(y ~ 1 + (1 | g), d, cov.prior = NULL)
    p <- suppressWarnings(confint(fit, parm = parm))
    w <- suppressWarnings(confint(fit, parm = parm, method = "Wald"))
    c(profile = p[1, 1] <= truth && truth <= p[1, 2],
      wald = isTRUE(w[1, 1] <= truth && truth <= w[1, 2]),
      waldMissing = anyNA(w[1, ]), atZero = p[1, 1] == 0)
}
res <- t(vapply(seq_len(replicates), one, logical(4)))
report <- function(label, hits) {
    p <- mean(hits)
    cat(sprintf("%-34s %.3f (standard error %.3f)\n", label, p, sqrt(p * (1 - p) / length(hits))))
}
cat(sprintf("%d data sets, 95%% intervals for the SD (true value %g)\n", replicates, truth))
report("profile coverage", res[, "profile"])
report("Wald coverage (no interval: miss)", res[, "wald"])
cat(sprintf("%-34s %d\n", "Wald without an interval (SD at 0)", sum(res[, "waldMissing"])))
cat(sprintf("%-34s %d\n", "profile lower end at 0", sum(res[, "atZero"])))
