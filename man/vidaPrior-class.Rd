\name{vidaPrior-class}
\docType{class}
\alias{vidaPrior-class}
\alias{show,vidaPrior-method}
\title{Class \code{"vidaPrior"}: Prior Objects}
\description{
  A prior on the covariance matrix of one random-effects term, on the
  fixed-effect coefficients or on the common scale of a model of class
  \code{"\linkS4class{vida}"}, described by integer codes and a packed
  vector of hyperparameters.
}
\section{Objects from the Class}{
  Objects are made by the constructors documented in
  \code{\link{vidaPrior}} (\code{priorNone}, \code{priorDirect},
  \code{priorCorrelation}, \code{priorSpectral}, \code{priorNormal},
  \code{priorPoint} and the low-level \code{vidaPrior}), which write the
  codes and layouts the fitting code reads. \code{new("vidaPrior", ...)}
  stores the slots without any check.
}
\section{Slots}{
  \describe{
    \item{\code{type}:}{\code{"integer"}, one element: the prior type code
      (0 none, 1 direct, 2 correlation, 3 spectral).}
    \item{\code{families}:}{\code{"integer"}: family codes, one per prior
      component (0 flat, 1 gamma, 2 inverse.gamma, 3 wishart, 4
      inverse.wishart, 5 normal, 6 mvt, 7 point).}
    \item{\code{scales}:}{\code{"integer"}: scale codes (0 sd, 1 var, 2
      absolute, 3 common).}
    \item{\code{hyperparameters}:}{\code{"numeric"}: all numeric
      hyperparameters, packed in the order described in the section
      \sQuote{Stored layouts} of \code{\link{vidaPrior}}.}
  }
}
\section{Methods}{
  \describe{
    \item{show}{\code{signature(object = "vidaPrior")}: prints the line
      \code{"prior object"} followed by the four lines that
      \code{\link{printPriors}} shows for a prior: the type name, the
      four-character family abbreviations, the scale names and the
      hyperparameters with six decimals. Codes outside the tables are shown
      as \code{"unknown"} (types and scales) or \code{"????"} (families).}
  }
}
\seealso{
  \code{\link{vidaPrior}}, \code{\link{printPriors}},
  \code{\linkS4class{vida}}.
}
\examples{
showClass("vidaPrior")
p <- priorDirect(priorGamma(2, 1, on = "var"))
p
p@families
p@hyperparameters
new("vidaPrior", type = 1L, families = 7L, scales = 1L, hyperparameters = 4)
}
\keyword{classes}
