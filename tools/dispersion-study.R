## Simulation study of the dispersion's estimation: random-intercept models
## of 30 groups of 10 observations, log link, intercept 1 and slope 0.5 of a
## uniform covariate, true random-intercept SD 0.3, and
##   Gamma             shape 10 (dispersion 0.1);
##   inverse Gaussian  dispersion 0.02 (shape 50 at mean 1), drawn by the
##                     package's sampler written from the distribution;
## 100 replicates each, fitted without priors (cov.prior = "none").
## Reports per family the mean, median and SD of the SD estimates, how many
## are (numerically) 0, the mean dispersion estimate, and the failures.
##   R_LIBS=.lib Rscript tools/dispersion-study.R      (after make install)
##   VORU_STUDY_REPLICATES=20 Rscript tools/dispersion-study.R
suppressPackageStartupMessages(library(voru))

replicates <- as.integer(Sys.getenv("VORU_STUDY_REPLICATES", "100"))
trueSD <- 0.3

simulateData <- function(family, seed) {
    set.seed(seed)
    d <- data.frame(g = gl(30, 10), x = runif(300))
    mu <- exp(1 + 0.5 * d$x + rnorm(30, sd = trueSD)[d$g])
    d$y <- switch(family,
                  Gamma = rgamma(300, shape = 10, rate = 10 / mu),
                  inverse.gaussian = voru:::rinverseGaussian(300, mu, 1 / 0.02))
    d
}

study <- function(family, truePhi) {
    fam <- switch(family, Gamma = Gamma("log"), inverse.gaussian = inverse.gaussian("log"))
    rows <- lapply(seq_len(replicates), function(r) {
        d <- simulateData(family, 1000 + r)
        fit <- tryCatch(vglmm(y ~ x + (1 | g), d, family = fam, cov.prior = "none"),
                        error = function(e) NULL, warning = function(w) NULL)
        if (is.null(fit)) return(c(sd = NA, phi = NA))
        c(sd = sqrt(VarCorr(fit)[[1]][1, 1]), phi = sigma(fit)^2)
    })
    est <- do.call(rbind, rows)
    ok <- is.finite(est[, "sd"])
    data.frame(family = family, replicates = replicates, failed = sum(!ok),
               mean.sd = mean(est[ok, "sd"]), median.sd = median(est[ok, "sd"]),
               sd.sd = sd(est[ok, "sd"]), relative.bias.pct = 100 * (mean(est[ok, "sd"]) / trueSD - 1),
               at.zero = sum(est[ok, "sd"] < 1e-4), min.sd = min(est[ok, "sd"]),
               true.phi = truePhi, mean.phi = mean(est[ok, "phi"]))
}

start <- proc.time()[["elapsed"]]
out <- rbind(study("Gamma", 0.1), study("inverse.gaussian", 0.02))
print(format(out, digits = 4), row.names = FALSE)
cat(sprintf("true SD %g; %.1f s\n", trueSD, proc.time()[["elapsed"]] - start))
