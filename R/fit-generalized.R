## The generalised linear mixed model from a formula.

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
    y <- frameResponse(frame)
    design <- mixedDesign(parsed, frame, freeScale = familyHasScale(family))
    response <- familyResponse(y, family, design$weights)
    checkQuadratureFactors(nAGQ, length(unique(parsed$groupLabels)), sum(design$nc), nrow(frame))
    priors <- resolvePriors(if (missing(cov.prior)) NULL else cov.prior, missing(cov.prior),
                            if (missing(fixef.prior)) NULL else fixef.prior, NULL, design, parsed)
    model <- muffleResponseWarnings(
        vidaGeneralizedModel(response$y, design$X, design$terms, family = family,
                             weights = response$weights, offset = design$offset,
                             nAGQ = nAGQ, cov.prior = priors$cov, fixef.prior = priors$fixef,
                             var.prior = priors$var))
    names(model@flist) <- uniqueFactorNames(design$terms, model@flist)
    model <- setControl(model, control)
    priorLines <- priorTexts(priors, parsed$labels, design$nc, ncol(design$X), familyHasScale(family))
    ## a dispersion is estimated with the other parameters (dispersion.R)
    fitted <- if (hasEstimatedDispersion(family)) fitDispersionModel(model, response$weights)
              else fitModel(model, priorLines = priorLines)
    warnFitStatus(fitted$status)
    fit <- newFit(fitted, call, formula, frame, family, parsed, design, priors)
    if (hasEstimatedDispersion(family)) fit <- recordDispersion(fit, fitted, response$weights)
    fit
}
