## Model builders: complete, valid "vida" objects from data.
##
## vidaModel() builds a linear mixed model; newVida() is the lower-level
## constructor that takes the assembled parts and fills every remaining slot
## with its empty or starting value, so that the generalised and nonlinear
## kinds can be built from the same pieces later.

## Names of the bookkeeping vectors, in position order.
vidaDimsNames <- c("nt", "n", "p", "q", "s", "nST", "reserved6", "useREML",
                   "reserved8", "linkType", "vTyp", "reserved11", "scaleFlag",
                   "nAGQ", "verbosity", "maxIter", "maxEval", "fitStatus")
vidaDevianceNames <- c("ML", "REML", "logDetL2", "logDetRX2", "sigmaML",
                       "sigmaREML", "pwrss", "discrepancy", "uSquared",
                       "weightedRSS", "reserved10", "reserved11", "reserved12")

## The identity link code and the constant variance code of a linear model.
vidaIdentityLink <- 5L
vidaConstantVariance <- 1L

##' Build a linear mixed model
##'
##' Assembles a complete model object of class \code{"vida"} for the linear
##' mixed model \eqn{y = X\beta + Zb + \epsilon}{y = X beta + Z b + e}.
##'
##' @param y numeric response of length n, without missing or non-finite values.
##' @param X the n by p fixed-effects design: a numeric matrix, or a one-sided
##'   formula evaluated in \code{data} by \code{model.matrix}.
##' @param terms list of random-effects terms. Each term is a list with
##'   \code{factor}, the grouping factor (a factor or a vector coerced to
##'   one, or the name of a column of \code{data}), and \code{Z}, the n by
##'   nc model matrix of the term (a numeric vector is one column; a one-sided
##'   formula such as \code{~ 1 + x} is evaluated in \code{data}; missing
##'   \code{Z} means an intercept).
##' @param weights optional positive prior weights of the observations.
##' @param offset optional offset of the linear predictor.
##' @param REML logical: optimise the REML criterion instead of ML.
##' @param cov.prior optional list of \code{"vidaPrior"} objects, one per term.
##' @param fixef.prior,var.prior optional \code{"vidaPrior"} objects.
##' @param data optional data frame in which formulas and column names are
##'   evaluated.
##' @return an object of class \code{"vida"}. Unused factor levels are
##'   dropped; terms are kept in the order given. The relative covariance
##'   factors start as identity matrices, the random-effects design "A" equals
##'   "Zt" on a pattern that holds every observation's complete block of each
##'   term, and "L" is the LL' factor of A A' + I (with weights, of the
##'   weighted A).
##' @examples
##' m <- vidaModel(warpbreaks$breaks, ~ tension, data = warpbreaks,
##'                terms = list(list(factor = "wool", Z = ~ 1)))
##' validateModel(m)
##' @export
vidaModel <- function(y, X, terms, weights = NULL, offset = NULL, REML = FALSE,
                      cov.prior = NULL, fixef.prior = NULL, var.prior = NULL,
                      data = NULL) {
    y <- checkResponse(y)
    n <- length(y)
    X <- checkFixedDesign(X, n, if (is.null(data)) parent.frame() else data)
    if (!is.logical(REML) || length(REML) != 1L || is.na(REML))
        stop("REML must be TRUE or FALSE")
    checkPriorArguments(cov.prior, fixef.prior, var.prior)
    if (!is.list(terms) || length(terms) == 0L)
        stop("terms must be a non-empty list of random-effects terms")
    if (!is.null(names(terms)) && "factor" %in% names(terms)) terms <- list(terms)
    design <- vidaTermDesign(terms, n, data)

    sqrtXWt <- matrix(numeric(0), 0L, 0L)
    if (!is.null(weights)) {
        weights <- as.numeric(weights)
        if (length(weights) != n || any(!is.finite(weights)) || any(weights < 0))
            stop("weights must be n non-negative numbers")
        sqrtXWt <- matrix(sqrt(weights), n, 1L)
    }
    if (!is.null(offset)) {
        offset <- as.numeric(offset)
        if (length(offset) != n || !all(is.finite(offset)))
            stop("offset must be n finite numbers")
    }
    fixef.prior <- completeSphericalNormal(fixef.prior, ncol(X))
    newVida(y = y, X = X, Zt = design$Zt, A = design$A, Gp = design$Gp,
            ST = design$ST, flist = design$flist, sqrtXWt = sqrtXWt,
            offset = if (is.null(offset)) numeric(0) else offset,
            REML = REML, linkType = vidaIdentityLink, vTyp = vidaConstantVariance,
            cov.prior = cov.prior, fixef.prior = fixef.prior, var.prior = var.prior)
}

