## Quantities of a fit, read from its slots (no routine is called here).
##
## Term i has nc_i coefficients and nlev_i levels; its random effects sit
## at Gp[i] + j nlev_i + k (coefficient j, level k) of "ranef", so that they
## read as an nlev_i x nc_i matrix B_i. Its relative covariance factor is
## Lambda_i = T_i S_i from the ST matrix (S on the diagonal, the unit lower
## triangular T below it), and its covariance matrix sigma^2 Lambda_i
## Lambda_i'.

## The kind of model: generalised when it has the slot "muEta", nonlinear
## when it has the gradient "V", linear otherwise.
fitKind <- function(x) {
    if (length(x@muEta)) "generalised" else if (length(x@V)) "nonlinear" else "linear"
}
isLinearFit <- function(x) fitKind(x) == "linear"

## The optimiser's final status.
fitStatus <- function(x) x@dims[["fitStatus"]]

## Coefficients and levels of each term: the order of its ST matrix and its
## share of the random effects over that order.
termNc <- function(x) vapply(x@ST, nrow, 1L)
termNlev <- function(x) as.integer(diff(x@Gp) / termNc(x))

## The prior weights as given to the fit (NULL without weights): a linear
## model keeps their square roots, the other kinds the weights themselves
## (for a two-column binomial response, the numbers of trials).
fitWeights <- function(x) {
    if (isLinearFit(x)) return(if (length(x@sqrtXWt)) x@sqrtXWt[, 1L]^2 else NULL)
    ## a fit with an estimated dispersion keeps pWt = w / phi
    if (dispersionEstimated(x)) return(if (is.null(x@misc$weights)) NULL else x@misc$weights)
    if (length(x@pWt)) x@pWt else NULL
}

## The residual (common) scale: the REML or ML estimate of a linear model,
## the scale a generalised model estimates (1 for binomial and poisson),
## the ML estimate of a nonlinear model.
fitSigma <- function(x) {
    if (isLinearFit(x))
        return(x@deviance[[if (x@dims[["useREML"]] != 0L) "sigmaREML" else "sigmaML"]])
    if (fitKind(x) == "generalised")
        return(if (dispersionEstimated(x)) sqrt(x@misc$dispersion) else 1)
    ## the scale at which the nonlinear criterion is profiled: with prior
    ## weights the stored sigmaML divides pwrss by their sum, not by n
    sqrt(x@deviance[["pwrss"]] / x@dims[["n"]])
}

familyHasScale <- function(family) !(family$family %in% c("binomial", "poisson"))

relativeFactor <- function(st) {
    Tm <- st
    Tm[upper.tri(Tm, diag = TRUE)] <- 0
    diag(Tm) <- 1
    Tm %*% diag(diag(st), nrow(st))
}

termBlocks <- function(x, values = x@ranef) {
    Gp <- x@Gp
    lapply(seq_along(x@ST), function(i) {
        B <- matrix(values[(Gp[i] + 1L):Gp[i + 1L]], termNlev(x)[i], termNc(x)[i])
        colnames(B) <- x@misc$termColumns[[i]]
        rownames(B) <- levels(termFactor(x, i))
        B
    })
}

termFactor <- function(x, i) x@flist[[attr(x@flist, "assign")[i]]]

## The scale of the random effects' covariance: sigma^2 Lambda Lambda' in
## linear and nonlinear models, Lambda Lambda' in generalised models.
covarianceScale <- function(x) if (fitKind(x) == "generalised") 1 else fitSigma(x)

termCovariance <- function(x, i, sigma = covarianceScale(x)) {
    L <- relativeFactor(x@ST[[i]])
    S <- sigma^2 * tcrossprod(L)
    dimnames(S) <- list(x@misc$termColumns[[i]], x@misc$termColumns[[i]])
    S
}

## The linear predictor for the fit's own data, with or without the random
## effects.
fitLinearPredictor <- function(x, random = TRUE) {
    eta <- as.vector(x@X %*% x@fixef)
    if (length(x@offset)) eta <- eta + x@offset
    if (random) eta <- eta + as.vector(Matrix::crossprod(x@Zt, x@ranef))
    eta
}

