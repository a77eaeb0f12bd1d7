\name{vnlmm}
\alias{vnlmm}
\title{Fit a Nonlinear Mixed Model}
\description{
  Fits a nonlinear mixed-effects model: the response is a nonlinear
  function of parameters, some of which vary by the levels of grouping
  factors. The fit is the posterior mode of the profiled Laplace
  approximation of the likelihood under priors on the random-effects
  covariances (by default the weakest priors that keep every estimate off
  the boundary) or, with every prior \code{"none"}, the
  maximum-likelihood fit.
}
\usage{
vnlmm(model, data, random, start, cov.prior, fixef.prior, var.prior,
      control = voruControl())
}
\arguments{
  \item{model}{a two-sided formula \code{response ~ f(covariates,
    parameters)} whose right side calls a model function that returns its
    value with a \code{"gradient"} attribute (the derivatives with respect
    to the parameters): a \code{\link[stats]{selfStart}} model such as
    \code{\link[stats]{SSlogis}}, or a function made by
    \code{\link[stats]{deriv}}.}
  \item{data}{a data frame holding the response, the covariates and the
    grouping factors.}
  \item{random}{the random effects: a formula \code{Asym ~ 1 | Tree} (a
    random effect of the parameter \code{Asym} per tree), \code{Asym + xmid
    ~ 1 | Tree} (two correlated random effects in one term), or a list of
    such formulas (separate, independent terms).}
  \item{start}{a named vector of start values, one per parameter; for a
    \code{selfStart} model it may be missing and is then taken from
    \code{\link[stats]{getInitial}}.}
  \item{cov.prior}{the covariance priors of the terms, as for
    \code{\link{vlmm}}, named by grouping factor (missing: the defaults).}
  \item{fixef.prior}{a normal prior on the parameters' fixed effects
    (\code{\link{priorNormal}}), or \code{"none"} / \code{NULL}.}
  \item{var.prior}{\code{\link{priorPoint}} to fix the residual scale, or
    \code{"none"} / \code{NULL}.}
  \item{control}{settings of the optimiser (\code{\link{voruControl}}).}
}
\details{
  Each parameter has one fixed effect (its population value) and, when
  \code{random} names it, random effects per level. The criterion is the
  Laplace approximation with the residual scale profiled,
  \eqn{\log\det(L)^2 + n(1 + \log(2\pi\,\mathrm{pwrss}/n))}{log det(L)^2 + n (1 + log(2 pi pwrss / n))};
  \code{logLik} is minus half of it.
}
\value{
  An object of class \code{"\linkS4class{voruFit}"}. \code{predict} gives
  the fitted values of the fit's own data only (at \code{level} 1, with
  the random effects, or 0, the model at the fixed effects);
  \code{simulate}, \code{drop1} and the one-model \code{anova} are not
  available for nonlinear fits.
}
\seealso{\code{\link{vlmm}}, \code{\linkS4class{voruFit}}}
\examples{
## logistic growth of orange trees, a random asymptote per tree
fit <- vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal), Orange,
             random = Asym ~ 1 | Tree)
summary(fit)
ranef(fit)
}
\keyword{models}
\keyword{nonlinear}
