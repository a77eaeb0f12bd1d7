\name{confint.voruFit}
\alias{confint.voruFit}
\alias{print.voruConfint}
\title{Confidence Intervals for Every Parameter of a Fit}
\description{
  Intervals for the standard deviations and correlations of the random
  effects, the residual standard deviation or the dispersion, and the
  fixed effects of a fit
  made by \code{\link{vlmm}}, \code{\link{vglmm}} or \code{\link{vnlmm}}:
  likelihood-profile intervals (the default), Wald intervals or
  parametric-bootstrap percentile intervals.
}
\usage{
\method{confint}{voruFit}(object, parm, level = 0.95,
        method = c("profile", "Wald", "boot"), nsim = 500L, seed = NULL,
        progress = interactive(), ...)
\method{print}{voruConfint}(x, ...)
}
\arguments{
  \item{object}{a fit (class \code{"voruFit"}).}
  \item{parm}{the parameters: names (see \sQuote{Parameter names}) or
    positions in the full list; all of them when missing.}
  \item{level}{the confidence level, one number between 0 and 1.}
  \item{method}{\code{"profile"}: the ends are where the signed root of
    the change in the objective reaches the normal quantile (see
    \code{\link{profile.voruFit}}). \code{"Wald"}: the estimate plus or
    minus the normal quantile times the standard error; for the fixed
    effects the standard errors of \code{vcov}, for the other parameters
    from the numerical curvature of the objective at the estimates (no Wald
    interval at a bound, such as a standard deviation of 0; an end beyond
    the parameter's range, such as a negative standard deviation, is set
    to the range's end, with a note).
    \code{"boot"}: percentile intervals of \code{nsim} refits of responses
    drawn by \code{\link[=simulate.voruFit]{simulate}} from the fit
    (linear and generalised fits).}
  \item{nsim}{the number of bootstrap samples (\code{method = "boot"}).}
  \item{seed}{a seed for the bootstrap's draws, as for \code{simulate}.}
  \item{progress}{show a text progress bar during the bootstrap.}
  \item{x}{intervals returned by \code{confint}.}
  \item{\dots}{not used: other arguments are refused.}
}
\section{Parameter names}{
  \describe{
    \item{\code{"sd_(Intercept)|Subject"}}{the standard deviation of the
      coefficient \code{(Intercept)} of the random-effects term on the
      grouping factor \code{Subject}.}
    \item{\code{"cor_age.(Intercept)|Subject"}}{the correlation of the
      coefficients \code{age} and \code{(Intercept)} of that term.}
    \item{\code{"sigma"}}{the residual standard deviation (linear and
      nonlinear fits).}
    \item{\code{"dispersion"}}{the dispersion \eqn{\phi}{phi} of a
      generalised fit of the Gamma, inverse Gaussian or Gaussian family,
      estimated by maximum likelihood with the other parameters (its
      square root is \code{sigma(fit)}).}
    \item{the fixed effects}{by their names in \code{fixef}.}
  }
  The standard deviations are on the scale of the data: \eqn{\sigma}{sigma}
  times those of the relative factors in linear and nonlinear fits.
}
\details{
  The profile's objective is the criterion the fit minimised: the ML
  deviance or the REML criterion of a linear fit, the Laplace or
  quadrature deviance of a generalised fit; with priors in effect it is
  the penalised objective (criterion plus the priors' penalty) and the
  printed intervals say so. A linear fit with priors profiles the residual
  scale from the likelihood alone; its profiles are centred at the joint
  minimum of the penalised objective over all parameters, which a note
  reports.

  An end that reaches a bound (a standard deviation of 0, a correlation of
  \eqn{\pm 1}{+-1}) is that bound, with a note. A correlation with a
  coefficient whose standard deviation is estimated as 0 is not
  identified and gets no profile interval. The fixed effects of a REML fit
  are profiled on the ML criterion, since the REML criterion does not
  depend on them; those of a linear fit with a prior on the fixed effects
  are not profiled.

  The criterion of a fit that estimates its dispersion is \eqn{-2}{-2}
  times the approximate log-likelihood at \eqn{\phi}{phi} (the library's
  criterion at prior weights \eqn{w / \phi}{w / phi} plus the terms of the
  family's density that do not depend on the mean): \eqn{\phi}{phi} has
  its own profile and Wald intervals, and the profiles of the other
  parameters minimise over it like over every other parameter.

  Bootstrap refits that fail or end at an iteration or evaluation limit
  are counted, reported in a warning and in the printout, and left out of
  the percentiles.
}
\value{
  A matrix with one row per parameter and the two ends as columns, of
  class \code{"voruConfint"}, with attributes \code{"notes"} (texts named
  by their parameter), \code{"penalised"}, \code{"method"} and, for the
  bootstrap, \code{"bootstrap"} (the counts of samples, used refits,
  failures and refits without convergence) and \code{"replicates"} (the
  estimates of every refit, \code{NA} where not used).
}
\seealso{\code{\link{profile.voruFit}}, \code{\link{vlmm}}}
\examples{
fit <- vlmm(weight ~ Time + (Time | Chick), ChickWeight, cov.prior = NULL)
confint(fit)
confint(fit, parm = c("sd_(Intercept)|Chick", "sigma", "Time"), level = 0.9)
confint(fit, method = "Wald")
confint(fit, parm = "sigma", method = "boot", nsim = 20, seed = 1, progress = FALSE)

## a Gamma fit: the dispersion has profile and Wald intervals
gfit <- vglmm(weight ~ Time + (1 | Chick), ChickWeight, family = Gamma(link = "log"),
              cov.prior = NULL)
confint(gfit, parm = c("sd_(Intercept)|Chick", "dispersion"))
}
\keyword{models}
