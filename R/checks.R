## Checks of arguments and data, shared by the fitting functions (vlmm,
## vglmm, vnlmm) and the model builders (vidaModel, vidaGeneralizedModel,
## vidaNonlinearModel). Each check says what is wrong with the argument it
## names and returns the value in the form the caller stores.

## Adaptive Gauss-Hermite quadrature takes at most this many points per
## random effect.
maxQuadraturePoints <- 300L

checkLogical <- function(x, name) {
    if (!is.logical(x) || length(x) != 1L || is.na(x))
        stop(sprintf("%s must be TRUE or FALSE", name), call. = FALSE)
    x
}

## One whole number in [1, upper].
isWholeNumber <- function(x, upper = .Machine$integer.max)
    is.numeric(x) && length(x) == 1L && is.finite(x) && x >= 1 && x == round(x) && x <= upper

checkQuadraturePoints <- function(nAGQ) {
    if (!isWholeNumber(nAGQ, maxQuadraturePoints))
        stop(sprintf("nAGQ must be one positive whole number, at most %d (1: the Laplace approximation)",
                     maxQuadraturePoints), call. = FALSE)
    as.integer(nAGQ)
}

## More than one quadrature point integrates over the levels of one
## grouping factor.
checkQuadratureFactors <- function(nAGQ, nFactors) {
    if (nAGQ > 1L && nFactors > 1L)
        stop("nAGQ > 1 needs a single grouping factor", call. = FALSE)
}

checkControl <- function(control) {
    if (!inherits(control, "voruControl"))
        stop("control must be made by voruControl()", call. = FALSE)
    control
}

## Prior weights: NULL, or n non-negative finite numbers (n = NULL: any
## length); positive = TRUE also refuses weights that are all 0.
checkWeights <- function(weights, n = NULL, positive = FALSE) {
    if (is.null(weights)) return(NULL)
    if (!(is.numeric(weights) || is.logical(weights)) || any(!is.finite(weights)) || any(weights < 0))
        stop("weights must be non-negative finite numbers", call. = FALSE)
    if (!is.null(n) && length(weights) != n)
        stop("weights must have one entry per observation", call. = FALSE)
    if (positive && !any(weights > 0)) stop("weights must not all be 0", call. = FALSE)
    as.numeric(weights)
}

## An offset: NULL, or n finite numbers.
checkOffset <- function(offset, n) {
    if (is.null(offset)) return(NULL)
    if (!(is.numeric(offset) || is.logical(offset)) || length(offset) != n || any(!is.finite(offset)))
        stop("offset must be n finite numbers", call. = FALSE)
    as.numeric(offset)
}

## The response as a double vector: numeric (or logical), one column, not
## empty, finite. `name` names it in the messages.
checkResponse <- function(y, name = "y") {
    if (is.factor(y) || !(is.numeric(y) || is.logical(y)) || NCOL(y) != 1L)
        stop(paste(name, "must be a numeric vector"), call. = FALSE)
    y <- as.numeric(y)
    if (length(y) == 0L) stop("the response is empty", call. = FALSE)
    if (!all(is.finite(y)))
        stop(paste(name, "has missing or non-finite values; remove those observations first"), call. = FALSE)
    y
}

## The response of a generalised model and its prior weights, checked for
## the family: binomial as 0/1 (numeric or logical), a factor (its first
## level is failure), proportions with the numbers of trials as weights, or
## cbind(successes, failures) (the trials become the weights); poisson as
## non-negative counts; Gamma and inverse.gaussian as positive values.
## `name` names the response in the messages.
familyResponse <- function(y, family, weights, name = "the response") {
    fam <- family$family
    if (fam == "binomial") return(binomialResponse(y, weights))
    if (is.factor(y) || !(is.numeric(y) || is.logical(y)) || NCOL(y) != 1L)
        stop(sprintf("%s of a %s model must be a numeric vector", name, fam), call. = FALSE)
    y <- checkResponse(y, name)
    if (fam == "poisson" && any(y < 0))
        stop("a poisson response must be non-negative counts", call. = FALSE)
    if (fam %in% c("Gamma", "inverse.gaussian") && any(y <= 0))
        stop(sprintf("a %s response must be positive", fam), call. = FALSE)
    list(y = y, weights = weights)
}

binomialResponse <- function(y, weights) {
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
        return(list(y = as.numeric(y[, 1L] / trials), weights = as.numeric(trials)))
    }
    if (!is.numeric(y) || NCOL(y) != 1L)
        stop("a binomial response must be 0/1, a factor, proportions with weights or cbind(successes, failures)",
             call. = FALSE)
    y <- as.numeric(y)
    if (length(y) == 0L) stop("the response is empty", call. = FALSE)
    if (any(!is.finite(y)) || any(y < 0 | y > 1))
        stop("a binomial response must be proportions in [0, 1] (with the numbers of trials as weights)",
             call. = FALSE)
    list(y = y, weights = weights)
}

