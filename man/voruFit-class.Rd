\name{voruFit-class}
\docType{class}
\alias{voruFit-class}
\alias{voruFit}
\alias{show,voruFit-method}
\alias{fixef}
\alias{ranef}
\alias{VarCorr}
\alias{getVarCov}
\alias{refit}
\alias{fixef.voruFit}
\alias{ranef.voruFit}
\alias{VarCorr.voruFit}
\alias{getVarCov.voruFit}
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
\alias{update.voruFit}
\alias{formula.voruFit}
\alias{model.frame.voruFit}
\alias{model.matrix.voruFit}
\alias{terms.voruFit}
\alias{weights.voruFit}
\alias{df.residual.voruFit}
\alias{family.voruFit}
\alias{extractAIC.voruFit}
\alias{drop1.voruFit}
\alias{plot.voruFit}
\title{Fitted Mixed Models and Their Methods}
\description{
  The class of the fits made by \code{\link{vlmm}}, \code{\link{vglmm}} and
  \code{\link{vnlmm}}, and the methods that read, predict, simulate,
  compare and refit them. The generics \code{fixef}, \code{ranef},
  \code{VarCorr} and \code{getVarCov} are those of the recommended package
  \pkg{nlme} (re-exported here), so that fits of both packages answer them
  whichever package is attached first. Every method refuses an argument
  it does not use, naming it.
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
    \item{\code{misc}:}{a list: the criterion, the priors' penalty and
      the objective at the mode, the priors, and what prediction needs.}
  }
  What the model object holds is read from it: the kind of model (from
  its slots, see \code{"\linkS4class{vida}"}), the optimiser's status
  (\code{dims["fitStatus"]}), the terms' counts and the prior weights.
}
\usage{
refit(object, newresp, ...)

\method{fixef}{voruFit}(object, ...)
\method{ranef}{voruFit}(object, condVar = FALSE, ...)
\method{VarCorr}{voruFit}(x, sigma = NULL, ...)
\method{getVarCov}{voruFit}(obj, type = "random.effects", ...)
\method{summary}{voruFit}(object, ...)
\method{print}{voruFit}(x, digits = 4L, ...)
\method{logLik}{voruFit}(object, REML = NULL, ...)
\method{fitted}{voruFit}(object, level = 1, ...)
\method{residuals}{voruFit}(object, type = c("response", "pearson", "deviance"), level = 1, ...)
\method{predict}{voruFit}(object, newdata = NULL, level = 1, newLevels = FALSE,
        type = c("link", "response"), ...)
\method{simulate}{voruFit}(object, nsim = 1, seed = NULL, ...)
\method{anova}{voruFit}(object, ...)
\method{drop1}{voruFit}(object, scope, test = c("Chisq", "none"), ...)
\method{update}{voruFit}(object, formula., ..., evaluate = TRUE)
\method{model.matrix}{voruFit}(object, type = c("fixed", "random"), ...)
\method{terms}{voruFit}(x, type = c("fixed", "random"), ...)
\method{weights}{voruFit}(object, ...)
\method{df.residual}{voruFit}(object, ...)
\method{family}{voruFit}(object, ...)
\method{extractAIC}{voruFit}(fit, scale = 0, k = 2, ...)
\method{plot}{voruFit}(x, which = c("residuals", "ranef"), level = 0.95, ...)
\method{refit}{voruFit}(object, newresp, ...)
}
\arguments{
  \item{object, x, obj, fit}{a fit (class \code{"voruFit"}).}
  \item{scale, k}{for \code{extractAIC}: no scale (0, the only value) and
    the penalty per parameter.}
  \item{condVar}{\code{TRUE} attaches to each grouping factor's data frame
    the attribute \code{"condVar"}: per term an array
    \eqn{n_c \times n_c \times}{nc x nc x} levels of the conditional
    covariances of the random effects given the data at the estimates.}
  \item{digits}{significant digits of the printout.}
  \item{type}{for \code{residuals}: response (\eqn{y - \mu}{y - mu}),
    Pearson (scaled by the prior weights and the variance function and,
    for linear and nonlinear fits, divided by the residual standard
    deviation as in \pkg{nlme}; for generalised fits without the
    dispersion, as \code{\link[stats]{glm}}'s) or deviance residuals; for
    \code{predict}: the link or response scale; for \code{model.matrix}
    and \code{terms}: the fixed effects or the random-effects terms (the
    sparse design, a list of terms objects); for \code{getVarCov} only
    \code{"random.effects"}, the covariance matrices of the terms (a list
    when there are several).}
  \item{newdata}{a data frame for prediction; \code{NULL}: the fit's own
    data.}
  \item{level}{for \code{fitted}, \code{residuals} and \code{predict}, as
    in \pkg{nlme}: \code{1} with the random effects, \code{0} at the
    population level (the fixed effects only); for
    \code{plot}: the confidence level of the intervals.}
  \item{sigma}{\code{NULL}: the fitted residual standard deviation; a
    number: the covariances of the fitted relative covariance factors at
    that residual standard deviation.}
  \item{REML}{\code{NULL}: the fit's own criterion; \code{FALSE}: the ML
    log-likelihood at the fit's estimates (the fixed effects and the
    residual scale at their ML values given the covariance parameters);
    \code{TRUE}: the REML log-likelihood. Linear fits only.}
  \item{scope, test}{the fixed-effect terms to drop (term labels or a
    formula; by default every term that the model's hierarchy lets go)
    and whether to add the likelihood-ratio test.}
  \item{newLevels}{levels of a grouping factor in \code{newdata} that the
    fit has not seen are an error, unless \code{newLevels = TRUE}: they
    are then predicted without their random effects.}
  \item{nsim, seed}{the number of simulated responses and an optional
    seed (the random number state is restored afterwards).}
  \item{formula., evaluate}{as for \code{\link[stats]{update}}.}
  \item{newresp}{a new response, of the fit's length.}
  \item{which}{the plot, one page: \code{"residuals"}, the Pearson
    residuals against the fitted values; \code{"ranef"}, a caterpillar
    plot: a panel for each coefficient of each grouping factor, its
    levels sorted by their conditional modes, with intervals of
    \code{level} from the conditional variances.}
  \item{...}{for \code{anova}, further fits to compare; for \code{plot},
    graphical arguments (\code{main}, \code{xlab} and \code{ylab} replace
    the defaults; \code{main} titles the page of the caterpillar plot);
    for \code{update}, the arguments to change. Other methods refuse
    further arguments.}
}
\details{
  \describe{
    \item{\code{fixef}, \code{ranef}, \code{coef}}{the fixed effects; the
      random effects by grouping factor (a data frame per factor, one
      column per coefficient of its terms); their sums per level.}
    \item{\code{VarCorr}, \code{getVarCov}, \code{sigma}}{the variances,
      standard deviations and correlations of the random effects by term
      (with attributes \code{"stddev"} and \code{"correlation"}, and the
      residual standard deviation as attribute \code{"sc"}; a further term
      on a grouping factor is named by its coefficients,
      \code{"Subject (0 + age)"}); the covariance matrices alone; the
      residual standard deviation (for a generalised family with a
      dispersion its square root, 1 for binomial and poisson).}
    \item{\code{fitted}, \code{residuals}, \code{weights},
      \code{terms}, \code{df.residual}}{the fitted values and residuals at
      a \code{level} (padded under \code{na.exclude}); the prior weights
      (\code{NULL} without weights for linear and nonlinear fits, as
      \code{lm}; for generalised fits the weights of the family, as
      \code{glm}, the numbers of trials of a two-column binomial
      response); the terms of the fixed effects; the number of
      observations less the parameters that \code{logLik} counts.
      \code{family} gives the family (\code{gaussian()} for linear and
      nonlinear fits), \code{extractAIC} the parameters and the AIC with
      penalty \code{k} from \code{logLik}.}
    \item{\code{vcov}, \code{confint}}{the covariance of the fixed-effect
      estimates, \eqn{\sigma^2 (R_X^\top R_X)^{-1}}{sigma^2 (RX' RX)^-1}
      with \eqn{R_X}{RX} the fixed-effects factor of the fit (for a
      generalised family with a dispersion the factor is that of the
      weights divided by the dispersion, and \eqn{\sigma^2}{sigma^2} is
      inside it); intervals for
      every parameter (see \code{\link{confint.voruFit}}).}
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
    \item{\code{anova}, \code{drop1}}{one linear or generalised fit: the
      sequential sums of squares of the fixed-effect terms from the fitted
      projection \eqn{c = R_X\hat\beta}{c = RX beta}, with \eqn{F} values
      on the fitted residual scale (Wald tests for generalised fits).
      Several fits (also of other classes with a \code{logLik} method,
      such as \code{lm} or an \code{lme} fit by ML): a likelihood-ratio
      table ordered by the number of parameters, with AIC and BIC as
      \code{AIC()} and \code{BIC()} give them. What does not compare is
      refused with a message: fits of other data, responses, prior
      weights or families, log-likelihoods of different approximations
      (the Laplace approximation, quadrature, exact), REML fits with
      different fixed effects (fit them with \code{REML = FALSE}), REML
      against ML fits. Likelihood ratios of posterior modes are no tests:
      fits with priors are refitted without them (on copies, from their
      estimates) and the heading says so. \code{drop1} drops each
      fixed-effect term in turn and compares ML fits without priors by
      their likelihood ratios.}
    \item{\code{simulate}}{new random effects and new noise from the
      fitted model, for linear, generalised and nonlinear fits; a binomial response
      given as \code{cbind(successes, failures)} is simulated as such a
      matrix of counts and a factor response as a factor, as
      \code{\link[stats]{simulate}} does for \code{glm}.}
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
confint(fit, parm = names(fixef(fit)), method = "Wald")
anova(fit)
re <- ranef(fit, condVar = TRUE)
str(attr(re$Chick, "condVar")[[1]])
getVarCov(fit)
logLik(fit, REML = FALSE)
head(predict(fit, level = 0))
head(fitted(fit, level = 0))
head(residuals(fit, type = "pearson"))
predict(fit, data.frame(Time = 4, Chick = "new"), newLevels = TRUE)
sims <- simulate(fit, nsim = 2, seed = 1)
refit(fit, sims$sim_1)
df.residual(fit)
extractAIC(fit)
terms(fit)
small <- update(fit, . ~ . - Time, REML = FALSE)
anova(update(fit, REML = FALSE), small)
drop1(fit)
plot(fit)
plot(fit, which = "ranef", main = "Chicks")
}
\keyword{classes}
\keyword{models}
