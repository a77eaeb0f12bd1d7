## Methods of the fitted model ("voruFit"). The generics fixef, ranef,
## VarCorr and getVarCov are nlme's, so that fits of both packages answer
## them whichever package is attached first.

refit <- function(object, newresp, ...) UseMethod("refit")

fixef.voruFit <- function(object, ...) {
    refuseDots("fixef", ...)
    b <- object@fixef
    names(b) <- fixefNames(object)
    b
}

## The random effects by grouping factor: a data frame per factor with one
## column per coefficient of its terms and one row per level; with
## condVar = TRUE each carries the attribute "condVar", a list of the
## conditional covariance arrays (nc x nc x levels) of its terms.
ranef.voruFit <- function(object, condVar = FALSE, ...) {
    refuseDots("ranef", ...)
    checkLogical(condVar, "condVar")
    blocks <- termBlocks(object)
    variances <- if (condVar) conditionalVariances(object) else NULL
    assign <- attr(object@flist, "assign")
    out <- lapply(seq_along(object@flist), function(k) {
        terms <- which(assign == k)
        df <- as.data.frame(do.call(cbind, blocks[terms]), check.names = FALSE)
        names(df) <- make.unique(unlist(lapply(blocks[terms], colnames)))
        if (condVar) {
            v <- variances[terms]
            names(v) <- object@termNames[terms]
            attr(df, "condVar") <- v
        }
        df
    })
    names(out) <- names(object@flist)
    class(out) <- "ranef.voru"
    out
}

print.ranef.voru <- function(x, ...) {
    for (g in names(x)) {
        cat("$", g, "\n", sep = "")
        df <- x[[g]]
        attr(df, "condVar") <- NULL
        print(df, ...)
        cat("\n")
    }
    invisible(x)
}

## Coefficients by level: fixed effects plus the random effects of each
## level of a factor, for the coefficients that have both.
coef.voruFit <- function(object, ...) {
    refuseDots("coef", ...)
    beta <- fixef.voruFit(object)
    re <- ranef.voruFit(object)
    out <- lapply(re, function(df) {
        cols <- union(names(beta), names(df))
        res <- as.data.frame(matrix(0, nrow(df), length(cols), dimnames = list(rownames(df), cols)),
                             check.names = FALSE)
        for (nm in names(beta)) res[[nm]] <- beta[[nm]]
        for (nm in names(df)) res[[nm]] <- res[[nm]] + df[[nm]]
        res
    })
    class(out) <- "coef.voru"
    out
}

print.coef.voru <- function(x, ...) print.ranef.voru(x, ...)

## The names of the terms in VarCorr: the grouping factor, and for a
## further term on a factor already named, the factor with the term's
## coefficients ("Subject (0 + age)").
termDisplayNames <- function(x) {
    groups <- x@groupNames
    out <- groups
    for (i in seq_along(groups)) {
        if (i > 1L && groups[i] %in% groups[seq_len(i - 1L)])
            out[i] <- sprintf("%s (%s)", groups[i], deparse1(x@misc$bars[[i]][[2L]]))
    }
    if (!length(x@misc$bars)) {
        ## nonlinear terms: the parameters they are on
        for (i in seq_along(groups))
            if (i > 1L && groups[i] %in% groups[seq_len(i - 1L)])
                out[i] <- sprintf("%s (%s)", groups[i], paste(x@misc$termColumns[[i]], collapse = " + "))
    }
    make.unique(out)
}

## Variances, standard deviations and correlations of the random effects,
## by term; the residual standard deviation as attribute "sc". With sigma
## given, the covariances are those of the fitted relative covariance
## factors at that residual standard deviation (as nlme's sigma).
VarCorr.voruFit <- function(x, sigma = NULL, ...) {
    refuseDots("VarCorr", ...)
    scale <- covarianceScale(x)
    if (!is.null(sigma)) scale <- checkPositiveNumber(sigma, "sigma")
    out <- lapply(seq_along(x@ST), function(i) {
        S <- termCovariance(x, i, scale)
        sd <- sqrt(diag(S))
        R <- S / outer(sd, sd)
        R[!is.finite(R)] <- 0
        diag(R) <- 1
        attr(S, "stddev") <- sd
        attr(S, "correlation") <- R
        S
    })
    names(out) <- termDisplayNames(x)
    attr(out, "terms") <- x@termNames
    attr(out, "sc") <- if (fitKind(x) == "generalised" && !familyHasScale(x@family)) NA_real_
                       else if (is.null(sigma)) fitSigma(x) else scale
    class(out) <- "VarCorr.voru"
    out
}

## The covariance matrix of the random effects of each term (nlme's
## type "random.effects"): one matrix for a fit of one term, a list by
## term otherwise.
getVarCov.voruFit <- function(obj, type = "random.effects", ...) {
    refuseDots("getVarCov", ...)
    if (!identical(type, "random.effects"))
        stop("getVarCov of a voru fit gives type = \"random.effects\", the covariance matrices of the terms",
             call. = FALSE)
    out <- lapply(seq_along(obj@ST), function(i) termCovariance(obj, i))
    names(out) <- termDisplayNames(obj)
    if (length(out) == 1L) out[[1L]] else out
}

