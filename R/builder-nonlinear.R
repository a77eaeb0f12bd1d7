## Builder of nonlinear mixed models.
##
## The model value mu = f(x, phi_1, ..., phi_s) depends on s parameters.
## Parameter j of observation i is phi_j[i] = (X beta)[i + j n] +
## (Z b)[i + j n]: the fixed-effects design X has n*s rows (block j holds
## the design of parameter j) and the random-effects design Zt has n*s
## columns, so a term that gives parameter j a random effect touches only
## block j. The library writes each phi_j into the variable of that name in
## the model's environment, evaluates the model call there and reads the
## value and its "gradient" attribute (the n x s matrix d mu / d phi).

vidaNonlinearModel <- function(formula, data, start, random, fixed = NULL,
                               weights = NULL, nAGQ = 1L, cov.prior = NULL,
                               fixef.prior = NULL, var.prior = NULL) {
    if (!inherits(formula, "formula") || length(formula) != 3L)
        stop("formula must be a two-sided formula: response ~ model(...)")
    if (!is.data.frame(data)) stop("data must be a data frame")
    if (!is.call(formula[[3L]]))
        stop("the right side of formula must be a call of the model function")
    model <- formula[[3L]]
    if (!is.numeric(start) || is.null(names(start)) || !all(nzchar(names(start))) ||
        anyDuplicated(names(start)) || !all(is.finite(start)))
        stop("start must be a named numeric vector of finite start values, one per parameter")
    parameters <- names(start)
    y <- eval(formula[[2L]], data, environment(formula))
    y <- checkResponse(y, "the response")
    n <- length(y)
    if (nrow(data) != n) stop("data must have one row per element of the response")
    checkPriorArguments(cov.prior, fixef.prior, var.prior)
    nAGQ <- checkQuadraturePoints(nAGQ)
    weights <- checkWeights(weights, n)
    pWt <- if (is.null(weights)) numeric(0) else weights
    sqrtrWt <- sqrt(pWt)

    ## The environment of the evaluations: the covariates the call names,
    ## and one fresh double vector of n entries per parameter (the library
    ## overwrites them in place). Everything else the call needs is found
    ## through the formula's environment.
    env <- new.env(parent = environment(formula))
    for (v in setdiff(all.vars(model), parameters))
        if (!is.null(data[[v]])) assign(v, data[[v]], envir = env)
    for (j in parameters) assign(j, rep(as.numeric(start[[j]]), n), envir = env)
    value <- eval(model, env)
    gradient <- attr(value, "gradient")
    if (!is.numeric(value) || length(value) != n)
        stop(sprintf("the model must evaluate to a numeric vector of length %d", n))
    if (!is.matrix(gradient) || !is.numeric(gradient) || nrow(gradient) != n)
        stop(sprintf("the model value must carry a \"gradient\" attribute: a numeric matrix of %d rows", n))
    parameters <- gradientParameters(model, env, colnames(gradient), parameters)
    s <- length(parameters)
    if (!all(is.finite(value)) || !all(is.finite(gradient)))
        stop("the model or its gradient is not finite at the start values")
    gradient <- matrix(as.numeric(gradient), n, s, dimnames = list(NULL, parameters))

    X <- nonlinearFixedDesign(fixed, parameters, data, n)
    beta <- numeric(ncol(X))
    beta[attr(X, "intercepts")] <- start[parameters]
    attr(X, "intercepts") <- NULL

    terms <- nonlinearTerms(random, parameters, data, n)
    design <- vidaTermDesign(terms, n * s, NULL)
    flist <- lapply(design$flist, function(f) f[seq_len(n)])
    attributes(flist) <- attributes(design$flist)
    checkQuadratureFactors(nAGQ, length(flist))

    ## Design weights d mu / d phi (times the square root of the prior
    ## weight) and Cm, the weighted A summed over the s column blocks, on
    ## the union of the blocks' patterns.
    sqrtXWt <- gradient * (if (length(sqrtrWt)) sqrtrWt else 1)
    Cm <- foldColumnBlocks(design$A, n, as.vector(sqrtXWt))
    m <- newVida(y = y, X = X, Zt = design$Zt, A = design$A, Gp = design$Gp,
                 ST = design$ST, flist = flist, sqrtXWt = sqrtXWt,
                 linkType = vidaLinkCodes[["identity"]], vTyp = vidaVarianceCodes[["gaussian"]], s = s,
                 pWt = pWt, sqrtrWt = sqrtrWt, V = gradient, Cm = Cm, env = env,
                 nlmodel = model, nAGQ = nAGQ, scaleFlag = 1L, cov.prior = cov.prior,
                 fixef.prior = completeSphericalNormal(fixef.prior, ncol(X)),
                 var.prior = var.prior)
    m@Cx <- numeric(0)
    m@fixef <- beta
    m@eta <- as.numeric(value)
    m@mu <- as.numeric(value)
    m@resid <- (y - m@mu) * (if (length(sqrtrWt)) sqrtrWt else 1)
    if (nAGQ > 1L) {
        table <- .Call(zev4_ghq, nAGQ)
        m@ghx <- table[[1L]]
        m@ghw <- table[[2L]]
    }
    m
}

