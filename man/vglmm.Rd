\name{vglmm}
\alias{vglmm}
\title{Fit a Generalised Linear Mixed Model}
\description{
  Fits a generalised linear mixed-effects model given by a formula and a
  family, by the Laplace approximation or adaptive Gauss-Hermite
  quadrature of its likelihood, as the posterior mode under priors on the
  random-effects covariances (by default the weakest priors that keep
  every estimate off the boundary) or, with every prior \code{"none"}, as
  the maximum-likelihood fit. For the families with a dispersion (Gamma,
  inverse gaussian, gaussian with a link) the dispersion is estimated by
  maximum likelihood with the other parameters (see Details).
}
\usage{
vglmm(formula, data, family = gaussian, nAGQ = 1, weights, offset, subset,
      na.action, cov.prior, fixef.prior, control = voruControl())
}
\arguments{
  \item{formula}{a two-sided formula with one or more random-effects terms,
    as for \code{\link{vlmm}}. For the binomial family the response is a
    0/1 numeric or logical vector, a factor (its first level is failure,
    the others success), proportions with the numbers of trials as
    \code{weights}, or \code{cbind(successes, failures)}.}
  \item{data}{a data frame holding the variables of \code{formula}.}
  \item{family}{a family object, a family function or its name:
    \code{binomial}, \code{poisson}, \code{Gamma}, \code{inverse.gaussian},
    or \code{gaussian} with a link other than the identity (for the
    identity link use \code{\link{vlmm}}), with the links logit, probit,
    cloglog, identity, log, sqrt, inverse and \code{"mu^2"}.}
  \item{nAGQ}{the number of points of adaptive Gauss-Hermite quadrature;
    a whole number from 1 (the default, the Laplace approximation) to 300.
    More than one point needs a single grouping factor. The cost of an
    evaluation grows as \code{nAGQ} to the power of the number of the
    factor's coefficients (a term \code{(x | g)} integrates over two
    dimensions per level): a fit whose quadrature would form more than
    about \eqn{10^8}{1e8} conditional means per evaluation of the deviance
    is refused before it starts.}
  \item{weights}{optional non-negative prior weights (for a binomial
    response given as proportions: the numbers of trials).}
  \item{offset, subset, na.action}{as for \code{\link{vlmm}}.}
  \item{cov.prior}{the covariance priors of the terms, as for
    \code{\link{vlmm}} (missing: the defaults, a gamma prior with shape 2.5
    and rate 0 on each standard deviation and a Wishart prior with
    \eqn{n_c + 1.5}{nc + 1.5} degrees of freedom and inverse scale 0 on
    each covariance matrix of order \eqn{n_c > 1}{nc > 1}).}
  \item{fixef.prior}{a normal prior on the fixed effects
    (\code{\link{priorNormal}}) or \code{"none"} / \code{NULL} (the
    default). In a generalised model it enters the objective as a penalty.}
  \item{control}{settings of the optimiser (\code{\link{voruControl}}).}
}
\details{
  The response is checked for the family before anything is computed:
  counts of a poisson model must be non-negative, proportions of a
  binomial model in [0, 1], values of a Gamma or inverse-gaussian model
  positive. The fixed effects start at the fit of the generalised linear
  model without random effects.

  For the binomial and poisson families the criterion (\code{deviance})
  is the Laplace or quadrature approximation of minus twice the
  log-likelihood written with the family's deviance residuals;
  \code{logLik} adds the saturated model's log-likelihood, so that it is
  the log-likelihood of the data (for a 0/1 response the two agree). The
  random effects' covariance is not multiplied by a residual scale.

  For the families with a dispersion \eqn{\phi}{phi} (Gamma, inverse
  gaussian, gaussian with a link) an observation with prior weight
  \eqn{w} has, given the random effects, the family's density with
  dispersion \eqn{\phi / w}{phi / w}, and \eqn{\phi}{phi} is estimated
  by maximum likelihood together with the other parameters, under the same
  Laplace or quadrature approximation of the marginal likelihood. The
  criterion is then minus twice that approximate log-likelihood with every
  term of the density (for the Gamma family those in
  \code{lgamma(1/phi)} and \code{log(phi)}), and \code{logLik} is minus
  half of it, its degrees of freedom counting \eqn{\phi}{phi}. The
  dispersion is profiled: for each trial value the covariance parameters
  and fixed effects are fitted with the prior weights divided by it,
  and a one-dimensional search over \eqn{\log\phi}{log phi} finds the
  maximum of the profiled likelihood: after each fit the criterion is
  minimised over \eqn{\log\phi}{log phi} with the other parameters held
  (a few evaluations), and secant steps on the distance between the two
  values find the point where it vanishes, usually in two or three fits. \code{sigma} returns
  \eqn{\sqrt\phi}{sqrt(phi)}, \code{summary} prints \eqn{\phi}{phi},
  \code{vcov} and the conditional variances of the random effects are
  those at the estimate, and \code{simulate} draws with it.
}
\value{
  An object of class \code{"\linkS4class{voruFit}"}.
}
\seealso{\code{\link{vlmm}}, \code{\linkS4class{voruFit}}}
\examples{
## repeated binary measurements on children: Laplace and 9-point quadrature
if (requireNamespace("MASS", quietly = TRUE)) {
    b1 <- vglmm(y ~ trt + I(week > 2) + (1 | ID), MASS::bacteria, family = binomial)
    summary(b1)
    b9 <- update(b1, nAGQ = 9)
    fixef(b9)
}

## a Gamma model: the dispersion is estimated with the other parameters
g <- vglmm(uptake ~ Type * Treatment + log(conc) + (1 | Plant), CO2,
           family = Gamma("log"), cov.prior = "none")
VarCorr(g)
sigma(g)^2
logLik(g)

## proportions with trials, as two columns
fit <- vglmm(cbind(ncases, ncontrols) ~ agegp + (1 | alcgp), esoph, family = binomial)
VarCorr(fit)
head(predict(fit, type = "response"))
}
\keyword{models}
