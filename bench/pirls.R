## Benchmark of penalised IRLS against its floor, one bare numeric
## refactorisation of the same sparse matrix through Matrix
## (update(L, M, mult = 1) with M the weighted design of the last
## iteration), and the cost of one adaptive-quadrature deviance.
##   Rscript bench/pirls.R        (with voru installed)
## A simulated binomial model: 50,000 observations, 1,000 groups with a
## random intercept, 3 fixed effects. One PIRLS iteration costs one
## refactorisation, two triangular solves, two sparse products and at least
## one conditional-mean update. PIRLS starts from u = 0 at every
## evaluation; with the relative covariance factor at 0 it converges at
## once, so the difference between an evaluation at the factor 0.8 and one
## at 0, divided by the iterations counted from the trace, is the cost of
## one iteration without the evaluation's fixed costs (rotation, checks,
## the last refactorisation, the Laplace sums).
## Prints the median times and "ratio <iteration / refactorisation>".
suppressPackageStartupMessages({ library(voru); library(Matrix) })
set.seed(1)
n <- 50000L
groups <- 1000L
g <- factor(sample.int(groups, n, replace = TRUE))
x1 <- rnorm(n); x2 <- runif(n)
y <- rbinom(n, 1, plogis(-0.5 + 0.8 * x1 - x2 + rnorm(groups, sd = 0.8)[g]))
m <- vidaGeneralizedModel(y, cbind(1, x1, x2), list(list(factor = g)), family = binomial())
m@ST <- list(matrix(0.8))

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "lib", "timing.R"))

## PIRLS iterations of one evaluation, from the trace (one line per trial
## step, the iteration number first).
traced <- unserialize(serialize(m, NULL))
traced@dims[["verbosity"]] <- -1L
trace <- capture.output(invisible(.Call(voru:::vida_get_dev, traced)))
iterations <- length(unique(as.integer(sub(",.*", "", trace[grepl(":", trace)]))))

invisible(.Call(voru:::vida_get_dev, m))
L <- m@L
M <- m@A
M@x <- m@Cx
floorTime <- timeOf(function() Matrix::update(L, M, mult = 1), inner = 25L)
laplaceTime <- timeOf(function() .Call(voru:::vida_get_dev, m), inner = 25L)
atZero <- unserialize(serialize(m, NULL))
atZero@ST <- list(matrix(0))
fixedTime <- timeOf(function() .Call(voru:::vida_get_dev, atZero), inner = 25L)
iterationTime <- (laplaceTime - fixedTime) / iterations

quadrature <- unserialize(serialize(m, NULL))
table <- .Call(voru:::zev4_ghq, 9L)
quadrature@dims[["nAGQ"]] <- 9L
quadrature@ghx <- table[[1]]
quadrature@ghw <- table[[2]]
quadratureTime <- timeOf(function() .Call(voru:::vida_get_dev, quadrature), rounds = 5L,
                         inner = 5L)

cat(sprintf("n = %d, q = %d, nnz(L) = %d, PIRLS iterations from u = 0: %d\n", n, nrow(M),
            length(L@x), iterations))
cat(sprintf("refactorisation (Matrix::update): %.5f s\n", floorTime))
cat(sprintf("Laplace deviance (vida_get_dev): %.5f s; with the factor at 0 (no iteration): %.5f s\n",
            laplaceTime, fixedTime))
cat(sprintf("one PIRLS iteration: %.5f s\n", iterationTime))
cat(sprintf("9-point quadrature deviance: %.5f s (%.1f Laplace evaluations)\n", quadratureTime,
            quadratureTime / laplaceTime))
cat(sprintf("ratio %.3f\n", iterationTime / floorTime))
