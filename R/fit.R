## The fitting functions vlmm, vglmm and vnlmm, and the fit itself.
##
## Every function here works on model objects it has built itself or on
## copies (copyModel): the registered routines write into the slot vectors
## of the object they are given, and R's "m2 <- m" shares those vectors, so
## an object the user holds is never handed to a routine.

## A deep copy of a model object: every slot vector, the list of covariance
## factors, the sparse matrices, the factor and the environment of a
## nonlinear model are duplicated by a serialisation round trip, so that no
## vector is shared with the original.
copyModel <- function(x) unserialize(serialize(x, NULL))

## The plain model object of a fit (class "vida"), as a deep copy.
modelCopy <- function(x) copyModel(as(x, "vida", strict = TRUE))

## Words for the optimiser's final status codes.
fitStatusWords <- function(code) {
    words <- c("3" = "X-convergence", "4" = "relative convergence",
               "5" = "both X-convergence and relative convergence",
               "6" = "absolute function convergence",
               "7" = "singular convergence", "8" = "false convergence",
               "9" = "function evaluation limit reached without convergence",
               "10" = "iteration limit reached without convergence")
    out <- words[as.character(code)]
    ifelse(is.na(out), sprintf("optimiser status %d", as.integer(code)), out)
}
fitConverged <- function(code) code %in% 3:6