## The conditional variances of the random effects: for each term an
## nc x nc x nlev array, sigma^2 Lambda_i [M^-1]_k Lambda_i' with M the
## matrix A A' + I that the factor "L" factorises (weighted as the fit
## weights it) and [M^-1]_k the block of level k.
conditionalVariances <- function(x) {
    q <- x@dims[["q"]]
    sigma <- covarianceScale(x)
    Gp <- x@Gp
    out <- vector("list", length(x@ST))
    for (i in seq_along(x@ST)) {
        nc <- termNc(x)[i]
        nl <- termNlev(x)[i]
        Lam <- relativeFactor(x@ST[[i]])
        arr <- array(0, c(nc, nc, nl))
        ## the columns of M^-1 that belong to the term, in chunks
        chunk <- max(1L, min(nl, 2000L %/% nc))
        for (start in seq(1L, nl, by = chunk)) {
            levels <- start:min(nl, start + chunk - 1L)
            positions <- as.vector(outer(Gp[i] + levels, (seq_len(nc) - 1L) * nl, "+"))
            E <- Matrix::sparseMatrix(i = positions, j = seq_along(positions), x = 1,
                                      dims = c(q, length(positions)))
            sol <- as.matrix(Matrix::solve(x@L, E, system = "A"))
            for (k in seq_along(levels)) {
                cols <- k + (seq_len(nc) - 1L) * length(levels)
                block <- sol[positions[cols], cols, drop = FALSE]
                arr[, , levels[k]] <- sigma^2 * Lam %*% block %*% t(Lam)
            }
        }
        dimnames(arr) <- list(x@misc$termColumns[[i]], x@misc$termColumns[[i]], NULL)
        out[[i]] <- arr
    }
    out
}

## Fixed-effect names and the covariance of the estimates: sigma^2
## (RX'RX)^-1 with RX the fixed-effects factor of the fit.
fixefNames <- function(x) colnames(x@X)

fitVcov <- function(x) {
    p <- length(x@fixef)
    V <- if (p) chol2inv(x@RX) else matrix(0, 0, 0)
    ## a fit with an estimated dispersion has phi inside RX already
    if (!dispersionEstimated(x)) V <- fitSigma(x)^2 * V
    dimnames(V) <- list(fixefNames(x), fixefNames(x))
    V
}

## Sum of the log prior weights: the term of the log-likelihood of a
## weighted model that the criterion leaves out.
logWeightTerm <- function(x) {
    w <- fitWeights(x)
    if (is.null(w) || fitKind(x) == "generalised") return(0)
    sum(log(w[w > 0]))
}

## The log-likelihood of the saturated model (mu = y) of a generalised
## model, at dispersion 1: the criterion is built from deviance residuals,
## d_i = 2 w_i (log f(y_i | y_i) - log f(y_i | mu_i)), so that
## -2 log L = criterion - 2 * this.
saturatedLogLik <- function(x) {
    ## the criterion of a fit with an estimated dispersion is -2 log L itself
    if (fitKind(x) != "generalised" || dispersionEstimated(x)) return(0)
    y <- x@y
    w <- priorWeights(x)
    switch(x@family$family,
           binomial = sum(dbinom(round(w * y), round(w), y, log = TRUE)),
           ## y log y - y - log y!, which is dpois(y, y, log = TRUE) for
           ## counts and stays finite for non-integer responses
           poisson = sum(w * (ifelse(y > 0, y * log(y), 0) - y - lgamma(y + 1))),
           gaussian = sum(dnorm(y, y, 1 / sqrt(w), log = TRUE)),
           Gamma = sum(dgamma(y, shape = w, rate = w / y, log = TRUE)),
           inverse.gaussian = sum(0.5 * (log(w) - log(2 * pi * y^3))),
           0)
}

## Parameters counted in logLik: fixed effects, covariance parameters and
## the residual scale when it is estimated.
fitDf <- function(x) {
    scaleEstimated <- if (isLinearFit(x)) {
        !isDirectPriorOf(x@misc$priors$var, "point")
    } else if (fitKind(x) == "generalised") familyHasScale(x@family) else TRUE
    length(x@fixef) + x@dims[["nST"]] + as.integer(scaleEstimated)
}

## Is the fit at the boundary: a relative standard deviation below 1e-4 or
## a correlation within 1e-6 of +-1? The terms concerned, as text.
boundaryTerms <- function(x) {
    out <- character(0)
    for (i in seq_along(x@ST)) {
        S <- termCovariance(x, i, 1)
        sd <- sqrt(diag(S))
        if (any(diag(x@ST[[i]]) < 1e-4)) {
            out <- c(out, sprintf("%s (a standard deviation of 0)", x@termNames[i]))
        } else if (nrow(S) > 1L) {
            R <- S / outer(sd, sd)
            if (any(abs(R[lower.tri(R)]) > 1 - 1e-6))
                out <- c(out, sprintf("%s (a correlation of +-1)", x@termNames[i]))
        }
    }
    out
}
