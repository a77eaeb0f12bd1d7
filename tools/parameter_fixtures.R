# Generates src/selfcheck/parameters_fixtures.h: one covariance of order 3
# in every covariance form, and the expected table of each of the 33
# conversion checks, computed independently in R (chol, solve, eigen and
# the defining formulas of the forms). Rerun from the repository root with
#   Rscript tools/parameter_fixtures.R
# The script stops if the covariance or the spectral form disagrees with the
# reference values stated for the check.

q <- 3L
scale <- 0.5

# The binding ST vector: scales s, then t(1,0), t(2,0), t(2,1).
st <- c(2.88837823196676, 1.07504118116342, 2.59793459589513,
        -0.0696236674627963, -0.0157925676975431, -0.98801442231373)

lowerPacked <- function(m) m[lower.tri(m)]  # column by column: the packed order
fromLowerPacked <- function(values, diagonal) {
    m <- diag(diagonal, length(diagonal))
    m[lower.tri(m)] <- values
    m
}

s <- st[1:q]
T <- fromLowerPacked(st[-(1:q)], rep(1, q))
Sigma <- T %*% diag(s^2) %*% t(T)
Sigma <- (Sigma + t(Sigma)) / 2

L <- t(chol(Sigma))
inverse <- solve(Sigma)

sd <- sqrt(diag(Sigma))
sdCorrelation <- c(sd, lowerPacked(Sigma / outer(sd, sd)))

# Spectral form: eigen-decomposition in descending order; if det E < 0 the
# last two eigenpairs change places; then the inverse Cayley transform.
decomposition <- eigen(Sigma, symmetric = TRUE)
lambda <- decomposition$values
E <- decomposition$vectors
if (determinant(E)$sign < 0) {
    lambda[c(q - 1, q)] <- lambda[c(q, q - 1)]
    E[, c(q - 1, q)] <- E[, c(q, q - 1)]
}
I <- diag(q)
P <- (I - E) %*% solve(I + E)
spectral <- c(lambda, lowerPacked(P))

# Prior correlation with d = s' = sqrt(s) and T' = D^{-1} T D.
d <- sqrt(s)
Tprime <- diag(1 / d) %*% T %*% diag(d)
priorCorrelation <- c(d, d, lowerPacked(Tprime))

stated <- function(value, reference, what) {
    if (abs(value - reference) > 1e-12 * max(1, abs(reference)))
        stop(sprintf("%s: computed %.17g, stated %.15g", what, value, reference))
}
stated(Sigma[1], 8.3427288108994, "Sigma[1, 1]")
for (j in 1:q)
    stated(Sigma[j, j], c(8.3427288108994, 1.19615454427737, 7.87952065974224)[j],
           sprintf("Sigma[%d, %d]", j, j))
statedSpectral <- c(8.39443601351161, 8.0624530711771, 0.961514930230293,
                    0.101413800853997, 0.023216412427196, -1.18403135576557)
for (k in seq_along(statedSpectral))
    stated(spectral[k], statedSpectral[k], sprintf("spectral[%d]", k))
# Independent consistency of the derived forms.
stopifnot(max(abs(L %*% t(L) - Sigma)) < 1e-12,
          max(abs(E %*% diag(lambda) %*% t(E) - Sigma)) < 1e-12,
          max(abs(P + t(P))) < 1e-12,
          max(abs(diag(d) %*% (Tprime %*% diag(d^2) %*% t(Tprime)) %*% diag(d) - Sigma)) < 1e-12)

forms <- list(covariance = c(Sigma), sdCorrelation = sdCorrelation, spectral = spectral,
              st = st, cholesky = c(L), priorCorrelation = priorCorrelation)

