## Builder of generalised linear mixed models: a "vida" object whose
## conditional mean is g^{-1}(offset + X beta + Z b) for a family with one
## of the library's link and variance functions.

vidaGeneralizedModel <- function(y, X, terms, family = binomial(), weights = NULL,
                                 offset = NULL, nAGQ = 1L, cov.prior = NULL,
                                 fixef.prior = NULL, var.prior = NULL, data = NULL) {
    family <- vidaFamily(family)
    response <- familyResponse(y, family, checkWeights(weights), "y")
    y <- response$y
    n <- length(y)
    weights <- checkWeights(response$weights, n)
    nAGQ <- checkQuadraturePoints(nAGQ)
    X <- checkFixedDesign(X, n, if (is.null(data)) parent.frame() else data)
    offset <- checkOffset(offset, n)
    checkFamilyOffset(offset, family)
    checkPriorArguments(cov.prior, fixef.prior, var.prior)
    design <- vidaTermDesign(checkTermList(terms), n, data)
    checkQuadratureFactors(nAGQ, length(design$flist))

    ## Starting fixed effects: the GLM without random effects.
    start <- tryCatch(suppressWarnings(stats::glm.fit(X, y, weights = weights, offset = offset,
                                                      family = family)),
                      error = function(e)
                          stop(sprintf("the GLM without random effects, whose estimates start the fit, cannot be fitted: its means leave the range of family %s on the %s link; check the offset, the link and the scale of the covariates",
                                       family$family, family$link), call. = FALSE))
    fixef <- unname(start$coefficients)
    if (ncol(X) > 0L && !all(is.finite(fixef)))
        stop("the fixed-effects design is rank deficient: the GLM fit gives no starting values")

    model <- newVida(y = y, X = X, Zt = design$Zt, A = design$A, Gp = design$Gp,
                     ST = design$ST, flist = design$flist, sqrtXWt = matrix(1, n, 1L),
                     offset = if (is.null(offset)) numeric(0) else offset,
                     linkType = vidaLinkCodes[[family$link]],
                     vTyp = vidaVarianceCodes[[family$family]],
                     muEta = numeric(n), var = numeric(n),
                     pWt = if (is.null(weights)) numeric(0) else weights,
                     sqrtrWt = numeric(n), nAGQ = nAGQ, scaleFlag = 0L,
                     cov.prior = cov.prior,
                     fixef.prior = completeSphericalNormal(fixef.prior, ncol(X)),
                     var.prior = var.prior)
    model@fixef <- fixef
    table <- .Call(zev4_ghq, nAGQ)
    model@ghx <- table[[1L]]
    model@ghw <- table[[2L]]
    ## Conditional means at u = 0 and the starting fixed effects.
    .Call(mer_update_mu, model)
    model
}
