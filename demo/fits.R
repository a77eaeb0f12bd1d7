## A first look at voru: linear mixed models with the default priors next to
## the maximum-likelihood fit, and a generalised linear mixed model, on data
## sets that ship with R.
suppressPackageStartupMessages(library(voru))

## Orchard sprays (a Latin square: 8 treatments, 8 rows, 8 columns). The ML
## estimate of the variance between column positions is 0: the ML fit lies
## on the boundary of the parameter space.
ml <- vlmm(decrease ~ treatment + (1 | colpos), OrchardSprays, REML = FALSE,
           cov.prior = "none")
summary(ml)

## The default prior, a gamma prior with shape 2.5 and rate 0 on the
## standard deviation (penalty -3 log SD), keeps the estimate off the
## boundary with the least information: a positive standard deviation.
map <- vlmm(decrease ~ treatment + (1 | colpos), OrchardSprays, REML = FALSE)
summary(map)

cat("\ncolumn-position SD: ML", format(sigma(ml) * ml@ST[[1]][1, 1], digits = 4),
    "  default prior", format(sqrt(VarCorr(map)$colpos[1, 1]), digits = 4), "\n\n")

## Growth of chicks: a correlated random intercept and slope per chick, REML
## with the default Wishart prior (3.5 degrees of freedom, inverse scale 0)
## on the 2 x 2 covariance matrix.
chicks <- vlmm(weight ~ Time + (Time | Chick), ChickWeight)
summary(chicks)

## Oesophageal cancer cases and controls: a binomial model of the counts,
## with a random effect per alcohol group.
cancer <- vglmm(cbind(ncases, ncontrols) ~ agegp + tobgp + (1 | alcgp), esoph,
                family = binomial)
summary(cancer)