## Variances and standard deviations in significant digits, as summary.lm
## prints its numbers; values too small for fixed notation in scientific
## notation.
formatVariances <- function(v, digits) {
    fixed <- sub("\\.$", "", formatC(v, digits = digits, format = "fg", flag = "#"))
    tiny <- v != 0 & abs(v) < 10^-(digits)
    fixed[tiny] <- format(v[tiny], digits = digits)
    fixed
}

formatVarCorr <- function(x, digits = 4L) {
    fmt <- function(v) formatVariances(v, digits)
    rows <- list()
    for (i in seq_along(x)) {
        S <- x[[i]]
        sd <- attr(S, "stddev")
        R <- attr(S, "correlation")
        nc <- length(sd)
        for (j in seq_len(nc)) {
            corr <- if (j > 1L) formatC(R[j, seq_len(j - 1L)], format = "f", digits = 3) else character(0)
            rows[[length(rows) + 1L]] <- c(if (j == 1L) names(x)[i] else "", rownames(S)[j],
                                           fmt(S[j, j]), fmt(sd[j]),
                                           paste(corr, collapse = " "))
        }
    }
    sc <- attr(x, "sc")
    if (!is.na(sc))
        rows[[length(rows) + 1L]] <- c("Residual", "", fmt(sc^2), fmt(sc), "")
    m <- do.call(rbind, rows)
    colnames(m) <- c("Groups", "Name", "Variance", "Std.Dev.", "Corr")
    if (all(m[, "Corr"] == "")) m <- m[, -5L, drop = FALSE]
    rownames(m) <- rep("", nrow(m))
    m
}

print.VarCorr.voru <- function(x, digits = 4L, ...) {
    refuseDots("print", ...)
    print(formatVarCorr(x, digits), quote = FALSE, right = FALSE)
    invisible(x)
}

sigma.voruFit <- function(object, ...) {
    refuseDots("sigma", ...)
    fitSigma(object)
}

vcov.voruFit <- function(object, ...) {
    refuseDots("vcov", ...)
    fitVcov(object)
}

nobs.voruFit <- function(object, ...) {
    refuseDots("nobs", ...)
    object@dims[["n"]]
}

## The log-likelihood at the mode, without the priors. The fit criterion
## (deviance) of a weighted linear model leaves out the term sum(log w)/2 of
## the data's log-likelihood; it is added here. A REML fit gives the REML
## log-likelihood; REML = FALSE gives the ML log-likelihood at its
## estimates (the fixed effects and the residual scale at their ML values
## given the covariance parameters), REML = TRUE of an ML fit the REML
## log-likelihood at its estimates.
logLik.voruFit <- function(object, REML = NULL, ...) {
    refuseDots("logLik", ...)
    own <- isLinearFit(object) && object@dims[["useREML"]] != 0L
    if (is.null(REML)) REML <- own
    checkLogical(REML, "REML")
    if (REML && !isLinearFit(object))
        stop("the REML log-likelihood is defined for linear mixed models only", call. = FALSE)
    criterion <- if (REML == own) object@misc$criterion else {
        other <- object
        other@dims[["useREML"]] <- as.integer(REML)
        plainLinearCriterion(other)
    }
    val <- -criterion / 2 + logWeightTerm(object) / 2 + saturatedLogLik(object)
    structure(val, df = fitDf(object), nobs = object@dims[["n"]], REML = REML, class = "logLik")
}

## The fit criterion: the ML deviance or the REML criterion (linear), the
## Laplace or quadrature deviance (generalised, nonlinear), without priors.
deviance.voruFit <- function(object, ...) {
    refuseDots("deviance", ...)
    object@misc$criterion
}

## The conditional means for the fit's own data at a level: with the
## random effects (1) or at the population level (0, random effects 0).
fitMean <- function(x, level = 1L) {
    if (fitKind(x) == "nonlinear") return(nonlinearMean(x, random = level == 1L))
    x@family$linkinv(fitLinearPredictor(x, random = level == 1L))
}

## The value of a nonlinear model for the fit's data: the model evaluated
## at the parameters X beta (+ Z b), in an environment whose parent holds
## the covariates.
nonlinearMean <- function(x, random = TRUE) {
    if (random) return(x@mu)
    n <- x@dims[["n"]]
    phi <- as.vector(x@X %*% x@fixef)
    env <- new.env(parent = x@env)
    parameters <- colnames(x@V)
    for (j in seq_along(parameters)) assign(parameters[j], phi[(j - 1L) * n + seq_len(n)], envir = env)
    as.numeric(eval(x@nlmodel, env))
}

