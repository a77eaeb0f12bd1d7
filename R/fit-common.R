## What the fitting functions vlmm, vglmm and vnlmm share: the fit of a
## model object, the model frame and designs of a formula, the priors and
## the fitted object.
##
## Every function here works on model objects it has built itself or on
## copies (copyModel): the registered routines write into the slot vectors
## of the object they are given, and R's "m2 <- m" shares those vectors, so
## an object the user holds is never handed to a routine.

## A deep copy of a model object: every slot vector, the list of covariance
## factors, the sparse matrices, the factor and the environment of a
## nonlinear model (the frame whose parameter vectors the routines
## overwrite) are duplicated, so that no vector the routines may write
## into is shared with the original. Calls, formulas, functions and the
## environments they refer to are shared: nothing writes into them.
copyModel <- function(x) duplicateValue(x, environments = TRUE)

## A copy of v whose vectors are all fresh. Setting an attribute on a
## vector that is referenced elsewhere makes R duplicate it first (and an
## atomic vector's duplicate holds its own data), so the attribute set and
## removed again is the copy; a list is rebuilt element by element, an S4
## object slot by slot. Empty vectors cannot be written into and are kept.
## With `environments`, an environment other than the global, base, empty
## and package ones gets a new frame with copies of its bindings and the
## same enclosure; environments inside it are shared.
duplicateValue <- function(v, environments = FALSE) {
    if (is.environment(v))
        return(if (environments) duplicateFrame(v) else v)
    if (is.function(v) || is.language(v) || is.null(v)) return(v)
    if (typeof(v) == "S4" || isS4(v)) {
        if (typeof(v) != "S4") v <- duplicateVector(v)
        for (name in setdiff(names(attributes(v)), "class"))
            attr(v, name) <- duplicateValue(attr(v, name), environments)
        return(v)
    }
    if (is.list(v)) {
        classes <- oldClass(v)
        oldClass(v) <- NULL
        for (i in seq_along(v)) {
            element <- v[[i]]
            if (!is.null(element)) v[[i]] <- duplicateValue(element, environments)
        }
        oldClass(v) <- classes
        return(v)
    }
    if (is.atomic(v)) duplicateVector(v) else v
}
duplicateVector <- function(v) {
    if (!length(v)) return(v)
    attr(v, "voru.copy") <- TRUE
    attr(v, "voru.copy") <- NULL
    v
}
duplicateFrame <- function(e) {
    if (identical(e, globalenv()) || identical(e, baseenv()) || identical(e, emptyenv()) ||
        isNamespace(e) || startsWith(environmentName(e), "package:"))
        return(e)
    frame <- new.env(parent = parent.env(e))
    for (name in ls(e, all.names = TRUE, sorted = FALSE))
        assign(name, duplicateValue(get(name, envir = e, inherits = FALSE)), envir = frame)
    frame
}

## The plain model object of a fit (class "vida"), as a deep copy.
modelCopy <- function(x) copyModel(as(x, "vida", strict = TRUE))

## The objective (deviance plus prior penalty) of a model at its current
## parameters, evaluated in place: `m` must be the caller's own copy.
## `otherwise` where it cannot be evaluated or is not finite.
modelObjective <- function(m, otherwise = Inf) {
    value <- tryCatch(.Call(vida_get_dev, m) + .Call(vida_calculatePriorPenalty, m),
                      error = function(e) otherwise)
    if (length(value) == 1L && is.finite(value)) value else otherwise
}

## The status the fit routine gives a final point whose objective cannot
## be computed, whatever the optimiser reported.
objectiveNotComputable <- 63L

## Words for the optimiser's final status codes.
fitStatusWords <- function(code) {
    words <- c("3" = "X-convergence", "4" = "relative convergence",
               "5" = "both X-convergence and relative convergence",
               "6" = "absolute function convergence",
               "7" = "singular convergence", "8" = "false convergence",
               "9" = "function evaluation limit reached without convergence",
               "10" = "iteration limit reached without convergence",
               "63" = "a final point whose objective cannot be computed")
    out <- words[as.character(code)]
    ifelse(is.na(out), sprintf("optimiser status %d", as.integer(code)), out)
}
fitConverged <- function(code) code %in% 3:6

## Minimise the objective (deviance plus prior penalty) of a model in place
## by the library's fit routine; the final status is in dims["fitStatus"].
##
## When the model is verbose the fit routine prints the raw prior slots
## before its trace; the priors are printed in words here instead
## (`priorLines`), and the routine's printout is passed on without its
## prior block once the fit is done.
optimizeModel <- function(model, priorLines = NULL) {
    if (model@dims[["verbosity"]] == 0L) {
        .Call(mer_optimize, model)
        return(model)
    }
    if (length(priorLines)) cat("Priors:\n", paste0(" ", priorLines, "\n"), sep = "")
    trace <- utils::capture.output(invisible(.Call(mer_optimize, model)))
    cat(withoutPriorPrintout(trace), sep = "\n")
    model
}

