## Generator of src/selfcheck/lmm_fixtures.h: the built-in test model of the
## linear-model self-check (vida_lmmTest) and its expected tables.
##
## Rerun from the repository root with
##   Rscript tools/lmm_fixtures.R
## It needs only R and the recommended package Matrix (used for the
## symbolic structure of the sparse factor: fill-reducing permutation and
## column pattern). Every expected value is computed here with dense linear
## algebra from the definitions (chol, forwardsolve, backsolve, solve); the
## library itself is not used.
##
## The test model: n = 50 observations, p = 3 fixed effects (intercept, x1,
## x2), two random-effects terms of 5 levels each: term 1 with intercept and
## slope on x1 (nc = 2), term 2 with intercept and slopes on x1 and x2
## (nc = 3); q = 25; prior weights; the common scale profiled (no prior),
## then optimised by one Newton step under two normal fixed-effect priors
## on the "absolute" scale.
suppressPackageStartupMessages(library(Matrix))
set.seed(4711)

n <- 50L; p <- 3L; nlev <- c(5L, 5L); nc <- c(2L, 3L)
Gp <- c(0L, cumsum(nc * nlev))
q <- Gp[3]
level1 <- sample(rep(0:4, 10))
level2 <- sample(rep(0:4, 10))
x1 <- round(runif(n, 0.5, 3), 4)
x2 <- round(sign(rnorm(n)) * runif(n, 0.2, 2), 4)
weights <- round(runif(n, 0.5, 2), 4)
ST1 <- matrix(c(0.8, 0.3, 0, 0.5), 2)
ST2 <- matrix(c(1.1, -0.2, 0.4, 0, 0.6, 0.25, 0, 0, 0.7), 3)
b1 <- matrix(rnorm(10, sd = 0.5), 5)
b2 <- matrix(rnorm(15, sd = 0.3), 5)
y <- round(1 + 2 * x1 - x2 + b1[cbind(level1 + 1, 1)] + b1[cbind(level1 + 1, 2)] * x1 +
           b2[cbind(level2 + 1, 1)] + b2[cbind(level2 + 1, 2)] * x1 + b2[cbind(level2 + 1, 3)] * x2 +
           rnorm(n, sd = 0.3 / sqrt(weights)), 6)
X <- cbind(1, x1, x2)
sqrtW <- sqrt(weights)

## Zt: per observation the rows l1, 5 + l1 (values 1, x1) and
## 10 + l2, 15 + l2, 20 + l2 (values 1, x1, x2), ascending.
ztRows <- as.vector(rbind(level1, 5 + level1, 10 + level2, 15 + level2, 20 + level2))
ztValues <- as.vector(rbind(1, x1, 1, x1, x2))
ztDense <- matrix(0, q, n)
ztDense[cbind(ztRows + 1, rep(seq_len(n), each = 5))] <- ztValues

## Lambda = blockdiag(T_i S_i (x) I_5); A = Lambda' Zt.
unitLower <- function(st) { t <- st; t[upper.tri(t, diag = TRUE)] <- 0; diag(t) <- 1; t }
Lambda <- matrix(0, q, q)
Lambda[1:10, 1:10] <- kronecker(unitLower(ST1) %*% diag(diag(ST1)), diag(5))
Lambda[11:25, 11:25] <- kronecker(unitLower(ST2) %*% diag(diag(ST2)), diag(5))
aDense <- crossprod(Lambda, ztDense)
aValues <- aDense[cbind(ztRows + 1, rep(seq_len(n), each = 5))]
awDense <- aDense %*% diag(sqrtW)
cxValues <- aValues * rep(sqrtW, each = 5)
Xw <- X * sqrtW
yw <- y * sqrtW

## Symbolic structure of L from Matrix: simplicial LL' factor of the
## pattern of A A' + I, refactored once so that its slots are numeric.
pattern <- sparseMatrix(i = ztRows + 1, j = rep(seq_len(n), each = 5), x = 1, dims = c(q, n))
L0 <- Cholesky(tcrossprod(pattern), LDL = FALSE, super = FALSE, Imult = 1, perm = TRUE)
L <- update(L0, pattern, mult = 1)
stopifnot(is(L, "dCHMsimpl"), all(diff(L@p) == L@nz))
perm <- L@perm