fitted.voruFit <- function(object, level = 1, ...) {
    refuseDots("fitted", ...)
    mu <- fitMean(object, checkLevel(level))
    names(mu) <- rownames(object@frame)
    napredict(object@misc$na.action, mu)
}

priorWeights <- function(x) {
    w <- fitWeights(x)
    if (is.null(w)) rep(1, x@dims[["n"]]) else w
}

## Residuals at a level. Pearson residuals are scaled by the prior weights
## and the variance function and, for linear and nonlinear models, by the
## residual standard deviation (as nlme's); for generalised models they are
## glm's, without the dispersion.
residuals.voruFit <- function(object, type = c("response", "pearson", "deviance"), level = 1, ...) {
    refuseDots("residuals", ...)
    type <- match.arg(type)
    mu <- fitMean(object, checkLevel(level))
    y <- object@y
    w <- priorWeights(object)
    scale <- if (fitKind(object) == "generalised") 1 else fitSigma(object)
    r <- switch(type,
                response = y - mu,
                pearson = (y - mu) * sqrt(w) / sqrt(object@family$variance(mu)) / scale,
                deviance = {
                    d <- object@family$dev.resids(y, mu, w)
                    sign(y - mu) * sqrt(pmax(d, 0))
                })
    names(r) <- rownames(object@frame)
    naresid(object@misc$na.action, r)
}

formula.voruFit <- function(x, ...) {
    refuseDots("formula", ...)
    x@formula
}

model.frame.voruFit <- function(formula, ...) {
    refuseDots("model.frame", ...)
    formula@frame
}

model.matrix.voruFit <- function(object, type = c("fixed", "random"), ...) {
    refuseDots("model.matrix", ...)
    type <- match.arg(type)
    if (type == "fixed") return(object@X)
    Matrix::t(object@Zt)
}

## The terms of the fixed effects (type "fixed") or of each random-effects
## term (type "random", a list), with the data-dependent transformations
## of the fit.
terms.voruFit <- function(x, type = c("fixed", "random"), ...) {
    refuseDots("terms", ...)
    type <- match.arg(type)
    if (fitKind(x) == "nonlinear")
        stop("a nonlinear fit has no terms: its model is the formula of the model function", call. = FALSE)
    if (type == "fixed") x@misc$fixedTerms else stats::setNames(x@misc$randomTerms, x@termNames)
}

## The prior weights as given: NULL for a linear or nonlinear fit without
## weights (as lm), the weights of the family otherwise (as glm: 1 each, or
## the numbers of trials of a two-column binomial response); padded under
## na.exclude.
weights.voruFit <- function(object, ...) {
    refuseDots("weights", ...)
    w <- if (fitKind(object) == "generalised") priorWeights(object) else fitWeights(object)
    if (is.null(w)) return(NULL)
    names(w) <- rownames(object@frame)
    napredict(object@misc$na.action, w)
}

## The family of the fit (gaussian() for linear and nonlinear fits).
family.voruFit <- function(object, ...) {
    refuseDots("family", ...)
    object@family
}

## The equivalent degrees of freedom and the AIC with penalty k per
## parameter, from logLik (as step and extractAIC of lm read them).
extractAIC.voruFit <- function(fit, scale = 0, k = 2, ...) {
    refuseDots("extractAIC", ...)
    if (!identical(scale, 0))
        stop("extractAIC of a voru fit takes no scale: the log-likelihood has its own", call. = FALSE)
    ll <- logLik.voruFit(fit)
    c(attr(ll, "df"), -2 * as.numeric(ll) + k * attr(ll, "df"))
}

## The residual degrees of freedom: the observations less the parameters
## that logLik counts.
df.residual.voruFit <- function(object, ...) {
    refuseDots("df.residual", ...)
    object@dims[["n"]] - fitDf(object)
}

## Fit the same model to a new response (a vector of the fit's length), on
## a copy, starting from the current estimates.
refit.voruFit <- function(object, newresp, ...) {
    refuseDots("refit", ...)
    newresp <- refitResponse(object, newresp)
    model <- modelCopy(object)
    model@y <- newresp
    fitted <- fitFromEstimates(object, model)
    warnFitStatus(fitted$status)
    refittedFit(object, fitted)
}

update.voruFit <- function(object, formula., ..., evaluate = TRUE) {
    call <- object@call
    extras <- match.call(expand.dots = FALSE)$...
    ## vnlmm takes its formula as `model`
    if (!missing(formula.))
        call[[if (fitKind(object) == "nonlinear") "model" else "formula"]] <-
            update.formula(formula(object), formula.)
    if (length(extras)) {
        existing <- !is.na(match(names(extras), names(call)))
        for (a in names(extras)[existing]) call[[a]] <- extras[[a]]
        if (any(!existing)) {
            call <- c(as.list(call), extras[!existing])
            call <- as.call(call)
        }
    }
    if (evaluate) eval(call, parent.frame()) else call
}

setMethod("show", "voruFit", function(object) print.voruFit(object))
