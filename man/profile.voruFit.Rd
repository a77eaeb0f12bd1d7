\name{profile.voruFit}
\alias{profile.voruFit}
\alias{confint.voruProfile}
\alias{plot.voruProfile}
\alias{print.voruProfile}
\title{Likelihood Profiles of the Parameters of a Fit}
\description{
  The profile of each parameter of a fit: the parameter is held at a grid
  of values from the estimate outwards, the objective is minimised over
  all other parameters at each, and the signed root of its change,
  \deqn{\zeta(\psi) = \mathrm{sign}(\psi - \hat\psi)\sqrt{f(\psi) - f(\hat\psi)},}{zeta(psi) = sign(psi - psi^) sqrt(f(psi) - f(psi^)),}
  is recorded. For a quadratic objective \eqn{\zeta}{zeta} is a straight
  line in \eqn{\psi}{psi}; the interval of level \eqn{1 - \alpha}{1 - alpha}
  is where \eqn{|\zeta|}{|zeta|} stays below the normal quantile
  \eqn{z_{1-\alpha/2}}{z(1 - alpha/2)}.
}
\usage{
\method{profile}{voruFit}(fitted, which, level = 0.95, zmax, ...)
\method{confint}{voruProfile}(object, parm, level = 0.95, ...)
\method{plot}{voruProfile}(x, which, level = attr(x, "levels"), mfrow, ...)
\method{print}{voruProfile}(x, ...)
}
\arguments{
  \item{fitted}{a fit (class \code{"voruFit"}).}
  \item{which, parm}{the parameters, by name or position (see
    \code{\link{confint.voruFit}} for the names); all when missing.}
  \item{level}{confidence levels: the grid reaches beyond the quantile of
    the highest one, and the crossings of each level's quantile are
    refined on the profile itself, so that \code{confint} of the profile
    at these levels is exact to the optimiser's tolerance. For
    \code{confint}, one level; other levels than those of the profile are
    interpolated.}
  \item{zmax}{how far the grid goes in \eqn{|\zeta|}{|zeta|}; by default
    0.3 beyond the highest level's quantile.}
  \item{object, x}{a profile (class \code{"voruProfile"}).}
  \item{mfrow}{the panel layout of the plot; by default near square.}
  \item{\dots}{graphical arguments for \code{plot}; not used otherwise
    (other arguments are refused).}
}
\details{
  The objective is the one the fit minimised, penalised by the priors when
  they are in effect (see \code{\link{confint.voruFit}}). The grid steps
  go out by about a quarter of \code{zmax} in \eqn{\zeta}{zeta}, judged
  from the slope so far, and each refit starts from the neighbouring
  point's parameters, extrapolated. A parameter that reaches its bound
  (0 for a standard deviation, \eqn{\pm 1}{+-1} for a correlation) before
  \eqn{|\zeta|}{|zeta|} passes the cutoff ends there. \code{confint}
  interpolates \eqn{\psi}{psi} against \eqn{\zeta}{zeta} by a monotone
  spline.

  The plot shows \eqn{\zeta}{zeta} against each parameter in one panel
  each, on one page, with the straight line of a quadratic objective of the
  same curvature at the estimate (dashed), the cutoffs of the levels
  (dotted) and the interval ends (dotted vertical segments up to the
  cutoff).
}
\value{
  \code{profile}: a data frame of class \code{"voruProfile"} with one row
  per point: \code{.par} (the profiled parameter, a factor),
  \code{.zeta}, \code{.focal} (the held value) and one column per
  parameter of the fit with its value at that point. Attributes:
  \code{"estimates"} (the centre of each profile), \code{"ends"} (whether
  each side reached a bound), \code{"notes"}, \code{"penalised"},
  \code{"criterion"} and \code{"levels"}.

  \code{confint}: intervals as from \code{\link{confint.voruFit}}.
}
\seealso{\code{\link{confint.voruFit}}}
\examples{
fit <- vlmm(weight ~ Time + (1 | Chick), ChickWeight, cov.prior = NULL, REML = FALSE)
pr <- profile(fit)
pr
confint(pr)
plot(pr)
head(as.data.frame(pr)[pr$.par == "sigma", ])
}
\keyword{models}
