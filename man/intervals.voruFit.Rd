\name{intervals.voruFit}
\alias{intervals}
\alias{intervals.voruFit}
\alias{print.intervals.voruFit}
\title{Confidence Intervals of a Fit in nlme's Layout}
\description{
  A method for nlme's generic \code{\link[nlme]{intervals}}: the intervals
  of \code{\link{confint.voruFit}} for every parameter of a fit made by
  \code{\link{vlmm}}, \code{\link{vglmm}} or \code{\link{vnlmm}}, laid out
  as nlme lays out the intervals of an \code{lme} fit, each with its
  estimate between the two ends. The generic is nlme's and is re-exported,
  so that it dispatches whichever of the two packages was loaded last.
}
\usage{
\method{intervals}{voruFit}(object, level = 0.95, which = c("all", "var-cov", "fixed"),
          method = c("profile", "Wald", "boot"), nsim = 500L, seed = NULL,
          progress = interactive(), ...)
\method{print}{intervals.voruFit}(x, ...)
}
\arguments{
  \item{object}{a fit (class \code{"voruFit"}).}
  \item{level}{the confidence level, one number between 0 and 1.}
  \item{which}{\code{"all"} the parameters, \code{"var-cov"} those of the
    random effects' covariances with the residual standard deviation or
    the dispersion, or \code{"fixed"} the fixed effects only.}
  \item{method, nsim, seed, progress}{how the intervals are computed, as
    for \code{\link{confint.voruFit}}: likelihood profiles by default.}
  \item{x}{intervals returned by \code{intervals}.}
  \item{\dots}{not used: other arguments are refused. For \code{print},
    passed on to the printing of each table.}
}
\value{
  A list of class \code{"intervals.voruFit"} with, as far as
  \code{which} asks for them,
  \item{fixed}{a matrix with one row per fixed effect and the columns
    \code{lower}, \code{est.} and \code{upper}.}
  \item{reStruct}{a list with one data frame per random-effects term,
    named by the term's grouping factor (by the term itself where two
    terms share a factor), of the same columns and the rows
    \code{sd(coefficient)} for the standard deviations and
    \code{cor(first,second)} for the correlations (the parameters that
    \code{confint} calls \code{"sd_coefficient|group"} and
    \code{"cor_second.first|group"}).}
  \item{sigma}{the residual standard deviation of a linear or nonlinear
    fit: a named vector \code{lower}, \code{est.}, \code{upper}.}
  \item{dispersion}{the dispersion of a generalised fit that estimates one
    (Gamma, inverse Gaussian, Gaussian with a link), in the same form.}
  Each part has a \code{"label"} attribute used in the printout. The list
  has the attributes \code{"level"}, \code{"method"}, \code{"notes"}
  (confint's notes, named by the parameter's name in \code{confint}),
  \code{"penalised"} and, for the bootstrap, \code{"bootstrap"}.
  An interval that confint cannot give (see its notes) has \code{NA} ends.
}
\seealso{\code{\link{confint.voruFit}}, \code{\link{profile.voruFit}}}
\examples{
fit <- vlmm(distance ~ age + (age | Subject), nlme::Orthodont, cov.prior = NULL)
intervals(fit)
intervals(fit, which = "fixed", method = "Wald", level = 0.9)
}
\keyword{models}
