## Likelihood profiles and intervals for every parameter of a fit.
##
## The parameters a user sees: for each random-effects term the standard
## deviations and correlations of its coefficients (on the data's scale:
## sigma times the relative factor's for linear and nonlinear fits), the
## residual standard deviation "sigma" and the fixed effects. A profile
## holds one of them at a grid of values and minimises the fit's objective
## (criterion plus prior penalty) over all the others; the signed root
##   zeta(psi) = sign(psi - psi^) sqrt(objective(psi) - objective(psi^))
## is approximately standard normal, and the interval of level 1 - alpha
## is where |zeta| <= qnorm(1 - alpha / 2).
##
## The refits run over the library's single evaluations on a private deep
## copy of the model (those routines write into the object's slots):
## mer_ST_setPars sets the relative factors, vida_get_dev evaluates the
## criterion and vida_calculatePriorPenalty the penalty; nlminb minimises
## over the free coordinates. A linear model's engine profiles the residual
## scale: after an evaluation the deviance slot holds pwrss, log det L^2
## and log det RX^2, and at any sigma
##   ML(sigma)   = logDetL2 + nML log(2 pi sigma^2) + pwrss / sigma^2,
##   REML(sigma) = logDetL2 + logDetRX2 + nREML log(2 pi sigma^2) + pwrss / sigma^2,
## whose minima over sigma are the engine's profiled criteria. The
## nonlinear criterion profiles sigma in the same way (its ML form). This
## makes sigma, and standard deviations sigma * s, coordinates of their
## own. A fixed effect of a linear model, which the engine profiles out,
## is held by moving x_j beta_j into the offset and dropping column j.
## A generalised fit that estimates its dispersion phi (Gamma, inverse
## Gaussian, Gaussian with a link) has phi as a coordinate: its criterion
## at phi is the engine's with the prior weights w / phi plus
## sum h(y, w / phi) (dispersion.R), and every other profile frees phi.

## ----------------------------------------------------------------------
## The parameters of a fit: names and estimates.

## Per term: its coefficient names, group, and the positions of its
## standard deviations and correlations (packed order: column by column
## below the diagonal) in the covariance coordinates.
covarianceLayout <- function(x) {
    at <- 0L
    lapply(seq_along(x@ST), function(i) {
        cols <- x@misc$termColumns[[i]]
        q <- length(cols)
        pairs <- if (q > 1L) which(lower.tri(diag(q)), arr.ind = TRUE) else matrix(0L, 0L, 2L)
        pairs <- pairs[order(pairs[, 2L], pairs[, 1L]), , drop = FALSE]
        g <- x@groupNames[i]
        out <- list(q = q, sd = at + seq_len(q),
                    cor = at + q + seq_len(nrow(pairs)), pairs = pairs,
                    names = c(sprintf("sd_%s|%s", cols, g),
                              sprintf("cor_%s.%s|%s", cols[pairs[, 1L]], cols[pairs[, 2L]], g)))
        at <<- at + q + nrow(pairs)
        out
    })
}

## Does the fit carry a residual scale that the criterion estimates? Does
## it estimate a dispersion (a generalised fit of the Gamma, inverse
## Gaussian or Gaussian family, whose dispersion is a parameter of the
## criterion)?
hasResidualScale <- function(x) fitKind(x) != "generalised"
hasDispersion <- function(x) dispersionEstimated(x)

## The point prior that holds a linear model's scale, or NULL.
heldScale <- function(x) {
    vp <- x@var.prior
    if (is.null(vp) || length(vp@type) != 1L || vp@type != 1L || !identical(vp@families, 7L)) return(NULL)
    x@deviance[[if (x@dims[["useREML"]] != 0L) "sigmaREML" else "sigmaML"]]
}

## The estimates, named as confint and profile name them: "sigma" is the
## residual standard deviation, "dispersion" the dispersion phi itself.
fitParameters <- function(x) {
    layout <- covarianceLayout(x)
    cov <- unlist(lapply(seq_along(layout), function(i) {
        S <- termCovariance(x, i)
        sd <- sqrt(diag(S))
        r <- if (nrow(layout[[i]]$pairs)) S[layout[[i]]$pairs] / (sd[layout[[i]]$pairs[, 1L]] * sd[layout[[i]]$pairs[, 2L]])
             else numeric(0)
        r[!is.finite(r)] <- 0
        c(sd, r)
    }))
    names(cov) <- make.unique(unlist(lapply(layout, `[[`, "names")))
    sigma <- if (hasResidualScale(x)) c(sigma = fitSigma(x))
             else if (hasDispersion(x)) c(dispersion = x@misc$dispersion)
    c(cov, sigma, fixef.voruFit(x))
}

## ----------------------------------------------------------------------
## The objective on a private copy of the model, in natural coordinates.

## The ST parameters (mer_ST_setPars order: per term the scales, then T
## below the diagonal column by column) of a term's standard deviations and
## correlations, through a Cholesky factor that allows semidefinite
## covariances (a zero pivot gives a zero column). NULL when the
## correlations do not form a positive semidefinite matrix.
stFromSdCor <- function(sd, cor, pairs) {
    q <- length(sd)
    if (q == 1L) return(sd)
    R <- diag(q)
    R[pairs] <- cor
    R[pairs[, 2:1, drop = FALSE]] <- cor
    S <- R * outer(sd, sd)
    L <- matrix(0, q, q)
    for (j in seq_len(q)) {
        k <- seq_len(j - 1L)
        d <- S[j, j] - sum(L[j, k]^2)
        if (d < -1e-10 * max(S[j, j], 1e-300)) return(NULL)
        L[j, j] <- sqrt(max(d, 0))
        for (i in seq.int(j + 1L, length.out = q - j)) {
            v <- S[i, j] - sum(L[i, k] * L[j, k])
            if (L[j, j] > 0) L[i, j] <- v / L[j, j]
            else if (abs(v) > 1e-8 * sqrt(S[i, i] * S[j, j])) return(NULL)
        }
    }
    s <- diag(L)
    Tm <- sweep(L, 2L, ifelse(s > 0, s, 1), "/")
    c(s, Tm[pairs])
}

anyPriorSet <- function(model)
    any(vapply(model@cov.prior, isPriorSet, NA)) || isPriorSet(model@fixef.prior) || isPriorSet(model@var.prior)

