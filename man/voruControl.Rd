\name{voruControl}
\alias{voruControl}
\title{Settings of a Fit}
\description{
  Limits and progress output of the optimiser used by \code{\link{vlmm}},
  \code{\link{vglmm}} and \code{\link{vnlmm}}.
}
\usage{
voruControl(maxIter = 300L, maxEval = 900L, verbose = FALSE)
}
\arguments{
  \item{maxIter}{the largest number of optimiser iterations, a positive
    whole number.}
  \item{maxEval}{the largest number of evaluations of the objective, a
    positive whole number.}
  \item{verbose}{\code{TRUE} prints the priors in words (as
    \code{summary} does) before the fit and then the optimiser's objective
    and parameters at every iteration; a number \eqn{k} prints every
    \eqn{k}-th iteration; \code{FALSE} (the default) prints nothing. The
    iterations are shown when the fit ends (the fitting routine's own
    printout of the raw prior slots is left out of them).}
}
\value{
  A list of class \code{"voruControl"}.
}
\details{
  A fit that reaches \code{maxIter} or \code{maxEval} before converging
  warns with the optimiser's status in words, and \code{summary} shows
  it.
}
\examples{
fit <- vlmm(weight ~ Time + (Time | Chick), ChickWeight,
            control = voruControl(maxIter = 500, verbose = 5))
}
\keyword{models}
