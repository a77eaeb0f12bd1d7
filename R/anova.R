## Analysis of variance: one model (sequential fixed-effect terms) or
## several (likelihood-ratio tests).

anova.voruFit <- function(object, ...) {
    others <- list(...)
    others <- others[vapply(others, function(o) is(o, "voruFit"), NA)]
    if (length(others)) return(anovaModels(c(list(object), others),
                                           c(deparse1(substitute(object)),
                                             vapply(as.list(substitute(list(...)))[-1L], deparse1, ""))))
    anovaTerms(object)
}

## Sequential sums of squares of the fixed-effect terms from the fitted
## projection: with RX the fixed-effects factor (RX'RX = X'V^-1 X in a
## linear model) the projection of the response on the fixed-effects
## columns is c = RX beta, and term j contributes the squares of c over
## its columns, in the order of the formula. F = mean square / sigma^2.
anovaTerms <- function(x) {
    if (fitKind(x) == "nonlinear")
        stop("anova of one nonlinear model is not available: compare models by likelihood ratios", call. = FALSE)
    p <- length(x@fixef)
    if (p == 0L) stop("the model has no fixed effects", call. = FALSE)
    cb <- as.vector(x@RX %*% x@fixef)
    assign <- attr(x@X, "assign")
    labels <- attr(x@misc$fixedTerms, "term.labels")
    keep <- assign > 0L
    if (!any(keep)) stop("the model has no fixed-effect terms besides the intercept", call. = FALSE)
    idx <- sort(unique(assign[keep]))
    df <- vapply(idx, function(j) sum(assign == j), 1L)
    ss <- vapply(idx, function(j) sum(cb[assign == j]^2), 1)
    ms <- ss / df
    ## c is on the scale of the response whitened by the fitted relative
    ## covariance V, whose residual variance is sigma^2
    table <- data.frame(Df = df, "Sum Sq" = ss, "Mean Sq" = ms, "F value" = ms / fitSigma(x)^2,
                        check.names = FALSE, row.names = labels[idx])
    structure(table, heading = sprintf("Analysis of variance of the fixed-effect terms (sequential), %s",
                                      if (isLinearFit(x)) "F on the fitted scale" else "Wald F"),
              class = c("anova", "data.frame"))
}

## Likelihood-ratio table of nested fits, in order of their degrees of
## freedom. REML fits are refitted by maximum likelihood (on copies) first,
## since REML criteria of different fixed effects are not comparable.
## Models given under the same name (anova(f, f)) get distinct row names.
anovaModels <- function(models, names) {
    names <- make.unique(names)
    reml <- vapply(models, function(m) isLinearFit(m) && m@dims[["useREML"]] != 0L, NA)
    if (any(reml)) models[reml] <- lapply(models[reml], refitML)
    n <- vapply(models, function(m) m@dims[["n"]], 1L)
    if (length(unique(n)) > 1L)
        stop("the models are fitted to different numbers of observations", call. = FALSE)
    ll <- lapply(models, logLik.voruFit)
    df <- vapply(ll, attr, 1L, "df")
    order <- order(df)
    ll <- ll[order]; df <- df[order]; names <- names[order]
    lv <- vapply(ll, as.numeric, 1)
    chisq <- c(NA, 2 * diff(lv))
    ddf <- c(NA, diff(df))
    p <- ifelse(is.na(ddf) | ddf <= 0, NA, pchisq(chisq, ddf, lower.tail = FALSE))
    table <- data.frame(npar = df, AIC = -2 * lv + 2 * df, BIC = -2 * lv + log(n[1L]) * df,
                        logLik = lv, deviance = -2 * lv, Chisq = chisq, Df = ddf,
                        "Pr(>Chisq)" = p, check.names = FALSE, row.names = names)
    structure(table, heading = c(sprintf("Likelihood-ratio tests%s", if (any(reml)) " (REML fits refitted by ML)" else ""),
                                 paste0(names, ": ", vapply(models[order], function(m) deparse1(m@formula), ""), collapse = "\n")),
              class = c("anova", "data.frame"))
}

## The same model fitted by maximum likelihood, on a copy.
refitML <- function(x) {
    model <- modelCopy(x)
    model@dims[["useREML"]] <- 0L
    refittedFit(x, fitModel(model, start = FALSE))
}
