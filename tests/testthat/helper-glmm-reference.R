## Dense references of the generalised and nonlinear mixed models, written
## from their definitions with base R's dense linear algebra and
## stats::integrate. A model object is read only for its data and layout (y,
## X, Zt, prior weights, offset, the grouping factor, Gp); the relative
## covariance factors and the fixed effects are passed in by the caller.
##
## Generalised model. eta = offset + X beta + Z Lambda u, mu = linkinv(eta),
## d(u) = sum of the family's deviance residuals (prior weights included,
## dispersion 1) and the penalised objective phi(u) = d(u) + |u|^2.
## The deviance of the integrated likelihood is
##     -2 log int exp(-phi(u)/2) (2 pi)^(-q/2) du,
## and its Laplace approximation at the conditional mode u^ is
##     phi(u^) + log det H,   H = Lambda' Z' W Z Lambda + I,
## W = diag(pWt mu_eta^2 / V(mu)) at u^: H is half the expected Hessian of
## phi (the observed one too for canonical links). The mode solves
## Lambda' Z' diag(pWt mu_eta / V) (y - mu) = u; it is found by Newton steps
## with H as the Hessian and step halving on phi, to a gradient of ~1e-13.
##
## Nonlinear model. gamma = X beta + Z Lambda u has n*s entries, column j of
## the n x s matrix Phi = matrix(gamma, n, s) holds parameter j for every
## observation, and mu = f(Phi) with the n x s gradient G = df/dPhi. The
## objective is r(u) = sum pWt (y - mu)^2 + |u|^2, the Jacobian of mu in u is
## J = sum_j diag(G[, j]) (Z Lambda)[block j, ], H = J' W J + I, and the
## profiled Laplace deviance is log det H + n (1 + log(2 pi r(u^) / n)).

## Dense pieces of a model: Z (n*s x q, design order) and Z Lambda.
referenceDesign <- function(model, ST) {
    n <- model@dims[["n"]]
    Z <- t(as.matrix(model@Zt))
    Lambda <- denseLambda(ST, model@Gp)
    list(y = model@y, X = model@X, Z = Z, ZL = Z %*% Lambda, n = n,
         s = model@dims[["s"]], q = nrow(model@Zt),
         offset = if (length(model@offset)) model@offset else rep(0, n),
         pWt = if (length(model@pWt)) model@pWt else rep(1, n),
         group = as.integer(model@flist[[1]])[seq_len(n)])
}

logDeterminant <- function(H) as.numeric(determinant(H, logarithm = TRUE)$modulus)

## Positions (1-based, design order) of the nre random effects of level k of
## the single grouping factor: k + j * nl, j < nre.
levelPositions <- function(k, nl, nre) k + (seq_len(nre) - 1L) * nl

## Newton iteration for a mode: state(u) gives list(objective, gradient g =
## -objective'/2, hessian H = objective''/2 (or its expected form)), with
## step halving on the objective; a point where the objective is not finite
## (means outside the family's range) is a failed step.
denseMode <- function(state, q, tol = 1e-13, maxit = 500L) {
    u <- numeric(q)
    cur <- state(u)
    if (!is.finite(cur$objective)) stop("the dense reference is not defined at u = 0")
    for (it in seq_len(maxit)) {
        if (max(abs(cur$g)) < tol * max(1, sqrt(cur$objective))) return(list(u = u, state = cur))
        delta <- solve(cur$H, cur$g)
        step <- 1
        repeat {
            trial <- state(u + step * delta)
            ## near the mode the decrease is below the objective's rounding
            if (!is.finite(trial$objective)) {
                if (step < 1e-10) stop("the dense reference found no step inside the family's range")
            } else if (trial$objective <= cur$objective * (1 + 1e-13) || step < 1e-10) break
            step <- step / 2
        }
        u <- u + step * delta
        cur <- trial
    }
    stop("the dense reference mode did not converge")
}

