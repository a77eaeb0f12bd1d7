## Independent references for fits: the penalised criterion of a linear
## mixed model written densely in the space of the random effects, the
## optimisation vector's blocks mapped to covariance matrices from their
## definitions, the prior penalties from the densities' formulas, and
## stats::optim as the minimiser.
##
## The criterion for relative covariance factor Lambda (q x q), with
## W = diag(weights), r = y - offset and Omega the prior precision that
## enters the fixed-effect block (0 without a normal prior):
##   pwrss = min_{u, beta} ||W^(1/2)(r - X beta - Z Lambda u)||^2 + ||u||^2
##           + beta' Omega beta
##   logDetL2 = log det(Lambda' Z'WZ Lambda + I), logDetRX2 = log det of the
##   Schur complement of the fixed-effect block,
##   ML = logDetL2 + n (1 + log(2 pi pwrss / n)),
##   REML = logDetL2 + logDetRX2 + (n - p)(1 + log(2 pi pwrss / (n - p)))
## (profiled), or with sigma given
##   ML = pwrss / sigma^2 + n log(2 pi sigma^2) + logDetL2, REML likewise
##   with n - p and logDetRX2.

## Cross products of the weighted data, computed once per data set.
optDenseSetup <- function(y, X, Z, weights = NULL, offset = NULL) {
    n <- length(y)
    w <- if (is.null(weights)) rep(1, n) else weights
    r <- y - if (is.null(offset)) 0 else offset
    sw <- sqrt(w)
    Xw <- X * sw; Zw <- Z * sw; rw <- r * sw
    list(n = n, p = ncol(X), q = ncol(Z), ZtZ = crossprod(Zw), ZtX = crossprod(Zw, Xw),
         Ztr = as.vector(crossprod(Zw, rw)), XtX = crossprod(Xw),
         Xtr = as.vector(crossprod(Xw, rw)), rtr = sum(rw^2))
}

## Everything at one Lambda: the joint mode, pwrss, both log-determinants
## and the criteria, profiled and (for `sigma`) held.
optDenseEvaluate <- function(setup, Lambda, Omega = NULL, sigma = NULL) {
    p <- setup$p
    if (is.null(Omega)) Omega <- matrix(0, p, p)
    R <- chol(crossprod(Lambda, setup$ZtZ %*% Lambda) + diag(setup$q))
    cu <- backsolve(R, crossprod(Lambda, setup$Ztr), transpose = TRUE)
    RZX <- backsolve(R, crossprod(Lambda, setup$ZtX), transpose = TRUE)
    RX <- chol(setup$XtX + Omega - crossprod(RZX))
    cb <- backsolve(RX, setup$Xtr - crossprod(RZX, cu), transpose = TRUE)
    beta <- as.vector(backsolve(RX, cb))
    u <- as.vector(backsolve(R, cu - RZX %*% beta))
    pwrss <- setup$rtr - sum(cu^2) - sum(cb^2)
    n <- setup$n
    ldL <- 2 * sum(log(diag(R))); ldX <- 2 * sum(log(diag(RX)))
    out <- list(beta = beta, u = u, b = as.vector(Lambda %*% u), pwrss = pwrss,
                logDetL2 = ldL, logDetRX2 = ldX,
                ML = ldL + n * (1 + log(2 * pi * pwrss / n)),
                REML = ldL + ldX + (n - p) * (1 + log(2 * pi * pwrss / (n - p))),
                sigmaML = sqrt(pwrss / n), sigmaREML = sqrt(pwrss / (n - p)))
    if (!is.null(sigma)) {
        out$heldML <- pwrss / sigma^2 + n * log(2 * pi * sigma^2) + ldL
        out$heldREML <- pwrss / sigma^2 + (n - p) * log(2 * pi * sigma^2) + ldL + ldX
    }
    out
}