## The response as a double vector: numeric (or logical), one column, not
## empty, finite. `name` names it in the messages, which carry the
## builder's call.
checkResponse <- function(y, name = "y") {
    caller <- sys.call(-1L)
    fail <- function(message) stop(simpleError(message, caller))
    if (is.factor(y) || !(is.numeric(y) || is.logical(y)) || NCOL(y) != 1L)
        fail(paste(name, "must be a numeric vector"))
    y <- as.numeric(y)
    if (length(y) == 0L) fail("the response is empty")
    if (!all(is.finite(y)))
        fail(paste(name, "has missing or non-finite values; remove those observations first"))
    y
}

## The fixed-effects design as a double matrix of n rows, finite, with
## column names (X1, X2, ... when it has none). A one-sided formula is
## evaluated by model.matrix in `where`, a data frame or an environment.
## The messages carry the builder's call.
checkFixedDesign <- function(X, n, where) {
    caller <- sys.call(-1L)
    fail <- function(message) stop(simpleError(message, caller))
    if (inherits(X, "formula"))
        X <- model.matrix(X, where)
    X <- as.matrix(X)
    if (!(is.numeric(X) || is.logical(X)))
        fail("X must be a numeric matrix or a one-sided formula")
    storage.mode(X) <- "double"
    if (nrow(X) != n) fail("X must have as many rows as y has elements")
    if (!all(is.finite(X))) fail("X has missing or non-finite values")
    if (is.null(colnames(X)) && ncol(X) > 0L) colnames(X) <- paste0("X", seq_len(ncol(X)))
    X
}

## Priors are "vidaPrior" objects or NULL; cov.prior is one of them or a
## list of them (NULL elements are none).
checkPriorArguments <- function(cov.prior, fixef.prior, var.prior) {
    isPrior <- function(x) is.null(x) || is(x, "vidaPrior")
    if (!(isPrior(cov.prior) || (is.list(cov.prior) && all(vapply(cov.prior, isPrior, NA)))))
        stop("cov.prior must be a \"vidaPrior\" object or a list of them (NULL for none)")
    if (!isPrior(fixef.prior)) stop("fixef.prior must be a \"vidaPrior\" object or NULL")
    if (!isPrior(var.prior)) stop("var.prior must be a \"vidaPrior\" object or NULL")
}

## A spherical normal prior on the p fixed effects (hyperparameters: the
## log-determinant of s^2 I, then 1/s) has log-determinant -2 p log(1/s);
## priorNormal(sd) cannot know p, so the model's own p is written here.
completeSphericalNormal <- function(prior, p) {
    if (!is(prior, "vidaPrior") || length(prior@type) != 1L || is.na(prior@type) ||
        prior@type != 1L || !identical(prior@families, 5L) ||
        length(prior@hyperparameters) != 2L || p < 1L)
        return(prior)
    inverseSd <- prior@hyperparameters[2L]
    if (is.finite(inverseSd) && inverseSd > 0)
        prior@hyperparameters[1L] <- -2 * p * log(inverseSd)
    prior
}