## The family object of a family argument: a family object, a family
## function, or the name of one.
vidaFamily <- function(family) {
    if (is.character(family) && length(family) == 1L && !is.na(family)) {
        fun <- get0(family, envir = asNamespace("stats"), mode = "function")
        if (is.null(fun))
            stop(sprintf("family \"%s\" is not a family of package stats", family), call. = FALSE)
        family <- fun
    }
    if (is.function(family)) family <- family()
    if (!inherits(family, "family"))
        stop("family must be a family object such as binomial(), or its name", call. = FALSE)
    if (!(family$family %in% names(vidaVarianceCodes)))
        stop(sprintf("family \"%s\" is not supported: use one of %s", family$family,
                     paste(names(vidaVarianceCodes), collapse = ", ")), call. = FALSE)
    if (!(family$link %in% names(vidaLinkCodes)))
        stop(sprintf("link \"%s\" of family \"%s\" is not supported: use one of %s",
                     family$link, family$family, paste(names(vidaLinkCodes), collapse = ", ")), call. = FALSE)
    family
}

## The fixed-effects design as a double matrix of n rows, finite, with
## column names (X1, X2, ... when it has none). A one-sided formula is
## evaluated by model.matrix in `where`, a data frame or an environment.
checkFixedDesign <- function(X, n, where) {
    if (inherits(X, "formula"))
        X <- model.matrix(X, where)
    X <- as.matrix(X)
    if (!(is.numeric(X) || is.logical(X)))
        stop("X must be a numeric matrix or a one-sided formula", call. = FALSE)
    storage.mode(X) <- "double"
    if (nrow(X) != n) stop("X must have as many rows as y has elements", call. = FALSE)
    if (!all(is.finite(X))) stop("X has missing or non-finite values", call. = FALSE)
    if (is.null(colnames(X)) && ncol(X) > 0L) colnames(X) <- paste0("X", seq_len(ncol(X)))
    X
}

## A fixed-effects design of a fit must have full column rank (rank as qr
## and lm judge it); the columns that qr pivots to the end are named. (The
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

## The grouping factor of a fitted term: no missing values, at least two
## levels and, when the model has a free residual scale, fewer levels than
## observations (a level per observation cannot be told apart from the
## residual). `group` and `label` name the factor and its term.
checkGroupingFactor <- function(f, group, label, n, freeScale) {
    if (anyNA(f))
        stop(sprintf("the grouping factor %s of term %s has missing values", group, label), call. = FALSE)
    if (nlevels(f) < 2L)
        stop(sprintf("the grouping factor %s of term %s has one level: a random-effects term needs at least 2",
                     group, label), call. = FALSE)
    if (freeScale && nlevels(f) >= n)
        stop(sprintf("the grouping factor %s of term %s has as many levels as observations (%d): the term cannot be told apart from the residual",
                     group, label, n), call. = FALSE)
    f
}

## The grouping factor of term i of a builder: one value per observation,
## none missing.
checkTermFactor <- function(f, i, n) {
    if (length(f) != n) stop(sprintf("the factor of term %d must have n elements", i), call. = FALSE)
    if (anyNA(f)) stop(sprintf("the factor of term %d has missing values", i), call. = FALSE)
    invisible(f)
}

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

## Priors of a builder are "vidaPrior" objects or NULL; cov.prior is one of
## them or a list of them (NULL elements are none).
checkPriorArguments <- function(cov.prior, fixef.prior, var.prior) {
    isPrior <- function(x) is.null(x) || is(x, "vidaPrior")
    if (!(isPrior(cov.prior) || (is.list(cov.prior) && all(vapply(cov.prior, isPrior, NA)))))
        stop("cov.prior must be a \"vidaPrior\" object or a list of them (NULL for none)", call. = FALSE)
    if (!isPrior(fixef.prior)) stop("fixef.prior must be a \"vidaPrior\" object or NULL", call. = FALSE)
    if (!isPrior(var.prior)) stop("var.prior must be a \"vidaPrior\" object or NULL", call. = FALSE)
}

## The list of random-effects terms of a builder; a single term may be
## given without the enclosing list.
checkTermList <- function(terms) {
    if (!is.list(terms) || length(terms) == 0L)
        stop("terms must be a non-empty list of random-effects terms", call. = FALSE)
    if (!is.null(names(terms)) && "factor" %in% names(terms)) terms <- list(terms)
    terms
}

## A method refuses the arguments it does not use, naming them: its `...`
## is there for the generic's sake, and an argument swallowed by it would
## be ignored without a word.
refuseDots <- function(method, ...) {
    count <- ...length()
    if (count == 0L) return(invisible())
    given <- ...names()
    if (is.null(given)) given <- rep("", count)
    given <- ifelse(is.na(given) | !nzchar(given), "an unnamed argument",
                    sprintf("the argument \"%s\"", given))
    stop(sprintf("%s of a voru fit does not use %s", method, paste(given, collapse = ", ")), call. = FALSE)
}

## The level of a prediction, as nlme numbers them: 0 the population (the
## fixed effects only), 1 with the random effects.
checkLevel <- function(level) {
    if (!is.numeric(level) || length(level) != 1L || !(level %in% c(0, 1)))
        stop("level must be 0 (the population: the fixed effects only) or 1 (with the random effects)",
             call. = FALSE)
    as.integer(level)
}
