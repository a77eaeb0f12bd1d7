## Builder of generalised linear mixed models: a "vida" object whose
## conditional mean is g^{-1}(offset + X beta + Z b) for a family with one
## of the library's link and variance functions.

## Variance codes of the families, and link codes of the links, as the C
## core numbers them.
vidaVarianceCodes <- c(gaussian = 1L, binomial = 2L, poisson = 3L, Gamma = 4L,
                       inverse.gaussian = 5L)
vidaLinkCodes <- c(logit = 1L, probit = 2L, cloglog = 4L, identity = 5L, log = 6L,
                   sqrt = 7L, "mu^2" = 8L, inverse = 9L)

## The family object of a family argument: a family object, a family
## function, or the name of one.
vidaFamily <- function(family) {
    if (is.character(family) && length(family) == 1L && !is.na(family)) {
        fun <- get0(family, envir = asNamespace("stats"), mode = "function")
        if (is.null(fun))
            stop(sprintf("family \"%s\" is not a family of package stats", family))
        family <- fun
    }
    if (is.function(family)) family <- family()
    if (!inherits(family, "family"))
        stop("family must be a family object such as binomial(), or its name")
    if (!(family$family %in% names(vidaVarianceCodes)))
        stop(sprintf("family \"%s\" is not supported: use one of %s", family$family,
                     paste(names(vidaVarianceCodes), collapse = ", ")))
    if (!(family$link %in% names(vidaLinkCodes)))
        stop(sprintf("link \"%s\" of family \"%s\" is not supported: use one of %s",
                     family$link, family$family, paste(names(vidaLinkCodes), collapse = ", ")))
    family
}

## Response and prior weights of a binomial model: a vector of proportions
## in [0, 1] (with weights the numbers of trials), a 0/1 or logical vector,
## a factor (its first level is failure), or a two-column matrix of
## successes and failures.
vidaBinomialResponse <- function(y, weights) {
    if (is.factor(y)) y <- as.numeric(y != levels(y)[1L])
    if (is.logical(y)) y <- as.numeric(y)
    if (NCOL(y) == 2L) {
        y <- as.matrix(y)
        if (!is.numeric(y) || !all(is.finite(y)) || any(y < 0))
            stop("a two-column binomial response must hold non-negative counts of successes and failures")
        if (!is.null(weights))
            stop("weights cannot be given with a two-column binomial response")
        trials <- y[, 1L] + y[, 2L]
        if (any(trials == 0)) stop("a two-column binomial response has rows without trials")
        return(list(y = as.numeric(y[, 1L] / trials), weights = as.numeric(trials)))
    }
    if (!is.numeric(y) || NCOL(y) != 1L)
        stop("y must be a numeric vector, a factor or a two-column matrix for a binomial model")
    y <- as.numeric(y)
    if (any(!is.finite(y)) || any(y < 0 | y > 1))
        stop("a binomial response must be proportions in [0, 1] (with weights the numbers of trials)")
    list(y = y, weights = weights)
}

