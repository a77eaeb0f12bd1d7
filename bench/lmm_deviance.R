## Benchmark of one deviance evaluation of a linear mixed model against its
## floor, one bare numeric refactorisation of the same sparse matrix through
## Matrix (update(L, A, mult = 1)).
##   Rscript bench/lmm_deviance.R        (with voru installed)
## A simulated crossed design: 100,000 observations, two grouping factors
## with 2,500 and 500 levels, random intercepts, 3 fixed effects. Prints
## the median times and "ratio <evaluation / refactorisation>".
suppressPackageStartupMessages({ library(voru); library(Matrix) })
set.seed(1)
n <- 100000L
g1 <- factor(sample.int(2500L, n, replace = TRUE))
g2 <- factor(sample.int(500L, n, replace = TRUE))
x1 <- rnorm(n); x2 <- runif(n)
y <- 1 + x1 - x2 + rnorm(2500L)[g1] + 0.5 * rnorm(500L)[g2] + rnorm(n)
m <- vidaModel(y, cbind(1, x1, x2), list(list(factor = g1), list(factor = g2)))
m@ST <- list(matrix(0.9), matrix(0.6))
invisible(.Call(voru:::vida_get_dev, m))   # A now holds the rotated design

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "lib", "timing.R"))
L <- m@L; A <- m@A
floorTime <- timeOf(function() Matrix::update(L, A, mult = 1))
evaluationTime <- timeOf(function() .Call(voru:::vida_get_dev, m))
cat(sprintf("n = %d, q = %d, nnz(L) = %d\n", n, nrow(A), length(L@x)))
cat(sprintf("refactorisation (Matrix::update): %.4f s\n", floorTime))
cat(sprintf("deviance evaluation (vida_get_dev): %.4f s\n", evaluationTime))
cat(sprintf("ratio %.3f\n", evaluationTime / floorTime))
