\name{vidaGeneralizedModel}
\alias{vidaGeneralizedModel}
\title{Build a Generalised Linear Mixed Model}
\description{
  Assembles a complete, valid model object of class
  \code{"\linkS4class{vida}"} for a generalised linear mixed model: given
  the random effects \eqn{b}, the observations are independent with mean
  \eqn{\mu = g^{-1}(o + X\beta + Zb)}{mu = g^-1(o + X beta + Z b)} and the
  variance function of \code{family}, and the random effects are normal.
  The deviance of such a model is evaluated by penalised iteratively
  reweighted least squares followed by the Laplace approximation or, with
  \code{nAGQ > 1}, adaptive Gauss-Hermite quadrature.
}
\usage{
vidaGeneralizedModel(y, X, terms, family = binomial(), weights = NULL,
                     offset = NULL, nAGQ = 1L, cov.prior = NULL,
                     fixef.prior = NULL, var.prior = NULL, data = NULL)
}
\arguments{
  \item{y}{the response, without missing or non-finite values. For a
    binomial family: proportions of successes in \eqn{[0, 1]} (with
    \code{weights} the numbers of trials), a 0/1 or logical vector, a factor
    (its first level is failure, the others success), or a two-column
    matrix of counts of successes and failures (the numbers of trials then
    become the prior weights). For a poisson family non-negative counts,
    for the Gamma and inverse gaussian families positive values.}
  \item{X}{the \eqn{n \times p}{n by p} fixed-effects design: a numeric
    matrix, or a one-sided formula evaluated by
    \code{\link[stats]{model.matrix}} in \code{data}.}
  \item{terms}{a non-empty list of random-effects terms, as for
    \code{\link{vidaModel}}: each a list with the grouping \code{factor}
    and the term's model matrix \code{Z} (missing \code{Z} is an
    intercept).}
  \item{family}{a \code{\link[stats]{family}} object such as
    \code{binomial("probit")}, a family function, or the name of one.
    Supported are the families \code{gaussian}, \code{binomial},
    \code{poisson}, \code{Gamma} and \code{inverse.gaussian} with the links
    \code{"logit"}, \code{"probit"}, \code{"cloglog"}, \code{"identity"},
    \code{"log"}, \code{"sqrt"}, \code{"inverse"} and \code{"mu^2"}
    (\code{power(2)}); any other family or link is an error.}
  \item{weights}{optional non-negative prior weights, one per
    observation.}
  \item{offset}{optional offset of the linear predictor, \eqn{n} finite
    numbers.}
  \item{nAGQ}{the number of quadrature points per random effect: 1 is the
    Laplace approximation; more points (at most 300) need a single grouping
    factor, and the quadrature then evaluates the conditional means
    \code{nAGQ}\eqn{^k}{^k} times for \eqn{k} random effects per level.}
  \item{cov.prior, fixef.prior, var.prior}{optional priors, as for
    \code{\link{vidaModel}}.}
  \item{data}{optional data frame in which formulas and column names are
    evaluated.}
}
\value{
  An object of class \code{"\linkS4class{vida}"} with the link and variance
  codes of the family in \code{dims}, the prior weights in \code{pWt}, the
  fixed effects started at the ordinary generalised linear model without
  random effects (\code{\link[stats]{glm.fit}}), the spherical random
  effects at 0 with the conditional means computed there, the
  Gauss-Hermite table of \code{nAGQ} points in \code{ghx} and \code{ghw},
  and unit design weights in \code{sqrtXWt} until the first evaluation.
  The deviance reported for such a model is that of the family with
  dispersion 1: the sum of the deviance residuals at the conditional mode
  plus the squared length of the spherical random effects and the
  log-determinant term (Laplace), or the quadrature of the same integrand.
  It differs from minus twice the log-likelihood by the saturated model's
  term, which does not depend on the parameters.
}
\seealso{
  \code{\link{vidaModel}} for linear mixed models,
  \code{\link{validateModel}}.
}
\examples{
cbpp <- data.frame(incidence = c(2, 3, 4, 0, 3, 1, 1, 8, 2, 0, 2, 2),
                   size = c(14, 12, 9, 5, 22, 18, 21, 22, 16, 16, 20, 10),
                   herd = gl(4, 3))
m <- vidaGeneralizedModel(cbind(cbpp$incidence, cbpp$size - cbpp$incidence),
                          ~ 1, terms = list(list(factor = "herd")),
                          family = binomial, data = cbpp, nAGQ = 5)
validateModel(m)
m@fixef
}
\keyword{models}