## The random-effects design of a list of terms:
##   Zt   q x n, coefficient j of level k of term i at row Gp[i] + j*nlev_i + k
##        (only the nonzero values of the term matrices are stored);
##   A    Zt's values on the complete block pattern: for each observation and
##        term, every coefficient row of its level is stored (explicit zeros
##        included), because a rotation by ST fills whole blocks;
##   Gp, ST (identity starts), flist (distinct grouping factors, with the
##        1-based "assign" attribute mapping terms to factors).
vidaTermDesign <- function(terms, n, data = NULL) {
    nt <- length(terms)
    flist <- list()
    assign <- integer(nt)
    blocks <- vector("list", nt)
    nc <- integer(nt)
    nlev <- integer(nt)
    ST <- vector("list", nt)
    for (i in seq_len(nt)) {
        term <- terms[[i]]
        if (!is.list(term) || is.null(names(term)) || !all(nzchar(names(term))))
            stop(sprintf("term %d must be a list with named elements \"factor\" and \"Z\"", i))
        unknown <- setdiff(names(term), c("factor", "Z"))
        if (length(unknown))
            stop(sprintf("term %d has unknown elements %s: a term has \"factor\" and \"Z\"",
                         i, paste0("\"", unknown, "\"", collapse = ", ")))
        f <- term[["factor"]]
        label <- if (!is.null(names(terms)) && nzchar(names(terms)[i])) names(terms)[i] else ""
        if (is.character(f) && length(f) == 1L && !is.null(data)) {
            if (!nzchar(label)) label <- f
            if (is.null(data[[f]]))
                stop(sprintf("term %d: data has no column \"%s\"", i, f))
            f <- data[[f]]
        }
        if (is.null(f)) stop(sprintf("term %d has no grouping factor", i))
        f <- droplevels(as.factor(f))
        if (length(f) != n) stop(sprintf("the factor of term %d must have n elements", i))
        if (anyNA(f)) stop(sprintf("the factor of term %d has missing values", i))
        Z <- term[["Z"]]
        if (is.null(Z)) Z <- matrix(1, n, 1L)
        if (inherits(Z, "formula"))
            Z <- model.matrix(Z, if (is.null(data)) parent.frame(2L) else data)
        Z <- as.matrix(Z)
        if (!(is.numeric(Z) || is.logical(Z)))
            stop(sprintf("the model matrix of term %d must be numeric", i))
        storage.mode(Z) <- "double"
        if (nrow(Z) != n || ncol(Z) == 0L)
            stop(sprintf("the model matrix of term %d must have n rows", i))
        if (!all(is.finite(Z)))
            stop(sprintf("the model matrix of term %d has missing or non-finite values", i))
        ## Terms that share a grouping factor share its flist element.
        found <- 0L
        for (k in seq_along(flist))
            if (identical(flist[[k]], f)) { found <- k; break }
        if (found == 0L) {
            flist[[length(flist) + 1L]] <- f
            names(flist)[length(flist)] <- if (nzchar(label)) label else paste0("g", length(flist))
            found <- length(flist)
        }
        assign[i] <- found
        nc[i] <- ncol(Z)
        nlev[i] <- nlevels(f)
        ST[[i]] <- diag(1, nc[i])
        blocks[[i]] <- list(level = as.integer(f) - 1L, Z = Z)
    }
    Gp <- as.integer(c(0L, cumsum(nc * nlev)))
    q <- Gp[nt + 1L]
    ## Column r of A: for term i the rows Gp[i] + j*nlev_i + level_r, j < nc_i;
    ## terms in order and coefficients in order give ascending rows.
    perColumn <- sum(nc)
    rows <- matrix(0L, perColumn, n)
    values <- matrix(0, perColumn, n)
    offsetRow <- 0L
    for (i in seq_len(nt)) {
        for (j in seq_len(nc[i])) {
            rows[offsetRow + j, ] <- Gp[i] + (j - 1L) * nlev[i] + blocks[[i]]$level
            values[offsetRow + j, ] <- blocks[[i]]$Z[, j]
        }
        offsetRow <- offsetRow + nc[i]
    }
    A <- new("dgCMatrix", i = as.vector(rows), p = as.integer(seq(0L, by = perColumn, length.out = n + 1L)),
             x = as.vector(values), Dim = c(q, n))
    keep <- as.vector(values) != 0
    counts <- colSums(values != 0)
    Zt <- new("dgCMatrix", i = as.vector(rows)[keep], p = as.integer(c(0L, cumsum(counts))),
              x = as.vector(values)[keep], Dim = c(q, n))
    attr(flist, "assign") <- assign
    list(Zt = Zt, A = A, Gp = Gp, ST = ST, flist = flist, nc = nc, nlev = nlev)
}