## A profiling problem: the objective of a model copy as a function of its
## coordinates, the covariance coordinates of every term, then "sigma" when
## the criterion is written at a free scale or "dispersion" when it is
## estimated, then the fixed effects when they are coordinates (generalised
## and nonlinear models). `ml` evaluates a linear model's ML criterion
## whatever the fit used.
newProblem <- function(fit, model, ml = FALSE) {
    P <- new.env(parent = emptyenv())
    if (ml) model@dims[["useREML"]] <- 0L
    P$m <- model
    P$kind <- fitKind(fit)
    P$layout <- covarianceLayout(fit)
    nCov <- sum(vapply(P$layout, function(t) length(t$sd) + length(t$cor), 1L))
    P$heldSigma <- if (fitKind(fit) == "linear") heldScale(model) else NULL
    P$freeSigma <- hasResidualScale(fit) && is.null(P$heldSigma)
    if (fitKind(fit) == "linear" && P$freeSigma && !canProfileScale(model))
        stop(absoluteFixefPriorMessage, call. = FALSE)
    p <- model@dims[["p"]]
    P$reml <- fitKind(fit) == "linear" && model@dims[["useREML"]] != 0L
    common <- fitKind(fit) == "linear" && !is.null(model@fixef.prior) && identical(model@fixef.prior@type, 1L)
    n <- model@dims[["n"]]
    P$count <- if (P$reml) n - p + if (common) p else 0 else n + if (common) p else 0
    P$penalised <- anyPriorSet(model)
    P$fixefCoordinates <- fitKind(fit) != "linear"
    P$iSigma <- if (P$freeSigma) nCov + 1L else integer(0)
    ## a dispersion fit's criterion at phi: the engine's at prior weights
    ## w / phi plus sum h(y, w / phi) (dispersionCriterion)
    P$dispersion <- hasDispersion(fit)
    P$iPhi <- if (P$dispersion) nCov + 1L else integer(0)
    if (P$dispersion) {
        w <- fitWeights(fit)
        P$w <- if (is.null(w)) rep(1, n) else as.numeric(w)
        P$familyName <- modelFamilyName(model)
    }
    P$iBeta <- if (P$fixefCoordinates) nCov + length(P$iSigma) + length(P$iPhi) + seq_len(p) else integer(0)
    P$nCov <- nCov
    P$n <- nCov + length(P$iSigma) + length(P$iPhi) + length(P$iBeta)
    lower <- rep(-Inf, P$n); upper <- rep(Inf, P$n)
    for (t in P$layout) {
        lower[t$sd] <- 0
        lower[t$cor] <- -1; upper[t$cor] <- 1
    }
    lower[c(P$iSigma, P$iPhi)] <- 0
    P$lower <- lower; P$upper <- upper
    P
}

absoluteFixefPriorMessage <- "the fixed-effect prior of this fit is on the absolute scale, so that the engine optimises the residual scale inside each evaluation: no profiles, and no Wald intervals but those of the fixed effects; use method = \"boot\""

## Can the linear engine profile the scale (no fixed-effect prior, or one
## on the common scale)?
canProfileScale <- function(model) {
    fp <- model@fixef.prior
    if (is.null(fp) || length(fp@type) != 1L || fp@type == 0L) return(TRUE)
    identical(fp@type, 1L) && identical(fp@scales[1L], 3L)
}

## The scale that multiplies the relative factors at coordinates x.
problemSigma <- function(P, x) {
    if (P$freeSigma) x[P$iSigma]
    else if (!is.null(P$heldSigma)) P$heldSigma
    else 1
}

## The objective at coordinates x: +Inf outside the admissible region.
problemObjective <- function(P, x) {
    if (any(is.na(x)) || any(x < P$lower) || any(x > P$upper)) return(Inf)
    sigma <- problemSigma(P, x)
    if (!(sigma > 0)) return(Inf)
    pars <- vector("list", length(P$layout))
    for (i in seq_along(P$layout)) {
        t <- P$layout[[i]]
        st <- stFromSdCor(x[t$sd] / sigma, x[t$cor], t$pairs)
        if (is.null(st)) return(Inf)
        pars[[i]] <- st
    }
    if (P$dispersion) {
        phi <- x[P$iPhi]
        if (!(phi > 0)) return(Inf)
        P$m@pWt <- P$w / phi
    }
    .Call(mer_ST_setPars, P$m, unlist(pars))
    if (P$fixefCoordinates) P$m@fixef <- x[P$iBeta]
    ## an evaluation the engine refuses (a factorisation that fails far
    ## from the optimum, conditional means outside the family's range) is
    ## outside the admissible region
    dev <- tryCatch(.Call(vida_get_dev, P$m), error = function(e) NA_real_)
    if (is.na(dev)) return(Inf)
    if (P$dispersion) dev <- dev + dispersionTerm(P$familyName, P$m@y, P$w, phi)
    if (P$freeSigma) {
        d <- P$m@deviance
        dev <- d[["logDetL2"]] + (if (P$reml) d[["logDetRX2"]] else 0) +
            P$count * log(2 * pi * sigma^2) + d[["pwrss"]] / sigma^2
        if (P$penalised) P$m@deviance[c("sigmaML", "sigmaREML")] <- sigma
    }
    if (P$penalised) dev <- dev + .Call(vida_calculatePriorPenalty, P$m)
    if (is.na(dev)) Inf else dev
}

## The natural parameters at coordinates x (after an evaluation there):
## the covariance coordinates, sigma or the dispersion, and the fixed
## effects.
problemState <- function(P, x) {
    f <- problemObjective(P, x)
    beta <- if (P$fixefCoordinates) x[P$iBeta] else P$m@fixef + 0
    list(f = f, cov = x[seq_len(P$nCov)], sigma = if (P$freeSigma) x[P$iSigma] else P$heldSigma,
         dispersion = if (P$dispersion) x[P$iPhi], beta = beta)
}

