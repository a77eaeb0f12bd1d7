## Analysis of variance: one model (sequential fixed-effect terms) or
## several (likelihood-ratio tests), and drop1 by likelihood-ratio refits.
##
## A likelihood-ratio table compares log-likelihoods of the same data
## under the same criterion. What is not comparable is refused: other data
## or responses, other approximations of the likelihood (Laplace against
## quadrature), REML fits of different fixed effects, REML against ML, and
## objects without a logLik method. Fits with priors are posterior modes,
## whose likelihood ratios are no tests: they are refitted without the
## priors (the ML or REML fits), and the table's heading says so.

anova.voruFit <- function(object, ...) {
    others <- list(...)
    if (length(others) == 0L) return(anovaTerms(object))
    names <- c(deparse1(substitute(object)), vapply(as.list(substitute(list(...)))[-1L], deparse1, ""))
    anovaModels(c(list(object), others), names)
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
    ## covariance V, whose residual variance is sigma^2; with an estimated
    ## dispersion the weights of RX hold it already
    scale <- if (dispersionEstimated(x)) 1 else fitSigma(x)^2
    table <- data.frame(Df = df, "Sum Sq" = ss, "Mean Sq" = ms, "F value" = ms / scale,
                        check.names = FALSE, row.names = labels[idx])
    heading <- sprintf("Analysis of variance of the fixed-effect terms (sequential), %s",
                       if (isLinearFit(x)) "F on the fitted scale" else "Wald F")
    if (anyPrior(x)) heading <- c(heading, "at the posterior mode: the priors' penalty is in the estimates")
    structure(table, heading = heading, class = c("anova", "data.frame"))
}

## The likelihood-ratio table of fits, in order of their degrees of
## freedom. Models given under the same name (anova(f, f)) get distinct
## row names.
anovaModels <- function(models, names) {
    names <- make.unique(names)
    compared <- comparableFits(models, names)
    lrTable(compared$logLik, names, compared$formulas, compared$notes)
}

lrTable <- function(ll, names, formulas, notes) {
    df <- vapply(ll, attr, 1, "df")
    order <- order(df)
    ll <- ll[order]; df <- df[order]; names <- names[order]
    lv <- vapply(ll, as.numeric, 1)
    chisq <- c(NA, 2 * diff(lv))
    ddf <- c(NA, diff(df))
    p <- ifelse(is.na(ddf) | ddf <= 0, NA, pchisq(chisq, ddf, lower.tail = FALSE))
    table <- data.frame(npar = df, AIC = vapply(ll, AIC, 1), BIC = vapply(ll, BIC, 1),
                        logLik = lv, deviance = -2 * lv, Chisq = chisq, Df = ddf,
                        "Pr(>Chisq)" = p, check.names = FALSE, row.names = names)
    heading <- c(paste0("Likelihood-ratio tests", if (length(notes)) paste0(" (", paste(notes, collapse = "; "), ")")),
                 paste0(names, ": ", formulas[order], collapse = "\n"))
    structure(table, heading = heading, class = c("anova", "data.frame"))
}

