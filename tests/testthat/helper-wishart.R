## Wishart and inverse-Wishart log-densities written out from their
## definitions (log multivariate gamma, determinants and traces by base R),
## the references of the density and penalty tests.
logDet <- function(A) as.numeric(determinant(A, logarithm = TRUE)$modulus)
logMultivariateGamma <- function(a, p) p * (p - 1) / 4 * log(pi) + sum(lgamma(a + (1 - seq_len(p)) / 2))
referenceWishart <- function(X, df, S) {
    p <- nrow(X)
    (df - p - 1) / 2 * logDet(X) - sum(diag(solve(S, X))) / 2 -
        df * p / 2 * log(2) - df / 2 * logDet(S) - logMultivariateGamma(df / 2, p)
}
referenceInverseWishart <- function(X, df, S) {
    p <- nrow(X)
    df / 2 * logDet(S) - (df + p + 1) / 2 * logDet(X) - sum(diag(S %*% solve(X))) / 2 -
        df * p / 2 * log(2) - logMultivariateGamma(df / 2, p)
}
