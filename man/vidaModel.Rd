\name{vidaModel}
\alias{vidaModel}
\title{Build a Linear Mixed Model}
\description{
  Assembles a complete, valid model object of class
  \code{"\linkS4class{vida}"} for the linear mixed model
  \eqn{y = X\beta + Zb + \epsilon}{y = X beta + Z b + e}, with one or more
  random-effects terms, optional prior weights, an optional offset and
  optional priors.
}
\usage{
vidaModel(y, X, terms, weights = NULL, offset = NULL, REML = FALSE,
          cov.prior = NULL, fixef.prior = NULL, var.prior = NULL,
          data = NULL)
}
\arguments{
  \item{y}{the response: a numeric (or logical) vector of length
    \eqn{n > 0}. Missing or non-finite values are an error, as they are in
    \code{X}, in the term matrices and in \code{offset}: remove those
    observations first.}
  \item{X}{the \eqn{n \times p}{n by p} fixed-effects design: a numeric
    matrix (or an object coerced by \code{as.matrix}), or a one-sided
    formula evaluated by \code{\link[stats]{model.matrix}} in \code{data}
    (in the calling frame when \code{data} is \code{NULL}). Columns without
    names are named \code{"X1"}, \code{"X2"}, \ldots}
  \item{terms}{a non-empty list of random-effects terms. Each term is a
    list with elements
    \describe{
      \item{\code{factor}}{the grouping factor: a factor, a vector coerced
        to one by \code{as.factor}, or the name of a column of \code{data}.
        It must have \eqn{n} elements and no missing values.}
      \item{\code{Z}}{the \eqn{n \times n_c}{n by nc} model matrix of the
        term: a numeric matrix, a numeric vector (one column), or a
        one-sided formula such as \code{~ 1 + x} evaluated in \code{data}.
        When \code{Z} is missing the term is a random intercept.}
    }
    Any other element is an error, so that a misspelt name cannot leave
    a term silently as a random intercept.
    A single term may be given directly (a list with an element
    \code{factor}) instead of a list of one term. The names of
    \code{terms}, when given, name the grouping factors in slot
    \code{"flist"}.}
  \item{weights}{optional prior weights: \eqn{n} finite non-negative
    numbers. Their square roots are stored in slot \code{"sqrtXWt"}.}
  \item{offset}{optional offset of the linear predictor: \eqn{n} finite
    numbers.}
  \item{REML}{logical: whether the REML criterion rather than the ML
    deviance is the objective (stored in \code{dims["useREML"]}).}
  \item{cov.prior}{optional list of \code{"\linkS4class{vidaPrior}"}
    objects, one per term in term order. A single prior object is wrapped
    into a list of one.}
  \item{fixef.prior}{optional \code{"\linkS4class{vidaPrior}"} on the
    fixed effects, for example from \code{\link{priorNormal}}.}
  \item{var.prior}{optional \code{"\linkS4class{vidaPrior}"} on the common
    scale, for example from \code{\link{priorPoint}}.}
  \item{data}{optional data frame in which formulas and column names are
    evaluated.}
}
\details{
  Unused levels of each grouping factor are dropped, and the terms are kept
  in the order given. Terms whose grouping factors are identical share one
  element of slot \code{"flist"}, whose attribute \code{"assign"} gives the
  (1-based) factor of each term. Without names in \code{terms}, a factor
  given by a column name is named after the column, any other factor
  \code{"g"} followed by its position in \code{"flist"}; a factor shared
  by several terms keeps the name it got from the first of them.

  The random effects of term \eqn{i} occupy positions
  \code{Gp[i] + j * nlev + k} (0-based) for coefficient \eqn{j} of level
  \eqn{k}, where \code{nlev} is the number of levels of its factor. The
  relative covariance factors in slot \code{"ST"} start as identity
  matrices. The rotated design \code{"A"} starts equal to \code{"Zt"}, but
  is stored on the pattern that holds every observation's complete block of
  coefficient rows of each term (explicit zeros included), and \code{"L"}
  is the sparse \eqn{LL'} Cholesky factor, with a fill-reducing
  permutation, of \eqn{AA' + I} (with weights, of the weighted \eqn{A},
  whose values are then also kept in slot \code{"Cx"}).

  The criteria in slot \code{"deviance"} start at 0 and the two estimates
  of the common scale at 1; the coefficients, predictors and residuals
  start at 0. The remaining entries of \code{"dims"} are the identity link,
  the constant variance function, \code{nAGQ = 1}, \code{verbosity = 0},
  \code{maxIter = 300} and \code{maxEval = 900}.

  Prior slots left \code{NULL} are completed with priors of type
  \code{"none"} by the fitting code; \code{\link{printPriors}} shows them
  that way.
}
\value{
  An object of class \code{"\linkS4class{vida}"} holding a linear mixed
  model (slots \code{"muEta"} and \code{"V"} empty).
}
\seealso{
  \code{\link{validateModel}}, \code{\link{printPriors}},
  \code{\link{vidaPrior}}, \code{\linkS4class{vida}}.
}
\examples{
## random intercept and slope for each chick
m <- vidaModel(ChickWeight$weight, ~ Time, data = ChickWeight,
               terms = list(Chick = list(factor = "Chick", Z = ~ 1 + Time)))
m@dims[c("nt", "n", "p", "q", "nST")]
validateModel(m)

## two terms on the same factor, REML, a matrix design and priors
X <- cbind(1, ChickWeight$Time)
m2 <- vidaModel(ChickWeight$weight, X, REML = TRUE,
                terms = list(list(factor = ChickWeight$Chick),
                             list(factor = ChickWeight$Chick,
                                  Z = ChickWeight$Time)),
                cov.prior = list(priorDirect(priorGamma(2, 0.1)), priorNone()),
                var.prior = priorPoint(10))
length(m2@flist)
attr(m2@flist, "assign")
printPriors(m2)
}
\keyword{models}
