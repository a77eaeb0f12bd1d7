## Dense reference of the linear mixed model, written from its definition.
##
## The model: y = X beta + offset + Z b + e with b = Lambda u,
## u ~ N(0, sigma^2 I), e ~ N(0, sigma^2 W^{-1}), W = diag(weights), so that
## marginally y ~ N(X beta + offset, sigma^2 V) with
## V = Z Lambda Lambda' Z' + W^{-1}. Z and Lambda are laid out as the library
## lays out its random effects: coefficient j of level k of term i in
## column Gp[i] + j * nlev_i + k, and Lambda = blockdiag(T_i S_i (x) I_nlev_i).
## Everything below is dense linear algebra on these matrices.

## Dense Z (n x q) of a list of terms list(factor =, Z =) evaluated in data.
lmmDenseZ <- function(terms, data) {
    blocks <- lapply(terms, function(term) {
        f <- droplevels(factor(if (is.character(term$factor)) data[[term$factor]] else term$factor))
        J <- sapply(levels(f), function(l) as.numeric(f == l))
        Zi <- if (is.null(term$Z)) matrix(1, nrow(data), 1) else model.matrix(term$Z, data)
        do.call(cbind, lapply(seq_len(ncol(Zi)), function(j) Zi[, j] * J))
    })
    unname(do.call(cbind, blocks))
}

## Lambda (q x q) from the ST matrices and the level counts of the terms.
lmmDenseLambda <- function(ST, nlev) {
    blocks <- Map(function(st, nl) {
        Tm <- st; Tm[upper.tri(Tm, diag = TRUE)] <- 0; diag(Tm) <- 1
        kronecker(Tm %*% diag(diag(st), nrow(st)), diag(nl))
    }, ST, nlev)
    q <- sum(vapply(blocks, nrow, 1L))
    out <- matrix(0, q, q)
    at <- 0L
    for (b in blocks) {
        idx <- at + seq_len(nrow(b))
        out[idx, idx] <- b
        at <- at + nrow(b)
    }
    out
}

## The reference for fixed Lambda. Returns a list of functions of the
## prior precision that enters the fixed-effect block (Omega_eff: sigma^2
## Omega for an "absolute" prior, Omega_0 for a "common" one, 0 without a
## prior) and the closed-form ML and REML quantities without a prior.
lmmReference <- function(y, X, Z, Lambda, weights = NULL, offset = NULL) {
    n <- length(y); p <- ncol(X)
    w <- if (is.null(weights)) rep(1, n) else weights
    r0 <- y - if (is.null(offset)) 0 else offset
    ZL <- Z %*% Lambda
    V <- tcrossprod(ZL) + diag(1 / w, n)
    Vinv <- solve(V)
    logDetV <- as.numeric(determinant(V)$modulus)
    XVX <- crossprod(X, Vinv %*% X)
    XVy <- crossprod(X, Vinv %*% r0)

    ## Joint mode and penalised residual sum of squares:
    ## pwrss = min_{u, beta} ||W^(1/2)(r0 - X beta - Z Lambda u)||^2 + ||u||^2
    ##         + beta' Omega_eff beta.
    mode <- function(OmegaEff = matrix(0, p, p)) {
        C <- XVX + OmegaEff
        beta <- as.vector(solve(C, XVy))
        res <- as.vector(r0 - X %*% beta)
        Vres <- as.vector(Vinv %*% res)
        list(beta = beta, pwrss = sum(res * Vres) + sum(beta * (OmegaEff %*% beta)),
             u = as.vector(crossprod(ZL, Vres)), logDetC = as.numeric(determinant(C)$modulus))
    }
    m0 <- mode()
    ## -2 log-likelihood of the marginal model, profiled over beta and sigma;
    ## REML: of the likelihood integrated over beta, profiled over sigma.
    s2ML <- m0$pwrss / n
    s2REML <- m0$pwrss / (n - p)
    ML <- n * log(2 * pi * s2ML) + logDetV + m0$pwrss / s2ML
    REML <- (n - p) * log(2 * pi * s2REML) + logDetV + m0$logDetC + m0$pwrss / s2REML
    list(mode = mode, logDetL2 = logDetV + sum(log(w)), logWeights = sum(log(w)),
         ML = ML, REML = REML, sigmaML = sqrt(s2ML), sigmaREML = sqrt(s2REML),
         beta = m0$beta, u = m0$u, b = as.vector(Lambda %*% m0$u), n = n, p = p)
}

## Penalised criteria at a given sigma (held scale), for a prior precision
## Omega on the "absolute" scale (sigma^2 Omega in the block) or Omega0 on the
## "common" scale (counts gain p).
lmmPenalisedML <- function(ref, sigma, Omega = NULL, Omega0 = NULL, counts = 0) {
    eff <- if (!is.null(Omega)) sigma^2 * Omega else if (!is.null(Omega0)) Omega0 else
        matrix(0, ref$p, ref$p)
    m <- ref$mode(eff)
    m$pwrss / sigma^2 + (ref$n + counts) * log(2 * pi * sigma^2) + ref$logDetL2
}
lmmPenalisedREML <- function(ref, sigma, Omega = NULL, Omega0 = NULL, counts = 0) {
    eff <- if (!is.null(Omega)) sigma^2 * Omega else if (!is.null(Omega0)) Omega0 else
        matrix(0, ref$p, ref$p)
    m <- ref$mode(eff)
    m$pwrss / sigma^2 + (ref$n - ref$p + counts) * log(2 * pi * sigma^2) + ref$logDetL2 +
        m$logDetC
}

## Relative agreement to tol, elementwise.
expectRelative <- function(actual, expected, tol = 1e-8, label = "") {
    actual <- unname(as.vector(actual)); expected <- unname(as.vector(expected))
    testthat::expect_equal(length(actual), length(expected))
    scale <- pmax(abs(expected), 1)
    err <- max(abs(actual - expected) / scale)
    testthat::expect_true(err <= tol, info = sprintf("%s: relative error %g", label, err))
}

## A normal prior object on the fixed effects.
lmmNormalPrior <- function(hyperparameters, scale = 2L)
    new("vidaPrior", type = 1L, families = 5L, scales = scale,
        hyperparameters = hyperparameters)

## The lower-triangular F with F'F = Omega (a Cholesky factor taken in
## reversed order), and the full-form hyperparameters (log det Sigma, F, Omega).
lmmLowerFactor <- function(Omega) {
    p <- nrow(Omega); J <- diag(p)[p:1, , drop = FALSE]
    J %*% chol(J %*% Omega %*% J) %*% J
}
lmmFullPriorHyperparameters <- function(Omega)
    c(-as.numeric(determinant(Omega)$modulus), as.vector(lmmLowerFactor(Omega)), as.vector(Omega))