## A data case: list(data, y, X (formula), terms, weights, offset).
optSetupOf <- function(case) {
    d <- case$data
    optDenseSetup(d[[case$y]], model.matrix(case$X, d), lmmDenseZ(case$terms, d),
                  case$weights, case$offset)
}
optLevels <- function(case)
    vapply(case$terms, function(t) nlevels(droplevels(factor(case$data[[t$factor]]))), 1L)
optBuild <- function(case, REML = FALSE, ...) {
    d <- case$data
    vidaModel(d[[case$y]], case$X, case$terms, weights = case$weights, offset = case$offset,
              REML = REML, data = d, ...)
}

## Forms of one term's covariance, from their definitions.
optPacked <- function(m) m[lower.tri(m)]
optUnitLower <- function(t, q) { T <- diag(q); T[lower.tri(T)] <- t; T }
optSTMatrix <- function(st, q) { M <- optUnitLower(st[-seq_len(q)], q); diag(M) <- st[seq_len(q)]; M }
optCovarianceOfST <- function(st, q) {
    B <- optUnitLower(st[-seq_len(q)], q) %*% diag(st[seq_len(q)], q)
    tcrossprod(B)
}
optSTOfCovariance <- function(S) {
    L <- t(chol(S)); s <- diag(L)
    c(s, optPacked(sweep(L, 2, s, "/")))
}
optSkew <- function(p, q) { P <- matrix(0, q, q); P[lower.tri(P)] <- p; P - t(P) }
optCovarianceOfSpectral <- function(x, q) {
    if (q == 1) return(matrix(x[1]))
    P <- optSkew(x[-seq_len(q)], q)
    E <- (diag(q) - P) %*% solve(diag(q) + P)
    E %*% diag(x[seq_len(q)], q) %*% t(E)
}
## Prior correlation block (d, s', t'): Sigma = D C D, C from (s', t').
optCorrelationParts <- function(x, q) {
    d <- x[seq_len(q)]
    C <- optCovarianceOfST(x[-seq_len(q)], q)
    list(d = d, C = C, Sigma = diag(d, q) %*% C %*% diag(d, q))
}
optSDCorrelation <- function(S) {
    sd <- sqrt(diag(S))
    c(sd, optPacked(S / outer(sd, sd)))
}

## Block lengths and lower bounds of a term's block by prior type.
optBlockLength <- function(type, q)
    if (type == "correlation") q * (q + 3) / 2 else q * (q + 1) / 2
optBlockLower <- function(type, q)
    c(rep(0, if (type == "correlation") 2 * q else q), rep(-Inf, q * (q - 1) / 2))

## Splits x into the terms' blocks and returns their relative covariance
## matrices (and the correlation parts).
optBlocks <- function(x, types, nc) {
    at <- 0
    lapply(seq_along(types), function(i) {
        len <- optBlockLength(types[i], nc[i]); block <- x[at + seq_len(len)]; at <<- at + len
        q <- nc[i]
        switch(types[i],
               correlation = c(list(x = block), optCorrelationParts(block, q)),
               spectral = list(x = block, Sigma = optCovarianceOfSpectral(block, q)),
               list(x = block, Sigma = optCovarianceOfST(block, q)))
    })
}
optLambdaOf <- function(blocks, types, nc, nlev) {
    ST <- Map(function(b, type, q) {
        if (type %in% c("none", "direct")) optSTMatrix(b$x, q)
        else optSTMatrix(optSTOfCovariance(b$Sigma), q)
    }, blocks, types, nc)
    lmmDenseLambda(ST, nlev)
}

