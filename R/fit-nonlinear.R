## The nonlinear mixed model from a model formula, fixed-effects formulas
## and random-effects formulas; its predictions and simulations.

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
        list(factor = groupingFactor(g, data), parameters = on, group = deparse1(g), groupExpr = g,
             label = sprintf("(%s | %s)", paste(on, collapse = " + "), deparse1(g)))
    })
}

## The random-effects formulas in the form "parameters ~ 1 | group": nlme's
## list(Tree = Asym ~ 1) names the group by the element instead.
nonlinearRandomFormulas <- function(random) {
    if (inherits(random, "formula")) random <- list(random)
    if (!is.list(random)) return(random)
    groups <- names(random)
    for (k in seq_along(random)) {
        f <- random[[k]]
        if (!is.null(groups) && nzchar(groups[k]) && inherits(f, "formula") && length(f) == 3L &&
            !isCallOf(f[[3L]], "|"))
            f[[3L]] <- call("|", f[[3L]], as.name(groups[k]))
        random[[k]] <- f
    }
    unname(random)
}

## The fixed-effects formulas of the parameters, as nlme writes them: a
## formula "Asym + xmid + scal ~ 1" or a list of them ("Asym ~ Treatment",
## "xmid + scal ~ 1"); parameters not named have an intercept only. The
## result is a list named by parameter of one-sided formulas.
nonlinearFixedFormulas <- function(fixed, parameters) {
    out <- stats::setNames(rep(list(~ 1), length(parameters)), parameters)
    if (is.null(fixed)) return(out)
    fixed <- fixedFormulaList(fixed)
    seen <- character(0)
    for (f in fixed) {
        on <- all.vars(f[[2L]])
        unknown <- setdiff(on, parameters)
        if (!length(on) || length(unknown))
            stop(sprintf("the fixed-effects formula %s names %s, not a parameter of the model (%s)",
                         deparse1(f), paste(unknown, collapse = ", "), paste(parameters, collapse = ", ")),
                 call. = FALSE)
        twice <- intersect(on, seen)
        if (length(twice))
            stop(sprintf("fixed gives parameter %s more than one formula", paste(twice, collapse = ", ")),
                 call. = FALSE)
        seen <- c(seen, on)
        rhs <- call("~", f[[3L]])
        rhs <- eval(rhs)
        environment(rhs) <- environment(f)
        for (j in on) out[[j]] <- rhs
    }
    out
}

## The fixed argument as a list of two-sided formulas.
fixedFormulaList <- function(fixed) {
    if (inherits(fixed, "formula")) fixed <- list(fixed)
    if (!is.list(fixed) || !all(vapply(fixed, function(f) inherits(f, "formula") && length(f) == 3L, NA)))
        stop("fixed must be a formula such as Asym + xmid + scal ~ 1, or a list of them such as list(Asym ~ Treatment, xmid + scal ~ 1)",
             call. = FALSE)
    fixed
}

## The parameters on the left of the fixed-effects formulas, in order.
fixedParameters <- function(fixed)
    unique(unlist(lapply(fixedFormulaList(fixed), function(f) all.vars(f[[2L]]))))

## The parameters of a model call are the names in start; each must be a
## variable of the call, and every other variable of the call must be
## found in data or in the formula's environment.
checkNonlinearStart <- function(model, start, data) {
    if (!is.numeric(start) || is.null(names(start)) || !all(nzchar(names(start))) ||
        anyDuplicated(names(start)) || any(!is.finite(start)))
        stop("start must be a named vector of finite start values, one per parameter", call. = FALSE)
    used <- all.vars(model[[3L]])
    unknown <- setdiff(names(start), used)
    if (length(unknown))
        stop(sprintf("start names %s, which the model call %s does not use: the names of start must be parameters of the call (its variables not in data: %s)",
                     paste(unknown, collapse = ", "), deparse1(model[[3L]]),
                     paste(setdiff(used, names(data)), collapse = ", ")),
             call. = FALSE)
    env <- environment(model)
    for (v in setdiff(all.vars(model), names(start)))
        if (!(v %in% names(data)) && !exists(v, envir = env))
            stop(sprintf("the model uses %s, which is neither a column of data nor a parameter named in start",
                         v), call. = FALSE)
    start
}

