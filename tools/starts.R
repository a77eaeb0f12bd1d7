## Evaluation counts and optima of fits from the library's start
## (mer_ST_initialize, what vlmm and vglmm use) and from a moment estimate
## of the covariances (momentStart below), on the cases of bench/fits.R and
## on the data sets of the tests.
##   Rscript tools/starts.R          (from the repository root, voru installed)
##   VORU_STARTS_CASES=warpbreaks,bacteria Rscript tools/starts.R
## For each fit it prints the evaluations (counted by nlminb's replay of the
## optimiser's path, as in bench/fits.R) with either start, the objective at
## each optimum (deviance plus prior penalty) and their difference, and the
## largest difference of the fitted covariance parameters.
##
## The moment start is not used by the fitting functions: it lands much
## nearer the optimum, yet PORT needs about as many evaluations from it (more
## on several data sets), and on warpbreaks (2 levels) it leads to another,
## worse optimum.
suppressPackageStartupMessages({ library(voru); library(Matrix) })
voruBenchHelpersOnly <- TRUE
voruBenchLib <- file.path("bench", "lib")
source(file.path("bench", "fits.R"))

## the crossed data set of the front-end tests
source(file.path("tests", "testthat", "helper-front.R"))
epil <- MASS::epil
testCases <- list(
    list(name = "warpbreaks", kind = "linear",
         fit = function() vlmm(breaks ~ tension + (1 | wool), warpbreaks)),
    list(name = "ChickWeight", kind = "linear",
         fit = function() vlmm(weight ~ Time + (Time | Chick), ChickWeight)),
    list(name = "crossed-test", kind = "linear",
         fit = function() vlmm(y ~ x + (x | a) + (1 | b), frontCrossedData())),
    list(name = "crossed-test-ML-w", kind = "linear",
         fit = function() vlmm(y ~ x + (1 | a) + (1 | b), frontCrossedData(), REML = FALSE,
                               weights = w, cov.prior = NULL)),
    list(name = "bacteria", kind = "generalized",
         fit = function() vglmm(y ~ trt + (1 | ID), MASS::bacteria, family = binomial)),
    list(name = "epil", kind = "generalized",
         fit = function() vglmm(y ~ lbase + trt + (1 | subject), epil, family = poisson)),
    list(name = "ChickWeight-Gamma", kind = "generalized",
         fit = function() vglmm(weight ~ Time + (1 | Chick), ChickWeight,
                                family = Gamma(link = "log"))))
all <- c(list(nestedCase(), crossedCase(), binomialCase(1L), binomialCase(9L)), testCases)
selected <- Sys.getenv("VORU_STARTS_CASES", "")
if (nzchar(selected))
    all <- Filter(function(case) case$name %in% strsplit(selected, ",")[[1L]], all)

## A moment start of the relative covariance factors, for linear and
## generalised models.
##
## The library's own start (mer_ST_initialize) scales every coefficient by
## the size of its design alone and ignores the response. A fit moves much
## less far from this start instead: with r the residuals of the fixed
## effects alone (least squares for a linear model, the working residuals
## (y - mu) / muEta with weights W = w muEta^2 / V(mu) at the GLM start for
## a generalised one), the estimate of coefficient c of level l of a term
##   b_lc = sum_i z_ic W_i r_i / d_lc,   d_lc = sum_i z_ic^2 W_i,
## has E(b_lc^2) ~ tau_c^2 + sigma^2 / d_lc, so
##   tau_c^2 = mean over levels of (b_lc^2 - sigma^2 / d_lc)
## estimates the variance of coefficient c, and its relative scale is
## S_c = tau_c / sigma (sigma^2 the residual variance of a linear model;
## 1 for a generalised one). Correlations start at 0 (T = I). A coefficient
## whose estimate is not a positive finite number keeps the library's
## start. Nonlinear models keep it as well.
##
## The estimate is computed once, in O(n p^2 + nnz(Zt)); it changes where
## the optimiser starts, never the objective.

## The moment start written into the model's "ST" (in place, through
## mer_ST_setPars, which also rebuilds "A"). `model` is the fit's own copy.
momentStart <- function(model) {
    scales <- momentScales(model)
    if (is.null(scales)) return(invisible(model))
    pars <- .Call(voru:::mer_ST_getPars, model)
    position <- 0L
    for (i in seq_along(model@ST)) {
        nc <- nrow(model@ST[[i]])
        use <- is.finite(scales[[i]]) & scales[[i]] > 0
        pars[position + seq_len(nc)[use]] <- scales[[i]][use]
        position <- position + nc * (nc + 1L) %/% 2L
    }
    .Call(voru:::mer_ST_setPars, model, pars)
    invisible(model)
}

