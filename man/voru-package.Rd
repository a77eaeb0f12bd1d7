\name{voru-package}
\alias{voru-package}
\alias{voru}
\docType{package}
\title{Posterior-Mode Mixed-Effects Models with Covariance Priors}
\description{
  \pkg{voru} fits linear, generalised linear and nonlinear mixed-effects
  models as posterior modes: the quantity minimised is the deviance plus
  minus twice the log-density of optional priors on the covariance matrix
  of each random-effects term, on the fixed-effect coefficients and on the
  residual (common) scale. With every prior of type \code{"none"} the fit
  is the ordinary maximum-likelihood or REML fit (for generalised families
  with a dispersion the dispersion is estimated with the other parameters:
  see \code{\link{vglmm}}). The
  numerical work is done by compiled code; sparse Cholesky factorisations
  come from the \pkg{Matrix} package.
}
\details{
  Models are fitted from a formula and a data frame by
  \describe{
    \item{\code{\link{vlmm}}}{linear mixed models, by REML or maximum
      likelihood, with prior weights and an offset;}
    \item{\code{\link{vglmm}}}{generalised linear mixed models (binomial,
      poisson, Gamma, inverse gaussian, gaussian with a link) by the
      Laplace approximation or adaptive Gauss-Hermite quadrature;}
    \item{\code{\link{vnlmm}}}{nonlinear mixed models from a model
      function (a \code{selfStart} model or one with start values), with
      random effects on its parameters;}
    \item{\code{\link{voruControl}}}{the optimiser's settings of the three
      (iteration and evaluation limits, the trace).}
  }
  They return a fit of class \code{"\linkS4class{voruFit}"}, read through
  the standard generics: \code{print}, \code{summary}, \code{fixef},
  \code{ranef}, \code{coef}, \code{VarCorr}, \code{getVarCov},
  \code{sigma}, \code{vcov}, \code{confint}, \code{profile}, \code{logLik}, \code{AIC},
  \code{BIC}, \code{deviance}, \code{nobs}, \code{df.residual},
  \code{fitted}, \code{residuals}, \code{weights}, \code{predict},
  \code{simulate}, \code{anova}, \code{drop1}, \code{refit},
  \code{update}, \code{formula}, \code{terms}, \code{model.frame},
  \code{model.matrix} and \code{plot}; the page of the class describes
  each. \code{fixef}, \code{ranef}, \code{VarCorr} and \code{getVarCov}
  are the generics of \pkg{nlme}, so that both packages can be attached
  in either order.

  Priors are given to the fitting functions by
  \describe{
    \item{the \code{prior*} constructors and \code{\link{vidaPrior}}}{which
      build prior objects of class \code{"\linkS4class{vidaPrior}"} from
      natural arguments (shapes and rates, degrees of freedom and scale
      matrices, standard deviations and covariance matrices):
      \code{\link{priorGamma}}, \code{\link{priorInverseGamma}},
      \code{\link{priorWishart}}, \code{\link{priorInverseWishart}} and
      \code{\link{priorFlat}} make components, which
      \code{\link{priorDirect}}, \code{\link{priorCorrelation}} and
      \code{\link{priorSpectral}} combine into covariance priors;
      \code{\link{priorNormal}} makes the prior on the fixed effects,
      \code{\link{priorPoint}} the prior that fixes the common scale, and
      \code{\link{priorNone}} the empty prior.}
  }

  Underneath, a fit is a model object of class
  \code{"\linkS4class{vida}"}, which the builders make directly, for work
  at a lower level:
  \describe{
    \item{\code{\link{vidaModel}}}{builds a complete linear mixed model
      object from a response, a fixed-effects design and a list of
      random-effects terms.}
    \item{\code{\link{vidaGeneralizedModel}}}{builds a generalised linear
      mixed model from a family object, with prior weights, an offset and
      the number of adaptive Gauss-Hermite quadrature points.}
    \item{\code{\link{vidaNonlinearModel}}}{builds a nonlinear mixed model
      from a model formula, start values and random-effects terms on the
      parameters.}
    \item{\code{\link{validateModel}}, \code{\link{printPriors}}}{check the
      consistency of a model object and print its priors.}
  }
  A model carries one covariance prior per random-effects term (slot
  \code{"cov.prior"}), one prior on the fixed effects (\code{"fixef.prior"})
  and one on the common scale (\code{"var.prior"}). Missing priors are
  taken as type \code{"none"}.
}
\seealso{
  \code{\link{vlmm}}, \code{\link{vglmm}}, \code{\link{vnlmm}},
  \code{\linkS4class{voruFit}}, \code{\link{priorDirect}},
  \code{\link{vidaModel}}, \code{\linkS4class{vida}}.
}
\examples{
## a correlated random intercept and slope per chick, REML
fit <- vlmm(weight ~ Time + (Time | Chick), ChickWeight)
summary(fit)

## the same term with a proper Wishart prior on its covariance matrix
fit2 <- update(fit, cov.prior = priorDirect(priorWishart(4, diag(c(50, 5)))))
VarCorr(fit2)

## the model object underneath, built by hand
m <- vidaModel(ChickWeight$weight, ~ Time, data = ChickWeight,
               terms = list(Chick = list(factor = "Chick", Z = ~ 1 + Time)),
               cov.prior = list(priorSpectral(list(priorGamma(2, 1),
                                                   priorGamma(2, 1)))),
               fixef.prior = priorNormal(sd = 100))
validateModel(m)
printPriors(m)
}
\keyword{package}
