## A first look at voru: build a linear mixed model from a data set that
## ships with R, check it, evaluate its deviance and find the ML estimate and
## a posterior mode under a Wishart prior on the random-effects covariance.
## (The package's own optimiser driver is not part of this version; the
## demo minimises the library's objective with stats::nlminb.)
suppressPackageStartupMessages(library(voru))

## Growth of chicks: weight against time, with a correlated random intercept
## and slope for each chick.
m <- vidaModel(ChickWeight$weight, ~ Time, data = ChickWeight,
               terms = list(Chick = list(factor = "Chick", Z = ~ 1 + Time)))
print(m@dims[c("nt", "n", "p", "q", "nST")])
print(validateModel(m))   # TRUE, or the first inconsistency found

## The objective as the optimiser sees it: the deviance (profiled over the
## fixed effects and the residual scale) plus minus twice the log prior
## density, as a function of the relative covariance factor's parameters
## (S(0,0), S(1,1), T(1,0)). The penalty reads the scale that the deviance
## has just stored, so it is evaluated second.
objective <- function(theta, model) {
    .Call(voru:::mer_ST_setPars, model, theta)
    .Call(voru:::vida_get_dev, model) + .Call(voru:::vida_calculatePriorPenalty, model)
}
fit <- function(model) {
    .Call(voru:::mer_ST_initialize, model@ST, model@Gp, model@Zt)
    start <- .Call(voru:::mer_ST_getPars, model)
    opt <- nlminb(start, objective, model = model, lower = c(0, 0, -Inf))
    objective(opt$par, model)   # leave the model at the optimum
    sigma <- model@deviance[["sigmaML"]]
    st <- model@ST[[1]]
    T <- diag(2); T[2, 1] <- st[2, 1]
    lambda <- T %*% diag(diag(st))
    list(objective = opt$objective, fixef = model@fixef, sigma = sigma,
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