## Minimise the objective (deviance plus prior penalty) of a model in place
## by the library's fit routine; the final status is in dims["fitStatus"].
optimizeModel <- function(model) {
    .Call(mer_optimize, model)
    model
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
## that criterion.
fitModel <- function(model, start = TRUE) {
    if (start) .Call(mer_ST_initialize, model@ST, model@Gp, model@Zt)
    model <- optimizeConditioned(model, start)
    linear <- !length(model@muEta) && !length(model@V)
    criterion <- model@deviance[[if (linear && model@dims[["useREML"]] != 0L) "REML" else "ML"]]
    objective <- criterion + .Call(vida_calculatePriorPenalty, model)
    fixefPrior <- model@fixef.prior
    if (linear && identical(fixefPrior@type, 1L))
        criterion <- plainLinearCriterion(model)
    list(model = model, criterion = criterion, penalty = objective - criterion,
         objective = objective, status = model@dims[["fitStatus"]])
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

## Every variable of the formula must be in data or in the formula's
## environment.
checkVariables <- function(formula, data) {
    env <- environment(formula)
    for (v in all.vars(formula)) {
        inData <- !is.null(data) && v %in% names(data)
        if (!inData && !exists(v, envir = env))
            stop(sprintf("variable \"%s\" not found%s", v,
                         if (is.null(data)) "" else " in data or the formula's environment"),
                 call. = FALSE)
    }
}

## The model frame of the call's formula, data, subset, weights, offset and
## na.action (evaluated as lm does, in the caller's frame).
mixedModelFrame <- function(call, parsed, data, env) {
    checkVariables(parsed$all, data)
    mf <- call[c(1L, match(c("data", "subset", "weights", "offset", "na.action"), names(call), 0L))]
    mf[[1L]] <- quote(stats::model.frame)
    mf$formula <- parsed$all
    mf$drop.unused.levels <- TRUE
    frame <- eval(mf, env)
    if (nrow(frame) == 0L) stop("no observations are left after removing missing values", call. = FALSE)
    frame
}

## A fixed-effects design must have full column rank (rank as qr and lm
## judge it); the columns that qr pivots to the end are named. (The
## builders accept such a design, so that the routines' own checks can be
## reached with it.)
checkFixedRank <- function(X) {
    if (ncol(X) == 0L) return(invisible(X))
    decomposition <- qr(X)
    if (decomposition$rank < ncol(X)) {
        aliased <- colnames(X)[decomposition$pivot[-seq_len(decomposition$rank)]]
        stop(sprintf("the fixed-effects design is rank deficient: %s %s of the other columns",
                     paste(aliased, collapse = ", "),
                     if (length(aliased) == 1L) "is a linear combination" else "are linear combinations"),
             call. = FALSE)
    }
    invisible(X)
}

## The designs of a parsed formula on its model frame: X, the terms (factor
## and model matrix), the offset and the prior weights.
mixedDesign <- function(parsed, frame, freeScale) {
    env <- environment(parsed$fixed)
    X <- checkFixedRank(frameModelMatrix(parsed$fixed[[3L]], frame, env))
    n <- nrow(frame)
    terms <- lapply(seq_along(parsed$bars), function(i) {
        bar <- parsed$bars[[i]]
        Z <- frameModelMatrix(bar[[2L]], frame, env)
        if (ncol(Z) == 0L)
            stop(sprintf("term %s has no coefficients", parsed$labels[i]), call. = FALSE)
        f <- groupingFactor(bar[[3L]], frame)
        if (anyNA(f))
            stop(sprintf("the grouping factor of term %s has missing values", parsed$labels[i]), call. = FALSE)
        if (nlevels(f) < 2L)
            stop(sprintf("the grouping factor %s of term %s has one level: a random-effects term needs at least 2",
                         parsed$groupLabels[i], parsed$labels[i]), call. = FALSE)
        if (freeScale && nlevels(f) >= n)
            stop(sprintf("the grouping factor %s of term %s has as many levels as observations (%d): the term cannot be told apart from the residual",
                         parsed$groupLabels[i], parsed$labels[i], n), call. = FALSE)
        list(factor = f, Z = Z)
    })
    names(terms) <- parsed$groupLabels
    weights <- model.weights(frame)
    if (!is.null(weights)) {
        if (!is.numeric(weights) || any(!is.finite(weights)) || any(weights < 0))
            stop("weights must be non-negative finite numbers", call. = FALSE)
        if (!any(weights > 0)) stop("weights must not all be 0", call. = FALSE)
    }
    offset <- model.offset(frame)
    if (!is.null(offset) && (!is.numeric(offset) || any(!is.finite(offset))))
        stop("offset must be finite numbers", call. = FALSE)
    fixedTerms <- termsWithPredvars(parsed$fixed, frame)
    list(X = X, terms = terms, weights = as.vector(weights), offset = as.vector(offset),
         fixedTerms = fixedTerms, xlevels = .getXlevels(fixedTerms, frame),
         contrasts = attr(X, "contrasts"),
         termColumns = lapply(terms, function(t) colnames(t$Z)),
         randomTerms = lapply(parsed$bars, function(bar) {
             f <- eval(call("~", bar[[2L]]))
             environment(f) <- environment(parsed$fixed)
             termsWithPredvars(f, frame)
         }),
         nc = vapply(terms, function(t) ncol(t$Z), 1L),
         nlev = vapply(terms, function(t) nlevels(t$factor), 1L))
}

checkLogical <- function(x, name) {
    if (!is.logical(x) || length(x) != 1L || is.na(x))
        stop(sprintf("%s must be TRUE or FALSE", name), call. = FALSE)
    x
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
newFit <- function(fitted, call, formula, frame, family, parsed, design, priors, kind) {
    misc <- list(fixedTerms = design$fixedTerms, randomTerms = design$randomTerms,
                 xlevels = design$xlevels,
                 contrasts = design$contrasts, termColumns = design$termColumns,
                 nc = design$nc, nlev = design$nlev, bars = parsed$bars,
                 criterion = fitted$criterion, penalty = fitted$penalty,
                 objective = fitted$objective, status = fitted$status,
                 priors = priors, weights = design$weights,
                 na.action = attr(frame, "na.action"),
                 dataName = if (is.null(call$data) || nchar(deparse1(call$data)) > 60L) NULL
                            else deparse1(call$data))
    new("voruFit", fitted$model, call = call, formula = formula, frame = frame, family = family,
        termNames = parsed$labels, groupNames = parsed$groupLabels, kind = kind, misc = misc)
}

##' @export
vlmm <- function(formula, data, REML = TRUE, weights, offset, subset, na.action,
                 cov.prior, fixef.prior, var.prior, control = voruControl()) {
    call <- match.call()
    checkLogical(REML, "REML")
    control <- checkControl(control)
    parsed <- parseMixedFormula(formula)
    frame <- mixedModelFrame(call, parsed, if (missing(data)) NULL else data, parent.frame())
    y <- model.response(frame)
    if (is.null(y)) stop("the formula has no response", call. = FALSE)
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
    fitted <- fitModel(model)
    warnFitStatus(fitted$status)
    newFit(fitted, call, formula, frame, gaussian(), parsed, design, priors, "linear")
}

## The names of the model's distinct grouping factors: the label of the
## first term that uses each.
uniqueFactorNames <- function(terms, flist) {
    assign <- attr(flist, "assign")
    vapply(seq_along(flist), function(k) names(terms)[match(k, assign)], "")
}

## The response of a generalised model and its prior weights, checked for
## the family: binomial as 0/1 (numeric or logical), a factor (its first
## level is failure), proportions with the numbers of trials as weights, or
## cbind(successes, failures); poisson as non-negative counts; Gamma and
## inverse.gaussian as positive values.
generalisedResponse <- function(y, family, weights) {
    fam <- family$family
    if (fam == "binomial") {
        if (is.factor(y)) y <- as.numeric(y != levels(y)[1L])
        if (is.logical(y)) y <- as.numeric(y)
        if (NCOL(y) == 2L) {
            y <- as.matrix(y)
            if (!is.numeric(y) || any(!is.finite(y)) || any(y < 0))
                stop("a two-column binomial response must hold non-negative counts of successes and failures",
                     call. = FALSE)
            if (!is.null(weights))
                stop("weights cannot be given with a two-column binomial response: the trials are the row sums",
                     call. = FALSE)
            trials <- y[, 1L] + y[, 2L]
            if (any(trials == 0))
                stop("a two-column binomial response has rows without trials", call. = FALSE)
            return(list(y = y[, 1L] / trials, weights = trials))
        }
        if (!is.numeric(y) || NCOL(y) != 1L)
            stop("a binomial response must be 0/1, a factor, proportions with weights or cbind(successes, failures)",
                 call. = FALSE)
        y <- as.numeric(y)
        if (any(!is.finite(y)) || any(y < 0 | y > 1))
            stop("a binomial response must be proportions in [0, 1] (with the numbers of trials as weights)",
                 call. = FALSE)
        return(list(y = y, weights = weights))
    }
    if (is.factor(y) || !(is.numeric(y) || is.logical(y)) || NCOL(y) != 1L)
        stop(sprintf("the response of a %s model must be a numeric vector", fam), call. = FALSE)
    y <- as.numeric(y)
    if (any(!is.finite(y))) stop("the response has non-finite values", call. = FALSE)
    if (fam == "poisson" && any(y < 0))
        stop("a poisson response must be non-negative counts", call. = FALSE)
    if (fam %in% c("Gamma", "inverse.gaussian") && any(y <= 0))
        stop(sprintf("a %s response must be positive", fam), call. = FALSE)
    list(y = y, weights = weights)
}

## The moment estimate of the dispersion of a generalised model with a
## scale: the Pearson statistic over n - p.
pearsonDispersion <- function(fit) {
    r <- residuals.voruFit(fit, type = "pearson")
    sum(r^2, na.rm = TRUE) / (fit@dims[["n"]] - fit@dims[["p"]])
}

##' @export
vglmm <- function(formula, data, family = gaussian, nAGQ = 1, weights, offset, subset,
                  na.action, cov.prior, fixef.prior, control = voruControl()) {
    call <- match.call()
    control <- checkControl(control)
    family <- vidaFamily(family)
    if (family$family == "gaussian" && family$link == "identity")
        stop("a gaussian family with the identity link is a linear mixed model: use vlmm", call. = FALSE)
    if (!is.numeric(nAGQ) || length(nAGQ) != 1L || !is.finite(nAGQ) || nAGQ < 1 || nAGQ != round(nAGQ) ||
        nAGQ > 300)
        stop("nAGQ must be one positive whole number, at most 300 (1: the Laplace approximation)", call. = FALSE)
    parsed <- parseMixedFormula(formula)
    frame <- mixedModelFrame(call, parsed, if (missing(data)) NULL else data, parent.frame())
    y <- model.response(frame)
    if (is.null(y)) stop("the formula has no response", call. = FALSE)
    design <- mixedDesign(parsed, frame, freeScale = familyHasScale(family))
    response <- generalisedResponse(y, family, design$weights)
    if (nAGQ > 1 && length(unique(parsed$groupLabels)) > 1L)
        stop("nAGQ > 1 needs a single grouping factor", call. = FALSE)
    priors <- resolvePriors(if (missing(cov.prior)) NULL else cov.prior, missing(cov.prior),
                            if (missing(fixef.prior)) NULL else fixef.prior, NULL, design, parsed)
    model <- vidaGeneralizedModel(response$y, design$X, design$terms, family = family,
                                  weights = response$weights, offset = design$offset,
                                  nAGQ = nAGQ, cov.prior = priors$cov, fixef.prior = priors$fixef,
                                  var.prior = priors$var)
    names(model@flist) <- uniqueFactorNames(design$terms, model@flist)
    model <- setControl(model, control)
    fitted <- fitModel(model)
    warnFitStatus(fitted$status)
    design$weights <- response$weights
    fit <- newFit(fitted, call, formula, frame, family, parsed, design, priors, "generalised")
    fit@misc$dispersion <- if (familyHasScale(family)) pearsonDispersion(fit) else 1
    if (familyHasScale(family)) warning(dispersionNote(family), call. = FALSE)
    fit
}

## Families with a dispersion (Gamma, inverse.gaussian, gaussian with a
## link): the generalised criterion is written with deviance residuals at
## dispersion 1 and the dispersion is estimated afterwards (Pearson), so the
## fit is not the maximum-likelihood fit of the family with a free
## dispersion. vglmm warns with this text and summary prints it.
dispersionNote <- function(family)
    sprintf("the criterion of family %s (link %s) holds the dispersion at 1: the estimates (the random-effects variances in particular) are not maximum-likelihood estimates, and logLik is at dispersion 1",
            family$family, family$link)

## The random-effects terms of a nonlinear model from formulas
## "Asym ~ 1 | Tree" or "Asym + xmid ~ 1 | Tree" (one term whose
## coefficients are the parameters on the left, correlated), or a list of
## them.
nonlinearRandomTerms <- function(random, parameters, data) {
    if (inherits(random, "formula")) random <- list(random)
    if (!is.list(random) || length(random) == 0L ||
        !all(vapply(random, function(f) inherits(f, "formula"), NA)))
        stop("random must be a formula such as Asym ~ 1 | Tree, or a list of them", call. = FALSE)
    lapply(random, function(f) {
        label <- deparse1(f)
        if (length(f) != 3L || !isCallOf(f[[3L]], "|"))
            stop(sprintf("the random-effects formula %s must have the form parameters ~ 1 | group", label),
                 call. = FALSE)
        on <- all.vars(f[[2L]])
        unknown <- setdiff(on, parameters)
        if (length(on) == 0L || length(unknown))
            stop(sprintf("the random-effects formula %s names %s, not a parameter of the model (%s)",
                         label, paste(unknown, collapse = ", "), paste(parameters, collapse = ", ")),
                 call. = FALSE)
        if (!identical(f[[3L]][[2L]], 1) && !identical(f[[3L]][[2L]], 1L))
            stop(sprintf("the random-effects formula %s: random effects of a nonlinear model are per level (1 | group)",
                         label), call. = FALSE)
        g <- f[[3L]][[3L]]
        for (v in all.vars(g))
            if (!(v %in% names(data)))
                stop(sprintf("variable \"%s\" not found in data", v), call. = FALSE)
        frame <- data
        for (part in all.vars(g)) frame[[part]] <- data[[part]]
        list(factor = groupingFactor(g, frame), parameters = on, group = deparse1(g),
             label = sprintf("(%s | %s)", paste(on, collapse = " + "), deparse1(g)))
    })
}

##' @export
vnlmm <- function(model, data, random, start, cov.prior, fixef.prior, var.prior,
                  control = voruControl()) {
    call <- match.call()
    control <- checkControl(control)
    if (!inherits(model, "formula") || length(model) != 3L || !is.call(model[[3L]]))
        stop("model must be a two-sided formula whose right side calls the model function, such as y ~ SSlogis(x, Asym, xmid, scal)",
             call. = FALSE)
    if (missing(data) || !is.data.frame(data)) stop("data must be a data frame", call. = FALSE)
    fun <- tryCatch(eval(model[[3L]][[1L]], environment(model)), error = function(e) NULL)
    if (missing(start)) {
        if (!inherits(fun, "selfStart"))
            stop("start is needed: the model function is not a selfStart model", call. = FALSE)
        start <- getInitial(model, data)
    }
    if (!is.numeric(start) || is.null(names(start)) || any(!is.finite(start)))
        stop("start must be a named vector of finite start values, one per parameter", call. = FALSE)
    parameters <- names(start)
    covariates <- model
    covariates[[3L]] <- as.call(c(list(covariates[[3L]][[1L]]),
                                  lapply(setdiff(all.vars(model[[3L]]), parameters), as.name)))
    checkVariables(covariates, data)
    random <- nonlinearRandomTerms(random, parameters, data)
    rows <- complete.cases(data[, intersect(all.vars(model), names(data)), drop = FALSE])
    if (!all(rows)) stop("data has missing values in the model's variables", call. = FALSE)
    n <- nrow(data)
    for (t in random) {
        if (nlevels(t$factor) < 2L)
            stop(sprintf("the grouping factor %s of term %s has one level: a random-effects term needs at least 2",
                         t$group, t$label), call. = FALSE)
        if (nlevels(t$factor) >= n)
            stop(sprintf("the grouping factor %s of term %s has as many levels as observations (%d): the term cannot be told apart from the residual",
                         t$group, t$label, n), call. = FALSE)
    }
    nc <- vapply(random, function(t) length(t$parameters), 1L)
    labels <- vapply(random, `[[`, "", "label")
    groups <- vapply(random, `[[`, "", "group")
    design <- list(nc = nc, X = matrix(0, 0, length(parameters)))
    priors <- list(cov = resolveCovariancePriors(if (missing(cov.prior)) NULL else cov.prior,
                                                 missing(cov.prior), nc, labels, groups),
                   fixef = resolveFixefPrior(if (missing(fixef.prior)) NULL else fixef.prior, length(parameters)),
                   var = resolveVarPrior(if (missing(var.prior)) NULL else var.prior))
    ## The nonlinear criterion always profiles the residual scale, so a
    ## point prior would be reported but never enter the fit.
    if (length(priors$var@type) == 1L && priors$var@type != 0L)
        stop("var.prior: the residual scale of a nonlinear model is profiled in the fit and cannot be held by a point prior",
             call. = FALSE)
    built <- vidaNonlinearModel(model, data, start,
                                lapply(random, function(t) list(factor = t$factor, parameters = t$parameters)),
                                cov.prior = priors$cov, fixef.prior = priors$fixef, var.prior = priors$var)
    assign <- attr(built@flist, "assign")
    names(built@flist) <- vapply(seq_along(built@flist), function(k) groups[match(k, assign)], "")
    built <- setControl(built, control)
    fitted <- fitModel(built)
    warnFitStatus(fitted$status)
    frame <- as.data.frame(data)
    class(frame) <- "data.frame"
    parsed <- list(labels = labels, groupLabels = groups, bars = list())
    fullDesign <- list(fixedTerms = NULL, xlevels = NULL, contrasts = NULL,
                       termColumns = lapply(random, `[[`, "parameters"), nc = nc,
                       nlev = vapply(random, function(t) nlevels(t$factor), 1L),
                       weights = NULL)
    newFit(fitted, call, model, frame, gaussian(), parsed, fullDesign, priors, "nonlinear")
}
