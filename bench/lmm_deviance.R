## Benchmark of one deviance evaluation of a linear mixed model against its
## floor, one bare numeric refactorisation of the same sparse matrix through
## Matrix (update(L, A, mult = 1)).
##   Rscript bench/lmm_deviance.R        (with voru installed)
## A simulated crossed design: 100,000 observations, two grouping factors
## with 2,500 and 500 levels, random intercepts, 3 fixed effects. Prints
## the median times and "ratio <evaluation / refactorisation>".
suppressPackageStartupMessages({ library(voru); library(Matrix) })
benchLib <- file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                      "lib")
source(file.path(benchLib, "timing.R"))
source(file.path(benchLib, "cases.R"))
d <- crossedData(2500L, 500L)
m <- vidaModel(d$y, cbind(1, d$x1, d$x2), list(list(factor = d$g1), list(factor = d$g2)))
m@ST <- list(matrix(0.9), matrix(0.6))
invisible(.Call(voru:::vida_get_dev, m))   # A now holds the rotated design

L <- m@L; A <- m@A
floorTime <- timeOf(function() Matrix::update(L, A, mult = 1))
evaluationTime <- timeOf(function() .Call(voru:::vida_get_dev, m))
cat(sprintf("n = %d, q = %d, nnz(L) = %d\n", nrow(d), nrow(A), length(L@x)))
cat(sprintf("refactorisation (Matrix::update): %.4f s\n", floorTime))
cat(sprintf("deviance evaluation (vida_get_dev): %.4f s\n", evaluationTime))
cat(sprintf("ratio %.3f\n", evaluationTime / floorTime))