## The response, prior weights and kind of likelihood of a fit or of a
## foreign object with a logLik method, for the checks of comparability.
## A foreign object's response is its fitted values plus its response
## residuals.
comparisonRecord <- function(m, name) {
    if (is(m, "voruFit")) {
        kind <- fitKind(m)
        approximation <- switch(kind, linear = "the exact likelihood",
                                generalised = if (m@dims[["nAGQ"]] > 1L)
                                    sprintf("adaptive Gauss-Hermite quadrature with %d points", m@dims[["nAGQ"]])
                                else "the Laplace approximation",
                                nonlinear = "the Laplace approximation")
        family <- if (kind == "generalised") m@family$family else "gaussian"
        return(list(y = m@y, weights = priorWeights(m), approximation = approximation,
                    family = family, REML = isLinearFit(m) && m@dims[["useREML"]] != 0L,
                    formula = deparse1(m@formula)))
    }
    if (!any(vapply(class(m), function(k) !is.null(utils::getS3method("logLik", k, optional = TRUE)), NA)))
        stop(sprintf("%s (class %s) has no logLik method: it cannot be compared with a voru fit",
                     name, class(m)[1L]), call. = FALSE)
    y <- tryCatch(as.vector(stats::fitted(m)) + as.vector(stats::residuals(m, type = "response")),
                  error = function(e) NULL)
    if (is.null(y))
        stop(sprintf("%s (class %s): its response cannot be read (fitted plus response residuals), so its data cannot be checked",
                     name, class(m)[1L]), call. = FALSE)
    ll <- logLik(m)
    reml <- isTRUE(attr(ll, "REML")) || (is.list(m) && identical(m[["method"]], "REML"))
    fam <- tryCatch(stats::family(m), error = function(e) NULL)
    w <- tryCatch(stats::weights(m), error = function(e) NULL)
    list(y = y, weights = if (is.null(w)) rep(1, length(y)) else as.vector(w),
         approximation = "the exact likelihood",
         family = if (is.null(fam)) "gaussian" else fam$family,
         REML = reml, formula = tryCatch(deparse1(stats::formula(m)), error = function(e) class(m)[1L]))
}

## Check that the fits compare, refit the voru fits that have priors
## without them, and give their log-likelihoods.
comparableFits <- function(models, names) {
    records <- Map(comparisonRecord, models, names)
    first <- records[[1L]]
    for (k in seq_along(records)[-1L]) {
        r <- records[[k]]
        against <- sprintf("%s and %s", names[1L], names[k])
        if (length(r$y) != length(first$y))
            stop(sprintf("%s are fitted to different numbers of observations (%d, %d)", against,
                         length(first$y), length(r$y)), call. = FALSE)
        if (!isTRUE(all.equal(r$y, first$y, check.attributes = FALSE, tolerance = 1e-10)))
            stop(sprintf("%s are fitted to different responses or data", against), call. = FALSE)
        if (!isTRUE(all.equal(r$weights, first$weights, check.attributes = FALSE, tolerance = 1e-10)))
            stop(sprintf("%s have different prior weights", against), call. = FALSE)
        if (r$family != first$family)
            stop(sprintf("%s are of different families (%s; %s)", against, first$family, r$family), call. = FALSE)
        if (r$approximation != first$approximation)
            stop(sprintf("%s have log-likelihoods of different approximations (%s; %s), which do not compare",
                         against, first$approximation, r$approximation), call. = FALSE)
    }
    reml <- vapply(records, `[[`, NA, "REML")
    notes <- character(0)
    if (any(reml) && !all(reml))
        stop("REML and ML fits do not compare: fit them all with REML = FALSE", call. = FALSE)
    if (all(reml)) {
        if (!all(vapply(models, is, NA, "voruFit")))
            stop("REML fits of other classes are not compared: fit them all by ML", call. = FALSE)
        X1 <- models[[1L]]@X
        for (k in seq_along(models)[-1L]) {
            Xk <- models[[k]]@X
            if (!identical(dim(Xk), dim(X1)) || !isTRUE(all.equal(Xk, X1, check.attributes = FALSE)))
                stop(sprintf("REML fits with different fixed effects do not compare (%s and %s): fit them with REML = FALSE",
                             names[1L], names[k]), call. = FALSE)
        }
        notes <- c(notes, "REML criteria of fits with the same fixed effects")
    }
    withPriors <- vapply(models, function(m) is(m, "voruFit") && anyPrior(m), NA)
    if (any(withPriors)) {
        models[withPriors] <- lapply(models[withPriors], refitWithoutPriors)
        notes <- c(notes, sprintf("%s refitted without %s priors, since likelihood ratios of posterior modes are no tests",
                                  paste(names[withPriors], collapse = ", "),
                                  if (sum(withPriors) == 1L) "its" else "their"))
    }
    list(logLik = lapply(models, logLik), formulas = vapply(records, `[[`, "", "formula"), notes = notes)
}

