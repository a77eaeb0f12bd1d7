\name{vidaPrior}
\alias{vidaPrior}
\alias{priorNone}
\alias{priorGamma}
\alias{priorInverseGamma}
\alias{priorWishart}
\alias{priorInverseWishart}
\alias{priorFlat}
\alias{priorDirect}
\alias{priorCorrelation}
\alias{priorSpectral}
\alias{priorNormal}
\alias{priorPoint}
\title{Constructors of Prior Objects}
\description{
  Build prior objects of class \code{"\linkS4class{vidaPrior}"} for the
  three prior slots of a model: \code{"cov.prior"} (one per random-effects
  term), \code{"fixef.prior"} and \code{"var.prior"}. The constructors take
  natural arguments and write the integer codes and the packed
  hyperparameter vector that the fitting code reads (see the sections
  \sQuote{Codes} and \sQuote{Stored layouts}).

  \code{vidaPrior} is the low-level constructor: it stores the given type,
  families, scales and hyperparameters. \code{priorNone} is the empty prior,
  usable in every prior slot.

  \code{priorGamma}, \code{priorInverseGamma}, \code{priorWishart},
  \code{priorInverseWishart} and \code{priorFlat} make \emph{components}
  of covariance priors, which \code{priorDirect}, \code{priorCorrelation}
  and \code{priorSpectral} combine into a covariance prior for one term.

  \code{priorNormal} makes the normal prior on the fixed effects and
  \code{priorPoint} the prior that fixes the common scale.
}
\usage{
vidaPrior(type = "none", families = character(0), scales = character(0),
          hyperparameters = numeric(0))
priorNone()

## components of covariance priors
priorGamma(shape, rate, on = c("sd", "var"))
priorInverseGamma(shape, scale, on = c("sd", "var"))
priorWishart(df, scale, inverseScale)
priorInverseWishart(df, scale)
priorFlat()

## covariance priors of a random-effects term
priorDirect(component)
priorCorrelation(scales, matrix = NULL)
priorSpectral(eigenvalues)

## prior on the fixed effects
priorNormal(sd = NULL, covariance = NULL, scale = c("common", "absolute"),
            p = NULL)

## prior on the common scale
priorPoint(value, on = c("sd", "var"))
}
\arguments{
  \item{type}{for \code{vidaPrior}: one type, given by name
    (\code{"none"}, \code{"direct"}, \code{"correlation"},
    \code{"spectral"}) or by 0-based integer code.}
  \item{families}{for \code{vidaPrior}: a vector of family names or 0-based
    codes (see \sQuote{Codes}).}
  \item{scales}{for \code{vidaPrior}: a vector of scale names or 0-based
    codes (see \sQuote{Codes}).
    For \code{priorCorrelation}: a list of \eqn{q} components, one per
    coefficient of the term, each made by \code{priorGamma},
    \code{priorInverseGamma} or \code{priorFlat}; a single component stands
    for a list of one.}
  \item{hyperparameters}{for \code{vidaPrior}: a numeric vector, stored as
    given (as double).}
  \item{shape, rate}{the shape (one positive finite number) and rate (one
    non-negative finite number) of the gamma distribution, and for
    \code{priorInverseGamma} the shape \eqn{a}. A rate of 0 is the
    improper limit: the penalty is then the kernel
    \eqn{-2(a - 1)\log x}{-2 (shape - 1) log x} without a normalising
    constant (with shape 2.5 on a standard deviation: \eqn{-3 \log x}{-3 log x}).}
  \item{inverseScale}{for \code{priorWishart}, instead of \code{scale}:
    a \eqn{q \times q}{q by q} matrix of zeros (a single 0 is
    \eqn{1 \times 1}{1 by 1}), the improper limit of an infinite scale.
    The penalty is then the kernel
    \eqn{-(df - q - 1)\log\det\Sigma}{-(df - q - 1) log det Sigma}
    without a normalising constant, and the stored log-determinant of
    \eqn{S} is 0 (never read).}
  \item{scale}{for \code{priorInverseGamma}: one positive finite number,
    the scale \eqn{b} of the density
    \eqn{b^a x^{-a-1} e^{-b/x} / \Gamma(a)}{b^a x^(-a-1) exp(-b/x) / Gamma(a)}.
    For \code{priorWishart} and \code{priorInverseWishart}: the symmetric
    positive-definite \eqn{q \times q}{q by q} scale matrix \eqn{S} (a
    single number is a \eqn{1 \times 1}{1 by 1} matrix).
    For \code{priorNormal}: \code{"common"} (the prior covariance is
    multiplied by the common-scale variance \eqn{\sigma^2}{sigma^2}) or
    \code{"absolute"} (the covariance is taken as given).}
  \item{on}{\code{"sd"} or \code{"var"}. For \code{priorGamma} and
    \code{priorInverseGamma}: whether the distribution is on a standard
    deviation or on a variance. For \code{priorPoint}: whether
    \code{value} is the standard deviation or the variance.}
  \item{p}{for \code{priorNormal} with one \code{sd}: the number of fixed
    effects, which the stored log-determinant \eqn{2 p \log s}{2 p log s}
    of the spherical prior covariance needs. Without it 1 is taken, and
    \code{\link{vidaModel}} writes the model's own number of fixed
    effects into the prior it is given.}
  \item{df}{one finite number greater than \eqn{q - 1}: the degrees of
    freedom of the Wishart or inverse-Wishart distribution.}
  \item{component}{one component, of any of the five component families.}
  \item{matrix}{\code{NULL} (no prior on the correlation matrix), or a
    component made by \code{priorWishart}, \code{priorInverseWishart} (of
    order \eqn{q}, the number of \code{scales}) or \code{priorFlat}.}
  \item{eigenvalues}{a list of \eqn{q} components made by
    \code{priorGamma}, \code{priorInverseGamma} or \code{priorFlat}, one
    per eigenvalue of the term's covariance matrix, in the order of the
    optimisation vector; a single component stands for a list of one.}
  \item{sd}{one positive standard deviation \eqn{s} (covariance
    \eqn{s^2 I}), or a vector of \eqn{p} of them (covariance
    \eqn{\mathrm{diag}(s_1^2, \ldots, s_p^2)}{diag(s_1^2, ..., s_p^2)}).}
  \item{covariance}{instead of \code{sd}: the symmetric positive-definite
    \eqn{p \times p}{p by p} covariance matrix
    \eqn{\Sigma_\beta}{Sigma_beta} (a single number is a
    \eqn{1 \times 1}{1 by 1} matrix). Exactly one of \code{sd} and
    \code{covariance} must be given.}
  \item{value}{one positive finite number: the value at which the common
    scale is fixed.}
}
\details{
  Codes are checked by \code{vidaPrior}: names and integer codes outside
  the tables are an error that lists the table. Nothing else about the
  combination is checked there, so prefer the other constructors, which
  write the layouts below. These check their arguments (positive finite
  numbers, symmetric positive-definite matrices, \code{df} above
  \eqn{q - 1}, the order of a matrix prior against the number of scales,
  the families allowed in each place) but cannot check the dimension of
  the term or the number of fixed effects of the model the prior will be
  used with.

  \code{priorDirect} puts one component on the term's covariance matrix: a
  Wishart or inverse-Wishart distribution on the whole matrix, or a gamma
  or inverse-gamma distribution on the standard deviation or variance of
  the term's first coefficient (further coefficients then carry no prior).
  \code{priorCorrelation} writes the covariance matrix as \eqn{DCD}, with
  \eqn{D} the diagonal matrix of the coefficients' scales: one component
  per scale, and optionally a Wishart or inverse-Wishart distribution on
  \eqn{C}. \code{priorSpectral} puts one component on each eigenvalue of
  the covariance matrix. A flat component means no prior on that part.

  \code{priorPoint} fixes the common (residual) scale of the model at the
  value: it is then neither profiled nor optimised.

  Components are lists of class \code{"vidaPriorComponent"} with elements
  \code{family} (code), \code{scale} (code, or empty), \code{hyperparameters}
  and \code{order} (\eqn{q} for the Wishart families, otherwise
  \code{NA}). They are not prior objects and cannot be put into a model
  directly.
}
\section{Codes}{
  Codes are 0-based positions in these tables:
  \describe{
    \item{type}{0 \code{"none"}, 1 \code{"direct"}, 2 \code{"correlation"},
      3 \code{"spectral"}.}
    \item{family}{0 \code{"flat"}, 1 \code{"gamma"}, 2
      \code{"inverse.gamma"}, 3 \code{"wishart"}, 4
      \code{"inverse.wishart"}, 5 \code{"normal"}, 6 \code{"mvt"}, 7
      \code{"point"}.}
    \item{scale}{0 \code{"sd"}, 1 \code{"var"}, 2 \code{"absolute"}, 3
      \code{"common"}.}
  }
}
\section{Stored layouts}{
  Below, \eqn{q} is the dimension of the term, \eqn{S} the scale matrix of
  a Wishart family, and a \dQuote{gamma-type} component one of family
  gamma or inverse gamma. Matrices are stored column-major.
  \describe{
    \item{\code{priorNone()}}{type 0; \code{families}, \code{scales} and
      \code{hyperparameters} empty.}
    \item{Components}{gamma: family 1, scale code 0 or 1, hyperparameters
      shape, rate. Inverse gamma: family 2, scale code 0 or 1,
      hyperparameters shape, scale. Wishart: family 3, no scale code,
      hyperparameters \code{df}, \eqn{\log\det S}{log det S}, then
      \eqn{S^{-1}}{S^-1} (\eqn{q^2} values). Inverse Wishart: family 4, no scale
      code, hyperparameters \code{df}, \eqn{\log\det S}{log det S}, then
      \eqn{S} (\eqn{q^2} values). Flat: family 0, no scale code, no
      hyperparameters.}
    \item{\code{priorDirect}}{type 1; \code{families} the one family of the
      component; \code{scales} its scale code (gamma-type only, otherwise
      empty); \code{hyperparameters} those of the component.}
    \item{\code{priorCorrelation}}{type 2; \code{families} the \eqn{q}
      families of the scale components, then the family of the matrix
      prior (3, 4, or 0 when \code{matrix} is \code{NULL} or flat), \eqn{q
      + 1} codes in all; \code{scales} one code per gamma-type scale
      component, in order; \code{hyperparameters} the two values of each
      gamma-type scale component, in order, then those of the matrix
      prior (\code{df}, \eqn{\log\det S}{log det S}, \eqn{S^{-1}}{S^-1} or
      \eqn{S}; nothing when flat).}
    \item{\code{priorSpectral}}{type 3; \code{families} one per eigenvalue;
      \code{scales} and \code{hyperparameters} as for the scale components
      of \code{priorCorrelation}.}
    \item{\code{priorNormal}}{type 1; family 5; scale code 3
      (\code{"common"}) or 2 (\code{"absolute"}); \code{hyperparameters}:
      \itemize{
        \item one \code{sd} \eqn{s}: \eqn{2 p \log s}{2 p log s}, \eqn{1/s}
          (spherical form), with \eqn{p} the argument \code{p} (1 when it
          is not given).
        \item \eqn{k > 1} values in \code{sd}: \eqn{2 \sum_j \log s_j}{2
          sum(log s_j)}, \eqn{1/s_1, \ldots, 1/s_k}{1/s_1, ..., 1/s_k}
          (diagonal form, \eqn{k + 1} values).
        \item a \eqn{1 \times 1}{1 by 1} \code{covariance} \eqn{v}:
          \eqn{\log v}{log v}, \eqn{1/\sqrt{v}}{1/sqrt(v)} (the spherical
          form).
        \item a \eqn{p \times p}{p by p} \code{covariance} with \eqn{p > 1}:
          \eqn{\log\det\Sigma_\beta}{log det Sigma_beta}, a
          lower-triangular \eqn{F} with
          \eqn{F^T F = \Sigma_\beta^{-1}}{F'F = Sigma_beta^-1} (\eqn{p^2}
          values), then \eqn{\Sigma_\beta^{-1}}{Sigma_beta^-1} (\eqn{p^2}
          values): \eqn{1 + 2p^2} values in all.
      }}
    \item{\code{priorPoint}}{type 1; family 7; scale code 0 (\code{"sd"})
      or 1 (\code{"var"}); \code{hyperparameters} the value.}
  }
}
\value{
  \code{vidaPrior}, \code{priorNone}, \code{priorDirect},
  \code{priorCorrelation}, \code{priorSpectral}, \code{priorNormal} and
  \code{priorPoint} return an object of class
  \code{"\linkS4class{vidaPrior}"}: the covariance priors for an element of
  a model's \code{"cov.prior"}, \code{priorNormal} for its
  \code{"fixef.prior"} and \code{priorPoint} for its \code{"var.prior"}.

  \code{priorGamma}, \code{priorInverseGamma}, \code{priorWishart},
  \code{priorInverseWishart} and \code{priorFlat} return a component, a
  list of class \code{"vidaPriorComponent"}.
}
\seealso{
  \code{\linkS4class{vidaPrior}}, \code{\link{vidaModel}},
  \code{\link{printPriors}}.
}
\examples{
## covariance priors for a term with two coefficients
priorDirect(priorWishart(3, diag(2)))
priorCorrelation(list(priorGamma(2, 1), priorFlat()),
                 priorInverseWishart(4, diag(2)))
priorSpectral(list(priorInverseGamma(1, 1, on = "var"), priorFlat()))

## the improper defaults of the fitting functions
priorDirect(priorGamma(2.5, 0))                                # one coefficient
priorDirect(priorWishart(3.5, inverseScale = matrix(0, 2, 2)))  # two

## fixed effects and common scale
priorNormal(sd = 10)
priorNormal(covariance = matrix(c(4, 1, 1, 2), 2), scale = "absolute")
priorPoint(4, on = "var")

## the low-level constructor takes names or codes
p1 <- vidaPrior("spectral", c("gamma", "gamma"), c("sd", "sd"), c(2, 1, 2, 1))
p2 <- vidaPrior(3L, c(1L, 1L), c(0L, 0L), c(2, 1, 2, 1))
identical(p1, p2)
identical(p1, priorSpectral(list(priorGamma(2, 1), priorGamma(2, 1))))

## in a model
m <- vidaModel(ChickWeight$weight, ~ Time, data = ChickWeight,
               terms = list(Chick = list(factor = "Chick", Z = ~ 1 + Time)),
               cov.prior = list(priorCorrelation(list(priorGamma(2, 0.1),
                                                      priorGamma(2, 0.1)),
                                                 priorWishart(3, diag(2)))),
               fixef.prior = priorNormal(sd = c(100, 10)),
               var.prior = priorNone())
printPriors(m)
}
\keyword{models}