## Minimise over the coordinates that are not held (held: a named vector
## of positions and values), starting at x. With P$fixefHessian (the
## fixed effects' information RX'RX of the fit, proportional to the
## objective's curvature in them) the free fixed effects are optimised in
## whitened coordinates z, beta = start + R^-1 z with R'R the free block: a
## badly conditioned design (a covariate far from 0) makes the fixed
## effects nearly collinear, and the quasi-Newton steps would stop short
## of the minimum in that valley.
problemMinimise <- function(P, x, held = integer(0), values = numeric(0)) {
    x[held] <- values
    free <- setdiff(seq_len(P$n), held)
    if (!length(free)) return(list(x = x, f = problemObjective(P, x), ok = TRUE, message = ""))
    x[free] <- pmin(pmax(x[free], P$lower[free]), P$upper[free])
    scale <- if (is.null(P$scale)) 1 / pmax(abs(x[free]), 0.05 * max(abs(x[free]), 1e-3)) else P$scale[free]
    whitened <- intersect(free, P$iBeta)
    R <- if (!is.null(P$fixefHessian) && length(whitened) > 1L) {
             pos <- match(whitened, P$iBeta)
             tryCatch(chol(P$fixefHessian[pos, pos, drop = FALSE]), error = function(e) NULL)
         }
    if (is.null(R)) whitened <- integer(0)
    plain <- setdiff(free, whitened)
    origin <- x[whitened]
    toX <- function(z) {
        y <- x
        y[plain] <- z[seq_along(plain)]
        if (length(whitened)) y[whitened] <- origin + backsolve(R, z[length(plain) + seq_along(whitened)])
        y
    }
    k <- length(whitened)
    lower <- c(P$lower[plain], rep(-Inf, k))
    upper <- c(P$upper[plain], rep(Inf, k))
    scale <- c(scale[match(plain, free)], rep(1, k))
    run <- function(z0)
        nlminb(z0, function(z) problemObjective(P, toX(z)), lower = lower, upper = upper, scale = scale,
               control = list(eval.max = 2000L, iter.max = 1000L))
    r <- run(c(x[plain], numeric(k)))
    ## Started at the minimum itself (a refined point of the profile) the
    ## optimiser has no picture of the curvature and its difference
    ## gradients are at the criterion's rounding: it may end in false
    ## convergence there. It is run once more from a point moved by about
    ## a tenth of each coordinate's scale, and a convergence there to the
    ## same objective (or a lower one) is the answer.
    if (r$convergence != 0L && is.finite(r$objective)) {
        again <- run(pmin(pmax(r$par + 0.1 / scale, lower), upper))
        if ((again$convergence == 0L && again$objective <= r$objective + 1e-8 * max(1, abs(r$objective))) ||
            again$objective < r$objective) r <- again
    }
    list(x = toX(r$par), f = r$objective, ok = r$convergence == 0L && is.finite(r$objective), message = r$message)
}

## The optimiser's scales: the square roots of the objective's diagonal
## curvature at x (one-sided at a bound), so that the quasi-Newton start
## matches the problem; 1/|x| where a curvature is not positive.
problemScale <- function(P, x) {
    f0 <- problemObjective(P, x)
    typical <- max(abs(x), 1e-2)
    vapply(seq_len(P$n), function(i) {
        h <- 1e-3 * max(abs(x[i]), 1e-2 * typical)
        e <- replace(numeric(P$n), i, h)
        c2 <- if (x[i] - h >= P$lower[i] && x[i] + h <= P$upper[i])
                  (problemObjective(P, x + e) - 2 * f0 + problemObjective(P, x - e)) / h^2
              else if (x[i] - h < P$lower[i])
                  (problemObjective(P, x + 2 * e) - 2 * problemObjective(P, x + e) + f0) / h^2
              else (problemObjective(P, x - 2 * e) - 2 * problemObjective(P, x - e) + f0) / h^2
        if (is.finite(c2) && c2 > 0) sqrt(c2) else 1 / max(abs(x[i]), 1e-2 * typical)
    }, 0)
}

## The objective's Hessian at x by differences (relative steps 1e-4).
problemHessian <- function(P, x)
    optimHess(x, function(z) problemObjective(P, z),
              control = list(parscale = pmax(abs(x), 1e-3), ndeps = rep(1e-4, P$n)))

## How the other fixed effects' optimum moves with fixed effect j of a
## generalised or nonlinear problem, to first order: -G_ff^-1 G_fj with
## G = RX'RX, the fixed effects' information given the covariance
## parameters (from the fit's own factor, exact where difference quotients
## of the objective are not: in a badly conditioned design G is nearly
## singular). A vector over the problem's coordinates: 1 at beta_j, 0 at
## the covariance coordinates.
fixefDirection <- function(P, G, j) {
    d <- numeric(P$n)
    d[P$iBeta[j]] <- 1
    f <- seq_len(nrow(G))[-j]
    if (length(f)) d[P$iBeta[f]] <- -solve(G[f, f, drop = FALSE], G[f, j])
    d
}

## ----------------------------------------------------------------------
## Profiles.

## The coordinates of a fit's estimates in a problem.
fitCoordinates <- function(P, fit) {
    est <- fitParameters(fit)
    nCov <- P$nCov
    x <- numeric(P$n)
    x[seq_len(nCov)] <- est[seq_len(nCov)]
    if (P$freeSigma) x[P$iSigma] <- est[["sigma"]]
    if (P$dispersion) x[P$iPhi] <- est[["dispersion"]]
    if (P$fixefCoordinates) x[P$iBeta] <- fit@fixef
    x
}

## A problem for a fixed effect of a linear model: column j dropped, its
## contribution x_j b moved into the offset by setHeld(b). ML criterion.
fixefProblem <- function(fit, j) {
    model <- modelCopy(fit)
    base <- if (length(model@offset)) model@offset + 0 else numeric(model@dims[["n"]])
    xj <- model@X[, j] + 0
    model@X <- model@X[, -j, drop = FALSE]
    p <- ncol(model@X)
    model@dims[["p"]] <- p
    model@RZX <- matrix(0, nrow(model@RZX), p)
    model@RX <- matrix(0, p, p)
    model@fixef <- numeric(p)
    P <- newProblem(fit, model, ml = TRUE)
    P$setHeld <- function(b) P$m@offset <- base + b * xj
    P
}

