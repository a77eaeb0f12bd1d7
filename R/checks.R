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
## grouping factor. The integral of a level has the dimension k of all the
## factor's coefficients, so a deviance evaluation forms the conditional
## means of the n observations at nAGQ^k nodes: beyond about 1e8 node
## evaluations per deviance evaluation a fit would take hours, and it is
## refused before it starts (by the fitting function; the builders leave
## low-level work open).
maxQuadratureWork <- 1e8
checkQuadratureFactors <- function(nAGQ, nFactors, nCoefficients = 1L, n = 1L) {
    if (nAGQ > 1L && nFactors > 1L)
        stop("nAGQ > 1 needs a single grouping factor", call. = FALSE)
    work <- as.double(nAGQ)^nCoefficients * n
    if (nAGQ > 1L && work > maxQuadratureWork)
        stop(sprintf("nAGQ = %d on %d coefficients per level takes %d^%d nodes for each of the %d observations, about %s conditional means per evaluation of the deviance (at most %s): use fewer points or the Laplace approximation (nAGQ = 1)",
                     nAGQ, nCoefficients, nAGQ, nCoefficients, n, format(signif(work, 2L)),
                     format(maxQuadratureWork)), call. = FALSE)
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
    if (fam == "poisson" && any(y != round(y)))
        responseWarning(sprintf("a poisson response has %d non-integer value%s (such as %s): they are fitted as if they were counts",
                                sum(y != round(y)), if (sum(y != round(y)) == 1L) "" else "s",
                                format(y[y != round(y)][1L])))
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
        if (any(abs(y - round(y)) > 1e-7))
            responseWarning("a two-column binomial response has non-integer counts of successes or failures: they are fitted as if they were counts")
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
    if (is.null(weights) && any(y != 0 & y != 1))
        responseWarning("a binomial response of proportions without weights: each row counts as one trial, so the proportions are not numbers of successes; give the numbers of trials as weights, or the response as cbind(successes, failures)")
    else if (length(weights) == length(y) && any(abs(y * weights - round(y * weights)) > 1e-7))
        responseWarning(sprintf("a binomial response has non-integer numbers of successes (response times weights) in %d rows: they are fitted as if they were counts",
                                sum(abs(y * weights - round(y * weights)) > 1e-7)))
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

## ----------------------------------------------------------------------
## Checks of data, designs, responses and new data that name the cause
## before anything is fitted.

## The links a fit accepts for each family, as glm does (the builders take
## any pairing, so that the routines' range checks can be reached).
familyLinks <- list(binomial = c("logit", "probit", "cloglog", "log"),
                    poisson = c("log", "identity", "sqrt"),
                    Gamma = c("inverse", "identity", "log"),
                    inverse.gaussian = c("mu^2", "1/mu^2", "inverse", "identity", "log"),
                    gaussian = c("identity", "log", "inverse"))

checkFamilyLink <- function(family) {
    allowed <- familyLinks[[family$family]]
    if (!is.null(allowed) && !(family$link %in% allowed))
        stop(sprintf("link \"%s\" does not suit family \"%s\": its means must stay in the family's range; use one of %s",
                     family$link, family$family, paste(allowed, collapse = ", ")), call. = FALSE)
    family
}

## A warning about the response of a generalised model, of its own class
## so that a fit that checks the response twice warns once.
responseWarning <- function(message)
    warning(structure(class = c("voruResponseWarning", "warning", "condition"),
                      list(message = message, call = NULL)))
muffleResponseWarnings <- function(expr)
    withCallingHandlers(expr, voruResponseWarning = function(w) invokeRestart("muffleWarning"))

## data of a fitting function: a data frame, a list or an environment (as
## model.frame takes them); dataFrame = TRUE: a data frame only.
checkDataArgument <- function(data, dataFrame = FALSE) {
    if (is.null(data) || is.data.frame(data)) return(invisible(data))
    if (!dataFrame && (is.list(data) || is.environment(data))) return(invisible(data))
    what <- if (is.matrix(data)) "a matrix" else sprintf("an object of class \"%s\"", class(data)[1L])
    stop(sprintf("data must be a data frame%s, not %s; as.data.frame(data) makes one",
                 if (dataFrame) "" else ", a list or an environment", what), call. = FALSE)
}

## The fixed-effects design, the terms' model matrices and the weights of
## a fit: finite, and small enough that their weighted products stay in
## double precision. Columns are named in the messages.
maxDesignMagnitude <- 1e150
checkDesignValues <- function(X, terms, weights) {
    checkColumns <- function(M, what) {
        for (j in seq_len(ncol(M))) {
            bad <- which(!is.finite(M[, j]))
            if (length(bad))
                stop(sprintf("%s column %s has missing or infinite values (rows %s): remove those observations or transform the covariate",
                             what, colnames(M)[j], paste(utils::head(bad, 5L), collapse = ", ")), call. = FALSE)
            if (max(abs(M[, j])) > maxDesignMagnitude)
                stop(sprintf("%s column %s has values up to %s, whose products overflow double precision: rescale the covariate",
                             what, colnames(M)[j], format(signif(max(abs(M[, j])), 2L))), call. = FALSE)
        }
    }
    checkColumns(X, "the fixed-effects")
    for (i in seq_along(terms)) checkColumns(terms[[i]]$Z, sprintf("the random-effects term's (%s)", names(terms)[i]))
    if (!is.null(weights) && any(weights > 0)) {
        w <- weights[weights > 0]
        if (max(w) > maxDesignMagnitude || min(w) < 1 / maxDesignMagnitude)
            stop(sprintf("weights range from %s to %s, beyond what the weighted products hold in double precision: rescale the weights (multiplying every weight by one constant changes only the residual scale)",
                         format(signif(min(w), 2L)), format(signif(max(w), 2L))), call. = FALSE)
    }
}

## An offset of a generalised model, on the link scale: where the link's
## inverse overflows or saturates (|offset| > 700 on a logit, probit,
## cloglog or log link) no fixed effect of ordinary size can bring the mean
## back, and the deviance there cannot be evaluated.
checkFamilyOffset <- function(offset, family) {
    if (is.null(offset) || !(family$link %in% c("logit", "probit", "cloglog", "log"))) return(invisible())
    bad <- which(abs(offset) > 700 | !is.finite(family$linkinv(offset)))
    if (!length(bad)) return(invisible())
    stop(sprintf("the offset has values of up to %s on the %s link (rows %s), where the mean is %s whatever the fixed effects: the deviance cannot be evaluated there; an offset is on the scale of the linear predictor (for a log link, the log of an exposure)",
                 format(signif(max(abs(offset[bad])), 3L)), family$link,
                 paste(utils::head(bad, 5L), collapse = ", "),
                 format(signif(family$linkinv(offset[bad[1L]]), 3L))), call. = FALSE)
}

## The variables that predictions for new data need (the fixed effects',
## and with random = TRUE the random effects' and grouping factors'),
## each in newdata or in the formula's environment.
checkNewdata <- function(object, newdata, random = TRUE) {
    if (!is.data.frame(newdata)) stop("newdata must be a data frame", call. = FALSE)
    info <- object@misc$nonlinear
    needed <- if (!is.null(info)) {
        c(info$covariates, unlist(lapply(info$fixed, function(f) all.vars(f$terms))),
          if (random) unlist(lapply(info$random, function(t) all.vars(t$group))))
    } else {
        c(all.vars(delete.response(object@misc$fixedTerms)),
          if (random) unlist(c(lapply(object@misc$randomTerms, all.vars),
                               lapply(object@misc$bars, function(b) all.vars(b[[3L]])))))
    }
    needed <- unique(needed)
    env <- environment(object@formula)
    absent <- needed[!(needed %in% names(newdata)) &
                     !vapply(needed, function(v) exists(v, envir = env), NA)]
    if (length(absent))
        stop(sprintf("newdata has no column%s %s, which the prediction needs",
                     if (length(absent) == 1L) "" else "s", paste(absent, collapse = ", ")), call. = FALSE)
    invisible(newdata)
}

## A new response for refit, in the form the fit took: a numeric vector of
## the fit's length, or for a generalised fit whatever its family's
## response accepts (a factor, logical values, a two-column matrix).
refitResponse <- function(object, newresp) {
    n <- object@dims[["n"]]
    if (is.data.frame(newresp) && ncol(newresp) == 1L) newresp <- newresp[[1L]]
    if (fitKind(object) == "generalised") {
        rows <- NROW(newresp)
        if (rows != n)
            stop(sprintf("newresp must have %d elements (rows), one per observation of the fit", n), call. = FALSE)
        weights <- if (NCOL(newresp) == 2L) NULL else fitWeights(object)
        response <- familyResponse(newresp, object@family, weights, "newresp")
        if (!is.null(response$weights) && !isTRUE(all.equal(response$weights, priorWeights(object))))
            stop("newresp has other numbers of trials than the fit: refit keeps the fit's weights", call. = FALSE)
        return(response$y)
    }
    if (is.factor(newresp) || !(is.numeric(newresp) || is.logical(newresp)) ||
        length(newresp) != n || any(!is.finite(newresp)))
        stop(sprintf("newresp must be %d finite numbers", n), call. = FALSE)
    as.numeric(newresp)
}