vnlmm <- function(model, data, random, fixed, start, weights, subset, na.action,
                  cov.prior, fixef.prior, var.prior, control = voruControl()) {
    call <- match.call()
    control <- checkControl(control)
    if (!inherits(model, "formula") || length(model) != 3L || !is.call(model[[3L]]))
        stop("model must be a two-sided formula whose right side calls the model function, such as y ~ SSlogis(x, Asym, xmid, scal)",
             call. = FALSE)
    if (missing(data)) stop("data must be a data frame", call. = FALSE)
    if (missing(random))
        stop("random is needed: a formula such as Asym ~ 1 | Tree, or a list of them", call. = FALSE)
    checkDataArgument(data, dataFrame = TRUE)
    data <- as.data.frame(data)
    if (!missing(weights) && inherits(tryCatch(weights, error = function(e) NULL), "varFunc"))
        stop("weights must be prior weights (one positive number per observation, residual variance sigma^2 / w): variance functions (varFunc) are not supported",
             call. = FALSE)
    fun <- tryCatch(eval(model[[3L]][[1L]], environment(model)), error = function(e) NULL)
    selfStarting <- missing(start)
    ## start as nlme takes it with covariates: one value per fixed effect
    ## (unnamed, or list(fixed = )), the parameters named by fixed
    fullStart <- NULL
    if (!selfStarting && (is.list(start) || (is.numeric(start) && is.null(names(start))))) {
        fullStart <- if (is.list(start)) start$fixed else start
        if ((is.list(start) && !identical(names(start), "fixed")) || !is.numeric(fullStart) ||
            any(!is.finite(fullStart)))
            stop("start must be a named vector of start values, one per parameter, or one finite start value per fixed effect (unnamed, or list(fixed = ))",
                 call. = FALSE)
        if (missing(fixed))
            stop("start without names needs fixed: the parameters are those on the left of its formulas",
                 call. = FALSE)
        start <- checkNonlinearStart(model, stats::setNames(rep(1, length(fixedParameters(fixed))),
                                                            fixedParameters(fixed)), data)
        parameters <- names(start)
    } else if (selfStarting) {
        if (!inherits(fun, "selfStart"))
            stop("start is needed: the model function is not a selfStart model", call. = FALSE)
        ## the parameters: the call's variables that data does not hold
        parameters <- setdiff(all.vars(model[[3L]]), names(data))
    } else {
        start <- checkNonlinearStart(model, start, data)
        parameters <- names(start)
    }
    fixedFormulas <- nonlinearFixedFormulas(if (missing(fixed)) NULL else fixed, parameters)

    ## The model frame of every variable: the model's covariates and
    ## response, the fixed-effects formulas' variables and the grouping
    ## variables, with subset, weights and na.action applied as lm does.
    random <- nonlinearRandomFormulas(random)
    groupingVars <- if (is.list(random)) unlist(lapply(random, function(f)
        if (inherits(f, "formula") && length(f) == 3L && isCallOf(f[[3L]], "|")) all.vars(f[[3L]][[3L]])))
    variables <- unique(c(setdiff(all.vars(model), parameters),
                          unlist(lapply(fixedFormulas, all.vars)), groupingVars))
    for (v in groupingVars)
        if (!(v %in% names(data))) stop(sprintf("variable \"%s\" not found in data", v), call. = FALSE)
    frameFormula <- stats::reformulate(vapply(variables, function(v) deparse1(as.name(v)), ""))
    environment(frameFormula) <- environment(model)
    mf <- call[c(1L, match(c("data", "subset", "weights", "na.action"), names(call), 0L))]
    mf[[1L]] <- quote(stats::model.frame)
    mf$formula <- frameFormula
    mf$drop.unused.levels <- TRUE
    mf$data <- data
    frame <- eval(mf, parent.frame())
    if (nrow(frame) == 0L) stop("no observations are left after removing missing values", call. = FALSE)
    w <- model.weights(frame)
    n <- nrow(frame)
    w <- checkWeights(w, n, positive = TRUE)
    if (any(w == 0))
        stop(sprintf("weights has %d zero%s: drop those observations with subset", sum(w == 0),
                     if (sum(w == 0) == 1L) "" else "s"), call. = FALSE)
    frameData <- as.data.frame(frame[variables])
    names(frameData) <- variables
    rownames(frameData) <- rownames(frame)
    if (selfStarting) {
        start <- checkNonlinearStart(model, getInitial(model, frameData), frameData)
        if (!setequal(names(start), parameters))
            stop(sprintf("the selfStart model gives start values for %s, but the call's variables not in data are %s",
                         paste(names(start), collapse = ", "), paste(parameters, collapse = ", ")), call. = FALSE)
    }

    random <- nonlinearRandomTerms(random, parameters, frameData)
    for (t in random) checkGroupingFactor(t$factor, t$group, t$label, n, freeScale = TRUE)
    nc <- vapply(random, function(t) length(t$parameters), 1L)
    labels <- vapply(random, `[[`, "", "label")
    groups <- vapply(random, `[[`, "", "group")
    builtFixed <- nonlinearFixedDesign(fixedFormulas, parameters, frameData, n)
    p <- ncol(builtFixed)
    if (!is.null(fullStart)) {
        if (length(fullStart) != p)
            stop(sprintf("start has %d values, but the model has %d fixed effects (%s)", length(fullStart), p,
                         paste(colnames(builtFixed), collapse = ", ")), call. = FALSE)
        fullStart <- stats::setNames(as.numeric(fullStart), colnames(builtFixed))
        start <- stats::setNames(fullStart[attr(builtFixed, "intercepts")], parameters)
    }
    priors <- list(cov = resolveCovariancePriors(if (missing(cov.prior)) NULL else cov.prior,
                                                 missing(cov.prior), nc, labels, groups),
                   fixef = resolveFixefPrior(if (missing(fixef.prior)) NULL else fixef.prior, p),
                   var = resolveVarPrior(if (missing(var.prior)) NULL else var.prior))
    ## The nonlinear criterion always profiles the residual scale, so a
    ## point prior would be reported but never enter the fit.
    if (isPriorSet(priors$var))
        stop("var.prior: the residual scale of a nonlinear model is profiled in the fit and cannot be held by a point prior",
             call. = FALSE)
    built <- vidaNonlinearModel(model, frameData, start,
                                lapply(random, function(t) list(factor = t$factor, parameters = t$parameters)),
                                fixed = fixedFormulas, weights = w,
                                cov.prior = priors$cov, fixef.prior = priors$fixef, var.prior = priors$var)
    if (!is.null(fullStart)) built@fixef <- unname(fullStart[colnames(built@X)])
    assign <- attr(built@flist, "assign")
    names(built@flist) <- vapply(seq_along(built@flist), function(k) groups[match(k, assign)], "")
    built <- setControl(built, control)
    fitted <- fitModel(built, priorLines = priorTexts(priors, labels, nc, length(parameters), TRUE))
    warnFitStatus(fitted$status)
    parsed <- list(labels = labels, groupLabels = groups, bars = list())
    fullDesign <- list(fixedTerms = NULL, xlevels = NULL, contrasts = NULL,
                       termColumns = lapply(random, `[[`, "parameters"))
    out <- newFit(fitted, call, model, frame, gaussian(), parsed, fullDesign, priors)
    ## the builder orders the parameters as the model's gradient does
    parameters <- colnames(built@V)
    out@misc$nonlinear <- list(
        call = model[[3L]], parameters = parameters, covariates = setdiff(all.vars(model[[3L]]), parameters),
        fixed = lapply(fixedFormulas[parameters], function(f) {
            tt <- terms(f)
            list(terms = tt, xlevels = .getXlevels(tt, frameData),
                 contrasts = attr(model.matrix(tt, frameData), "contrasts"))
        }),
        random = lapply(random, function(t) list(parameters = t$parameters, group = t$groupExpr)),
        data = frameData)
    out
}

