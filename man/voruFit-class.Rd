\name{voruFit-class}
\docType{class}
\alias{voruFit-class}
\alias{voruFit}
\alias{show,voruFit-method}
\alias{fixef}
\alias{ranef}
\alias{VarCorr}
\alias{refit}
\alias{fixef.voruFit}
\alias{ranef.voruFit}
\alias{VarCorr.voruFit}
\alias{refit.voruFit}
\alias{print.voruFit}
\alias{summary.voruFit}
\alias{print.summary.voruFit}
\alias{print.VarCorr.voru}
\alias{print.ranef.voru}
\alias{print.coef.voru}
\alias{coef.voruFit}
\alias{sigma.voruFit}
\alias{vcov.voruFit}
\alias{logLik.voruFit}
\alias{deviance.voruFit}
\alias{nobs.voruFit}
\alias{fitted.voruFit}
\alias{residuals.voruFit}
\alias{predict.voruFit}
\alias{simulate.voruFit}
\alias{anova.voruFit}
\alias{confint.voruFit}
\alias{update.voruFit}
\alias{formula.voruFit}
\alias{model.frame.voruFit}
\alias{model.matrix.voruFit}
\alias{plot.voruFit}
\title{Fitted Mixed Models and Their Methods}
\description{
  The class of the fits made by \code{\link{vlmm}}, \code{\link{vglmm}} and
  \code{\link{vnlmm}}, and the methods that read, predict, simulate,
  compare and refit them.
}
\section{Slots}{
  The class extends \code{"\linkS4class{vida}"}: the fit is the model
  object at the estimates (with all of its slots), so every routine of the
  library accepts it. It adds:
  \describe{
    \item{\code{call}:}{the call of the fitting function.}
    \item{\code{formula}:}{the formula (for \code{vnlmm}, the model).}
    \item{\code{frame}:}{the model frame, after \code{subset} and
      \code{na.action}.}
    \item{\code{family}:}{the family object (\code{gaussian()} for linear
      and nonlinear fits).}
    \item{\code{termNames}:}{the label of each random-effects term,
      \code{"(x | g)"}.}
    \item{\code{groupNames}:}{the grouping factor of each term,
      \code{"g"}, \code{"a:b"}.}
    \item{\code{kind}:}{\code{"linear"}, \code{"generalised"} or
      \code{"nonlinear"}.}
    \item{\code{misc}:}{a list: the criterion, the priors' penalty, the
      objective and the optimiser's status at the mode, the priors, the
      prior weights, and what prediction needs.}
  }
}
\usage{
fixef(object, ...)
ranef(object, ...)
VarCorr(x, ...)
refit(object, newresp, ...)

\method{ranef}{voruFit}(object, condVar = FALSE, ...)
\method{summary}{voruFit}(object, ...)
\method{print}{voruFit}(x, digits = 4L, ...)
\method{logLik}{voruFit}(object, ...)
\method{residuals}{voruFit}(object, type = c("response", "pearson", "deviance"), ...)
\method{predict}{voruFit}(object, newdata = NULL, random = TRUE, newLevels = FALSE,
        type = c("link", "response"), ...)
\method{simulate}{voruFit}(object, nsim = 1, seed = NULL, ...)
\method{anova}{voruFit}(object, ...)
\method{confint}{voruFit}(object, parm, level = 0.95, ...)
\method{update}{voruFit}(object, formula., ..., evaluate = TRUE)
\method{model.matrix}{voruFit}(object, type = c("fixed", "random"), ...)
\method{plot}{voruFit}(x, which = c("residuals", "ranef"), level = 0.95, ask = FALSE, ...)
\method{refit}{voruFit}(object, newresp, ...)
}
\arguments{
  \item{object, x}{a fit (class \code{"voruFit"}).}
  \item{condVar}{\code{TRUE} attaches to each grouping factor's data frame
    the attribute \code{"condVar"}: per term an array
    \eqn{n_c \times n_c \times}{nc x nc x} levels of the conditional
    covariances of the random effects given the data at the estimates.}
  \item{digits}{significant digits of the printout.}
  \item{type}{for \code{residuals}: response (\eqn{y - \mu}{y - mu}),
    Pearson (scaled by the prior weights and the variance function) or
    deviance residuals; for \code{predict}: the link or response scale;
    for \code{model.matrix}: the fixed-effects design or the (sparse)
    random-effects design.}
  \item{newdata}{a data frame for prediction; \code{NULL}: the fit's own
    data.}
  \item{random}{\code{TRUE}: predictions with the random effects;
    \code{FALSE}: at the population level.}
  \item{newLevels}{levels of a grouping factor in \code{newdata} that the
    fit has not seen are an error, unless \code{newLevels = TRUE}: they
    are then predicted without their random effects.}
  \item{nsim, seed}{the number of simulated responses and an optional
    seed (the random number state is restored afterwards).}
  \item{parm, level}{fixed effects (names or positions) and the
    confidence level of Wald intervals.}
  \item{formula., evaluate}{as for \code{\link[stats]{update}}.}
  \item{newresp}{a new response, of the fit's length.}
  \item{which, ask}{the plots: Pearson residuals against fitted values,
    and a caterpillar plot of the random effects of every coefficient
    with intervals of \code{level} (from the conditional variances).}
  \item{...}{further arguments; for \code{anova}, further fits to compare.}
}
\details{
  \describe{
    \item{\code{fixef}, \code{ranef}, \code{coef}}{the fixed effects; the
      random effects by grouping factor (a data frame per factor, one
      column per coefficient of its terms); their sums per level.}
    \item{\code{VarCorr}, \code{sigma}}{the variances, standard deviations
      and correlations of the random effects by term (with attributes
      \code{"stddev"} and \code{"correlation"}, and the residual standard
      deviation as attribute \code{"sc"}); the residual standard
      deviation (for a generalised family with a dispersion its square
      root, 1 for binomial and poisson).}
    \item{\code{vcov}, \code{confint}}{the covariance of the fixed-effect
      estimates, \eqn{\sigma^2 (R_X^\top R_X)^{-1}}{sigma^2 (RX' RX)^-1}
      with \eqn{R_X}{RX} the fixed-effects factor of the fit (for a
      generalised family with a dispersion the factor is that of the
      weights divided by the dispersion, and \eqn{\sigma^2}{sigma^2} is
      inside it); Wald intervals.}
    \item{\code{logLik}, \code{AIC}, \code{BIC}, \code{deviance},
      \code{nobs}}{\code{logLik} is the log-likelihood of the data at the
      mode, without the priors: for a weighted linear model it includes
      the weights' term \eqn{\frac12\sum\log w_i}{sum(log w)/2}, for a
      generalised model the saturated model's log-likelihood; a REML fit
      gives the REML log-likelihood. For the generalised families with a
      dispersion (Gamma, inverse gaussian, gaussian with a link) it is the
      log-likelihood at the maximum-likelihood dispersion (see
      \code{\link{vglmm}}). Its \code{df} counts the fixed
      effects, the covariance parameters and the residual scale when it
      is estimated. \code{deviance} is the fit's criterion as the model
      defines it (see \code{\link{vlmm}}).}
    \item{\code{summary}}{the fit criterion, the objective with the priors'
      penalty, the log-likelihood with AIC and BIC, the priors in words,
      the random effects, the fixed effects with standard errors and
      \eqn{t} (or, for binomial and poisson, \eqn{z}) values, and the
      optimiser's convergence status in words; a generalised fit of a
      family with a dispersion prints the estimated dispersion; a fit
      without priors that
      lies on the boundary (a standard deviation of 0, a correlation of
      \eqn{\pm 1}{+-1}) says so.}
    \item{\code{anova}}{one linear or generalised fit: the sequential sums
      of squares of the fixed-effect terms from the fitted projection
      \eqn{c = R_X\hat\beta}{c = RX beta}, with \eqn{F} values on the
      fitted residual scale (Wald tests for generalised fits). Several
      fits: a likelihood-ratio table ordered by the number of parameters;
      REML fits are refitted by maximum likelihood first.}
    \item{\code{simulate}}{new random effects and new noise from the
      fitted model, for linear and generalised fits.}
    \item{\code{refit}, \code{update}}{the same model fitted to a new
      response, starting at the current estimates; the fit of an updated
      call.}
  }
  Every method that fits or evaluates works on its own copy of the model:
  the library's routines change the objects they are given in place, and
  an object the user holds is never one of them.
}
\seealso{\code{\link{vlmm}}, \code{\link{vglmm}}, \code{\link{vnlmm}}}
\examples{
fit <- vlmm(weight ~ Time + (Time | Chick), ChickWeight)
fixef(fit)
VarCorr(fit)
logLik(fit)
confint(fit)
anova(fit)
re <- ranef(fit, condVar = TRUE)
str(attr(re$Chick, "condVar")[[1]])
head(predict(fit, random = FALSE))
predict(fit, data.frame(Time = 4, Chick = "new"), newLevels = TRUE)
sims <- simulate(fit, nsim = 2, seed = 1)
small <- update(fit, . ~ . - Time, REML = FALSE)
anova(update(fit, REML = FALSE), small)
plot(fit, which = "residuals")
}
\keyword{classes}
\keyword{models}