## The relative scales S_c of every term (a list of nc_i numbers, NA where
## there is no estimate), or NULL for a model kind without one.
momentScales <- function(model) {
    if (length(model@V)) return(NULL)
    n <- model@dims[["n"]]
    p <- model@dims[["p"]]
    X <- model@X
    if (length(model@muEta)) {
        ## Working residuals and weights at the starting fixed effects.
        mu <- model@mu
        muEta <- model@muEta
        if (any(!is.finite(muEta)) || any(muEta == 0) || any(!(model@var > 0))) return(NULL)
        prior <- if (length(model@pWt)) model@pWt else 1
        weights <- prior * muEta^2 / model@var
        residuals <- (model@y - mu) / muEta
        variance <- 1
    } else {
        weights <- if (length(model@sqrtXWt)) model@sqrtXWt[, 1L]^2 else rep(1, n)
        response <- model@y - if (length(model@offset)) model@offset else 0
        root <- sqrt(weights)
        residuals <- if (p > 0L) .lm.fit(X * root, response * root)$residuals / root
                     else response
        residuals[root == 0] <- 0
        if (n <= p) return(NULL)
        variance <- sum(weights * residuals^2) / (n - p)
    }
    if (!is.finite(variance) || variance <= 0) return(NULL)
    Zt <- model@Zt
    numerator <- as.vector(Zt %*% (weights * residuals))
    Zt@x <- Zt@x^2
    denominator <- as.vector(Zt %*% weights)
    gp <- model@Gp
    ## tau_c^2 of every coefficient for a residual variance sigma^2, and the
    ## share of the residuals' weighted mean square it explains.
    estimate <- function(sigma2) lapply(seq_along(model@ST), function(i) {
        nc <- nrow(model@ST[[i]])
        nlev <- (gp[i + 1L] - gp[i]) %/% nc
        vapply(seq_len(nc), function(c) {
            rows <- gp[i] + (c - 1L) * nlev + seq_len(nlev)
            d <- denominator[rows]
            seen <- d > 0
            if (sum(seen) < 2L) return(c(NA_real_, 0))
            b <- numerator[rows][seen] / d[seen]
            tau2 <- mean(b^2 - sigma2 / d[seen])
            if (!is.finite(tau2) || tau2 <= 0) c(NA_real_, 0)
            else c(tau2, tau2 * sum(d) / sum(weights))
        }, c(0, 0))
    })
    tau <- estimate(variance)
    if (!length(model@muEta)) {
        ## The least-squares residuals hold the random effects too: their
        ## mean square less the part the coefficients explain estimates the
        ## residual variance, and the variances are estimated once more.
        explained <- sum(vapply(tau, function(t) sum(t[2L, ]), 0))
        variance <- max(variance - explained, variance / 100)
        tau <- estimate(variance)
    }
    lapply(tau, function(t) sqrt(t[1L, ] / variance))
}

## The fit's own start, followed by the moment start when `moment` is TRUE
## (fitModel's start replaced; the rest of the fit is the package's).
withStart <- function(moment, expr) {
    if (!moment) return(force(expr))
    original <- get("fitModel", asNamespace("voru"))
    assignInNamespace("fitModel", function(model, start = TRUE) {
        if (start) {
            .Call(voru:::mer_ST_initialize, model@ST, model@Gp, model@Zt)
            momentStart(model)
        }
        original(model, start = FALSE)
    }, "voru")
    on.exit(assignInNamespace("fitModel", original, "voru"))
    force(expr)
}
rows <- lapply(all, function(case) {
    generalized <- case$kind != "linear"
    old <- withStart(FALSE, countEvaluations(case$fit, generalized))
    new <- withStart(TRUE, countEvaluations(case$fit, generalized))
    objective <- function(fit) fit@misc$objective
    data.frame(case = case$name, evals.library = old$evaluations, evals.moment = new$evaluations,
               objective.library = objective(old$model), objective.moment = objective(new$model),
               difference = objective(new$model) - objective(old$model),
               parameters = max(abs(.Call(voru:::mer_ST_getPars, new$model) -
                                    .Call(voru:::mer_ST_getPars, old$model))))
})
options(width = 150)
print(format(do.call(rbind, rows), digits = 10), row.names = FALSE)
