## Generator of tests/testthat/fixtures/front-summary.txt, the printed
## summary of a reference fit that the front-end tests compare with.
## Before writing, it checks the fit's numbers against an independent dense
## computation: the REML criterion of the marginal model at the fitted
## covariance, the objective as that criterion plus the Wishart kernel, and
## the fixed effects as generalised least squares.
##   make install && R_LIBS=$PWD/.lib Rscript tools/front-summary-expected.R
suppressPackageStartupMessages(library(voru))
fit <- vlmm(weight ~ Time + (Time | Chick), ChickWeight)

d <- ChickWeight
n <- nrow(d)
X <- model.matrix(~ Time, d)
chicks <- factor(d$Chick, levels = levels(droplevels(factor(d$Chick))))
J <- sapply(levels(chicks), function(l) as.numeric(chicks == l))
Z <- cbind(J, d$Time * J)
Sigma <- VarCorr(fit)$Chick[, ]
s2 <- sigma(fit)^2
G <- kronecker(Sigma, diag(nlevels(chicks)))
V <- Z %*% G %*% t(Z) + s2 * diag(n)
Vi <- solve(V)
XVX <- t(X) %*% Vi %*% X
beta <- solve(XVX, t(X) %*% Vi %*% d$weight)
r <- d$weight - X %*% beta
reml <- as.numeric(determinant(V)$modulus + determinant(XVX)$modulus + t(r) %*% Vi %*% r) +
    (n - 2) * log(2 * pi)
kernel <- -(3.5 - 3) * as.numeric(determinant(Sigma)$modulus)
stopifnot(abs(deviance(fit) - reml) < 1e-6 * abs(reml),
          abs(fit@misc$objective - (reml + kernel)) < 1e-6 * abs(reml),
          max(abs(fixef(fit) - beta)) < 1e-6)

path <- file.path("tests", "testthat", "fixtures", "front-summary.txt")
writeLines(capture.output(print(summary(fit))), path)
cat("wrote", path, "\n")
