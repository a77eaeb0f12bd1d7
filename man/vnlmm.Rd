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
vnlmm(model, data, random, fixed, start, weights, subset, na.action,
      cov.prior, fixef.prior, var.prior, control = voruControl())
}
\arguments{
  \item{model}{a two-sided formula \code{response ~ f(covariates,
    parameters)} whose right side calls a model function that returns its
    value with a \code{"gradient"} attribute (the derivatives with respect
    to the parameters): a \code{\link[stats]{selfStart}} model such as
    \code{\link[stats]{SSlogis}}, or a function made by
    \code{\link[stats]{deriv}}.}
  \item{data}{a data frame holding the response, the covariates, the
    variables of \code{fixed} and the grouping factors.}
  \item{random}{the random effects: a formula \code{Asym ~ 1 | Tree} (a
    random effect of the parameter \code{Asym} per tree), \code{Asym + xmid
    ~ 1 | Tree} (two correlated random effects in one term), or a list of
    such formulas (separate, independent terms); an element of a list named
    by its grouping factor may leave out the bar, as in
    \code{list(Tree = Asym ~ 1)}.}
  \item{fixed}{the fixed effects of the parameters: a formula
    \code{Asym + xmid + scal ~ 1} or a list of formulas such as
    \code{list(Asym ~ Treatment, xmid + scal ~ 1)}; the parameters on the
    left of a formula get the model matrix of its right side (which must
    hold an intercept). Parameters not named, and all of them when
    \code{fixed} is missing, have an intercept only.}
  \item{start}{a named vector of start values, one per parameter: the
    names are the parameters, variables of the model call that are not
    columns of \code{data}. A parameter's start value is the start of its
    intercept; its other fixed effects start at 0. For a \code{selfStart}
    model \code{start} may be missing and is then taken from
    \code{\link[stats]{getInitial}} on the data that remain after
    \code{subset} and \code{na.action}.}
  \item{weights}{optional positive prior weights, evaluated in
    \code{data}: observation \eqn{i} has residual variance
    \eqn{\sigma^2 / w_i}{sigma^2 / w_i} (as \code{\link[stats]{nls}} takes
    them; variance functions of nlme are refused).}
  \item{subset}{an optional subset of the observations, as for
    \code{\link[stats]{lm}}.}
  \item{na.action}{what to do with missing values, as for
    \code{\link[stats]{lm}}; with \code{\link[stats]{na.exclude}} fitted
    values and residuals are padded with \code{NA}.}
  \item{cov.prior}{the covariance priors of the terms, as for
    \code{\link{vlmm}}, named by grouping factor (missing: the defaults).}
  \item{fixef.prior}{a normal prior on the parameters' fixed effects
    (\code{\link{priorNormal}}), or \code{"none"} / \code{NULL}.}
  \item{var.prior}{\code{\link{priorPoint}} to fix the residual scale, or
    \code{"none"} / \code{NULL}.}
  \item{control}{settings of the optimiser (\code{\link{voruControl}}).}
}
\details{
  Each parameter has the fixed effects of its formula in \code{fixed}
  (by default one, its population value) and, when \code{random} names
  it, random effects per level. The fixed effects are named by the
  parameter, followed by the column when the parameter has several
  (\code{Asym.(Intercept)}, \code{Asym.TreatmentB}). After the fit the
  objective is checked to have a minimum there, as for \code{\link{vlmm}}. The criterion is the
  Laplace approximation with the residual scale profiled,
  \eqn{\log\det(L)^2 + n(1 + \log(2\pi\,\mathrm{pwrss}/n))}{log det(L)^2 + n (1 + log(2 pi pwrss / n))};
  \code{logLik} is minus half of it.

  The model function is called sparingly: its value and its gradient
  (the \code{"gradient"} attribute) at the conditional modes, and one
  call per parameter for the differences of the gradient, give a
  second-order expansion of the function around the current estimates;
  the criterion of the expanded model, which calls nothing, is minimised,
  and the criterion itself is evaluated at its minimiser. The fit stops
  when the expansion promises less than a relative \eqn{10^{-10}}{1e-10}
  below the criterion, so it ends at a stationary point of the criterion
  itself. A fit of a few parameters per observation typically calls the
  model some 20 to 100 times. What the expansions cannot settle (a
  variance at zero, a model whose gradient does not match its values)
  continues by quasi-Newton steps on the criterion itself.
}
\value{
  An object of class \code{"\linkS4class{voruFit}"}. \code{predict} gives
  the model's value for the fitted data or for \code{newdata}, with the
  random effects (\code{level = 1}; unseen levels refused unless
  \code{newLevels = TRUE}, which gives them random effects 0) or without
  them (\code{level = 0}); \code{simulate} draws new random effects and
  normal noise of variance \eqn{\sigma^2 / w_i}{sigma^2 / w_i};
  \code{refit} fits the same model to a new response, starting from the
  estimates. \code{drop1} and the one-model \code{anova} are not
  available for nonlinear fits.
}
\seealso{\code{\link{vlmm}}, \code{\linkS4class{voruFit}}}
\examples{
## logistic growth of orange trees, a random asymptote per tree
fit <- vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal), Orange,
             random = Asym ~ 1 | Tree)
summary(fit)
ranef(fit)
predict(fit, data.frame(age = c(500, 1500), Tree = "3"))

## a fixed-effects covariate of the asymptote, on a subset
o <- as.data.frame(Orange)
o$large <- factor(o$Tree \%in\% c("2", "4"))
fit2 <- vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal), o,
              random = Asym ~ 1 | Tree, fixed = list(Asym ~ large, xmid + scal ~ 1),
              subset = age > 118)
fixef(fit2)
}
\keyword{models}
\keyword{nonlinear}