## The signed-root profile of one parameter. g(psi, start) refits with the
## parameter at psi from the coordinates `start`, returning list(f, x,
## state); the centre is the unconstrained optimum (psi0, x0, f0). The grid
## goes out from the optimum in steps of about zstep in zeta until |zeta|
## passes zmax or the parameter reaches its bound; then the crossings of
## |zeta| = each of `cuts` are refined by secant steps on the profile itself.
## The first refit of each side starts from x0 moved along `direction` (how
## the optimum moves with the parameter, fixefDirection) when given; the
## later ones from the last two points, extrapolated.
profileParameter <- function(g, psi0, x0, f0, state0, bounds, step0, zmax, cuts, maxpts = 40L,
                             direction = NULL) {
    pts <- list(list(psi = psi0, zeta = 0, f = f0, x = x0, state = state0))
    notes <- note()
    lowest <- f0
    zetaOf <- function(psi, f) {
        if (f < lowest) lowest <<- f
        sign(psi - psi0) * sqrt(max(f - f0, 0))
    }
    failures <- character(0)
    ## an objective of plus infinity at a bound (an SD of 0 under a prior
    ## that excludes it) is the profile's value there, not a failed refit
    evalAt <- function(psi, start) {
        r <- g(psi, start)
        if (!isTRUE(r$ok) && !(identical(r$f, Inf) && psi %in% bounds[1:2]))
            failures <<- c(failures, r$message)
        list(psi = psi, zeta = zetaOf(psi, r$f), f = r$f, x = r$x, state = r$state)
    }
    zstep <- zmax / 4
    sides <- list()
    for (dir in c(-1, 1)) {
        bound <- if (dir < 0) bounds[1L] else bounds[2L]
        side <- list()
        last <- pts[[1L]]; prev <- NULL
        step <- step0
        reached <- FALSE
        if (psi0 == bound) {
            sides[[if (dir < 0) "lower" else "upper"]] <- list(points = side, boundary = TRUE)
            next
        }
        for (k in seq_len(maxpts)) {
            psi <- last$psi + dir * step
            if (dir * (psi - bound) >= 0) psi <- bound
            if (bound == 0 && dir < 0 && bounds[3L] > 0) psi <- max(psi, last$psi / 4)
            start <- if (is.null(prev)) {
                         if (is.null(direction)) last$x else last$x + direction * (psi - last$psi)
                     }
                     else last$x + (last$x - prev$x) * (psi - last$psi) / (last$psi - prev$psi)
            pt <- evalAt(psi, start)
            side[[length(side) + 1L]] <- pt
            if (abs(pt$zeta) >= zmax) { reached <- TRUE; break }
            if (psi == bound) break
            slope <- (abs(pt$zeta) - abs(last$zeta)) / abs(pt$psi - last$psi)
            newStep <- if (slope > 0) zstep / slope else 10 * step
            step <- min(max(newStep, step / 4), 10 * step)
            prev <- last; last <- pt
        }
        sides[[if (dir < 0) "lower" else "upper"]] <-
            list(points = side, boundary = !reached && length(side) && side[[length(side)]]$psi == bound,
                 unreached = !reached && !(length(side) && side[[length(side)]]$psi == bound))
    }
    ## refine each crossing of |zeta| = cut on the profile: the monotone
    ## spline through the points so far gives the next guess, kept inside
    ## the bracket (bisection otherwise, as when an end is infinite: an SD
    ## at 0 under a prior that excludes it)
    for (s in names(sides)) {
        side <- sides[[s]]$points
        target <- if (s == "lower") -1 else 1
        for (cut in cuts) {
            for (it in 1:10) {
                all <- c(list(pts[[1L]]), side)
                all <- all[order(abs(vapply(all, `[[`, 0, "psi") - psi0))]
                z <- abs(vapply(all, `[[`, 0, "zeta"))
                above <- which(z >= cut)
                if (!length(above) || above[1L] == 1L) break
                hi <- all[[above[1L]]]
                lo <- all[[above[1L] - 1L]]
                if (abs(abs(hi$zeta) - cut) < 1e-6 || abs(abs(lo$zeta) - cut) < 1e-6) break
                finite <- all[is.finite(z)]
                d <- data.frame(.zeta = vapply(finite, `[[`, 0, "zeta"), .focal = vapply(finite, `[[`, 0, "psi"))
                psi <- if (is.finite(hi$zeta)) profileInverse(d)(target * cut) else NA
                w <- (psi - lo$psi) / (hi$psi - lo$psi)
                if (!is.finite(w) || w <= 0 || w >= 1) w <- 0.5
                psi <- lo$psi + w * (hi$psi - lo$psi)
                start <- if (all(is.finite(hi$x))) lo$x + w * (hi$x - lo$x) else lo$x
                side[[length(side) + 1L]] <- evalAt(psi, start)
            }
        }
        sides[[s]]$points <- side
    }
    all <- c(sides$lower$points, pts, sides$upper$points)
    list(points = all[order(vapply(all, `[[`, 0, "psi"))],
         lowerBoundary = isTRUE(sides$lower$boundary), upperBoundary = isTRUE(sides$upper$boundary),
         lowerUnreached = isTRUE(sides$lower$unreached), upperUnreached = isTRUE(sides$upper$unreached),
         lowest = lowest, failures = failures)
}

