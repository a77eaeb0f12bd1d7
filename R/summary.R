## print and summary of a fit.

fitTitle <- function(x) {
    method <- switch(fitKind(x),
                     linear = sprintf("Linear mixed model fit by %s",
                                      if (x@dims[["useREML"]] != 0L) "REML" else "maximum likelihood"),
                     generalised = sprintf("Generalised linear mixed model fit by maximum likelihood (%s; %s)",
                                           if (x@dims[["nAGQ"]] > 1L)
                                               sprintf("adaptive Gauss-Hermite quadrature, %d points", x@dims[["nAGQ"]])
                                           else "Laplace approximation", familyText(x@family)),
                     nonlinear = "Nonlinear mixed model fit by maximum likelihood (Laplace approximation)")
    if (anyPrior(x)) paste0(method, ": posterior mode") else method
}

familyText <- function(family) sprintf("family %s, link %s", family$family, family$link)

anyPrior <- function(x) {
    p <- x@misc$priors
    any(vapply(p$cov, isPriorSet, NA)) || isPriorSet(p$fixef) || isPriorSet(p$var)
}

criterionName <- function(x) {
    if (isLinearFit(x)) return(if (x@dims[["useREML"]] != 0L) "REML criterion" else "deviance")
    "deviance"
}

## The priors of a fit in words, one line per term, then the fixed effects
## and (for models with a residual scale) the residual scale.
priorTexts <- function(priors, termNames, nc, p, hasScale) {
    c(vapply(seq_along(termNames), function(i)
        sprintf("%s: %s", termNames[i], describePrior(priors$cov[[i]], nc[i])), ""),
      sprintf("fixed effects: %s", describePrior(priors$fixef, p)),
      if (hasScale) sprintf("residual scale: %s", describePrior(priors$var)))
}

fitPriorTexts <- function(x)
    priorTexts(x@misc$priors, x@termNames, termNc(x), length(x@fixef),
               fitKind(x) != "generalised" || familyHasScale(x@family))

summary.voruFit <- function(object, ...) {
    refuseDots("summary", ...)
    beta <- fixef.voruFit(object)
    se <- sqrt(diag(fitVcov(object)))
    stat <- beta / se
    useZ <- fitKind(object) == "generalised" && !familyHasScale(object@family)
    coefs <- cbind(Estimate = beta, "Std. Error" = se, stat)
    colnames(coefs)[3L] <- if (useZ) "z value" else "t value"
    if (useZ) coefs <- cbind(coefs, "Pr(>|z|)" = 2 * pnorm(-abs(stat)))
    ll <- logLik.voruFit(object)
    priors <- fitPriorTexts(object)
    structure(list(title = fitTitle(object), formula = object@formula, data = object@misc$dataName,
                   criterionName = criterionName(object), criterion = object@misc$criterion,
                   penalty = object@misc$penalty, objective = object@misc$objective,
                   logLik = ll, AIC = AIC(ll), BIC = BIC(ll), priors = priors,
                   varcor = VarCorr.voruFit(object), coefficients = coefs,
                   ngroups = vapply(object@flist, nlevels, 1L), nobs = object@dims[["n"]],
                   status = fitStatus(object),
                   dispersion = if (dispersionEstimated(object)) dispersionSummaryLine(object),
                   boundary = if (anyPrior(object)) character(0) else boundaryTerms(object)),
              class = "summary.voruFit")
}

print.summary.voruFit <- function(x, digits = 4L, ...) {
    refuseDots("print", ...)
    cat(x$title, "\n", sep = "")
    cat("Formula: ", deparse1(x$formula), "\n", sep = "")
    if (!is.null(x$data)) cat("   Data: ", x$data, "\n", sep = "")
    cat("\n")
    num <- function(v) format(round(v, 2), nsmall = 2)
    cat(sprintf("%s %s; with the priors' penalty %s: objective %s\n", x$criterionName,
                num(x$criterion), num(x$penalty), num(x$objective)))
    cat(sprintf("log-likelihood %s (df %d), AIC %s, BIC %s\n", num(as.numeric(x$logLik)),
                attr(x$logLik, "df"), num(x$AIC), num(x$BIC)))
    cat("\nPriors:\n")
    cat(paste0(" ", x$priors), sep = "\n")
    cat("\nRandom effects:\n")
    print(formatVarCorr(x$varcor, digits), quote = FALSE, right = FALSE)
    cat(sprintf("Observations: %d; groups: %s\n", x$nobs,
                paste(sprintf("%s %d", names(x$ngroups), x$ngroups), collapse = ", ")))
    cat("\nFixed effects:\n")
    printCoefmat(x$coefficients, digits = digits, has.Pvalue = ncol(x$coefficients) == 4L)
    cat(sprintf("\nConvergence: %s (optimiser status %d)\n", fitStatusWords(x$status),
                as.integer(x$status)))
    if (!fitConverged(x$status)) cat("Warning: the optimiser did not report convergence\n")
    if (length(x$dispersion)) cat(x$dispersion, "\n", sep = "")
    if (length(x$boundary))
        cat("The fit is at the boundary of the parameter space: ",
            paste(x$boundary, collapse = "; "), "\n", sep = "")
    invisible(x)
}

print.voruFit <- function(x, digits = 4L, ...) {
    refuseDots("print", ...)
    cat(fitTitle(x), "\n", sep = "")
    cat("Formula: ", deparse1(x@formula), "\n", sep = "")
    cat(sprintf("%s %s, objective with priors %s\n", criterionName(x),
                format(round(x@misc$criterion, 2), nsmall = 2),
                format(round(x@misc$objective, 2), nsmall = 2)))
    cat("Priors: ", paste(fitPriorTexts(x), collapse = "; "), "\n", sep = "")
    cat("Random effects:\n")
    print(VarCorr.voruFit(x), digits = digits)
    cat("Fixed effects:\n")
    print(fixef.voruFit(x), digits = digits)
    if (!fitConverged(fitStatus(x)))
        cat(sprintf("Convergence: %s\n", fitStatusWords(fitStatus(x))))
    invisible(x)
}
