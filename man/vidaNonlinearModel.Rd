\name{vidaNonlinearModel}
\alias{vidaNonlinearModel}
\title{Build a Nonlinear Mixed Model}
\description{
  Assembles a complete, valid model object of class
  \code{"\linkS4class{vida}"} for the nonlinear mixed model
  \eqn{y_i = f(x_i, \phi_{1i}, \ldots, \phi_{si}) + \epsilon_i}{y[i] =
  f(x[i], phi1[i], ..., phis[i]) + e[i]}, where each parameter
  \eqn{\phi_j}{phi_j} is a fixed effect (or a linear fixed-effects
  predictor) plus random effects of the grouping factors that name it.
}
\usage{
vidaNonlinearModel(formula, data, start, random, fixed = NULL,
                   weights = NULL, nAGQ = 1L, cov.prior = NULL,
                   fixef.prior = NULL, var.prior = NULL)
}
\arguments{
  \item{formula}{a two-sided formula \code{response ~ f(...)}. The response
    is evaluated in \code{data}; the right side is a call of a model
    function whose value is the numeric vector of model values with an
    \eqn{n \times s}{n by s} attribute \code{"gradient"}, the derivatives
    of the model with respect to its parameters. Self-starting models such
    as \code{\link[stats]{SSlogis}} and functions made by
    \code{\link[stats]{deriv}} (with \code{function.arg}) have this form.}
  \item{data}{a data frame with one row per observation, holding the
    response, the covariates of the call, the grouping factors and the
    variables of \code{fixed}.}
  \item{start}{a named numeric vector: the start value of each of the
    \eqn{s} parameters, named as the parameters appear in the call. Its
    names must be exactly the parameters the gradient differentiates.}
  \item{random}{the random-effects terms: a list of terms, each a list with
    elements \code{factor} (a grouping factor, or the name of a column of
    \code{data}) and \code{parameters} (the names of the parameters that get
    a random effect for each level of the factor). A single term may be
    given directly.}
  \item{fixed}{optional named list of one-sided formulas, the
    fixed-effects design of some parameters (for example
    \code{list(Asym = ~ 1 + treatment)}); every design needs an intercept.
    Parameters not named have an intercept only.}
  \item{weights}{optional prior weights: \eqn{n} finite non-negative
    numbers.}
  \item{nAGQ}{number of adaptive Gauss-Hermite quadrature points, at most
    300; 1 (the default) is the Laplace approximation. More than one point
    needs a single grouping factor.}
  \item{cov.prior}{optional list of \code{"\linkS4class{vidaPrior}"}
    objects, one per term.}
  \item{fixef.prior, var.prior}{optional \code{"\linkS4class{vidaPrior}"}
    objects on the fixed effects and the common scale.}
}
\details{
  The parameters are ordered as the columns of the gradient. The
  fixed-effects design \code{"X"} has \eqn{ns} rows: its \eqn{j}-th block
  of \eqn{n} rows holds the design of parameter \eqn{j} in that parameter's
  own columns (named by the parameter alone for an intercept-only design,
  otherwise \code{parameter.column}). The random-effects design \code{"Zt"}
  has \eqn{ns} columns likewise, and slot \code{"flist"} holds the
  grouping factors with \eqn{n} elements.

  Slot \code{"env"} is a new environment, enclosed by the formula's
  environment, that holds the covariates of the call taken from
  \code{data} and one numeric vector of \eqn{n} entries per parameter;
  slot \code{"nlmodel"} holds the call. Each evaluation of the model
  overwrites those parameter vectors in place and evaluates the call in
  \code{"env"}. The environment is not copied when the model object is:
  copies of one model share it.

  The fixed effects start at the start values (other coefficients of a
  \code{fixed} design at 0), the random effects at 0, and \code{"eta"},
  \code{"mu"}, the gradient \code{"V"} and the design weights
  \code{"sqrtXWt"} hold the model at that point. \code{"Cm"} is the
  weighted \code{"A"} summed over the \eqn{s} column blocks and \code{"L"}
  the LL' factor of \eqn{C_m C_m' + I}{Cm Cm' + I}. The common scale is
  profiled (\code{dims["scaleFlag"] = 1}); with \code{nAGQ > 1} slots
  \code{"ghx"} and \code{"ghw"} hold the Gauss-Hermite table.
}
\value{
  An object of class \code{"\linkS4class{vida}"} holding a nonlinear mixed
  model (slot \code{"V"} non-empty).
}
\seealso{
  \code{\link{vidaModel}}, \code{\link{validateModel}}.
}
\examples{
## logistic growth of orange trees, a random asymptote per tree
m <- vidaNonlinearModel(circumference ~ SSlogis(age, Asym, xmid, scal),
                        data = Orange,
                        start = c(Asym = 192, xmid = 728, scal = 353),
                        random = list(factor = "Tree", parameters = "Asym"))
m@dims[c("n", "p", "q", "s")]
colnames(m@V)
validateModel(m)

## the same curve written with deriv(), random asymptote and midpoint
logis <- deriv(~ A / (1 + exp((m - x) / s)), c("A", "m", "s"),
               function(x, A, m, s) NULL)
m2 <- vidaNonlinearModel(circumference ~ logis(age, A, m, s), data = Orange,
                         start = c(A = 192, m = 728, s = 353),
                         random = list(factor = "Tree", parameters = c("A", "m")))
validateModel(m2)
}
\keyword{models}