## -2 log densities of the prior components.
optGammaType <- function(x, comp) {
    if (comp$family == "gamma") return(-2 * dgamma(x, shape = comp$a, rate = comp$b, log = TRUE))
    if (comp$family == "igamma")
        return(-2 * (comp$a * log(comp$b) - lgamma(comp$a) - (comp$a + 1) * log(x) - comp$b / x))
    0
}
optMatrixType <- function(X, comp) {
    if (comp$family == "wishart") return(-2 * referenceWishart(X, comp$df, comp$S))
    if (comp$family == "iwishart") return(-2 * referenceInverseWishart(X, comp$df, comp$S))
    0
}
## The penalty of one term with the prior described by `priorCase` at common-scale
## variance s2: direct components on sigma theta_0 (or its square) or on
## s2 Sigma; correlation components on d_i sqrt(sigma) (var: sigma d_i^2)
## and on sigma C; spectral components on s2 lambda_i (sd: its root).
optTermPenalty <- function(priorCase, block, q, s2) {
    sigma <- sqrt(s2)
    switch(priorCase$type,
           none = 0,
           direct = {
               comp <- priorCase$component
               if (comp$family %in% c("gamma", "igamma")) {
                   v <- sigma * block$x[1]
                   optGammaType(if (comp$on == "var") v^2 else v, comp)
               } else optMatrixType(s2 * block$Sigma, comp)
           },
           correlation = {
               total <- 0
               for (i in seq_len(q)) {
                   comp <- priorCase$scales[[i]]
                   if (comp$family %in% c("gamma", "igamma")) {
                       v <- if (comp$on == "var") sigma * block$d[i]^2 else block$d[i] * sqrt(sigma)
                       total <- total + optGammaType(v, comp)
                   }
               }
               if (!is.null(priorCase$matrix)) total <- total + optMatrixType(sigma * block$C, priorCase$matrix)
               total
           },
           spectral = {
               total <- 0
               for (i in seq_len(q)) {
                   comp <- priorCase$eigen[[i]]
                   v <- s2 * block$x[i]
                   if (comp$family %in% c("gamma", "igamma"))
                       total <- total + optGammaType(if (comp$on == "sd") sqrt(v) else v, comp)
               }
               total
           })
}

## The package's prior objects for the same descriptions.
optComponent <- function(comp)
    switch(comp$family, gamma = priorGamma(comp$a, comp$b, on = comp$on),
           igamma = priorInverseGamma(comp$a, comp$b, on = comp$on),
           wishart = priorWishart(comp$df, comp$S), iwishart = priorInverseWishart(comp$df, comp$S),
           flat = priorFlat())
optPriorObject <- function(priorCase)
    switch(priorCase$type, none = priorNone(), direct = priorDirect(optComponent(priorCase$component)),
           correlation = priorCorrelation(lapply(priorCase$scales, optComponent),
                                          if (is.null(priorCase$matrix)) NULL else optComponent(priorCase$matrix)),
           spectral = priorSpectral(lapply(priorCase$eigen, optComponent)))

## The dense objective of a case as a function of the optimisation vector:
## deviance (profiled sigma; minimised over sigma for an absolute normal
## prior of precision Omega; held at `sigma` for a point prior) plus the
## penalty, which reads the sigma of the deviance.
optObjective <- function(case, termPriorCases, REML = FALSE, Omega = NULL, sigma = NULL) {
    setup <- optSetupOf(case)
    nc <- vapply(case$terms, function(t) if (is.null(t$Z)) 1L else ncol(model.matrix(t$Z, case$data)), 1L)
    nlev <- optLevels(case)
    types <- vapply(termPriorCases, `[[`, "", "type")
    criterion <- if (REML) "REML" else "ML"
    held <- if (REML) "heldREML" else "heldML"
    deviance <- function(Lambda) {
        if (!is.null(sigma)) {
            e <- optDenseEvaluate(setup, Lambda, sigma = sigma)
            return(list(value = e[[held]], s2 = sigma^2, e = e))
        }
        if (!is.null(Omega)) {
            at <- function(s) optDenseEvaluate(setup, Lambda, Omega = s^2 * Omega, sigma = s)
            e0 <- optDenseEvaluate(setup, Lambda)
            s0 <- e0[[if (REML) "sigmaREML" else "sigmaML"]]
            best <- optimize(function(s) at(s)[[held]], c(s0 / 4, s0 * 4), tol = 1e-12)
            e <- at(best$minimum)
            return(list(value = e[[held]], s2 = best$minimum^2, e = e))
        }
        e <- optDenseEvaluate(setup, Lambda)
        list(value = e[[criterion]], s2 = e[[if (REML) "sigmaREML" else "sigmaML"]]^2, e = e)
    }
    parts <- function(x) {
        blocks <- optBlocks(x, types, nc)
        dev <- deviance(optLambdaOf(blocks, types, nc, nlev))
        penalty <- sum(mapply(optTermPenalty, termPriorCases, blocks, nc, MoreArgs = list(s2 = dev$s2)))
        list(value = dev$value + penalty, deviance = dev$value, penalty = penalty, s2 = dev$s2,
             blocks = blocks, e = dev$e)
    }
    lower <- unlist(Map(optBlockLower, types, nc))
    list(fn = function(x) {
        v <- tryCatch(parts(x)$value, error = function(e) Inf)
        if (is.finite(v)) v else 1e10
    }, parts = parts, lower = lower, nc = nc, nlev = nlev, types = types, setup = setup)
}

