## A first look at voru: build a linear mixed model from a data set that
## ships with R, check it and show its priors (no fitting yet).
suppressPackageStartupMessages(library(voru))

## Growth of chicks: weight against time, with a random intercept and a
## random slope for each chick.
m <- vidaModel(ChickWeight$weight, ~ Time, data = ChickWeight,
               terms = list(Chick = list(factor = "Chick", Z = ~ 1 + Time)))
print(m@dims[c("nt", "n", "p", "q", "nST")])

## TRUE, or the first inconsistency found
print(validateModel(m))

## The priors as a fit will see them: missing ones are "none".
printPriors(m)

## A gamma prior on each eigenvalue of the chicks' covariance matrix (the
## "spectral" type) with shape 2 and rate 1 on the standard-deviation scale.
spectral <- new("vidaPrior", type = 3L, families = c(1L, 1L), scales = c(0L, 0L),
                hyperparameters = c(2, 1, 2, 1))
m2 <- vidaModel(ChickWeight$weight, ~ Time, data = ChickWeight,
                terms = list(Chick = list(factor = "Chick", Z = ~ 1 + Time)),
                cov.prior = list(spectral))
print(validateModel(m2))
printPriors(m2)