## ----------------------------------------------------------------------
## Predictions and simulations of nonlinear fits.

## The model's value at parameter values phi (n x s, a column per
## parameter) with the covariates of data.
nonlinearValue <- function(x, data, phi) {
    info <- x@misc$nonlinear
    env <- new.env(parent = environment(x@formula))
    for (v in info$covariates) if (!is.null(data[[v]])) assign(v, data[[v]], envir = env)
    for (j in info$parameters) assign(j, as.numeric(phi[, j]), envir = env)
    value <- eval(info$call, env)
    as.numeric(value)
}

## The parameters of the fit's own observations: fixed part and, with
## random = TRUE, the random effects, n x s.
fittedParameters <- function(x, random = TRUE, ranef = x@ranef) {
    info <- x@misc$nonlinear
    n <- x@dims[["n"]]
    phi <- as.vector(x@X %*% x@fixef)
    if (random) phi <- phi + as.vector(Matrix::crossprod(x@Zt, ranef))
    matrix(phi, n, length(info$parameters), dimnames = list(NULL, info$parameters))
}

## The parameters of new data: each parameter's fixed-effects design on
## newdata times its coefficients, plus the random effects of the levels
## (unseen levels contribute 0 when newLevels is TRUE).
newdataParameters <- function(x, newdata, random, newLevels) {
    info <- x@misc$nonlinear
    n <- nrow(newdata)
    beta <- x@fixef
    phi <- matrix(0, n, length(info$parameters), dimnames = list(NULL, info$parameters))
    at <- 0L
    for (j in info$parameters) {
        fixed <- info$fixed[[j]]
        mf <- model.frame(fixed$terms, newdata, na.action = na.pass, xlev = fixed$xlevels)
        X <- model.matrix(fixed$terms, mf, contrasts.arg = fixed$contrasts)
        phi[, j] <- as.vector(X %*% beta[at + seq_len(ncol(X))])
        at <- at + ncol(X)
    }
    if (!random) return(phi)
    blocks <- termBlocks(x)
    for (i in seq_along(info$random)) {
        term <- info$random[[i]]
        k <- newLevelRows(x, i, newGroupLevels(term$group, newdata, environment(x@formula)),
                          blocks, newLevels)
        unseen <- is.na(k)
        for (j in term$parameters) {
            b <- blocks[[i]][ifelse(unseen, 1L, k), j]
            b[unseen] <- 0
            phi[, j] <- phi[, j] + b
        }
    }
    phi
}

