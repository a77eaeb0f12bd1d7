## A well-conditioned optimisation for badly conditioned designs.
##
## The optimiser works on the relative covariance factors (S, T) of each
## random-effects term and, for a generalised model, on the fixed effects.
## Its progress depends on the coordinates of the designs: a random slope
## of a covariate whose mean is far from 0 against its spread makes the
## intercept's variance and the intercept-slope covariance nearly
## interchangeable (the intercept is the value at covariate 0, far outside
## the data), and fixed-effect columns far from centred, or of scales
## orders of magnitude apart, do the same to the fixed effects. The
## quasi-Newton steps then crawl along a narrow valley and stop at the
## iteration limit, or falsely converge, far from the optimum.
##
## A model with such a design is fitted in two stages.
##  1. A copy of the model in standardised coordinates is fitted. Per term,
##     Z_c = Z K, where K maps an intercept column of constant c to 1 and
##     every other column x to (x - mean(x)) / sd(x) (without an intercept
##     column in the term, to x / rms(x)). Z b = Z_c b_c with b = K b_c, so
##     the relative covariance of the user's term is
##         Sigma = K Sigma_c K'.
##     A generalised model's fixed effects get X_c = X T, T whitening their
##     information at the start (informationBasis), and X beta = X_c beta_c
##     gives beta = T beta_c; a normal prior on beta becomes the normal
##     prior of beta_c. A linear model's fixed effects are profiled: its X
##     is standardised and its y replaced by the residual from X, which
##     leave its criterion unchanged (up to a constant) and make it more
##     precise. The copy starts from the library's start for its own
##     designs, with all scales moved by a common factor found by a short
##     search (scaleStart), or from the user's parameters mapped.
##  2. The copy's optimum, mapped back by these identities (Sigma
##     decomposed as T S S T' into the user's ST factors), is written into
##     the user's model. When the copy is the same problem (planIsInvariant:
##     no prior, or priors whose penalties change by a constant under the
##     change of basis, such as the defaults) that point is the user's
##     optimum: one run of the optimiser limited to one evaluation writes
##     the fitted state there and the copy's status is the fit's. Otherwise
##     (other priors on a standardised term, quadrature over one) the
##     optimiser runs in full from that point, on the user's criterion.
## The fitted object holds the user's designs and parametrisation. Models
## whose designs are not badly conditioned (conditioningPlan returns NULL)
## take a single run of the optimiser, at no extra cost; so do
## nonlinear models.

## Designs whose condition number (largest over smallest singular value of
## the n x k matrix of a term's columns, or of the fixed-effects design)
## exceeds this take the two-stage fit, when standardising lowers the
## condition number by at least conditioningGain.
conditioningThreshold <- 20
conditioningGain <- 4

## The condition number of the columns of M (n x k), from the eigenvalues
## of M'M / n.
columnCondition <- function(M) {
    if (ncol(M) < 2L) return(1)
    values <- eigen(crossprod(M) / nrow(M), symmetric = TRUE, only.values = TRUE)$values
    if (!(min(values) > 0)) return(Inf)
    sqrt(max(values) / min(values))
}

## The standardising basis of the columns of M (n x k): the k x k matrix B
## with M B standardised as described above, or NULL when M is not badly
## conditioned or standardising does not help.
standardisingBasis <- function(M) {
    k <- ncol(M)
    if (k < 2L || nrow(M) < 2L) return(NULL)
    constant <- vapply(seq_len(k), function(j) M[1L, j] != 0 && all(M[, j] == M[1L, j]), NA)
    intercept <- if (any(constant)) which(constant)[1L] else 0L
    B <- diag(1, k)
    for (j in seq_len(k)) {
        x <- M[, j]
        if (j == intercept) {
            B[j, j] <- 1 / x[1L]
            next
        }
        if (intercept > 0L) {
            centre <- mean(x)
            spread <- sqrt(mean((x - centre)^2))
            if (!(spread > 0)) next
            B[j, j] <- 1 / spread
            B[intercept, j] <- -centre / (M[1L, intercept] * spread)
        } else {
            spread <- sqrt(mean(x^2))
            if (spread > 0) B[j, j] <- 1 / spread
        }
    }
    before <- columnCondition(M)
    if (!(before > conditioningThreshold)) return(NULL)
    after <- columnCondition(M %*% B)
    if (!(after * conditioningGain <= before)) return(NULL)
    B
}

