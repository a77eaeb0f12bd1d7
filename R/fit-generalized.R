## The generalised linear mixed model from a formula.

## The moment estimate of the dispersion of a generalised model with a
## scale: the Pearson statistic over n - p (computed from the fit when
## asked for, so that a refit has its own).
pearsonDispersion <- function(fit) {
    r <- residuals.voruFit(fit, type = "pearson")
    sum(r^2, na.rm = TRUE) / (fit@dims[["n"]] - fit@dims[["p"]])
}

vglmm <- function(formula, data, family = gaussian, nAGQ = 1, weights, offset, subset,
                  na.action, cov.prior, fixef.prior, control = voruControl()) {
    call <- match.call()
    control <- checkControl(control)
    family <- checkFamilyLink(vidaFamily(family))
    if (family$family == "gaussian" && family$link == "identity")
        stop("a gaussian family with the identity link is a linear mixed model: use vlmm", call. = FALSE)
    nAGQ <- checkQuadraturePoints(nAGQ)
    parsed <- parseMixedFormula(formula)
    frame <- mixedModelFrame(call, parsed, if (missing(data)) NULL else data, parent.frame())
    y <- model.response(frame)
    if (is.null(y)) stop("the formula has no response", call. = FALSE)
    design <- mixedDesign(parsed, frame, freeScale = familyHasScale(family))
    response <- familyResponse(y, family, design$weights)
    checkQuadratureFactors(nAGQ, length(unique(parsed$groupLabels)))
    priors <- resolvePriors(if (missing(cov.prior)) NULL else cov.prior, missing(cov.prior),
                            if (missing(fixef.prior)) NULL else fixef.prior, NULL, design, parsed)
    model <- muffleResponseWarnings(
        vidaGeneralizedModel(response$y, design$X, design$terms, family = family,
                             weights = response$weights, offset = design$offset,
                             nAGQ = nAGQ, cov.prior = priors$cov, fixef.prior = priors$fixef,
                             var.prior = priors$var))
    names(model@flist) <- uniqueFactorNames(design$terms, model@flist)
    model <- setControl(model, control)
    fitted <- fitModel(model)
    warnFitStatus(fitted$status)
    if (familyHasScale(family)) warning(dispersionNote(family), call. = FALSE)
    newFit(fitted, call, formula, frame, family, parsed, design, priors)
}

## Families with a dispersion (Gamma, inverse.gaussian, gaussian with a
## link): the generalised criterion is written with deviance residuals at
## dispersion 1 and the dispersion is estimated afterwards (Pearson), so the
## fit is not the maximum-likelihood fit of the family with a free
## dispersion. vglmm warns with this text and summary prints it.
dispersionNote <- function(family)
    sprintf("the criterion of family %s (link %s) holds the dispersion at 1: the estimates (the random-effects variances in particular) are not maximum-likelihood estimates, and logLik is at dispersion 1",
            family$family, family$link)