## The sparse factor of A A' + I: an LL' simplicial factor with a
## fill-reducing permutation. The symbolic analysis is made on A's pattern
## (all stored entries, explicit zeros included), so that the factor has room
## for every value a later rotation can put there; the numeric factorisation
## then uses A's values.
vidaFactor <- function(A) {
    .Call(mer_create_L, A)
}

## Lower-level constructor. Takes the assembled parts of a model and fills
## every other slot: dims and deviance, the fixed-effects blocks, the
## predictors and effects (zero), the empty slots of the other model kinds,
## Cx when the model is weighted, and the factor L (of the weighted A when
## sqrtXWt is given with one column).
newVida <- function(y, X, Zt, A, Gp, ST, flist, sqrtXWt = matrix(numeric(0), 0L, 0L),
                    offset = numeric(0), REML = FALSE, linkType = vidaIdentityLink,
                    vTyp = vidaConstantVariance, s = 1L, muEta = numeric(0),
                    var = numeric(0), pWt = numeric(0), sqrtrWt = numeric(0),
                    V = matrix(numeric(0), 0L, 0L), Cm = NULL, env = new.env(),
                    nlmodel = NULL, L = NULL, nAGQ = 1L, verbosity = 0L,
                    maxIter = 300L, maxEval = 900L, scaleFlag = 1L,
                    cov.prior = NULL, fixef.prior = NULL, var.prior = NULL) {
    n <- length(y)
    p <- ncol(X)
    q <- nrow(Zt)
    nt <- length(ST)
    ncs <- vapply(ST, nrow, 1L)
    dims <- c(nt, n, p, q, s, sum((ncs * (ncs + 1L)) %/% 2L), 0L, as.integer(as.logical(REML)),
              0L, linkType, vTyp, 0L, scaleFlag, nAGQ, verbosity, maxIter, maxEval, 0L)
    dims <- as.integer(dims)
    names(dims) <- vidaDimsNames
    ## Criteria start at 0 and the common scale at 1 until a first evaluation.
    deviance <- numeric(length(vidaDevianceNames))
    names(deviance) <- vidaDevianceNames
    deviance[c("sigmaML", "sigmaREML")] <- 1
    Cx <- numeric(0)
    factored <- A
    if (length(sqrtXWt) > 0L && ncol(sqrtXWt) == 1L) {
        counts <- diff(A@p)
        Cx <- A@x * rep(sqrtXWt[, 1L], counts)
        factored@x <- Cx
    }
    if (is.null(L)) L <- vidaFactor(if (is.null(Cm)) factored else Cm)
    if (is.null(Cm)) Cm <- new("dgCMatrix", Dim = c(0L, 0L), p = 0L)
    if (!is.null(cov.prior) && !is.list(cov.prior)) cov.prior <- list(cov.prior)
    new("vida", dims = dims, deviance = deviance, Gp = as.integer(Gp), ST = ST,
        flist = flist, Zt = Zt, A = A, Cm = Cm, Cx = Cx, L = L, X = X,
        RZX = matrix(0, q, p), RX = matrix(0, p, p), y = as.numeric(y),
        eta = numeric(n), mu = numeric(n), muEta = muEta, var = var,
        offset = offset, pWt = pWt, sqrtrWt = sqrtrWt, sqrtXWt = sqrtXWt,
        resid = numeric(n), fixef = numeric(p), u = numeric(q), ranef = numeric(q),
        V = V, env = env, nlmodel = nlmodel, ghx = numeric(0), ghw = numeric(0),
        cov.prior = cov.prior, fixef.prior = fixef.prior, var.prior = var.prior)
}