## The minimum that optim finds from several starts: bounded quasi-Newton
## with tight tolerances, then a Nelder-Mead polish from the best point
## (more than one parameter).
optMinimum <- function(objective, starts) {
    best <- NULL
    for (s in starts) {
        r <- optim(s, objective$fn, method = "L-BFGS-B", lower = objective$lower,
                   control = list(factr = 1, pgtol = 0, maxit = 5000, ndeps = rep(1e-6, length(s))))
        if (is.null(best) || r$value < best$value) best <- r
    }
    if (length(best$par) > 1) {
        polish <- optim(best$par, objective$fn, method = "Nelder-Mead",
                        control = list(reltol = 1e-15, maxit = 20000))
        if (polish$value < best$value && all(polish$par >= objective$lower)) best <- polish
    }
    best
}

## Starting points: the given one and two perturbations of it that stay
## inside the bounds.
optStarts <- function(x, lower) {
    jitter <- function(f) ifelse(is.finite(lower), pmax(x * f, 0.05), x + 0.1 * (f - 1))
    list(x, jitter(1.5), jitter(0.6))
}

## The fitted model's covariance parameters (sigma^2 times each term's
## relative covariance) as SD-correlation vectors, and sigma.
optFittedSigma <- function(m) unname(m@deviance[if (m@dims[["useREML"]] != 0) "sigmaREML" else "sigmaML"])
optFittedCovariances <- function(m) {
    s2 <- optFittedSigma(m)^2
    unlist(lapply(m@ST, function(st) {
        q <- nrow(st)
        optSDCorrelation(s2 * optCovarianceOfST(c(diag(st), optPacked(st)), q))
    }))
}
optReferenceCovariances <- function(parts) {
    unlist(lapply(parts$blocks, function(b) optSDCorrelation(parts$s2 * b$Sigma)))
}

## u in the design's order from the model's u (stored in the factor's order).
optDesignU <- function(m) { u <- numeric(length(m@u)); u[m@L@perm + 1L] <- m@u; u }

initializedModel <- function(m) {
    .Call(voru:::mer_ST_initialize, m@ST, m@Gp, m@Zt)
    invisible(m)
}
fitModel <- function(m, initialize = TRUE) {
    if (initialize) .Call(voru:::mer_ST_initialize, m@ST, m@Gp, m@Zt)
    .Call(voru:::mer_optimize, m)
    invisible(m)
}

## A starting vector of the optimisation vector in the prior types' forms
## from a model with diagonal ST factors (as mer_ST_initialize leaves
## them): ST blocks as they stand; correlation blocks d = s' = sqrt(s);
## spectral blocks with the variances s^2 as eigenvalues and E = I.
optStartVector <- function(m, types) {
    unlist(Map(function(st, type) {
        q <- nrow(st); s <- diag(st); zeros <- rep(0, q * (q - 1) / 2)
        switch(type, correlation = c(sqrt(s), sqrt(s), zeros), spectral = c(s^2, zeros),
               c(s, zeros))
    }, m@ST, types))
}