## The routine's printout without its block of prior slots: from the line
## "covariance prior:" to the four lines and the blank line after
## "var prior:".
withoutPriorPrintout <- function(lines) {
    from <- match("covariance prior:", lines)
    to <- match("var prior:", lines)
    if (is.na(from) || is.na(to) || to < from) return(lines)
    lines[-(from:min(length(lines), to + 5L))]
}

## Fit a model object in place (starting values, optimisation), then read
## the criterion and compute the prior penalty. mer_optimize leaves every
## slot at its final parameters: it evaluates the deviance there once more
## (the criterion stays in "deviance"), rebuilds A and forms the random
## effects, so no further evaluation is needed.
##
## A linear model's deviance holds a normal prior on the fixed effects
## inside it; the criterion without priors is then evaluated apart
## (plainLinearCriterion) and the penalty reported is the objective minus
## that criterion. The result is checked to be an optimum (diagnose.R):
## a fit without a finite optimum is an error that names its cause; a
## caller that fits the model again (the dispersion's profile) checks only
## its last fit (`diagnose = FALSE` for the others).
fitModel <- function(model, start = TRUE, priorLines = NULL, diagnose = TRUE) {
    if (start) .Call(mer_ST_initialize, model@ST, model@Gp, model@Zt)
    model <- optimizeConditioned(model, start, priorLines)
    linear <- !length(model@muEta) && !length(model@V)
    criterion <- model@deviance[[if (linear && model@dims[["useREML"]] != 0L) "REML" else "ML"]]
    objective <- criterion + .Call(vida_calculatePriorPenalty, model)
    if (linear && isPriorSet(model@fixef.prior))
        criterion <- plainLinearCriterion(model)
    fitted <- list(model = model, criterion = criterion, penalty = objective - criterion,
                   objective = objective, status = model@dims[["fitStatus"]])
    if (diagnose) diagnoseFit(fitted) else fitted
}

## The criterion of a linear model at its current parameters and scale,
## without any prior: -2 log-likelihood + sum(log w) (ML at the model's
## fixed effects; REML with the fixed effects integrated out), from
##   V^-1 = W - W Z Lambda (Lambda' Z' W Z Lambda + I)^-1 Lambda' Z' W
## with the factor "L" of the bracket and A = Lambda' Z', and
## log det V = log det(L)^2 - sum(log w).
plainLinearCriterion <- function(m) {
    n <- m@dims[["n"]]
    p <- m@dims[["p"]]
    reml <- m@dims[["useREML"]] != 0L
    sigma <- m@deviance[[if (reml) "sigmaREML" else "sigmaML"]]
    w <- if (length(m@sqrtXWt)) m@sqrtXWt[, 1L]^2 else rep(1, n)
    y0 <- m@y - if (length(m@offset)) m@offset else 0
    solveV <- function(v) {
        wv <- w * as.matrix(v)
        wv - w * as.matrix(Matrix::crossprod(m@A, Matrix::solve(m@L, m@A %*% wv, system = "A")))
    }
    VinvX <- solveV(m@X)
    XVX <- crossprod(m@X, VinvX)
    beta <- if (reml) solve(XVX, crossprod(VinvX, y0)) else m@fixef
    r <- y0 - m@X %*% beta
    logWeights <- sum(log(w[w > 0]))
    logDetV <- m@deviance[["logDetL2"]] - logWeights
    count <- if (reml) n - p else n
    count * log(2 * pi * sigma^2) + logDetV + sum(r * solveV(r)) / sigma^2 +
        (if (reml) as.numeric(determinant(XVX)$modulus) else 0) + logWeights
}

warnFitStatus <- function(status) {
    if (!fitConverged(status))
        warning(sprintf("the fit ended with %s (optimiser status %d): the estimates may not be at the optimum",
                        fitStatusWords(status), as.integer(status)), call. = FALSE)
}

## ----------------------------------------------------------------------
## From the call to the model frame and the designs.

## The model frame of the call's formula, data, subset, weights, offset and
## na.action (evaluated as lm does, in the caller's frame).
mixedModelFrame <- function(call, parsed, data, env) {
    checkDataArgument(data)
    checkVariables(parsed$all, data)
    mf <- call[c(1L, match(c("data", "subset", "weights", "offset", "na.action"), names(call), 0L))]
    mf[[1L]] <- quote(stats::model.frame)
    mf$formula <- parsed$all
    mf$drop.unused.levels <- TRUE
    frame <- eval(mf, env)
    if (nrow(frame) == 0L) stop("no observations are left after removing missing values", call. = FALSE)
    frame
}

## The response of a model frame; a formula without one is an error.
frameResponse <- function(frame) {
    y <- model.response(frame)
    if (is.null(y)) stop("the formula has no response", call. = FALSE)
    y
}

