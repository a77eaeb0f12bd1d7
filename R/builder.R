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

vidaModel <- function(y, X, terms, weights = NULL, offset = NULL, REML = FALSE,
                      cov.prior = NULL, fixef.prior = NULL, var.prior = NULL,
                      data = NULL) {
    y <- checkResponse(y)
    n <- length(y)
    X <- checkFixedDesign(X, n, if (is.null(data)) parent.frame() else data)
    checkLogical(REML, "REML")
    checkPriorArguments(cov.prior, fixef.prior, var.prior)
    design <- vidaTermDesign(checkTermList(terms), n, data)
    weights <- checkWeights(weights, n)
    sqrtXWt <- if (is.null(weights)) matrix(numeric(0), 0L, 0L) else matrix(sqrt(weights), n, 1L)
    offset <- checkOffset(offset, n)
    fixef.prior <- completeSphericalNormal(fixef.prior, ncol(X))
    newVida(y = y, X = X, Zt = design$Zt, A = design$A, Gp = design$Gp,
            ST = design$ST, flist = design$flist, sqrtXWt = sqrtXWt,
            offset = if (is.null(offset)) numeric(0) else offset,
            REML = REML, linkType = vidaLinkCodes[["identity"]], vTyp = vidaVarianceCodes[["gaussian"]],
            cov.prior = cov.prior, fixef.prior = fixef.prior, var.prior = var.prior)
}

## A spherical normal prior on the p fixed effects (hyperparameters: the
## log-determinant of s^2 I, then 1/s) has log-determinant -2 p log(1/s);
## priorNormal(sd) cannot know p, so the model's own p is written here.
completeSphericalNormal <- function(prior, p) {
    if (!is(prior, "vidaPrior") || !isDirectPriorOf(prior, "normal") ||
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
        checkTermFactor(f, i, n)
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
                    offset = numeric(0), REML = FALSE, linkType = vidaLinkCodes[["identity"]],
                    vTyp = vidaVarianceCodes[["gaussian"]], s = 1L, muEta = numeric(0),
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