## Dense factor with that permutation and the expected tables.
M <- tcrossprod(awDense) + diag(q)
Ld <- t(chol(M[perm + 1, perm + 1]))
lValues <- unlist(lapply(seq_len(q), function(j) {
    k <- L@p[j] + seq_len(L@nz[j])
    Ld[L@i[k] + 1, j]
}))
stopifnot(length(lValues) == L@p[q + 1])
logDetL2 <- 2 * sum(log(diag(Ld)))
RZX <- forwardsolve(Ld, (awDense %*% Xw)[perm + 1, ])
D <- crossprod(Xw) - crossprod(RZX)
RX <- chol(D)
cu <- forwardsolve(Ld, (awDense %*% yw)[perm + 1])
r <- as.vector(crossprod(Xw, yw) - crossprod(RZX, cu))
cbeta <- forwardsolve(t(RX), r)
fixef <- backsolve(RX, cbeta)
u <- backsolve(t(Ld), cu - RZX %*% fixef)
pwrss <- sum(yw^2) - sum(cu^2) - sum(cbeta^2)
uSquared <- sum(u^2)
weightedRSS <- pwrss - uSquared
ML <- n * (1 + log(2 * pi * pwrss / n)) + logDetL2
sigmaML <- sqrt(pwrss / n)

## Cross-checks against the marginal model y ~ N(X beta, sigma^2 V).
V <- t(ztDense) %*% Lambda %*% t(Lambda) %*% ztDense + diag(1 / weights)
Vi <- solve(V)
gls <- solve(crossprod(X, Vi %*% X), crossprod(X, Vi %*% y))
stopifnot(max(abs(gls - fixef)) < 1e-10)
res <- y - X %*% gls
stopifnot(abs(pwrss - sum(res * (Vi %*% res))) < 1e-10)
ml2 <- n * log(2 * pi * pwrss / n) + as.numeric(determinant(V)$modulus) + n + sum(log(weights))
stopifnot(abs(ml2 - ML) < 1e-9)
uSpherical <- crossprod(Lambda, ztDense %*% (Vi %*% res))
stopifnot(max(abs(uSpherical[perm + 1] - u)) < 1e-10)

## One Newton step on sigma for the scale objective
##   phi(sigma) = n log sigma^2 + pwrss(sigma) / sigma^2,
## pwrss(sigma) = |yw|^2 - |cu|^2 - r' C^{-1} r, C = D + sigma^2 Omega;
## g, h are the derivatives of -phi/2, from beta = C^{-1} r:
##   g = (pwrss/sigma^2 - beta'Omega beta - n) / sigma,
##   h = (3 beta'Omega beta - 3 pwrss/sigma^2 + n) / sigma^2 + 4 beta'Omega C^{-1} Omega beta.
pwrssAt <- function(sigma, Omega) sum(yw^2) - sum(cu^2) - sum(r * solve(D + sigma^2 * Omega, r))
newtonStep <- function(sigma, Omega) {
    C <- D + sigma^2 * Omega
    beta <- solve(C, r)
    pw <- pwrssAt(sigma, Omega)
    s1 <- sum(beta * (Omega %*% beta))
    s2 <- 4 * sum((Omega %*% beta) * solve(C, Omega %*% beta))
    g <- (pw / sigma^2 - s1 - n) / sigma
    h <- (3 * s1 - 3 * pw / sigma^2 + n) / sigma^2 + s2
    ## the derivatives agree with differences of phi
    phi <- function(s) -0.5 * (n * log(s^2) + pwrssAt(s, Omega) / s^2)
    e <- 1e-3
    first <- (phi(sigma - 2 * e) - 8 * phi(sigma - e) + 8 * phi(sigma + e) - phi(sigma + 2 * e)) /
        (12 * e)
    second <- (-phi(sigma - 2 * e) + 16 * phi(sigma - e) - 30 * phi(sigma) + 16 * phi(sigma + e) -
               phi(sigma + 2 * e)) / (12 * e^2)
    stopifnot(abs(first - g) < 1e-6 * max(1, abs(g)), abs(second - h) < 1e-5 * max(1, abs(h)))
    step <- g / h
    next_ <- sigma - step
    if (next_ < 0 || (step < 0 && h > 0)) next_ <- 0.5 * sigma
    R <- chol(D + next_^2 * Omega)
    list(sigma = next_, pwrss = pwrssAt(next_, Omega), RX = R)
}
newton1 <- newtonStep(sigmaML, diag(4 / 9, p))
newton2 <- newtonStep(newton1$sigma, diag(c(1, 4 / 9, 0.25)))