## The designs of a parsed formula on its model frame: X, the terms (factor
## and model matrix), the offset and the prior weights.
mixedDesign <- function(parsed, frame, freeScale) {
    env <- environment(parsed$fixed)
    X <- frameModelMatrix(parsed$fixed[[3L]], frame, env)
    ## the model frame keeps the row names; a second copy in X would be a
    ## character vector of n strings in every fit
    rownames(X) <- NULL
    n <- nrow(frame)
    terms <- lapply(seq_along(parsed$bars), function(i) {
        bar <- parsed$bars[[i]]
        Z <- frameModelMatrix(bar[[2L]], frame, env)
        if (ncol(Z) == 0L)
            stop(sprintf("term %s has no coefficients", parsed$labels[i]), call. = FALSE)
        f <- checkGroupingFactor(groupingFactor(bar[[3L]], frame), parsed$groupLabels[i],
                                 parsed$labels[i], n, freeScale)
        list(factor = f, Z = Z)
    })
    names(terms) <- parsed$groupLabels
    weights <- checkWeights(model.weights(frame), n, positive = TRUE)
    checkDesignValues(X, terms, weights)
    checkFixedRank(X)
    offset <- checkOffset(model.offset(frame), n)
    fixedTerms <- termsWithPredvars(parsed$fixed, frame)
    list(X = X, terms = terms, weights = weights, offset = offset,
         fixedTerms = fixedTerms, xlevels = .getXlevels(fixedTerms, frame),
         contrasts = attr(X, "contrasts"),
         termColumns = lapply(terms, function(t) colnames(t$Z)),
         randomTerms = lapply(parsed$bars, function(bar) {
             f <- eval(call("~", bar[[2L]]))
             environment(f) <- environment(parsed$fixed)
             termsWithPredvars(f, frame)
         }),
         nc = vapply(terms, function(t) ncol(t$Z), 1L))
}

## The priors of a fit from the arguments (see termpriors.R).
resolvePriors <- function(cov.prior, useDefault, fixef.prior, var.prior, design, parsed) {
    cov <- resolveCovariancePriors(if (useDefault) NULL else cov.prior, useDefault, design$nc,
                                   parsed$labels, parsed$groupLabels)
    list(cov = cov, fixef = resolveFixefPrior(fixef.prior, ncol(design$X)),
         var = resolveVarPrior(var.prior))
}

setControl <- function(model, control) {
    model@dims[["maxIter"]] <- control$maxIter
    model@dims[["maxEval"]] <- control$maxEval
    model@dims[["verbosity"]] <- control$verbose
    model
}

## The fitted object from a fitted model and what the R side keeps.
## Everything the model object itself holds (its kind, the optimiser's
## status, the terms' coefficient and level counts, the prior weights) is
## read from it, not kept beside it.
newFit <- function(fitted, call, formula, frame, family, parsed, design, priors) {
    misc <- list(fixedTerms = design$fixedTerms, randomTerms = design$randomTerms,
                 xlevels = design$xlevels,
                 contrasts = design$contrasts, termColumns = design$termColumns,
                 bars = parsed$bars,
                 criterion = fitted$criterion, penalty = fitted$penalty,
                 objective = fitted$objective,
                 priors = priors,
                 na.action = attr(frame, "na.action"),
                 dataName = if (is.null(call$data) || nchar(deparse1(call$data)) > 60L) NULL
                            else deparse1(call$data))
    new("voruFit", fitted$model, call = call, formula = formula, frame = frame, family = family,
        termNames = parsed$labels, groupNames = parsed$groupLabels, misc = misc)
}

## The fit of `model`, a copy of fit x's model that the caller may have
## changed (its response, its priors, ML for REML), from x's estimates;
## a dispersion that x estimates is estimated again, from x's.
fitFromEstimates <- function(x, model) {
    if (dispersionEstimated(x))
        fitDispersionModel(model, fitWeights(x), phi = x@misc$dispersion, start = FALSE)
    else fitModel(model, start = FALSE)
}

## A fit of the same model refitted on a copy (refit, the ML refit of a
## REML fit): the R side's records of the original with the new criteria.
refittedFit <- function(original, fitted) {
    out <- new("voruFit", fitted$model, call = original@call, formula = original@formula,
               frame = original@frame, family = original@family, termNames = original@termNames,
               groupNames = original@groupNames, misc = original@misc)
    out@misc[c("criterion", "penalty", "objective")] <-
        list(fitted$criterion, fitted$penalty, fitted$objective)
    if (!is.null(fitted$dispersion)) out@misc$dispersion <- fitted$dispersion
    out
}

## The names of the model's distinct grouping factors: the label of the
## first term that uses each.
uniqueFactorNames <- function(terms, flist) {
    assign <- attr(flist, "assign")
    vapply(seq_along(flist), function(k) names(terms)[match(k, assign)], "")
}