## The same model fitted by maximum likelihood, on a copy.
refitML <- function(x) {
    model <- modelCopy(x)
    model@dims[["useREML"]] <- 0L
    refittedFit(x, fitFromEstimates(x, model))
}

## The same model fitted without priors (the ML or REML fit), on a copy,
## from the estimates with the priors.
refitWithoutPriors <- function(x) {
    model <- modelCopy(x)
    model@cov.prior <- rep(list(priorNone()), length(model@ST))
    model@fixef.prior <- priorNone()
    model@var.prior <- priorNone()
    fitted <- fitFromEstimates(x, model)
    warnFitStatus(fitted$status)
    out <- refittedFit(x, fitted)
    out@misc$priors <- list(cov = model@cov.prior, fixef = priorNone(), var = priorNone())
    out
}

## drop1: each fixed-effect term that can be dropped (the model's
## hierarchy kept, as drop.scope gives them) dropped in turn, the model
## refitted by ML without priors, and the likelihood ratio against the full
## model fitted the same way.
drop1.voruFit <- function(object, scope, test = c("Chisq", "none"), ...) {
    refuseDots("drop1", ...)
    test <- match.arg(test)
    if (fitKind(object) == "nonlinear")
        stop("drop1 of a nonlinear model is not available: its fixed effects are parameters of the model function",
             call. = FALSE)
    labels <- if (missing(scope)) drop.scope(object@misc$fixedTerms)
              else if (inherits(scope, "formula")) attr(terms(update.formula(object@misc$fixedTerms, scope)), "term.labels")
              else scope
    if (!is.character(labels) || !all(labels %in% attr(object@misc$fixedTerms, "term.labels")))
        stop("scope must name fixed-effect terms of the model", call. = FALSE)
    if (!length(labels)) stop("the model has no fixed-effect term that can be dropped", call. = FALSE)
    notes <- character(0)
    full <- object
    if (isLinearFit(full) && full@dims[["useREML"]] != 0L) {
        full <- refitML(full)
        notes <- c(notes, "REML fits refitted by ML")
    }
    if (anyPrior(full)) {
        full <- refitWithoutPriors(full)
        notes <- c(notes, "refitted without priors, since likelihood ratios of posterior modes are no tests")
    }
    env <- environment(object@formula)
    reduced <- lapply(labels, function(term) {
        call <- object@call
        call$formula <- update.formula(object@formula, as.formula(paste(". ~ . -", term)))
        if (isLinearFit(object)) call$REML <- FALSE
        fit <- suppressWarnings(eval(call, env))
        if (anyPrior(fit)) fit <- refitWithoutPriors(fit)
        fit
    })
    llFull <- logLik(full)
    ll <- lapply(reduced, logLik)
    df <- vapply(ll, attr, 1, "df")
    lv <- vapply(ll, as.numeric, 1)
    table <- data.frame(npar = c(attr(llFull, "df"), df), AIC = c(AIC(llFull), vapply(ll, AIC, 1)),
                        logLik = c(as.numeric(llFull), lv), check.names = FALSE,
                        row.names = c("<none>", labels))
    if (test == "Chisq") {
        chisq <- 2 * (as.numeric(llFull) - lv)
        ddf <- attr(llFull, "df") - df
        table$LRT <- c(NA, chisq)
        table$Df <- c(NA, ddf)
        table[["Pr(>Chi)"]] <- c(NA, pchisq(chisq, ddf, lower.tail = FALSE))
    }
    heading <- c(paste0("Single term deletions by likelihood-ratio refits",
                        if (length(notes)) paste0(" (", paste(notes, collapse = "; "), ")")),
                 paste("Model:", deparse1(object@formula)))
    structure(table, heading = heading, class = c("anova", "data.frame"))
}