## The header.
fmt <- function(x) sprintf("%.17g", x)
table <- function(type, name, values, perLine = 4L) {
    values <- if (type == "int") as.character(as.integer(values)) else fmt(values)
    groups <- split(values, ceiling(seq_along(values) / perLine))
    body <- paste0("    ", vapply(groups, paste, "", collapse = ", "), collapse = ",\n")
    sprintf("static const %s %s[%d] = {\n%s};", type, name, length(values), body)
}
scalar <- function(name, value) sprintf("static const double %s = %s;", name, fmt(value))
out <- c(
    "// Built-in test model and expected tables of the linear-model self-check.",
    "// Generated by tools/lmm_fixtures.R (rerun from the repository root with",
    "// `Rscript tools/lmm_fixtures.R`); do not edit by hand. The expected values",
    "// come from a dense computation in R, independent of the library.",
    "#ifndef VORU_SELFCHECK_LMM_FIXTURES_H",
    "#define VORU_SELFCHECK_LMM_FIXTURES_H",
    "",
    sprintf("#define LMM_TEST_N %d", n), sprintf("#define LMM_TEST_P %d", p),
    sprintf("#define LMM_TEST_Q %d", q), sprintf("#define LMM_TEST_ZT_NNZ %d", length(ztRows)),
    sprintf("#define LMM_TEST_L_NNZ %d", length(L@i)),
    "",
    table("int", "lmmTestNumColumns", nc), table("int", "lmmTestNumLevels", nlev),
    table("double", "lmmTestCovariate1", x1), table("double", "lmmTestCovariate2", x2),
    table("double", "lmmTestResponse", y), table("double", "lmmTestWeights", weights),
    table("int", "lmmTestZtRows", ztRows, 10L), table("double", "lmmTestZtValues", ztValues),
    table("double", "lmmTestST1", ST1), table("double", "lmmTestST2", ST2),
    table("int", "lmmTestLPerm", L@perm, 10L), table("int", "lmmTestLColcount", L@colcount, 10L),
    table("int", "lmmTestLColumnPointers", L@p, 10L), table("int", "lmmTestLRows", L@i, 10L),
    table("int", "lmmTestLNz", L@nz, 10L), table("int", "lmmTestLNext", L@nxt, 10L),
    table("int", "lmmTestLPrevious", L@prv, 10L), table("int", "lmmTestLType", L@type, 10L),
    "",
    "// Expected tables, compared element by element in storage order.",
    table("double", "lmmExpectedA", aValues), table("double", "lmmExpectedWeightedDesign", Xw),
    table("double", "lmmExpectedWeightedResponse", yw), table("double", "lmmExpectedCx", cxValues),
    table("double", "lmmExpectedL", lValues), table("double", "lmmExpectedRZX", RZX),
    table("double", "lmmExpectedRX", RX), table("double", "lmmExpectedU", u),
    table("double", "lmmExpectedFixef", fixef),
    scalar("lmmExpectedWeightedRSS", weightedRSS), scalar("lmmExpectedUSquared", uSquared),
    scalar("lmmExpectedML", ML), scalar("lmmExpectedSigmaML", sigmaML),
    "",
    "// One Newton step under a spherical prior (sd 1.5), then one under a",
    "// diagonal prior (sd 1, 1.5, 2), both on the absolute scale.",
    scalar("lmmExpectedNewton1Sigma", newton1$sigma), scalar("lmmExpectedNewton1Pwrss", newton1$pwrss),
    table("double", "lmmExpectedNewton1RX", newton1$RX),
    scalar("lmmExpectedNewton2Sigma", newton2$sigma), scalar("lmmExpectedNewton2Pwrss", newton2$pwrss),
    table("double", "lmmExpectedNewton2RX", newton2$RX),
    "",
    "#endif")
writeLines(out, "src/selfcheck/lmm_fixtures.h")
cat("wrote src/selfcheck/lmm_fixtures.h\n")