##' @export
profile.voruFit <- function(fitted, which, level = 0.95, zmax, ...) {
    refuseDots("profile", ...)
    fit <- fitted
    if (!is.numeric(level) || !length(level) || any(!is.finite(level)) || any(level <= 0 | level >= 1))
        stop("level must be numbers between 0 and 1", call. = FALSE)
    cuts <- qnorm((1 + sort(unique(level))) / 2)
    if (missing(zmax)) zmax <- max(cuts) + 0.3
    else if (!is.numeric(zmax) || length(zmax) != 1L || !is.finite(zmax) || zmax <= max(cuts))
        stop("zmax must be one number beyond the quantile of the highest level", call. = FALSE)
    est <- fitParameters(fit)
    profiled <- profileableParameters(fit)
    which <- selectParameters(fit, if (missing(which)) NULL else which, names(est))
    notes <- note()
    skipped <- setdiff(which, names(profiled))
    for (nm in skipped) notes <- c(notes, note(nm, notProfiledReason(fit, nm)))
    which <- intersect(which, names(profiled))
    P <- newProblem(fit, modelCopy(fit))
    base <- problemMinimise(P, fitCoordinates(P, fit))
    P$scale <- problemScale(P, base$x)
    state0 <- problemState(P, base$x)
    notes <- c(notes, checkBaseline(fit, P, base$f))
    ## the fixed effects' information, for the whitened coordinates of
    ## problemMinimise and the start of their own profiles
    G <- if (P$fixefCoordinates && length(P$iBeta)) crossprod(fit@RX)
    if (!is.null(G) && all(is.finite(G)) && !inherits(tryCatch(chol(G), error = identity), "error"))
        P$fixefHessian <- G
    else G <- NULL
    rows <- list()
    for (nm in which) {
        info <- profiled[[nm]]
        if (info$type == "fixef" && fitKind(fit) == "linear") {
            j <- info$index
            Q <- fixefProblem(fit, j)
            Q$scale <- P$scale
            if (P$reml) {
                ## the ML optimum is the centre of a REML fit's fixed-effect profile
                M <- newProblem(fit, modelCopy(fit), ml = TRUE)
                M$scale <- P$scale
                mb <- problemMinimise(M, base$x)
                ms <- problemState(M, mb$x)
                centre <- list(psi = ms$beta[j], x = mb$x, f = mb$f, state = ms)
            } else centre <- list(psi = state0$beta[j], x = base$x, f = base$f, state = state0)
            g <- local({
                Q <- Q; j <- j
                function(psi, start) {
                    Q$setHeld(psi)
                    r <- problemMinimise(Q, start)
                    s <- problemState(Q, r$x)
                    s$beta <- append(s$beta, psi, after = j - 1L)
                    list(f = r$f, x = r$x, state = s, ok = r$ok, message = r$message)
                }
            })
            se <- sqrt(diag(fitVcov(fit)))[j]
            bounds <- c(-Inf, Inf, 0)
        } else {
            k <- info$index
            centre <- list(psi = base$x[k], x = base$x, f = base$f, state = state0)
            g <- local({
                k <- k
                function(psi, start) {
                    r <- problemMinimise(P, start, k, psi)
                    list(f = r$f, x = r$x, state = problemState(P, r$x), ok = r$ok, message = r$message)
                }
            })
            se <- if (info$type == "fixef") sqrt(diag(fitVcov(fit)))[info$beta] else NA
            bounds <- switch(info$type, sd = c(0, Inf, 0), cor = c(-1, 1, 0), sigma = ,
                             dispersion = c(0, Inf, 1), c(-Inf, Inf, 0))
        }
        step0 <- if (is.finite(se) && se > 0) se * zmax / 4
                 else if (abs(centre$psi) > 0) 0.2 * abs(centre$psi)
                 else 0.2 * (if (P$freeSigma) state0$sigma else 1)
        if (info$type == "cor") step0 <- 0.1
        direction <- if (!is.null(G) && info$type == "fixef" && fitKind(fit) != "linear")
                         fixefDirection(P, G, info$beta)
        pr <- profileParameter(g, centre$psi, centre$x, centre$f, centre$state, bounds, step0, zmax, cuts,
                               direction = direction)
        if (pr$lowest < centre$f - 1e-6 * max(1, abs(centre$f)))
            warning(sprintf("profile of %s: the objective falls %.3g below the fit's optimum: the fit is not at the optimum",
                            nm, centre$f - pr$lowest), call. = FALSE)
        if (length(pr$failures))
            warning(sprintf("profile of %s: %d of %d refits ended without convergence (%s): the interval may be wrong",
                            nm, length(pr$failures), length(pr$points) - 1L,
                            paste(unique(pr$failures), collapse = "; ")), call. = FALSE)
        rows[[nm]] <- profileRows(nm, pr$points, names(est), fit)
        attr(rows[[nm]], "ends") <- c(lowerBoundary = pr$lowerBoundary, upperBoundary = pr$upperBoundary,
                                      lowerUnreached = pr$lowerUnreached, upperUnreached = pr$upperUnreached)
        attr(rows[[nm]], "estimate") <- centre$psi
        if (info$type == "fixef" && P$reml)
            notes <- c(notes, note(nm, "profiled on the ML criterion (the REML criterion does not depend on the fixed effects)"))
    }
    out <- do.call(rbind, c(unname(rows), list(make.row.names = FALSE)))
    if (is.null(out)) out <- data.frame(.par = character(0), .zeta = numeric(0))
    out$.par <- factor(out$.par, levels = which)
    structure(out, class = c("voruProfile", "data.frame"),
              estimates = vapply(rows, attr, 0, "estimate"),
              ends = lapply(rows, attr, "ends"), notes = notes,
              penalised = P$penalised, criterion = criterionName(fit), levels = sort(unique(level)))
}

## One data frame of rows per profile point: the parameter, zeta, and the
## values of every parameter at the point.
profileRows <- function(nm, points, allNames, fit) {
    vals <- t(vapply(points, function(p) {
        s <- p$state
        c(s$cov, if (hasResidualScale(fit)) s$sigma else if (hasDispersion(fit)) s$dispersion, s$beta)
    }, numeric(length(allNames))))
    colnames(vals) <- allNames
    data.frame(.par = nm, .zeta = vapply(points, `[[`, 0, "zeta"),
               .focal = vapply(points, `[[`, 0, "psi"), vals, check.names = FALSE)
}

## The parameters that can be profiled, by name: their type and position.
profileableParameters <- function(fit) {
    est <- fitParameters(fit)
    layout <- covarianceLayout(fit)
    nCov <- sum(vapply(layout, function(t) length(t$sd) + length(t$cor), 1L))
    out <- list()
    nms <- names(est)
    for (t in layout) {
        for (k in t$sd) out[[nms[k]]] <- list(type = "sd", index = k)
        for (k in seq_along(t$cor)) {
            pair <- t$pairs[k, ]
            ## a correlation with a coefficient whose SD is 0 is not identified
            if (all(est[t$sd[pair]] > 0)) out[[nms[t$cor[k]]]] <- list(type = "cor", index = t$cor[k])
        }
    }
    freeSigma <- hasResidualScale(fit) && (fitKind(fit) != "linear" || is.null(heldScale(fit)))
    if (freeSigma) out[["sigma"]] <- list(type = "sigma", index = nCov + 1L)
    if (hasDispersion(fit)) out[["dispersion"]] <- list(type = "dispersion", index = nCov + 1L)
    scaleCoordinate <- freeSigma || hasDispersion(fit)
    beta <- names(fixef.voruFit(fit))
    ## dropping a column would break the layout of a prior on the fixed
    ## effects of a linear model, which holds all of them
    if (fitKind(fit) == "linear" && isPriorSet(fit@fixef.prior)) beta <- character(0)
    for (j in seq_along(beta))
        out[[beta[j]]] <- list(type = "fixef", index = if (fitKind(fit) == "linear") j else nCov + scaleCoordinate + j,
                               beta = j)
    out
}

