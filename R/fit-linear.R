## The linear mixed model from a formula.

vlmm <- function(formula, data, REML = TRUE, weights, offset, subset, na.action,
                 cov.prior, fixef.prior, var.prior, control = voruControl()) {
    call <- match.call()
    checkLogical(REML, "REML")
    control <- checkControl(control)
    parsed <- parseMixedFormula(formula)
    frame <- mixedModelFrame(call, parsed, if (missing(data)) NULL else data, parent.frame())
    y <- frameResponse(frame)
    if (is.factor(y) || !(is.numeric(y) || is.logical(y)) || NCOL(y) != 1L)
        stop("the response of a linear mixed model must be a numeric vector", call. = FALSE)
    if (any(!is.finite(y))) stop("the response has non-finite values", call. = FALSE)
    design <- mixedDesign(parsed, frame, freeScale = TRUE)
    ## a zero weight would still count as an observation in the criterion
    if (any(design$weights == 0)) {
        given <- call$weights
        stop(sprintf("weights has %d zero%s: a linear mixed model needs positive weights, since a zero-weight observation would still count in the fit; drop those observations with subset (subset = %s > 0)",
                     sum(design$weights == 0), if (sum(design$weights == 0) == 1L) "" else "s",
                     if (is.name(given)) deparse1(given) else sprintf("(%s)", deparse1(given))),
             call. = FALSE)
    }
    priors <- resolvePriors(if (missing(cov.prior)) NULL else cov.prior, missing(cov.prior),
                            if (missing(fixef.prior)) NULL else fixef.prior,
                            if (missing(var.prior)) NULL else var.prior, design, parsed)
    model <- vidaModel(as.numeric(y), design$X, unname(design$terms), weights = design$weights,
                       offset = design$offset, REML = REML, cov.prior = priors$cov,
                       fixef.prior = priors$fixef, var.prior = priors$var)
    names(model@flist) <- uniqueFactorNames(design$terms, model@flist)
    model <- setControl(model, control)
    fitted <- fitModel(model, priorLines = priorTexts(priors, parsed$labels, design$nc, ncol(design$X), TRUE))
    warnFitStatus(fitted$status)
    newFit(fitted, call, formula, frame, gaussian(), parsed, design, priors)
}