## The fixed effects of a generalised model are standardised in the metric
## of their information at the start, X'WX with the GLM weights
## W = mu_eta^2 / V(mu) (times the prior weights) that the builder left in
## "muEta" and "var": T = R^-1 with R'R = X'WX / q, so that the curvature of
## the objective in the standardised fixed effects is about that in the
## relative covariance parameters (of the order of the q random effects),
## instead of n times the mean weight. Falls back to `basis` (centring and
## scaling) when the weights do not give a positive definite information.
informationBasis <- function(model, basis) {
    w <- model@muEta^2 / model@var * (if (length(model@pWt)) model@pWt else 1)
    if (length(w) != nrow(model@X) || !all(is.finite(w)) || any(w < 0)) return(basis)
    R <- tryCatch(chol(crossprod(model@X * sqrt(w)) / model@dims[["q"]]), error = function(e) NULL)
    if (is.null(R)) return(basis)
    B <- backsolve(R, diag(1, ncol(R)))
    if (all(is.finite(B))) B else basis
}

## The dense n x nc model matrix of each term, read from Zt: entry (r, j)
## of Zt with r = Gp[i] + c nlev_i + k is column c of term i at
## observation j (which lies in level k).
termModelMatrices <- function(model) {
    Zt <- model@Zt
    Gp <- model@Gp
    nc <- vapply(model@ST, nrow, 1L)
    rows <- Zt@i
    columns <- rep.int(seq_len(ncol(Zt)), diff(Zt@p))
    owner <- findInterval(rows, Gp, rightmost.closed = FALSE)
    lapply(seq_along(nc), function(i) {
        M <- matrix(0, ncol(Zt), nc[i])
        mine <- owner == i
        nlev <- (Gp[i + 1L] - Gp[i]) %/% nc[i]
        component <- (rows[mine] - Gp[i]) %/% nlev
        M[cbind(columns[mine], component + 1L)] <- Zt@x[mine]
        M
    })
}

## What the two-stage fit changes: the bases of the terms and of the fixed
## effects (NULL where nothing changes), with the term model matrices, or
## NULL when the model takes the one-run fit.
conditioningPlan <- function(model) {
    if (length(model@V)) return(NULL)
    nc <- vapply(model@ST, nrow, 1L)
    generalized <- length(model@muEta) > 0L
    terms <- rep(list(NULL), length(nc))
    matrices <- NULL
    if (any(nc > 1L)) {
        matrices <- termModelMatrices(model)
        terms <- lapply(matrices, standardisingBasis)
    }
    ## Only a generalised model carries the fixed effects in the optimiser.
    ## A linear model's criterion is the same function of the covariance
    ## parameters for X and X T (REML up to the constant 2 log |det T|), so
    ## its X is standardised only alongside a term, where it makes the
    ## criterion's values more precise, and not under a prior on the fixed
    ## effects, which a change of basis would change.
    fixed <- if (generalized) standardisingBasis(model@X) else NULL
    if (!is.null(fixed)) fixed <- informationBasis(model, fixed)
    if (is.null(fixed) && all(vapply(terms, is.null, NA))) return(NULL)
    if (!generalized && !isPriorSet(model@fixef.prior)) fixed <- standardisingBasis(model@X)
    plan <- list(terms = terms, fixed = fixed, matrices = matrices)
    plan$invariant <- planIsInvariant(model, plan)
    plan
}

## Whether the standardised copy has the same optimum as the user's model:
## the Laplace approximation or no quadrature over a term whose basis
## changes, and every prior on a term whose basis changes is absent, flat,
## or a Wishart prior with inverse scale 0, whose penalty
## -(df - nc - 1) log det Sigma changes by a constant under
## Sigma = K Sigma_c K'; and a changed fixed-effects basis has no prior or
## a normal prior, which the copy carries in its own basis
## (transformedNormalPrior).
planIsInvariant <- function(model, plan) {
    for (i in seq_along(plan$terms)) {
        if (is.null(plan$terms[[i]])) next
        ## a product quadrature rule over the spherical random effects of a
        ## term with several coefficients is not invariant under their
        ## rotation, which the change of basis can bring
        if (model@dims[["nAGQ"]] > 1L) return(FALSE)
        prior <- if (length(model@cov.prior) >= i) model@cov.prior[[i]] else NULL
        if (!isPriorSet(prior)) next
        h <- prior@hyperparameters
        invariant <- isDirectPriorOf(prior, "flat") ||
            (isDirectPriorOf(prior, "wishart") && length(h) > 2L && all(h[-(1:2)] == 0))
        if (!invariant) return(FALSE)
    }
    is.null(plan$fixed) || !isPriorSet(model@fixef.prior) ||
        !is.null(transformedNormalPrior(model@fixef.prior, plan$fixed, ncol(model@X)))
}