notProfiledReason <- function(fit, nm) {
    if (nm %in% names(fixef.voruFit(fit)))
        return("a fixed effect of a linear fit with a prior on the fixed effects is not profiled: use method = \"Wald\" or \"boot\"")
    if (nm == "sigma") return("the residual scale is held by its point prior")
    "a correlation with a coefficient whose standard deviation is 0 is not identified"
}

printNotes <- function(notes)
    if (length(notes))
        cat(paste0("Note: ", ifelse(nzchar(names(notes)), paste0(names(notes), ": "), ""), notes), sep = "\n")


## Notes of intervals and profiles: texts named by their parameter ("" for
## the whole fit).
note <- function(parameter = character(0), text = character(0)) stats::setNames(text, parameter)

## Parameter selection: names, or positions in the full list.
selectParameters <- function(fit, parm, all) {
    if (is.null(parm)) return(all)
    if (is.numeric(parm)) {
        if (any(!is.finite(parm)) || any(parm < 1 | parm > length(all) | parm != round(parm)))
            stop(sprintf("parm: positions must be between 1 and %d", length(all)), call. = FALSE)
        return(all[parm])
    }
    if (!is.character(parm) || anyNA(parm))
        stop("parm must be parameter names or positions", call. = FALSE)
    unknown <- setdiff(parm, all)
    if (length(unknown))
        stop(sprintf("parm names no parameter of the fit: %s (the parameters are %s)",
                     paste(unknown, collapse = ", "), paste(all, collapse = ", ")), call. = FALSE)
    parm
}

## The re-minimised baseline must not be far below the fit's objective. A
## linear or nonlinear fit with priors profiles the residual scale from the
## likelihood alone, while the covariance priors read it: the joint minimum
## of the penalised objective over all parameters, the scale included,
## then lies a little lower, and it is the centre of the profiles (a note
## says by how much). Otherwise a lower objective means that the fit did
## not reach the optimum, which is a warning.
checkBaseline <- function(fit, P, f) {
    reported <- fit@misc$objective
    gap <- reported - f
    if (!is.finite(reported) || gap <= 1e-6 * max(1, abs(reported))) return(note())
    if (P$penalised && P$freeSigma)
        return(note("", sprintf("the fit profiles the residual scale from the likelihood alone; the profiles are centred at the joint minimum of the penalised objective over all parameters, %.3g below the fit's objective",
                                gap)))
    warning(sprintf("the profile's optimum has an objective %.4g below the fit's: the fit is not at the optimum",
                    gap), call. = FALSE)
    note()
}

## ----------------------------------------------------------------------
## Intervals from a profile.

##' @export
confint.voruProfile <- function(object, parm, level = 0.95, ...) {
    refuseDots("confint", ...)
    checkConfidenceLevel(level)
    pars <- levels(object$.par)
    parm <- if (missing(parm)) pars else selectParameters(NULL, parm, pars)
    z <- qnorm((1 + level) / 2)
    ends <- attr(object, "ends")
    notes <- note()
    ci <- matrix(NA_real_, length(parm), 2L, dimnames = list(parm, levelNames(level)))
    for (nm in parm) {
        d <- object[object$.par == nm, , drop = FALSE]
        e <- ends[[nm]]
        inv <- profileInverse(d)
        for (side in 1:2) {
            target <- if (side == 1L) -z else z
            zs <- d$.zeta
            if ((side == 1L && min(zs) <= target) || (side == 2L && max(zs) >= target)) {
                ci[nm, side] <- inv(target)
            } else if (e[[if (side == 1L) "lowerBoundary" else "upperBoundary"]]) {
                ci[nm, side] <- if (side == 1L) min(d$.focal) else max(d$.focal)
                notes <- c(notes, note(nm, sprintf("the %s end is the boundary %s (the profile stays within the cutoff up to it)",
                                                   if (side == 1L) "lower" else "upper", format(ci[nm, side]))))
            } else {
                notes <- c(notes, note(nm, sprintf("the profile does not reach the %s end of this level",
                                                   if (side == 1L) "lower" else "upper")))
            }
        }
    }
    own <- attr(object, "notes")
    structure(ci, notes = c(own[names(own) %in% c("", parm)], notes),
              penalised = attr(object, "penalised"), method = "profile", class = c("voruConfint", "matrix"))
}

## psi as a function of zeta for one parameter's points: a monotone
## spline through the points whose zeta increases with psi.
profileInverse <- function(d) {
    d <- d[order(d$.focal), , drop = FALSE]
    keep <- c(TRUE, diff(d$.zeta) > 0)
    ## drop points that break monotonicity (optimiser noise)
    while (!all(keep)) {
        d <- d[keep, , drop = FALSE]
        keep <- c(TRUE, diff(d$.zeta) > 0)
    }
    if (nrow(d) < 2L) return(function(z) rep(d$.focal[1L], length(z)))
    splinefun(d$.zeta, d$.focal, method = "monoH.FC")
}

checkConfidenceLevel <- function(level) {
    if (!is.numeric(level) || length(level) != 1L || !is.finite(level) || level <= 0 || level >= 1)
        stop("level must be one number between 0 and 1", call. = FALSE)
}

levelNames <- function(level) {
    a <- (1 - level) / 2
    paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3), "%")
}

##' @export
print.voruConfint <- function(x, ...) {
    m <- unclass(x)
    attributes(m) <- attributes(m)[c("dim", "dimnames")]
    print(m, ...)
    printIntervalNotes(x)
    invisible(x)
}

## What intervals print below the table: whether the objective is
## penalised, the notes, and the bootstrap's counts.
printIntervalNotes <- function(x) {
    if (isTRUE(attr(x, "penalised")))
        cat("The intervals are of the penalised objective (criterion plus the priors' penalty).\n")
    printNotes(attr(x, "notes"))
    extra <- attr(x, "bootstrap")
    if (!is.null(extra))
        cat(sprintf("Bootstrap: %d simulations, %d used; %d refits failed, %d ended without convergence.\n",
                    extra[["nsim"]], extra[["used"]], extra[["failed"]], extra[["unconverged"]]))
}

## ----------------------------------------------------------------------
## confint of a fit.