## predict for a nonlinear fit: the model's value for the fit's data or
## new data, with the random effects (random = TRUE) or at the population
## level (the random effects at 0).
predictNonlinear <- function(object, newdata = NULL, random = TRUE, newLevels = FALSE) {
    info <- object@misc$nonlinear
    if (is.null(newdata)) {
        value <- if (random) object@mu else nonlinearValue(object, info$data, fittedParameters(object, FALSE))
        names(value) <- rownames(object@frame)
        return(napredict(object@misc$na.action, value))
    }
    checkNewdata(object, newdata, random)
    value <- nonlinearValue(object, newdata, newdataParameters(object, newdata, random, newLevels))
    names(value) <- rownames(newdata)
    value
}

## nsim responses simulated from a nonlinear fit: new random effects
## b = sigma Lambda z, the model's value at the parameters they give, and
## normal noise of variance sigma^2 / w. `seed` is the attribute the
## result carries (the generator's state as simulate records it).
simulateNonlinear <- function(object, nsim, seed) {
    n <- object@dims[["n"]]
    q <- object@dims[["q"]]
    sigma <- fitSigma(object)
    w <- priorWeights(object)
    data <- object@misc$nonlinear$data
    sims <- matrix(0, n, nsim)
    for (s in seq_len(nsim)) {
        u <- rnorm(q)
        b <- numeric(q)
        for (i in seq_along(object@ST)) {
            idx <- (object@Gp[i] + 1L):object@Gp[i + 1L]
            U <- matrix(u[idx], termNlev(object)[i], termNc(object)[i])
            b[idx] <- as.vector(U %*% t(relativeFactor(object@ST[[i]])))
        }
        mu <- nonlinearValue(object, data, fittedParameters(object, TRUE, sigma * b))
        sims[, s] <- mu + sigma / sqrt(w) * rnorm(n)
    }
    out <- as.data.frame(sims)
    names(out) <- paste0("sim_", seq_len(nsim))
    rownames(out) <- rownames(object@frame)
    attr(out, "seed") <- seed
    out
}