## The parameters in the order of the gradient's columns. A model made by
## deriv() names the columns by the parameters; a selfStart model names them
## by its formal arguments, which the call then binds to the parameters.
gradientParameters <- function(model, env, columns, parameters) {
    if (is.null(columns) || anyNA(columns) || !all(nzchar(columns)))
        stop("the columns of the model's gradient must be named")
    ordered <- columns
    if (!all(columns %in% parameters)) {
        fun <- tryCatch(eval(model[[1L]], env), error = function(e) NULL)
        matched <- if (is.function(fun)) tryCatch(match.call(fun, model), error = function(e) NULL)
        ordered <- vapply(columns, function(nm) {
            arg <- if (is.null(matched)) NULL else matched[[nm]]
            if (is.name(arg)) as.character(arg) else NA_character_
        }, "", USE.NAMES = FALSE)
    }
    if (anyNA(ordered) || anyDuplicated(ordered) || !setequal(ordered, parameters))
        stop(sprintf("the gradient of the model has columns %s, which do not name the parameters %s of start",
                     paste(columns, collapse = ", "), paste(parameters, collapse = ", ")))
    ordered
}

## X (n*s x p): block j of rows is the model matrix of parameter j's fixed
## formula in its own columns. Attribute "intercepts": the column of each
## parameter's intercept, which takes the parameter's start value.
nonlinearFixedDesign <- function(fixed, parameters, data, n) {
    s <- length(parameters)
    if (is.null(fixed)) fixed <- list()
    if (!is.list(fixed) || (length(fixed) && (is.null(names(fixed)) ||
                                              !all(names(fixed) %in% parameters))))
        stop("fixed must be a list of one-sided formulas named by parameters")
    blocks <- lapply(parameters, function(j) {
        f <- if (is.null(fixed[[j]])) ~ 1 else fixed[[j]]
        if (!inherits(f, "formula") || length(f) != 2L)
            stop(sprintf("the fixed-effects design of parameter %s must be a one-sided formula", j))
        mm <- model.matrix(f, data)
        if (nrow(mm) != n || !all(is.finite(mm)))
            stop(sprintf("the fixed-effects design of parameter %s must have n finite rows", j))
        if (!"(Intercept)" %in% colnames(mm))
            stop(sprintf("the fixed-effects design of parameter %s needs an intercept to take its start value", j))
        mm
    })
    p <- sum(vapply(blocks, ncol, 1L))
    X <- matrix(0, n * s, p)
    names <- character(p)
    intercepts <- integer(s)
    at <- 0L
    for (j in seq_len(s)) {
        mm <- blocks[[j]]
        cols <- at + seq_len(ncol(mm))
        X[(j - 1L) * n + seq_len(n), cols] <- mm
        names[cols] <- if (ncol(mm) == 1L) parameters[j] else
            paste(parameters[j], colnames(mm), sep = ".")
        intercepts[j] <- at + match("(Intercept)", colnames(mm))
        at <- at + ncol(mm)
    }
    colnames(X) <- names
    attr(X, "intercepts") <- intercepts
    X
}

## Random-effects terms on the n*s stacked observations: coefficient c of
## a term is an indicator of the block of its parameter.
nonlinearTerms <- function(random, parameters, data, n) {
    if (is.list(random) && !is.null(names(random)) && "factor" %in% names(random))
        random <- list(random)
    if (!is.list(random) || length(random) == 0L)
        stop("random must be a non-empty list of terms list(factor =, parameters =)")
    s <- length(parameters)
    terms <- lapply(seq_along(random), function(i) {
        term <- random[[i]]
        if (!is.list(term) || !setequal(names(term), c("factor", "parameters")))
            stop(sprintf("random-effects term %d must be a list with elements \"factor\" and \"parameters\"", i))
        f <- term$factor
        label <- ""
        if (is.character(f) && length(f) == 1L) {
            if (is.null(data[[f]])) stop(sprintf("term %d: data has no column \"%s\"", i, f))
            label <- f
            f <- data[[f]]
        }
        checkTermFactor(f, i, n)
        on <- term$parameters
        if (!is.character(on) || length(on) == 0L || anyDuplicated(on) || !all(on %in% parameters))
            stop(sprintf("term %d: parameters must name distinct parameters of the model (%s)",
                         i, paste(parameters, collapse = ", ")))
        Z <- vapply(on, function(j) rep(as.numeric(parameters == j), each = n), numeric(n * s))
        list(factor = rep(droplevels(as.factor(f)), s), Z = matrix(Z, n * s), label = label)
    })
    labels <- vapply(terms, `[[`, "", "label")
    terms <- lapply(terms, `[`, c("factor", "Z"))
    if (any(nzchar(labels))) names(terms) <- labels
    terms
}

## Cm (q x n): column i sums the columns i + j n (j < s) of A weighted by
## w[i + j n], stored on the union of their patterns.
foldColumnBlocks <- function(A, n, w) {
    column <- rep.int(seq_len(ncol(A)) - 1L, diff(A@p))
    folded <- column %% n
    pattern <- sparseMatrix(i = A@i + 1L, j = folded + 1L, x = 1, dims = c(nrow(A), n))
    key <- A@i + folded * nrow(A)
    patternKey <- pattern@i + rep.int(seq_len(n) - 1L, diff(pattern@p)) * nrow(A)
    at <- match(key, patternKey)
    pattern@x <- vapply(split(A@x * w[column + 1L], factor(at, levels = seq_along(pattern@x))),
                        sum, 0, USE.NAMES = FALSE)
    pattern
}