## The covariance of a normal prior on p fixed effects from its
## hyperparameters (log det, then one 1/sd, p of them, or a lower factor
## and the precision), or NULL for another prior.
normalPriorCovariance <- function(prior, p) {
    if (!isDirectPriorOf(prior, "normal")) return(NULL)
    h <- prior@hyperparameters[-1L]
    if (length(h) == 1L) return(diag(1 / h^2, p))
    if (length(h) == p) return(diag(1 / h^2, p))
    if (length(h) == 2L * p * p) return(solve(matrix(h[p * p + seq_len(p * p)], p)))
    NULL
}

## A normal prior N(0, V) on beta = B beta_c is the prior
## N(0, B^-1 V B^-T) on beta_c, on the same scale (its log-determinant
## shifts by the constant -2 log |det B|). NULL when the prior is not a
## normal prior or the transformed covariance cannot be stored.
transformedNormalPrior <- function(prior, B, p) {
    V <- normalPriorCovariance(prior, p)
    if (is.null(V)) return(NULL)
    inverse <- solve(B)
    Vc <- inverse %*% V %*% t(inverse)
    Vc <- (Vc + t(Vc)) / 2
    out <- tryCatch(priorNormal(covariance = Vc), error = function(e) NULL)
    if (is.null(out)) return(NULL)
    out@scales <- prior@scales
    out
}

## The relative covariance Sigma = T S S T' of a term's ST matrix.
stCovariance <- function(st) tcrossprod(relativeFactor(st))

## The ST matrix (S on the diagonal, the unit lower triangle T below it,
## 0 above) of a relative covariance Sigma = T D T', D = S S, by the LDL'
## decomposition. A pivot that vanishes against its diagonal entry is a
## scale of 0; the column of T below it is then arbitrary and set to 0.
covarianceST <- function(Sigma) {
    q <- nrow(Sigma)
    lower <- diag(1, q)
    d <- numeric(q)
    for (j in seq_len(q)) {
        before <- seq_len(j - 1L)
        d[j] <- Sigma[j, j] - sum(lower[j, before]^2 * d[before])
        if (!(d[j] > 1e-12 * Sigma[j, j])) d[j] <- 0
        for (r in seq_len(q - j) + j)
            lower[r, j] <- if (d[j] > 0)
                (Sigma[r, j] - sum(lower[r, before] * lower[j, before] * d[before])) / d[j] else 0
    }
    st <- lower
    diag(st) <- sqrt(d)
    st
}

## Sigma -> B^-1 Sigma B^-T (into the standardised coordinates) or
## B Sigma B' (back), for a term's ST matrix.
transformST <- function(st, B, back) {
    if (is.null(B)) return(st)
    Sigma <- stCovariance(st)
    covarianceST(if (back) B %*% Sigma %*% t(B) else {
        inverse <- solve(B)
        inverse %*% Sigma %*% t(inverse)
    })
}

## A copy of the model in the standardised coordinates of `plan`, with the
## optimiser's start: the library's start for the standardised design
## (`start`), or the model's current parameters mapped. The standardised Zt
## lives on A's pattern (every observation's complete block of each term),
## which centring fills; A, the factor's pattern and the weighted Cx are
## those of that pattern already.
standardisedModel <- function(model, plan, start) {
    m <- copyModel(model)
    A <- m@A
    rows <- A@i
    columns <- rep.int(seq_len(ncol(A)), diff(A@p))
    owner <- findInterval(rows, m@Gp)
    values <- numeric(length(rows))
    nc <- vapply(m@ST, nrow, 1L)
    matrices <- if (is.null(plan$matrices)) termModelMatrices(m) else plan$matrices
    for (i in seq_along(nc)) {
        mine <- owner == i
        nlev <- (m@Gp[i + 1L] - m@Gp[i]) %/% nc[i]
        component <- (rows[mine] - m@Gp[i]) %/% nlev
        M <- matrices[[i]]
        if (!is.null(plan$terms[[i]])) M <- M %*% plan$terms[[i]]
        values[mine] <- M[cbind(columns[mine], component + 1L)]
    }
    ## distinct vectors: the library rewrites A's values in place
    Zt <- A
    Zt@x <- values
    m@Zt <- Zt
    m@A@x <- values + 0
    if (length(m@Cx) && length(m@sqrtXWt) && ncol(m@sqrtXWt) == 1L)
        m@Cx <- values * m@sqrtXWt[columns, 1L]
    if (!length(m@muEta) && !isPriorSet(m@fixef.prior) && ncol(m@X) > 0L) {
        ## The profiled criterion depends on y only through its residual
        ## from the span of X: y - X g for any g gives the same criterion
        ## (the fixed effects shift by g). With g the least-squares fit the
        ## criterion's sums of squares lose no digits to a response far
        ## from 0.
        root <- if (length(m@sqrtXWt)) m@sqrtXWt[, 1L] else 1
        offset <- if (length(m@offset)) m@offset else 0
        g <- qr.coef(qr(m@X * root), (m@y - offset) * root)
        g[is.na(g)] <- 0
        m@y <- as.vector(m@y - m@X %*% g)
    }
    if (!is.null(plan$fixed)) {
        X <- m@X %*% plan$fixed
        dimnames(X) <- dimnames(m@X)
        m@X <- X
        m@fixef <- as.vector(solve(plan$fixed, m@fixef))
        if (isPriorSet(m@fixef.prior)) {
            prior <- transformedNormalPrior(m@fixef.prior, plan$fixed, ncol(X))
            if (!is.null(prior)) m@fixef.prior <- prior
        }
    }
    if (start) {
        .Call(mer_ST_initialize, m@ST, m@Gp, m@Zt)
        scaleStart(m)
    } else {
        m@ST <- Map(transformST, m@ST, plan$terms, MoreArgs = list(back = FALSE))
    }
    m
}

