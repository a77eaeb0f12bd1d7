\name{voru-package}
\alias{voru-package}
\alias{voru}
\docType{package}
\title{Posterior-Mode Mixed-Effects Models with Covariance Priors}
\description{
  \pkg{voru} holds linear, generalised linear and nonlinear mixed-effects
  models in one model object and fits them as posterior modes: the quantity
  minimised is the deviance plus minus twice the log-density of optional
  priors on the covariance matrix of each random-effects term, on the
  fixed-effect coefficients and on the residual (common) scale. With every
  prior of type \code{"none"} the fit is the ordinary maximum-likelihood or
  REML fit. The numerical work is done by compiled code; sparse Cholesky
  factorisations come from the \pkg{Matrix} package.
}
\details{
  The R interface consists of
  \describe{
    \item{\code{\link{vidaModel}}}{builds a complete linear mixed model
      object of class \code{"\linkS4class{vida}"} from a response, a
      fixed-effects design and a list of random-effects terms.}
    \item{\code{\link{vidaGeneralizedModel}}}{builds a generalised linear
      mixed model (binomial, Poisson, Gamma, Gaussian, inverse Gaussian) from
      a family object, with prior weights, an offset and the number of
      adaptive Gauss-Hermite quadrature points.}
    \item{\code{\link{validateModel}}, \code{\link{printPriors}}}{check the
      consistency of a model object and print its priors.}
    \item{\code{\link{vidaPrior}} and the \code{prior*} constructors}{build
      prior objects of class \code{"\linkS4class{vidaPrior}"} from natural
      arguments (shapes and rates, degrees of freedom and scale matrices,
      standard deviations and covariance matrices): \code{\link{priorGamma}},
      \code{\link{priorInverseGamma}}, \code{\link{priorWishart}},
      \code{\link{priorInverseWishart}} and \code{\link{priorFlat}} make
      components, which \code{\link{priorDirect}},
      \code{\link{priorCorrelation}} and \code{\link{priorSpectral}} combine
      into covariance priors; \code{\link{priorNormal}} makes the prior on
      the fixed effects, \code{\link{priorPoint}} the prior that fixes the
      common scale, and \code{\link{priorNone}} the empty prior.}
  }
  A model carries one covariance prior per random-effects term (slot
  \code{"cov.prior"}), one prior on the fixed effects (\code{"fixef.prior"})
  and one on the common scale (\code{"var.prior"}). Missing priors are
  taken as type \code{"none"}.
}
\seealso{
  \code{\link{vidaModel}}, \code{\link{vidaPrior}},
  \code{\linkS4class{vida}}, \code{\linkS4class{vidaPrior}}.
}
\examples{
m <- vidaModel(ChickWeight$weight, ~ Time, data = ChickWeight,
               terms = list(Chick = list(factor = "Chick", Z = ~ 1 + Time)),
               cov.prior = list(priorSpectral(list(priorGamma(2, 1),
                                                   priorGamma(2, 1)))),
               fixef.prior = priorNormal(sd = 100))
validateModel(m)
printPriors(m)
}
\keyword{package}
