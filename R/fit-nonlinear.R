## The nonlinear mixed model from a model formula and random-effects formulas.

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
    for (t in random) checkGroupingFactor(t$factor, t$group, t$label, n, freeScale = TRUE)
    nc <- vapply(random, function(t) length(t$parameters), 1L)
    labels <- vapply(random, `[[`, "", "label")
    groups <- vapply(random, `[[`, "", "group")
    priors <- list(cov = resolveCovariancePriors(if (missing(cov.prior)) NULL else cov.prior,
                                                 missing(cov.prior), nc, labels, groups),
                   fixef = resolveFixefPrior(if (missing(fixef.prior)) NULL else fixef.prior, length(parameters)),
                   var = resolveVarPrior(if (missing(var.prior)) NULL else var.prior))
    ## The nonlinear criterion always profiles the residual scale, so a
    ## point prior would be reported but never enter the fit.
    if (isPriorSet(priors$var))
        stop("var.prior: the residual scale of a nonlinear model is profiled in the fit and cannot be held by a point prior",
             call. = FALSE)
    built <- vidaNonlinearModel(model, data, start,
                                lapply(random, function(t) list(factor = t$factor, parameters = t$parameters)),
                                cov.prior = priors$cov, fixef.prior = priors$fixef, var.prior = priors$var)
    assign <- attr(built@flist, "assign")
    names(built@flist) <- vapply(seq_along(built@flist), function(k) groups[match(k, assign)], "")
    built <- setControl(built, control)
    fitted <- fitModel(built, priorLines = priorTexts(priors, labels, nc, length(parameters), TRUE))
    warnFitStatus(fitted$status)
    frame <- as.data.frame(data)
    class(frame) <- "data.frame"
    parsed <- list(labels = labels, groupLabels = groups, bars = list())
    fullDesign <- list(fixedTerms = NULL, xlevels = NULL, contrasts = NULL,
                       termColumns = lapply(random, `[[`, "parameters"))
    newFit(fitted, call, model, frame, gaussian(), parsed, fullDesign, priors)
}