##' @export
confint.voruFit <- function(object, parm, level = 0.95, method = c("profile", "Wald", "boot"),
                            nsim = 500L, seed = NULL, progress = interactive(), ...) {
    refuseDots("confint", ...)
    method <- match.arg(method)
    checkConfidenceLevel(level)
    all <- names(fitParameters(object))
    parm <- selectParameters(object, if (missing(parm)) NULL else parm, all)
    switch(method,
           profile = {
               pr <- profile.voruFit(object, which = parm, level = level)
               ci <- confint.voruProfile(pr, level = level)
               out <- matrix(NA_real_, length(parm), 2L, dimnames = list(parm, colnames(ci)))
               out[rownames(ci), ] <- ci
               own <- attr(pr, "notes")
               structure(out, notes = c(own[!(names(own) %in% c("", rownames(ci)))], attr(ci, "notes")),
                         penalised = attr(ci, "penalised"), method = "profile",
                         class = c("voruConfint", "matrix"))
           },
           Wald = waldIntervals(object, parm, level),
           boot = bootIntervals(object, parm, level, nsim, seed, progress))
}

## Wald intervals: for the fixed effects from their covariance; for the
## covariance parameters, sigma and the dispersion from the numerical
## Hessian of the objective in these coordinates (not at a bound: an SD at
## 0 or a correlation at +-1 gets NA with a note).
waldIntervals <- function(object, parm, level) {
    z <- qnorm((1 + level) / 2)
    est <- fitParameters(object)
    beta <- names(fixef.voruFit(object))
    ci <- matrix(NA_real_, length(parm), 2L, dimnames = list(parm, levelNames(level)))
    notes <- note()
    se <- sqrt(diag(fitVcov(object)))
    for (nm in intersect(parm, beta))
        ci[nm, ] <- est[[nm]] + c(-z, z) * se[[nm]]
    rest <- setdiff(parm, beta)
    if (length(rest)) {
        profiled <- profileableParameters(object)
        usable <- intersect(rest, names(profiled))
        for (nm in setdiff(rest, usable)) notes <- c(notes, note(nm, notProfiledReason(object, nm)))
        P <- if (length(usable)) tryCatch(newProblem(object, modelCopy(object)), error = function(e) NULL)
        if (length(usable) && is.null(P)) notes <- c(notes, note("", absoluteFixefPriorMessage))
        if (!is.null(P)) {
            x <- fitCoordinates(P, object)
            k <- setdiff(seq_len(P$n), P$iBeta)
            onBound <- x[k] <= P$lower[k] + 1e-8 | x[k] >= P$upper[k] - 1e-8
            if (any(onBound)) {
                notes <- c(notes, note("", "the fit is at a bound of a covariance parameter: no Wald intervals for the covariance parameters"))
            } else {
                ## the curvature in all coordinates (the fixed effects of
                ## generalised and nonlinear fits included), so that the
                ## inverse gives the marginal variances
                H <- problemHessian(P, x)
                V <- tryCatch(2 * solve(H), error = function(e) NULL)
                if (is.null(V) || any(diag(V)[k] <= 0)) {
                    notes <- c(notes, note("", "the objective's Hessian is not positive definite: no Wald intervals for the covariance parameters"))
                } else {
                    ## an end beyond the parameter's range (an SD below 0, a
                    ## correlation beyond +-1) is set to the range's end
                    for (nm in usable) {
                        i <- profiled[[nm]]$index
                        ends <- x[i] + c(-z, z) * sqrt(V[i, i])
                        clipped <- pmin(pmax(ends, P$lower[i]), P$upper[i])
                        for (side in which(clipped != ends))
                            notes <- c(notes, note(nm, sprintf("the Wald interval reaches beyond the parameter's range: its %s end is set to %s",
                                                               c("lower", "upper")[side], format(clipped[side]))))
                        ci[nm, ] <- clipped
                    }
                }
            }
        }
    }
    structure(ci, notes = notes, penalised = anyPrior(object), method = "Wald",
              class = c("voruConfint", "matrix"))
}

## Parametric bootstrap: nsim responses from simulate, each refitted;
## percentile intervals of the refits that converged. Refits that fail or
## end at an evaluation or iteration limit are counted, not used.
bootIntervals <- function(object, parm, level, nsim, seed, progress) {
    if (!is.numeric(nsim) || length(nsim) != 1L || !is.finite(nsim) || nsim < 2 || nsim != round(nsim))
        stop("nsim must be one whole number of at least 2", call. = FALSE)
    checkLogical(progress, "progress")
    sims <- simulate.voruFit(object, nsim = nsim, seed = seed)
    est <- fitParameters(object)
    values <- matrix(NA_real_, nsim, length(est), dimnames = list(NULL, names(est)))
    failed <- 0L; unconverged <- 0L
    bar <- if (progress) utils::txtProgressBar(min = 0, max = nsim, style = 3) else NULL
    for (s in seq_len(nsim)) {
        r <- tryCatch(suppressWarnings(refit.voruFit(object, sims[[s]])), error = function(e) NULL)
        if (is.null(r)) {
            failed <- failed + 1L
        } else if (!fitConverged(fitStatus(r))) {
            unconverged <- unconverged + 1L
        } else {
            values[s, ] <- fitParameters(r)
        }
        if (!is.null(bar)) utils::setTxtProgressBar(bar, s)
    }
    if (!is.null(bar)) close(bar)
    used <- nsim - failed - unconverged
    if (failed + unconverged > 0L)
        warning(sprintf("%d of %d bootstrap refits failed and %d ended without convergence; the intervals use the other %d",
                        failed, nsim, unconverged, used), call. = FALSE)
    a <- (1 - level) / 2
    ci <- t(vapply(parm, function(nm) {
        v <- values[, nm]
        if (sum(is.finite(v)) < 2L) return(c(NA_real_, NA_real_))
        unname(quantile(v, c(a, 1 - a), na.rm = TRUE, names = FALSE))
    }, numeric(2)))
    dimnames(ci) <- list(parm, levelNames(level))
    structure(ci, notes = note(), penalised = anyPrior(object), method = "boot",
              bootstrap = c(nsim = nsim, used = used, failed = failed, unconverged = unconverged),
              replicates = values, class = c("voruConfint", "matrix"))
}

## ----------------------------------------------------------------------
## Printing and plotting a profile.