## Everything the generalised model stores at the conditional mode for the
## given ST and fixef, or at the given u instead of the mode; u in design
## order. `tol` is the mode's relative gradient tolerance (denseMode).
glmmReference <- function(model, family, ST, fixef, u = NULL, tol = 1e-13) {
    d <- referenceDesign(model, ST)
    base <- unname(d$offset + drop(d$X %*% fixef))
    state <- function(u) {
        eta <- base + drop(d$ZL %*% u)
        mu <- family$linkinv(eta)
        muEta <- family$mu.eta(eta)
        if (!is.null(family$validmu) && !family$validmu(mu)) return(list(objective = Inf))
        v <- family$variance(mu)
        dev <- sum(family$dev.resids(d$y, mu, d$pWt))
        w <- d$pWt * muEta^2 / v
        list(objective = dev + sum(u^2), discrepancy = dev, eta = eta, mu = mu,
             muEta = muEta, var = v,
             g = drop(crossprod(d$ZL, d$pWt * (d$y - mu) * muEta / v)) - u,
             H = crossprod(d$ZL * sqrt(w)) + diag(d$q))
    }
    mode <- if (is.null(u)) denseMode(state, d$q, tol) else list(u = u, state = state(u))
    st <- mode$state
    sqrtrWt <- sqrt(d$pWt / st$var)
    weightedRSS <- sum((sqrtrWt * (d$y - st$mu))^2)
    uSquared <- sum(mode$u^2)
    logDetL2 <- logDeterminant(st$H)
    list(design = d, family = family, base = base, u = mode$u, H = st$H,
         eta = st$eta, mu = st$mu, muEta = st$muEta, var = st$var,
         sqrtrWt = sqrtrWt, sqrtXWt = sqrtrWt * st$muEta,
         resid = sqrtrWt * (d$y - st$mu),
         discrepancy = st$discrepancy, uSquared = uSquared, weightedRSS = weightedRSS,
         pwrss = uSquared + weightedRSS, logDetL2 = logDetL2,
         sigmaML = sqrt((uSquared + weightedRSS) / sum(sqrtrWt^2)),
         ML = st$discrepancy + uSquared + logDetL2)
}

## Integrate f over the plane R^nre (nre = 1 or 2; nested for 2) by
## stats::integrate; f maps an nre x m matrix of points to m values. In the
## references' coordinates the integrands are close to exp(-|t|^2 / 2), so
## the box |t_j| <= half holds all of their mass to far below the
## tolerances the tests use (the nested 2-D rule is the costly one: it
## takes a smaller box and a looser tolerance); a value that over- or
## underflows to a non-finite number counts as 0.
integrateOverPlane <- function(f, nre, tol = if (nre == 1L) 1e-11 else 1e-9,
                               half = if (nre == 1L) 20 else 12) {
    g <- function(t) {
        v <- f(t)
        v[!is.finite(v)] <- 0
        v
    }
    line <- function(h, rel.tol) integrate(h, -half, half, rel.tol = rel.tol,
                                           subdivisions = 2000L)$value
    if (nre == 1L) return(line(function(t) g(matrix(t, 1L)), tol))
    if (nre != 2L) stop("the integration reference covers one or two random effects per level")
    line(function(a) vapply(a, function(a1) line(function(b) g(rbind(a1, b, deparse.level = 0)), tol), 0),
         10 * tol)
}

## The integrated-likelihood deviance of a generalised model with one
## grouping factor: the integral factorises over its levels, and level k's
## integral is taken in coordinates t with u_k = u^_k + R^-1 t, R'R the
## level's block of H, so that the integrand is close to exp(-|t|^2 / 2).
##     -2 log int exp(-phi_k/2) (2 pi)^(-nre/2) du_k
##         = phi_k(u^) + 2 log det R + nre log(2 pi) - 2 log int exp(-(phi_k(u) - phi_k(u^))/2) dt
glmmIntegratedDeviance <- function(ref, integrate2 = integrateOverPlane) {
    d <- ref$design; family <- ref$family
    nl <- max(d$group); nre <- d$q %/% nl
    total <- 0
    for (k in seq_len(nl)) {
        idx <- levelPositions(k, nl, nre)
        obs <- which(d$group == k)
        ZLk <- d$ZL[obs, idx, drop = FALSE]
        ## phi_k at the columns of the nre x m matrix U of level-k effects
        phik <- function(U) {
            mu <- family$linkinv(ref$base[obs] + ZLk %*% U)
            dev <- family$dev.resids(rep(d$y[obs], ncol(U)), as.vector(mu),
                                     rep(d$pWt[obs], ncol(U)))
            colSums(matrix(dev, length(obs))) + colSums(U^2)
        }
        uhat <- ref$u[idx]
        R <- chol(ref$H[idx, idx, drop = FALSE])
        phihat <- phik(matrix(uhat))
        integral <- integrate2(function(t) exp(-(phik(uhat + backsolve(R, t)) - phihat) / 2), nre)
        total <- total + phihat + 2 * sum(log(diag(R))) + nre * log(2 * pi) - 2 * log(integral)
    }
    total
}

