\name{vlmm}
\alias{vlmm}
\title{Fit a Linear Mixed Model}
\description{
  Fits a linear mixed-effects model given by a formula, as the posterior
  mode of its ML or REML criterion under priors on the random-effects
  covariances (by default the weakest priors that keep every estimate off
  the boundary of the parameter space), or, with every prior
  \code{"none"}, as the ordinary ML or REML fit.
}
\usage{
vlmm(formula, data, REML = TRUE, weights, offset, subset, na.action,
     cov.prior, fixef.prior, var.prior, control = voruControl())
}
\arguments{
  \item{formula}{a two-sided formula: the response, the fixed effects and
    one or more random-effects terms \code{(expr | group)}; see
    \sQuote{Formula}.}
  \item{data}{a data frame holding the variables of \code{formula}; those
    not found there are taken from the formula's environment.}
  \item{REML}{\code{TRUE} (the default) for the REML criterion,
    \code{FALSE} for maximum likelihood.}
  \item{weights}{optional positive prior weights: observation \eqn{i}
    has residual variance \eqn{\sigma^2 / w_i}{sigma^2 / w_i}. A weight of
    0 is refused: the fit would still count that observation in its number
    of observations, so it would not be the fit without it. Leave such
    observations out with \code{subset} (\code{subset = w > 0}).}
  \item{offset}{an optional offset added to the linear predictor (an
    \code{offset()} term in the formula works too).}
  \item{subset}{an optional subset of the observations, as for
    \code{\link[stats]{lm}}.}
  \item{na.action}{what to do with missing values, as for
    \code{\link[stats]{lm}}: by default \code{getOption("na.action")},
    normally \code{\link[stats]{na.omit}}; with
    \code{\link[stats]{na.exclude}} fitted values and residuals are
    padded with \code{NA}.}
  \item{cov.prior}{the covariance priors of the random-effects terms; see
    \sQuote{Priors}. Missing: the defaults.}
  \item{fixef.prior}{a normal prior on the fixed effects made by
    \code{\link{priorNormal}} (one standard deviation, one per fixed
    effect, or a covariance matrix), or \code{"none"} / \code{NULL} (the
    default).}
  \item{var.prior}{\code{\link{priorPoint}} to fix the residual scale at a
    value, or \code{"none"} / \code{NULL} (the default).}
  \item{control}{settings of the optimiser, made by
    \code{\link{voruControl}}.}
}
\section{Formula}{
  A random-effects term \code{(expr | group)} has the model matrix of
  \code{~ expr} and one vector of random effects, with an unstructured
  covariance matrix, per level of \code{group}: \code{(1 | g)} a random
  intercept, \code{(x | g)} a correlated random intercept and slope,
  \code{(0 + x | g)} a slope alone. \code{group} is a variable, an
  interaction \code{a:b} (the combinations of levels present), or a
  nesting \code{a/b}, which stands for the two terms \code{(expr | a)} and
  \code{(expr | a:b)}. Several terms may share a grouping factor: they stay
  separate terms, with independent random effects (\code{(1 | g) + (0 + x
  | g)} has uncorrelated intercepts and slopes; the short form
  \code{(x || g)} is refused). Crossed factors are separate terms with
  different grouping factors.

  A grouping factor needs at least two levels, and fewer levels than
  observations (otherwise its term cannot be told apart from the
  residual).
}
\section{Priors}{
  \code{cov.prior} is
  \describe{
    \item{missing}{the default prior for every term: a term with one
      coefficient gets a gamma prior with shape 2.5 and rate 0 on its
      standard deviation, whose penalty (minus twice the log-density) is
      \eqn{-3 \log \mathrm{SD}}{-3 log SD}; a term with \eqn{n_c > 1}{nc > 1}
      coefficients gets a Wishart prior with \eqn{n_c + 1.5}{nc + 1.5}
      degrees of freedom and inverse scale 0 on its covariance matrix
      \eqn{\Sigma}{Sigma}, whose penalty is
      \eqn{-(df - n_c - 1)\log\det\Sigma = -\frac12 \log\det\Sigma}{-(df - nc - 1) log det Sigma = -0.5 log det Sigma}.
      Both are improper limits (a rate of 0, an inverse scale of 0), and the
      penalty is their kernel without a normalising constant. It grows
      without bound as a standard deviation goes to 0 or the covariance
      matrix becomes singular, so the estimates stay off the boundary with
      the least information: a data set whose ML variance estimate is 0
      gets a positive standard deviation, and correlations stay strictly
      inside (-1, 1).}
    \item{\code{NULL} or \code{"none"}}{no prior: the ordinary ML or REML
      fit.}
    \item{one prior}{made by \code{\link{priorDirect}},
      \code{\link{priorCorrelation}} or \code{\link{priorSpectral}} (a
      component such as \code{priorGamma(2, 1)} stands for
      \code{priorDirect(priorGamma(2, 1))}), for every term.}
    \item{a list named by grouping factor}{\code{list(g = prior)} gives
      every term of \code{g} that prior (or a list of one prior per term of
      \code{g}, in formula order); elements may be \code{"none"} or
      \code{"default"}; factors not named get the defaults.}
    \item{an unnamed list}{one prior per term, in formula order.}
  }
  An improper default can leave the objective without a minimum: under
  REML the criterion of a random intercept whose factor has \eqn{m}
  levels, \eqn{k} of which the fixed effects take up, rises only like
  \eqn{2(m - k)\log}{2 (m - k) log} SD as the SD grows, while the default
  prior's penalty falls like \eqn{-3 \log}{-3 log} SD; with \eqn{m - k = 1}
  (a two-level factor beside an intercept, say) the objective decreases
  without bound. After every fit the objective is evaluated with each
  term's standard deviations multiplied by 10 and by 100 (and, for
  generalised fits, with the fixed effects multiplied likewise); if it keeps
  falling, the fit has no finite optimum and \code{vlmm} stops with an
  error that names the term, the cause and the remedies: a prior with a
  proper scale (\code{priorGamma(2.5, rate)} with a positive rate), no
  prior, a fit by maximum likelihood, or dropping the term. A fit never
  returns such an estimate as converged.

  Priors are checked against their terms before anything is computed: a
  Wishart-type prior must have the order of its term, a correlation-type
  prior one scale component per coefficient, a spectral-type prior one
  component per eigenvalue, a gamma-type component given alone (directly or
  through \code{priorDirect}) fits only a term with one coefficient, and a
  prior of the wrong kind (a normal or point prior as a covariance prior)
  is an error naming the term.
}
\section{Criterion and log-likelihood}{
  The criterion the fit reports (\code{deviance}) is the ML deviance or the
  REML criterion as the model's definition has it: for a weighted model it
  is \eqn{-2\log L + \sum_i \log w_i}{-2 log L + sum(log w)}, because the
  weights' term of the log-likelihood is left out. The objective that the
  fit minimises is the criterion plus the priors' penalty. (The linear
  engine builds a normal prior on the fixed effects into its deviance; the
  reported criterion is then evaluated without it at the mode, and the
  penalty is the objective minus the criterion.) \code{logLik}
  gives the log-likelihood of the data at the mode, without the priors and
  with the weights' term, so that AIC and likelihood-ratio comparisons
  with other software agree.
}
\value{
  An object of class \code{"\linkS4class{voruFit}"}. It extends the model
  object \code{"\linkS4class{vida}"} and keeps the call, the formula, the
  model frame, the family and the names of the terms. A fit that ends
  with the optimiser's singular or false convergence, or at its iteration
  or evaluation limit, gives a warning with the status in words. A fit
  without a finite optimum (see \sQuote{Priors}), or whose criterion,
  residual sum of squares or residual scale is not finite or is 0 (a
  response too large or too small for double precision), is an error that
  names the cause.
}
\seealso{
  \code{\linkS4class{voruFit}} for the methods, \code{\link{vglmm}},
  \code{\link{vnlmm}}, \code{\link{priorDirect}}.
}
\examples{
## a zero ML variance: the default prior keeps it positive
ml <- vlmm(decrease ~ treatment + (1 | colpos), OrchardSprays,
           REML = FALSE, cov.prior = NULL)
VarCorr(ml)
map <- vlmm(decrease ~ treatment + (1 | colpos), OrchardSprays, REML = FALSE)
VarCorr(map)

## a correlated random intercept and slope per chick
fit <- vlmm(weight ~ Time + (Time | Chick), ChickWeight)
summary(fit)
head(ranef(fit)$Chick)
predict(fit, data.frame(Time = 10, Chick = "1"))

## priors by grouping factor
fit2 <- vlmm(breaks ~ tension + (1 | wool), warpbreaks,
             cov.prior = list(wool = priorGamma(2, 0.5)))
}
\keyword{models}