##' @export
print.voruProfile <- function(x, ...) {
    pars <- levels(x$.par)
    cat(sprintf("Profile of %d parameter%s of the %s%s\n", length(pars), if (length(pars) == 1L) "" else "s",
                attr(x, "criterion"), if (isTRUE(attr(x, "penalised"))) " plus the priors' penalty" else ""))
    counts <- table(x$.par)
    est <- attr(x, "estimates")
    tab <- data.frame(estimate = est[pars], points = as.vector(counts[pars]),
                      "zeta range" = vapply(pars, function(nm) {
                          z <- x$.zeta[x$.par == nm]
                          sprintf("%.2f to %.2f", min(z), max(z))
                      }, ""), check.names = FALSE, row.names = pars)
    print(tab, ...)
    printNotes(attr(x, "notes"))
    invisible(x)
}

## zeta against the parameter, one panel per parameter on one page, with
## the straight line of a quadratic objective (its slope from the
## profile's own curvature at the optimum), the cutoffs of the levels and
## the interval ends (vertical segments from the axis up to the cutoff;
## an end at a bound is drawn at the bound).
##' @export
plot.voruProfile <- function(x, which, level = attr(x, "levels"), mfrow, ...) {
    pars <- levels(x$.par)
    if (!missing(which)) pars <- selectParameters(NULL, which, pars)
    if (!length(pars)) stop("the profile has no parameters to plot", call. = FALSE)
    est <- attr(x, "estimates")
    if (missing(mfrow)) {
        nc <- ceiling(sqrt(length(pars)))
        mfrow <- c(ceiling(length(pars) / nc), nc)
    }
    old <- graphics::par(mfrow = mfrow, mar = c(4, 4, 2, 1), mgp = c(2.2, 0.7, 0))
    on.exit(graphics::par(old))
    for (nm in pars) {
        d <- x[x$.par == nm, , drop = FALSE]
        d <- d[order(d$.focal), , drop = FALSE]
        inv <- profileInverse(d)
        zs <- d$.zeta[is.finite(d$.zeta)]
        zr <- range(c(zs, 0))
        zgrid <- seq(zr[1L], zr[2L], length.out = 101L)
        slope <- inv(0, deriv = 1)
        cutoffs <- qnorm((1 + level) / 2)
        graphics::plot(d$.focal, d$.zeta, type = "n", xlab = nm, ylab = "signed root of the objective's change",
                       ylim = range(c(zr, -max(cutoffs), max(cutoffs))), main = nm, ...)
        graphics::abline(h = 0, col = "grey80")
        graphics::abline(h = c(-cutoffs, cutoffs), lty = 3, col = "grey40")
        for (lv in level) {
            ends <- unclass(confint.voruProfile(x, parm = nm, level = lv))[1L, ]
            cut <- qnorm((1 + lv) / 2) * c(-1, 1)
            ok <- is.finite(ends)
            graphics::segments(ends[ok], graphics::par("usr")[3L], ends[ok], cut[ok], lty = 3, col = "grey40")
        }
        if (is.finite(slope) && slope > 0)
            graphics::abline(a = -est[[nm]] / slope, b = 1 / slope, lty = 2, col = "grey50")
        graphics::lines(inv(zgrid), zgrid, col = "black")
        graphics::points(d$.focal, d$.zeta, pch = 20, cex = 0.7)
    }
    invisible(x)
}

## ----------------------------------------------------------------------
## nlme's intervals: confint's intervals in the layout of nlme's
## intervals.lme, a list of the fixed effects (a matrix of lower, est.,
## upper), the random effects (per term, a data frame with rows
## sd(coefficient) and cor(first,second)) and the residual standard
## deviation or the dispersion (a named vector).

##' @export
intervals.voruFit <- function(object, level = 0.95, which = c("all", "var-cov", "fixed"),
                              method = c("profile", "Wald", "boot"), nsim = 500L, seed = NULL,
                              progress = interactive(), ...) {
    refuseDots("intervals", ...)
    which <- match.arg(which)
    method <- match.arg(method)
    checkConfidenceLevel(level)
    est <- fitParameters(object)
    beta <- names(fixef.voruFit(object))
    parm <- switch(which, all = names(est), fixed = beta, "var-cov" = setdiff(names(est), beta))
    ci <- confint.voruFit(object, parm = parm, level = level, method = method, nsim = nsim,
                          seed = seed, progress = progress)
    table <- function(nms, rows = nms) {
        m <- cbind(lower = ci[nms, 1L], est. = est[nms], upper = ci[nms, 2L])
        dimnames(m) <- list(rows, c("lower", "est.", "upper"))
        m
    }
    out <- list()
    if (which != "var-cov")
        out$fixed <- structure(table(beta), label = "Fixed effects:")
    if (which != "fixed") {
        layout <- covarianceLayout(object)
        terms <- lapply(seq_along(layout), function(i) {
            t <- layout[[i]]
            cols <- object@misc$termColumns[[i]]
            rows <- c(sprintf("sd(%s)", cols),
                      sprintf("cor(%s,%s)", cols[t$pairs[, 2L]], cols[t$pairs[, 1L]]))
            as.data.frame(table(names(est)[c(t$sd, t$cor)], rows))
        })
        ## by grouping factor as nlme names them; by term where two terms
        ## share a factor
        names(terms) <- if (anyDuplicated(object@groupNames)) object@termNames else object@groupNames
        out$reStruct <- structure(terms, label = "Random Effects:")
        if ("sigma" %in% names(est))
            out$sigma <- structure(table("sigma")[1L, ], label = "Within-group standard error:")
        if ("dispersion" %in% names(est))
            out$dispersion <- structure(table("dispersion")[1L, ], label = "Dispersion:")
    }
    structure(out, level = level, method = method, notes = attr(ci, "notes"),
              penalised = attr(ci, "penalised"), bootstrap = attr(ci, "bootstrap"),
              class = "intervals.voruFit")
}

##' @export
print.intervals.voruFit <- function(x, ...) {
    what <- switch(attr(x, "method"), profile = "likelihood-profile", Wald = "Wald",
                   boot = "parametric-bootstrap")
    cat(sprintf("Approximate %s%% confidence intervals (%s)\n",
                format(100 * attr(x, "level")), what))
    for (part in names(x)) {
        cat("\n", attr(x[[part]], "label"), "\n", sep = "")
        if (part == "reStruct") {
            for (g in names(x$reStruct)) {
                cat(" Level: ", g, "\n", sep = "")
                print(x$reStruct[[g]], ...)
            }
        } else {
            v <- x[[part]]
            attr(v, "label") <- NULL
            print(v, ...)
        }
    }
    printIntervalNotes(x)
    invisible(x)
}
