\name{validateModel}
\alias{validateModel}
\alias{printPriors}
\title{Check a Model Object and Print its Priors}
\description{
  \code{validateModel} runs the compiled consistency checks on a model
  object of class \code{"\linkS4class{vida}"} and reports the first check
  that fails. \code{printPriors} prints the covariance prior of every
  random-effects term, the prior on the fixed effects and the prior on the
  common scale, in the layout the fitting routine uses when it is verbose.
}
\usage{
validateModel(x)
printPriors(x)
}
\arguments{
  \item{x}{a model object of class \code{"\linkS4class{vida}"}; anything
    else is an error.}
}
\details{
  The checks of \code{validateModel} cover, in this order: the number of
  terms and the length of \code{"ST"}; the \code{"assign"} attribute of
  \code{"flist"}; \code{nAGQ} (positive, and a single grouping factor when
  it exceeds 1); the range of \code{"assign"}; the length and end points of
  \code{"Gp"}; the lengths and names of \code{"deviance"} (13) and
  \code{"dims"} (18); that \code{"L"} is a monotonic \eqn{LL'} factor of
  order \eqn{q}; the dimensions of \code{"Zt"} and \code{"A"}; the lengths
  of the vector slots (some of which may be empty); the dimensions of the
  matrix slots \code{"X"}, \code{"RZX"} and \code{"RX"}; that every element
  of \code{"flist"} is a factor; and that every element of \code{"ST"} is a
  square numeric matrix with \code{"Gp"} non-decreasing. The object is not
  modified.

  \code{printPriors} writes, for each term, four lines (type, families,
  scales and hyperparameters) and an empty line under the heading
  \code{"covariance prior:"}, then the same for \code{"fixef prior:"} and
  \code{"var prior:"}. Families are shown by four-character abbreviations
  (\code{"   1"} flat, \code{"gamm"}, \code{"igam"}, \code{"wish"},
  \code{"iwsh"}, \code{"nrml"}, \code{" mvt"}, \code{" pnt"}), scales by
  name and hyperparameters with six decimals. Missing priors, including
  missing or \code{NULL} elements of \code{"cov.prior"}, are shown as type
  \code{"none"}, as a fit would complete them; elements of
  \code{"cov.prior"} beyond the number of terms are not shown.
}
\value{
  \code{validateModel} returns \code{TRUE} when every check passes and
  otherwise the message of the first failing check, a character string.

  \code{printPriors} returns \code{x}, invisibly.
}
\seealso{
  \code{\link{vidaModel}}, \code{\link{vidaPrior}}.
}
\examples{
m <- vidaModel(ChickWeight$weight, ~ Time, data = ChickWeight,
               terms = list(Chick = list(factor = "Chick", Z = ~ 1 + Time)),
               fixef.prior = priorNormal(sd = c(100, 10)))
validateModel(m)
printPriors(m)

## a damaged copy: the message of the first failing check
bad <- m
bad@X <- bad@X[, 1, drop = FALSE]
validateModel(bad)
}
\keyword{models}