##' Build a generalised linear mixed model
##'
##' Assembles a complete model object of class \code{"vida"} for a
##' generalised linear mixed model: given the spherical random effects the
##' observations are independent with mean
##' \eqn{\mu = g^{-1}(o + X\beta + Zb)}{mu = g^-1(o + X beta + Z b)} and the
##' variance function of \code{family}.
##'
##' @param y the response. For a binomial family: proportions of successes
##'   (with \code{weights} the numbers of trials), a 0/1, logical or factor
##'   vector, or a two-column matrix of successes and failures.
##' @param X the n by p fixed-effects design: a numeric matrix, or a one-sided
##'   formula evaluated in \code{data}.
##' @param terms list of random-effects terms, as for \code{\link{vidaModel}}.
##' @param family a family object (\code{binomial()}, \code{poisson("sqrt")},
##'   \dots), a family function or its name. Supported are the families
##'   gaussian, binomial, poisson, Gamma and inverse.gaussian with the links
##'   logit, probit, cloglog, identity, log, sqrt, inverse and \code{"mu^2"}.
##' @param weights optional non-negative prior weights.
##' @param offset optional offset of the linear predictor.
##' @param nAGQ number of points of adaptive Gauss-Hermite quadrature; 1 is
##'   the Laplace approximation. More than one point needs a single grouping
##'   factor.
##' @param cov.prior,fixef.prior,var.prior optional priors, as for
##'   \code{\link{vidaModel}}.
##' @param data optional data frame in which formulas and column names are
##'   evaluated.
##' @return an object of class \code{"vida"} with the link and variance codes
##'   of the family, the fixed effects started at an ordinary GLM fit, the
##'   spherical random effects at 0 and the quadrature table of \code{nAGQ}
##'   points. The model has no common scale in the quadrature (the deviance
##'   is that of the family with dispersion 1).
##' @examples
##' cbpp <- data.frame(incidence = c(2, 3, 4, 0, 3, 1, 1, 8, 2, 0, 2, 2),
##'                    size = c(14, 12, 9, 5, 22, 18, 21, 22, 16, 16, 20, 10),
##'                    herd = gl(4, 3))
##' m <- vidaGeneralizedModel(cbind(cbpp$incidence, cbpp$size - cbpp$incidence),
##'                           ~ 1, terms = list(list(factor = "herd")),
##'                           family = binomial, data = cbpp, nAGQ = 5)
##' validateModel(m)
##' @export
vidaGeneralizedModel <- function(y, X, terms, family = binomial(), weights = NULL,
                                 offset = NULL, nAGQ = 1L, cov.prior = NULL,
                                 fixef.prior = NULL, var.prior = NULL, data = NULL) {
    family <- vidaFamily(family)
    if (!is.null(weights)) {
        if (!is.numeric(weights) && !is.logical(weights))
            stop("weights must be non-negative numbers")
        weights <- as.numeric(weights)
        if (any(!is.finite(weights)) || any(weights < 0))
            stop("weights must be non-negative numbers")
    }
    if (family$family == "binomial") {
        response <- vidaBinomialResponse(y, weights)
        y <- response$y
        weights <- response$weights
    } else {
        if (is.factor(y) || !(is.numeric(y) || is.logical(y)) || NCOL(y) != 1L)
            stop("y must be a numeric vector")
        y <- as.numeric(y)
        if (!all(is.finite(y)))
            stop("y has missing or non-finite values; remove those observations first")
    }
    n <- length(y)
    if (n == 0L) stop("the response is empty")
    if (!is.null(weights) && length(weights) != n)
        stop("weights must have one entry per observation")
    if (!is.numeric(nAGQ) || length(nAGQ) != 1L || !is.finite(nAGQ) || nAGQ < 1 ||
        nAGQ != round(nAGQ) || nAGQ > 300)
        stop("nAGQ must be a positive whole number, at most 300")
    nAGQ <- as.integer(nAGQ)
    if (inherits(X, "formula"))
        X <- model.matrix(X, if (is.null(data)) parent.frame() else data)
    X <- as.matrix(X)
    if (!(is.numeric(X) || is.logical(X)))
        stop("X must be a numeric matrix or a one-sided formula")
    storage.mode(X) <- "double"
    if (nrow(X) != n) stop("X must have as many rows as y has elements")
    if (!all(is.finite(X))) stop("X has missing or non-finite values")
    if (is.null(colnames(X)) && ncol(X) > 0L) colnames(X) <- paste0("X", seq_len(ncol(X)))
    if (!is.null(offset)) {
        offset <- as.numeric(offset)
        if (length(offset) != n || !all(is.finite(offset)))
            stop("offset must be n finite numbers")
    }
    checkPriorArguments(cov.prior, fixef.prior, var.prior)
    if (!is.list(terms) || length(terms) == 0L)
        stop("terms must be a non-empty list of random-effects terms")
    if (!is.null(names(terms)) && "factor" %in% names(terms)) terms <- list(terms)
    design <- vidaTermDesign(terms, n, data)
    if (nAGQ > 1L && length(design$flist) > 1L)
        stop("nAGQ > 1 needs a single grouping factor")

    ## Starting fixed effects: the GLM without random effects.
    start <- suppressWarnings(stats::glm.fit(X, y, weights = weights, offset = offset,
                                             family = family))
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