## The library's start gives every standardised coefficient the same
## relative scale, whatever the size of the random effects against the
## residual scale; the optimiser moves the scales slowly when they are far
## off. A search over a common factor of all scales S (factors 4^k, then
## halving the step around the best), on the objective itself, moves the
## start to the right order of magnitude in a few evaluations. Writes the
## best start into m's ST (in place) and returns m.
scaleStart <- function(m) {
    pars <- .Call(mer_ST_getPars, m)
    nc <- vapply(m@ST, nrow, 1L)
    scales <- unlist(lapply(nc, function(k) c(rep(TRUE, k), rep(FALSE, k * (k - 1L) / 2L))))
    at <- function(logFactor) {
        x <- pars
        x[scales] <- x[scales] * 2^logFactor
        .Call(mer_ST_setPars, m, x)
        modelObjective(m)
    }
    best <- 0
    bestValue <- at(0)
    for (direction in c(2, -2)) {
        repeat {
            value <- at(best + direction)
            if (!(value < bestValue)) break
            best <- best + direction
            bestValue <- value
        }
        if (best != 0) break
    }
    for (step in c(-1, 1)) {
        value <- at(best + step)
        if (value < bestValue) {
            best <- best + step
            bestValue <- value
            break
        }
    }
    pars[scales] <- pars[scales] * 2^best
    .Call(mer_ST_setPars, m, pars)
    m
}

## The fit of a model in place: one run of the optimiser, or the two-stage
## fit above when the designs are badly conditioned. `start`: the model's
## parameters are the library's starting values (the standardised copy then
## starts from its own), rather than a previous fit's. If the first stage
## fails or ends at a point that cannot be mapped back, the user's model is
## fitted from its own start.
##
## When the priors are invariant and the first stage converged, its
## optimum mapped back is the optimum of the user's model: the second run
## only writes the fitted state there (the objective, the factor, the
## fixed and random effects), with an evaluation limit of 1, and the first
## run's status stands. (From that point PORT, whose quasi-Newton model
## would start from the badly conditioned coordinates again, would only
## spend evaluations on rounding and often report false convergence.)
## Each run has the model's own limits dims["maxIter"] and dims["maxEval"].
optimizeConditioned <- function(model, start = TRUE, priorLines = NULL) {
    plan <- conditioningPlan(model)
    if (is.null(plan)) return(optimizeModel(model, priorLines))
    standardised <- tryCatch(optimizeModel(standardisedModel(model, plan, start), priorLines),
                             error = function(e) NULL)
    if (is.null(standardised)) return(optimizeModel(model, priorLines))
    ST <- Map(transformST, standardised@ST, plan$terms, MoreArgs = list(back = TRUE))
    generalized <- length(model@muEta) > 0L
    fixef <- if (generalized && !is.null(plan$fixed))
                 as.vector(plan$fixed %*% standardised@fixef)
             else if (generalized) standardised@fixef else model@fixef
    if (!all(is.finite(fixef)) || !all(vapply(ST, function(st) all(is.finite(st)), NA)))
        return(optimizeModel(model, priorLines))
    for (i in seq_along(ST)) model@ST[[i]] <- ST[[i]]
    model@fixef <- fixef
    firstStatus <- standardised@dims[["fitStatus"]]
    if (!(plan$invariant && fitConverged(firstStatus))) return(optimizeModel(model, priorLines))
    maxEval <- model@dims[["maxEval"]]
    model@dims[["maxEval"]] <- 1L
    model <- optimizeModel(model)
    model@dims[["maxEval"]] <- maxEval
    ## a point mapped back whose objective cannot be computed keeps the
    ## routine's status for that
    if (model@dims[["fitStatus"]] != objectiveNotComputable) model@dims[["fitStatus"]] <- firstStatus
    model
}
