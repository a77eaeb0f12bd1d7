## A first look at voru: build a linear mixed model from a data set that
## ships with R, check it, evaluate its deviance and find the ML estimate and
## a posterior mode under a Wishart prior on the random-effects covariance.
## The fit is one call of the library's optimiser driver, mer_optimize.
suppressPackageStartupMessages(library(voru))

## Growth of chicks: weight against time, with a correlated random intercept
## and slope for each chick.
m <- vidaModel(ChickWeight$weight, ~ Time, data = ChickWeight,
               terms = list(Chick = list(factor = "Chick", Z = ~ 1 + Time)))
print(m@dims[c("nt", "n", "p", "q", "nST")])
print(validateModel(m))   # TRUE, or the first inconsistency found

## The objective the optimiser minimises: the deviance (profiled over the
## fixed effects and the residual scale) plus minus twice the log prior
## density, over the relative covariance factor's parameters (S(0,0),
## S(1,1), T(1,0)). mer_optimize runs PORT's bounded minimiser from "stats"
## on it, from the starting values of mer_ST_initialize, and leaves every
## slot of the model at the optimum, the optimiser's status in
## dims["fitStatus"] (3 to 6: converged).
objective <- function(model)
    .Call(voru:::vida_get_dev, model) + .Call(voru:::vida_calculatePriorPenalty, model)
fit <- function(model) {
    .Call(voru:::mer_ST_initialize, model@ST, model@Gp, model@Zt)
    .Call(voru:::mer_optimize, model)
    stopifnot(model@dims[["fitStatus"]] %in% 3:6)
    value <- objective(model)
    sigma <- model@deviance[["sigmaML"]]
    st <- model@ST[[1]]
    T <- diag(2); T[2, 1] <- st[2, 1]
    lambda <- T %*% diag(diag(st))
    list(objective = value, fixef = model@fixef, sigma = sigma,
         covariance = sigma^2 * lambda %*% t(lambda))
}

## Every prior "none": the ordinary ML fit.
ml <- fit(m)
cat("\nML fit\n")
print(ml)

## A Wishart prior on the chicks' 2 x 2 covariance matrix (4 degrees of
## freedom, scale diag(50, 5)): the posterior mode. Its density vanishes at
## singular matrices, so the mode keeps a nonsingular covariance.
prior <- priorDirect(priorWishart(df = 4, scale = diag(c(50, 5))))
mp <- vidaModel(ChickWeight$weight, ~ Time, data = ChickWeight,
                terms = list(Chick = list(factor = "Chick", Z = ~ 1 + Time)),
                cov.prior = list(prior), fixef.prior = priorNone(), var.prior = priorNone())
printPriors(mp)
cat("\nposterior mode under the Wishart prior\n")
print(fit(mp))
