## Methods of the fitted model ("voruFit").

fixef <- function(object, ...) UseMethod("fixef")
ranef <- function(object, ...) UseMethod("ranef")
VarCorr <- function(x, ...) UseMethod("VarCorr")
refit <- function(object, newresp, ...) UseMethod("refit")

fixef.voruFit <- function(object, ...) {
    b <- object@fixef
    names(b) <- fixefNames(object)
    b
}

## The random effects by grouping factor: a data frame per factor with one
## column per coefficient of its terms and one row per level; with
## condVar = TRUE each carries the attribute "condVar", a list of the
## conditional covariance arrays (nc x nc x levels) of its terms.
ranef.voruFit <- function(object, condVar = FALSE, ...) {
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

## Variances, standard deviations and correlations of the random effects,
## by term; the residual standard deviation as attribute "sc".
VarCorr.voruFit <- function(x, ...) {
    out <- lapply(seq_along(x@ST), function(i) {
        S <- termCovariance(x, i)
        sd <- sqrt(diag(S))
        R <- S / outer(sd, sd)
        R[!is.finite(R)] <- 0
        diag(R) <- 1
        attr(S, "stddev") <- sd
        attr(S, "correlation") <- R
        S
    })
    names(out) <- make.unique(x@groupNames)
    attr(out, "terms") <- x@termNames
    attr(out, "sc") <- if (fitKind(x) == "generalised" && !familyHasScale(x@family)) NA_real_ else fitSigma(x)
    class(out) <- "VarCorr.voru"
    out
}

formatVarCorr <- function(x, digits = 4L) {
    fmt <- function(v) sub("\\.$", "", formatC(v, digits = digits, format = "fg", flag = "#"))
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
    print(formatVarCorr(x, digits), quote = FALSE, right = FALSE)
    invisible(x)
}

sigma.voruFit <- function(object, ...) fitSigma(object)

vcov.voruFit <- function(object, ...) fitVcov(object)

nobs.voruFit <- function(object, ...) object@dims[["n"]]

## The log-likelihood at the mode, without the priors. The fit criterion
## (deviance) of a weighted linear model leaves out the term sum(log w)/2 of
## the data's log-likelihood; it is added here. A REML fit gives the REML
## log-likelihood.
logLik.voruFit <- function(object, ...) {
    val <- -object@misc$criterion / 2 + logWeightTerm(object) / 2 + saturatedLogLik(object)
    structure(val, df = fitDf(object), nobs = nobs.voruFit(object),
              REML = isLinearFit(object) && object@dims[["useREML"]] != 0L, class = "logLik")
}

## The fit criterion: the ML deviance or the REML criterion (linear), the
## Laplace or quadrature deviance (generalised, nonlinear), without priors.
deviance.voruFit <- function(object, ...) object@misc$criterion

fitted.voruFit <- function(object, ...) {
    mu <- if (fitKind(object) == "nonlinear") object@mu
          else object@family$linkinv(fitLinearPredictor(object))
    names(mu) <- rownames(object@frame)
    napredict(object@misc$na.action, mu)
}

priorWeights <- function(x) {
    w <- fitWeights(x)
    if (is.null(w)) rep(1, x@dims[["n"]]) else w
}

residuals.voruFit <- function(object, type = c("response", "pearson", "deviance"), ...) {
    type <- match.arg(type)
    mu <- if (fitKind(object) == "nonlinear") object@mu
          else object@family$linkinv(fitLinearPredictor(object))
    y <- object@y
    w <- priorWeights(object)
    r <- switch(type,
                response = y - mu,
                pearson = (y - mu) * sqrt(w) / sqrt(object@family$variance(mu)),
                deviance = {
                    d <- object@family$dev.resids(y, mu, w)
                    sign(y - mu) * sqrt(pmax(d, 0))
                })
    names(r) <- rownames(object@frame)
    naresid(object@misc$na.action, r)
}

formula.voruFit <- function(x, ...) x@formula

model.frame.voruFit <- function(formula, ...) formula@frame

model.matrix.voruFit <- function(object, type = c("fixed", "random"), ...) {
    type <- match.arg(type)
    if (type == "fixed") return(object@X)
    Matrix::t(object@Zt)
}

## Wald intervals for the fixed effects.
confint.voruFit <- function(object, parm, level = 0.95, ...) {
    beta <- fixef.voruFit(object)
    se <- sqrt(diag(fitVcov(object)))
    if (missing(parm)) parm <- names(beta)
    else if (is.numeric(parm)) parm <- names(beta)[parm]
    if (!all(parm %in% names(beta)))
        stop(sprintf("parm names no fixed effect: %s", paste(setdiff(parm, names(beta)), collapse = ", ")),
             call. = FALSE)
    a <- (1 - level) / 2
    z <- qnorm(c(a, 1 - a))
    ci <- cbind(beta[parm] + z[1L] * se[parm], beta[parm] + z[2L] * se[parm])
    colnames(ci) <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3), "%")
    rownames(ci) <- parm
    ci
}

## Fit the same model to a new response (a vector of the fit's length), on
## a copy, starting from the current estimates.
refit.voruFit <- function(object, newresp, ...) {
    if (fitKind(object) == "nonlinear") return(refitNonlinear(object, newresp))
    newresp <- refitResponse(object, newresp)
    model <- modelCopy(object)
    model@y <- newresp
    fitted <- fitModel(model, start = FALSE)
    warnFitStatus(fitted$status)
    refittedFit(object, fitted)
}

update.voruFit <- function(object, formula., ..., evaluate = TRUE) {
    call <- object@call
    extras <- match.call(expand.dots = FALSE)$...
    if (!missing(formula.)) call$formula <- update.formula(formula(object), formula.)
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
