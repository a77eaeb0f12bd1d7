\name{vida-class}
\docType{class}
\alias{vida-class}
\title{Class \code{"vida"}: Mixed-Effects Model Objects}
\description{
  A mixed-effects model: its data, design matrices, relative covariance
  factors, sparse Cholesky factor, current parameter values, deviance
  components and priors. The compiled fitting code reads the slots by name
  and updates their contents in place.
}
\section{Objects from the Class}{
  Linear mixed models are made by \code{\link{vidaModel}}, which fills
  every slot consistently. \code{\link{validateModel}} checks the relations
  between the slots described below.

  The kind of model is told by which optional slots are empty (length 0):
  a linear mixed model has both \code{"muEta"} and \code{"V"} empty, a
  generalised linear mixed model has \code{"muEta"} non-empty, a nonlinear
  mixed model has \code{"V"} non-empty.

  Below, \eqn{n} is the number of observations, \eqn{p} the number of
  fixed effects, \eqn{q} the number of random effects, \eqn{n_t}{nt} the
  number of random-effects terms and \eqn{s} the number of parameters of a
  nonlinear model (1 for the other kinds).
}
\section{Slots}{
  \describe{
    \item{\code{dims}:}{\code{"integer"}, 18 named entries:
      \code{nt}, \code{n}, \code{p}, \code{q}, \code{s}, \code{nST} (number
      of parameters of the relative covariance factors), \code{reserved6},
      \code{useREML}, \code{reserved8}, \code{linkType}, \code{vTyp}
      (variance function), \code{reserved11}, \code{scaleFlag},
      \code{nAGQ} (1: Laplace approximation, more: adaptive Gauss-Hermite
      quadrature), \code{verbosity}, \code{maxIter}, \code{maxEval} and
      \code{fitStatus} (the optimiser's return code).}
    \item{\code{deviance}:}{\code{"numeric"}, 13 named entries:
      \code{ML}, \code{REML}, \code{logDetL2}, \code{logDetRX2},
      \code{sigmaML}, \code{sigmaREML}, \code{pwrss} (penalised weighted
      residual sum of squares), \code{discrepancy}, \code{uSquared},
      \code{weightedRSS}, \code{reserved10}, \code{reserved11},
      \code{reserved12}.}
    \item{\code{Gp}:}{\code{"integer"}, \eqn{n_t + 1}{nt + 1} entries: the
      term boundaries in the \eqn{q} random effects, from 0 to \eqn{q}.}
    \item{\code{ST}:}{\code{"list"} of \eqn{n_t}{nt} square matrices, one
      per term: the relative covariance factor, with the scale factors on
      the diagonal and the off-diagonal part of a unit lower-triangular
      factor in the strict lower triangle.}
    \item{\code{flist}:}{\code{"list"} of the distinct grouping factors,
      with an integer attribute \code{"assign"} giving the (1-based) factor
      of each term.}
    \item{\code{Zt}:}{\code{"dgCMatrix"}, \eqn{q \times ns}{q by n*s}: the
      transposed random-effects design.}
    \item{\code{A}:}{\code{"dgCMatrix"}, \eqn{q \times ns}{q by n*s}:
      \code{Zt} rotated and scaled by the factors of \code{ST}.}
    \item{\code{Cm}:}{\code{"dgCMatrix"}: for nonlinear models \code{A}
      weighted and summed over the \eqn{s} column blocks; otherwise empty.}
    \item{\code{Cx}:}{\code{"numeric"}: the weighted values of \code{A} on
      its pattern, or empty.}
    \item{\code{L}:}{\code{"CHMfactor"}: the sparse \eqn{LL'} Cholesky
      factor of \eqn{AA' + I} (or of its weighted form), of order \eqn{q},
      with a fill-reducing permutation.}
    \item{\code{X}:}{\code{"matrix"}, \eqn{ns \times p}{n*s by p}: the
      fixed-effects design.}
    \item{\code{RZX}:}{\code{"matrix"}, \eqn{q \times p}{q by p}: the
      off-diagonal block of the augmented factor.}
    \item{\code{RX}:}{\code{"matrix"}, \eqn{p \times p}{p by p}: the
      upper-triangular factor of the fixed-effects block.}
    \item{\code{y}:}{\code{"numeric"}, \eqn{n}: the response.}
    \item{\code{eta}:}{\code{"numeric"}, \eqn{n}: the linear predictor.}
    \item{\code{mu}:}{\code{"numeric"}, \eqn{n}: the conditional mean.}
    \item{\code{muEta}:}{\code{"numeric"}, \eqn{n} or empty: the derivative
      of the mean with respect to the linear predictor (generalised models).}
    \item{\code{var}:}{\code{"numeric"}, \eqn{n} or empty: the values of
      the variance function.}
    \item{\code{offset}:}{\code{"numeric"}, \eqn{n} or empty: the offset of
      the linear predictor.}
    \item{\code{pWt}:}{\code{"numeric"}, \eqn{n} or empty: prior weights.}
    \item{\code{sqrtrWt}:}{\code{"numeric"}, \eqn{n} or empty: square roots
      of the residual weights.}
    \item{\code{sqrtXWt}:}{\code{"matrix"}, \eqn{n \times s}{n by s} or
      empty: square roots of the weights applied to the model matrices.}
    \item{\code{resid}:}{\code{"numeric"}, \eqn{n}: weighted residuals.}
    \item{\code{fixef}:}{\code{"numeric"}, \eqn{p}: fixed-effect
      coefficients.}
    \item{\code{u}:}{\code{"numeric"}, \eqn{q}: the orthogonal (spherical)
      random effects, in the permuted order of \code{L}.}
    \item{\code{ranef}:}{\code{"numeric"}, \eqn{q}: the random effects on
      the scale and in the order of the design.}
    \item{\code{V}:}{\code{"matrix"}, \eqn{n \times s}{n by s} or empty:
      the gradient of a nonlinear model.}
    \item{\code{env}:}{\code{"environment"} in which a nonlinear model's
      parameters live.}
    \item{\code{nlmodel}:}{\code{"ANY"}: the expression of a nonlinear
      model, or \code{NULL}.}
    \item{\code{ghx}, \code{ghw}:}{\code{"numeric"}: Gauss-Hermite nodes and
      weights, or empty.}
    \item{\code{cov.prior}:}{a \code{"list"} of \eqn{n_t}{nt}
      \code{"\linkS4class{vidaPrior}"} objects, one per term, or
      \code{NULL}.}
    \item{\code{fixef.prior}:}{a \code{"\linkS4class{vidaPrior}"} on the
      fixed effects, or \code{NULL}.}
    \item{\code{var.prior}:}{a \code{"\linkS4class{vidaPrior}"} on the
      common scale, or \code{NULL}.}
  }
  Prior slots left \code{NULL} (and missing or \code{NULL} elements of
  \code{cov.prior}) are completed with priors of type \code{"none"} before
  a fit.
}
\section{Methods}{
  No methods are defined for the class; it has the default
  \code{\link[methods]{show}} method.
}
\seealso{
  \code{\link{vidaModel}}, \code{\link{validateModel}},
  \code{\link{printPriors}}, \code{\linkS4class{vidaPrior}}.
}
\examples{
showClass("vida")
m <- vidaModel(ChickWeight$weight, ~ Time, data = ChickWeight,
               terms = list(Chick = list(factor = "Chick", Z = ~ 1 + Time)))
m@dims[c("nt", "n", "p", "q", "nST")]
m@Gp
m@ST
dim(m@Zt)
class(m@L)
}
\keyword{classes}
