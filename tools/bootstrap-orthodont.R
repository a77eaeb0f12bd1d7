## Parametric bootstrap of distance ~ age + Sex + (age | Subject) on
## nlme's Orthodont (REML, no covariance prior): responses simulated from
## the fit, each refitted by refit(), and every refit checked against the
## optimum of its own REML criterion, found independently: the criterion
## written densely (tests/testthat/helper-optimize.R) and minimised by
## stats::optim (Nelder-Mead, then BFGS) from three starts (the refit's
## estimate, the library's start and a start with a positive correlation),
## and the same model with age centred (age - 11) fitted by vlmm.
##   Rscript tools/bootstrap-orthodont.R            (from the repository root)
##   VORU_BOOTSTRAP_N=20 VORU_BOOTSTRAP_SEED=5 Rscript tools/bootstrap-orthodont.R
## Prints the count of refits whose status is not a convergence (3 to 6)
## and the count whose REML log-likelihood lies more than 1e-6 below the
## best reference; both must be 0. The test suite runs a smaller version
## (test-conditioning.R) through bootstrapOrthodont below.
suppressPackageStartupMessages(library(voru))
if (!exists("optDenseEvaluate")) {
    source(file.path("tests", "testthat", "helper-lmm-reference.R"))
    source(file.path("tests", "testthat", "helper-optimize.R"))
}

## The minimum over (s0, s1, t) of the dense REML criterion of y, from the
## given starts (each a vector s0, s1, t).
denseREMLOptimum <- function(setup, nlev, starts) {
    ## the criterion depends on each scale through its square only, so
    ## |s| leaves the search unconstrained
    criterion <- function(x) {
        st <- matrix(c(abs(x[1]), x[3], 0, abs(x[2])), 2)
        value <- tryCatch(optDenseEvaluate(setup, lmmDenseLambda(list(st), nlev))$REML,
                          error = function(e) Inf)
        if (is.finite(value)) value else Inf
    }
    best <- Inf
    for (start in starts) {
        first <- optim(start, criterion, control = list(maxit = 4000, reltol = 1e-12))
        second <- tryCatch(optim(first$par, criterion, method = "BFGS",
                                 control = list(reltol = 1e-14))$value,
                           error = function(e) Inf)
        best <- min(best, first$value, second)
    }
    best
}

## nsim refits of simulated responses; per refit its status, its REML
## log-likelihood and the references'.
bootstrapOrthodont <- function(nsim, seed) {
    data <- nlme::Orthodont
    fit <- vlmm(distance ~ age + Sex + (age | Subject), data, cov.prior = "none")
    sims <- simulate(fit, nsim = nsim, seed = seed)
    terms <- list(list(factor = "Subject", Z = ~ age))
    X <- model.matrix(~ age + Sex, data)
    Z <- lmmDenseZ(terms, data)
    nlev <- nlevels(data$Subject)
    centred <- data
    centred$ageC <- centred$age - 11
    rows <- lapply(seq_len(nsim), function(s) {
        y <- sims[[s]]
        refitted <- suppressWarnings(refit(fit, y))
        centred$distance <- y
        centredFit <- suppressWarnings(vlmm(distance ~ ageC + Sex + (ageC | Subject), centred,
                                            cov.prior = "none"))
        setup <- optDenseSetup(y, X, Z)
        st <- refitted@ST[[1L]]
        dense <- denseREMLOptimum(setup, nlev,
                                  list(c(st[1, 1], st[2, 2], st[2, 1]), c(1, 1, 0), c(2, 0.2, 0.1)))
        data.frame(status = refitted@dims[["fitStatus"]], logLik = as.numeric(logLik(refitted)),
                   dense = -dense / 2, centred = as.numeric(logLik(centredFit)),
                   centredStatus = centredFit@dims[["fitStatus"]])
    })
    out <- do.call(rbind, rows)
    out$reference <- pmax(out$dense, ifelse(out$centredStatus %in% 3:6, out$centred, -Inf))
    out
}

if (sys.nframe() == 0L) {
    nsim <- as.integer(Sys.getenv("VORU_BOOTSTRAP_N", "200"))
    seed <- as.integer(Sys.getenv("VORU_BOOTSTRAP_SEED", "1"))
    result <- bootstrapOrthodont(nsim, seed)
    notConverged <- !(result$status %in% 3:6)
    below <- result$logLik < result$reference - 1e-6
    cat(sprintf("%d refits (seed %d): %d not converged, %d below the reference optimum\n",
                nsim, seed, sum(notConverged), sum(below)))
    cat(sprintf("largest shortfall of the REML log-likelihood: %.3g\n",
                max(result$reference - result$logLik)))
    if (any(notConverged | below)) print(result[notConverged | below, ])
}