## The nonlinear model at the conditional mode (or at the given u). f(Phi,
## rows) returns the model value with its "gradient" attribute for the
## parameter matrix Phi, whose row r belongs to observation rows[r].
nlmmReference <- function(model, f, ST, fixef, u = NULL) {
    d <- referenceDesign(model, ST)
    n <- d$n; s <- d$s
    base <- unname(drop(d$X %*% fixef))
    evaluate <- function(u) {
        value <- f(matrix(base + drop(d$ZL %*% u), n, s), seq_len(n))
        G <- attr(value, "gradient")
        J <- Reduce(`+`, lapply(seq_len(s), function(j) G[, j] * d$ZL[(j - 1) * n + seq_len(n), , drop = FALSE]))
        r <- d$y - as.vector(value)
        list(objective = sum(d$pWt * r^2) + sum(u^2), mu = as.vector(value), V = G,
             g = drop(crossprod(J, d$pWt * r)) - u,
             H = crossprod(J * sqrt(d$pWt)) + diag(d$q), rss = sum(d$pWt * r^2))
    }
    mode <- if (is.null(u)) denseMode(evaluate, d$q) else list(u = u, state = evaluate(u))
    st <- mode$state
    uSquared <- sum(mode$u^2)
    pwrss <- st$objective
    logDetL2 <- logDeterminant(st$H)
    list(design = d, f = f, base = base, u = mode$u, H = st$H, mu = st$mu, V = st$V,
         sqrtXWt = sqrt(d$pWt) * st$V, discrepancy = st$rss, weightedRSS = st$rss,
         uSquared = uSquared, pwrss = pwrss, logDetL2 = logDetL2,
         sigmaML = sqrt(pwrss / sum(d$pWt)),
         ML = logDetL2 + n * (1 + log(2 * pi * pwrss / n)))
}

## The integrated-likelihood deviance of the nonlinear model at the common
## scale sigma^2 = pwrss(u^) / n, one grouping factor:
##     n log(2 pi sigma^2) + sum_k -2 log int exp(-r_k(u)/(2 sigma^2)) (2 pi sigma^2)^(-nre/2) du_k,
## with r_k the level's share of r(u); level k is integrated in coordinates
## u_k = u^_k + sigma R^-1 t.
nlmmIntegratedDeviance <- function(ref, integrate2 = integrateOverPlane) {
    d <- ref$design
    n <- d$n; s <- d$s
    nl <- max(d$group); nre <- d$q %/% nl
    sigma2 <- ref$pwrss / n
    sigma <- sqrt(sigma2)
    total <- n * log(2 * pi * sigma2)
    Phi <- matrix(ref$base, n, s)
    for (k in seq_len(nl)) {
        idx <- levelPositions(k, nl, nre)
        obs <- which(d$group == k)
        nk <- length(obs)
        ## the level's parameters: fixed part plus Z Lambda restricted to
        ## its rows of each block and its columns
        ZLk <- lapply(seq_len(s), function(j) d$ZL[(j - 1) * n + obs, idx, drop = FALSE])
        rk <- function(U) {
            P <- do.call(cbind, lapply(seq_len(s), function(j) as.vector(Phi[obs, j] + ZLk[[j]] %*% U)))
            value <- as.vector(ref$f(P, rep(obs, ncol(U))))
            colSums(matrix(rep(d$pWt[obs], ncol(U)) * (rep(d$y[obs], ncol(U)) - value)^2, nk)) +
                colSums(U^2)
        }
        uhat <- ref$u[idx]
        R <- chol(ref$H[idx, idx, drop = FALSE])
        rhat <- rk(matrix(uhat))
        integral <- integrate2(function(t) exp(-(rk(uhat + sigma * backsolve(R, t)) - rhat) /
                                                 (2 * sigma2)), nre)
        total <- total + rhat / sigma2 + 2 * sum(log(diag(R))) + nre * log(2 * pi) -
            2 * log(integral)
    }
    total
}

## u in the factor's order, as the model stores it: u[i] = design[perm[i]],
## and back.
factorOrder <- function(model, uDesign) uDesign[model@L@perm + 1L]
designOrder <- function(model, uFactor) uFactor[order(model@L@perm)]

## The logistic growth curve Asym / (1 + exp((xmid - x) / scal)) of the
## parameter matrix Phi (columns in the order given by `columns`), with its
## analytic gradient: an independent writing of the model function.
logisticReference <- function(x, columns = c("Asym", "xmid", "scal")) {
    force(x)
    function(Phi, rows = seq_len(nrow(Phi))) {
        colnames(Phi) <- columns
        xs <- x[rows]
        e <- exp((Phi[, "xmid"] - xs) / Phi[, "scal"])
        value <- Phi[, "Asym"] / (1 + e)
        G <- cbind(Asym = 1 / (1 + e),
                   xmid = -Phi[, "Asym"] * e / Phi[, "scal"] / (1 + e)^2,
                   scal = Phi[, "Asym"] * e * (Phi[, "xmid"] - xs) / Phi[, "scal"]^2 / (1 + e)^2)
        structure(value, gradient = G[, columns, drop = FALSE])
    }
}

## Logistic growth of the orange trees with random effects of Tree on the
## given parameters (or the given terms).
orangeModel <- function(parameters, random = list(factor = "Tree", parameters = parameters), ...)
    vidaNonlinearModel(circumference ~ SSlogis(age, Asym, xmid, scal), data = datasets::Orange,
                       start = c(Asym = 192, xmid = 728, scal = 353), random = random, ...)