# One expected block per check, in check order. The check of the
# SD-correlation to spectral conversion compares the eigenvalues only.
expected <- list(
    convertSDCorrelationToCovariance = Sigma,
    convertSpectralToCovariance = Sigma,
    convertSTToCovariance = Sigma,
    convertSTToCovarianceWithScale = scale * Sigma,
    convertCholeskyToCovariance = Sigma,
    convertPriorCorrelationToCovariance = Sigma,
    convertSTToCovarianceInverse = inverse,
    convertSTToCovarianceInverseWithScale = scale * inverse,
    convertCovarianceToSDCorrelation = sdCorrelation,
    convertSpectralToSDCorrelation = sdCorrelation,
    convertSTToSDCorrelation = sdCorrelation,
    convertCholeskyToSDCorrelation = sdCorrelation,
    convertPriorCorrelationToSDCorrelation = sdCorrelation,
    convertCovarianceToSpectral = spectral,
    convertSDCorrelationToSpectral = spectral[1:q],
    convertSTToSpectral = spectral,
    convertCholeskyToSpectral = spectral,
    convertPriorCorrelationToSpectral = spectral,
    convertCovarianceToST = st,
    convertSDCorrelationToST = st,
    convertSpectralToST = st,
    convertCholeskyToST = st,
    convertPriorCorrelationToST = st,
    convertCovarianceToCholesky = L,
    convertSDCorrelationToCholesky = L,
    convertSpectralToCholesky = L,
    convertSTToCholesky = L,
    convertPriorCorrelationToCholesky = L,
    convertCovarianceToPriorCorrelation = priorCorrelation,
    convertSDCorrelationToPriorCorrelation = priorCorrelation,
    convertSpectralToPriorCorrelation = priorCorrelation,
    convertSTToPriorCorrelation = priorCorrelation,
    convertCholeskyToPriorCorrelation = priorCorrelation)
expected <- lapply(expected, as.numeric)
stopifnot(length(expected) == 33L)

format17 <- function(v) {
    v <- ifelse(v == 0, 0, v)  # no negative zeros in the table
    text <- sprintf("%.17g", v)
    paste0("    ", vapply(split(text, ceiling(seq_along(text) / 3)), paste, "", collapse = ", "),
           collapse = ",\n")
}
array <- function(name, v, comment) {
    c(sprintf("// %s", comment), sprintf("static const double %s[%d] = {", name, length(v)),
      format17(v), "};", "")
}

offsets <- c(0L, cumsum(lengths(expected)))
blocks <- unlist(lapply(seq_along(expected), function(i) {
    c(sprintf("    // %d %s", i, names(expected)[i]), paste0(format17(expected[[i]]), ","))
}))

lines <- c(
    "// Inputs and expected values of the parameterisation self-check: one",
    "// covariance of order 3 in every form.",
    "// Generated by tools/parameter_fixtures.R from independent computations in",
    "// R; do not edit. Rerun from the repository root with",
    "//   Rscript tools/parameter_fixtures.R",
    "#ifndef VORU_SELFCHECK_PARAMETERS_FIXTURES_H",
    "#define VORU_SELFCHECK_PARAMETERS_FIXTURES_H",
    "",
    "#define PARAMETER_FIXTURE_ORDER 3",
    sprintf("#define PARAMETER_FIXTURE_SCALE %.17g", scale),
    "",
    array("parameterFixtureCovariance", forms$covariance, "Sigma = T S S T', 3 x 3 column-major"),
    array("parameterFixtureSDCorrelation", forms$sdCorrelation,
          "standard deviations, then correlations in packed order"),
    array("parameterFixtureSpectral", forms$spectral,
          "eigenvalues, then the Cayley parameters in packed order"),
    array("parameterFixtureST", forms$st, "scales s, then t in packed order"),
    array("parameterFixtureCholesky", forms$cholesky, "lower L with Sigma = L L'"),
    array("parameterFixturePriorCorrelation", forms$priorCorrelation,
          "d = sqrt(s), then the ST vector (s' = sqrt(s), t' = t d_j / d_i)"),
    "// Expected values of the 33 checks, one block per check in check order;",
    "// block c (1-based) occupies parameterExpectedOffset[c - 1] up to",
    "// parameterExpectedOffset[c] - 1.",
    "#define PARAMETER_CHECK_COUNT 33",
    sprintf("#define PARAMETER_EXPECTED_LENGTH %d", offsets[length(offsets)]),
    sprintf("static const int parameterExpectedOffset[PARAMETER_CHECK_COUNT + 1] = {%s};",
            paste(offsets, collapse = ", ")),
    "",
    "static const double parameterExpected[PARAMETER_EXPECTED_LENGTH] = {",
    blocks,
    "};",
    "",
    "#endif")
writeLines(lines, file.path("src", "selfcheck", "parameters_fixtures.h"))
