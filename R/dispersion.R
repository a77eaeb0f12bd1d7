## The dispersion of the Gamma, inverse Gaussian and Gaussian (with a link)
## families, estimated by maximum likelihood with the other parameters.
##
## Given the random effects an observation with prior weight w has the
## family's density with dispersion phi / w. Writing k = w / phi and d(y, mu)
## for the family's unit deviance,
##     -2 log f(y; mu, phi / w) = k d(y, mu) + h(y, k),
## where h does not depend on mu:
##     Gamma             h = 2 k - 2 k log k + 2 log y + 2 lgamma(k)
##     inverse Gaussian  h = log(2 pi) + 3 log y - log k
##     Gaussian          h = log(2 pi) - log k.
## (Gamma: f = (k / mu)^k y^(k - 1) exp(-k y / mu) / Gamma(k) and
## d = 2 (log(mu / y) + y / mu - 1); inverse Gaussian: f = (2 pi y^3 / k)^(-1/2)
## exp(-k (y - mu)^2 / (2 y mu^2)) and d = (y - mu)^2 / (y mu^2); Gaussian:
## f = (2 pi / k)^(-1/2) exp(-k (y - mu)^2 / 2) and d = (y - mu)^2.)
##
## The library's generalised criterion sums the deviance residuals weighted
## by the prior weights "pWt": its penalised IRLS weighs the observations by
## pWt / v(mu), its Laplace and quadrature terms integrate
## exp(-(sum pWt d + |u|^2) / 2). Given pWt = w / phi it is therefore, term
## for term, minus twice the approximate log marginal likelihood at phi
## except for sum h(y_i, w_i / phi), which depends on neither u nor the
## fixed effects nor the covariance parameters. So the criterion at phi is
##     engine criterion with pWt = w / phi  +  sum_{w_i > 0} h(y_i, w_i / phi),
## and phi is profiled: an outer one-dimensional search over psi = log phi
## whose inner step is the library's fit of the covariance parameters and
## fixed effects with pWt = w / phi, each warm-started from the last.
##
## The profiled criterion P(psi) = min over (theta, beta) of C(theta, beta,
## psi) has the derivative P'(psi) = dC/dpsi at the inner optimum (the inner
## gradient vanishes there), which two evaluations of the criterion at
## neighbouring psi with (theta, beta) held give. The search takes secant
## steps on P' inside a bracket of its sign change; the first step from a
## fit is the minimum over psi with (theta, beta) held (Newton on those
## evaluations), which the secant steps then correct for the coupling of phi
## with the other parameters. A fitted model keeps pWt = w / phi-hat: its
## factor, its fixed-effects blocks and its conditional modes are those of
## the estimated dispersion, so that vcov and the conditional variances need
## no further scaling.

## Families whose dispersion is estimated.
hasEstimatedDispersion <- function(family)
    family$family %in% c("Gamma", "inverse.gaussian", "gaussian")

## Was the dispersion of this fit estimated with the other parameters?
dispersionEstimated <- function(x)
    x@kind == "generalised" && isTRUE(x@misc$dispersionEstimated)

## h(y, k) of the family, elementwise (k = w / phi > 0).
dispersionNormaliser <- function(familyName, y, k) {
    switch(familyName,
           Gamma = 2 * k - 2 * k * log(k) + 2 * log(y) + 2 * lgamma(k),
           inverse.gaussian = log(2 * pi) + 3 * log(y) - log(k),
           gaussian = log(2 * pi) - log(k),
           stop(sprintf("family %s has no estimated dispersion", familyName), call. = FALSE))
}

## The family's unit deviance d(y, mu), written out.
unitDeviance <- function(familyName, y, mu) {
    switch(familyName,
           Gamma = 2 * (log(mu / y) + (y - mu) / mu),
           inverse.gaussian = (y - mu)^2 / (y * mu^2),
           gaussian = (y - mu)^2,
           stop(sprintf("family %s has no estimated dispersion", familyName), call. = FALSE))
}

## log f(y; mu, phi / w), elementwise: -(k d + h) / 2 with k = w / phi.
dispersionLogDensity <- function(familyName, y, mu, phi, w = 1) {
    k <- w / phi
    -(k * unitDeviance(familyName, y, mu) + dispersionNormaliser(familyName, y, k)) / 2
}

## sum_{w_i > 0} h(y_i, w_i / phi): what the criterion adds to the engine's.
dispersionTerm <- function(familyName, y, w, phi) {
    keep <- w > 0
    sum(dispersionNormaliser(familyName, y[keep], w[keep] / phi))
}

## The model's family name from its variance code.
modelFamilyName <- function(model)
    names(vidaVarianceCodes)[match(model@dims[["vTyp"]], vidaVarianceCodes)]

## The criterion of a generalised model at its current covariance factors
## and fixed effects and at dispersion phi, for prior weights w: -2 log of
## the Laplace or quadrature approximation of the marginal likelihood. The
## model is evaluated in place with pWt = w / phi (its u, mu, factor ... are
## then those of phi); it must be the caller's own object.
dispersionCriterion <- function(model, phi, w, familyName = modelFamilyName(model)) {
    model@pWt <- w / phi
    .Call(vida_get_dev, model) + dispersionTerm(familyName, model@y, w, phi)
}

## A starting dispersion: the mean Pearson statistic of the model's current
## conditional means (at u = 0 and the GLM's fixed effects when it is fresh
## from the builder), which includes the random effects' spread and so lies
## above the estimate.
startingDispersion <- function(model, w) {
    keep <- w > 0
    mu <- model@mu[keep]
    v <- switch(modelFamilyName(model), Gamma = mu^2, inverse.gaussian = mu^3, gaussian = 1)
    phi <- sum(w[keep] * (model@y[keep] - mu)^2 / v) / sum(keep)
    if (!is.finite(phi) || phi <= 0) 1 else phi
}

## Fit a generalised model of a family with a dispersion: the profile search
## over psi = log phi described above. `weights` are the prior weights (NULL:
## all 1), `phi` the starting dispersion (NULL: startingDispersion) and
## `start` whether the covariance factors start from their initial values.
## Returns what fitModel returns, with the criterion, penalty and objective
## at phi-hat (the criterion with the h terms), and the dispersion.
fitDispersionModel <- function(model, weights = NULL, phi = NULL, start = TRUE,
                               tolerance = 1e-7, maxSteps = 40L) {
    n <- model@dims[["n"]]
    w <- if (is.null(weights)) rep(1, n) else as.numeric(weights)
    familyName <- modelFamilyName(model)
    if (is.null(phi)) phi <- startingDispersion(model, w)
    y <- model@y
    term <- function(psi) dispersionTerm(familyName, y, w, exp(psi))
    ## the inner fit at psi, warm-started from the model's current state.
    ## Started at or next to its optimum the optimiser may end in false
    ## convergence short of it (its difference gradients are then below the
    ## deviance's rounding); such a fit is made again from the starting
    ## values of the covariance factors and fixed effects.
    initial <- list(ST = lapply(model@ST, function(st) st + 0), fixef = model@fixef + 0)
    innerFit <- function(psi, start) {
        model@pWt <- w / exp(psi)
        fitted <- fitModel(model, start = start)
        if (!start && !fitConverged(fitted$status)) {
            retry <- fitted$model
            for (i in seq_along(initial$ST)) retry@ST[[i]][] <- initial$ST[[i]]
            retry@fixef[] <- initial$fixef
            again <- fitModel(retry, start = TRUE)
            if (fitConverged(again$status) || again$objective < fitted$objective) fitted <- again
        }
        model <<- fitted$model
        fitted$profile <- fitted$objective + term(psi)
        fitted
    }
    ## the criterion (with the prior penalty) at psi with the covariance
    ## factors and fixed effects of `m` held, on a copy
    heldObjective <- function(m, psi, penalty) {
        probe <- copyModel(m)
        dispersionCriterion(probe, exp(psi), w, familyName) + penalty
    }
    ## first and second derivatives in psi at the inner optimum, (theta,
    ## beta) held; NULL when a neighbour is not finite
    heldDerivatives <- function(fitted, psi, h = 1e-3) {
        plus <- heldObjective(fitted$model, psi + h, fitted$penalty)
        minus <- heldObjective(fitted$model, psi - h, fitted$penalty)
        if (!is.finite(plus) || !is.finite(minus)) return(NULL)
        centre <- fitted$profile
        c(first = (plus - minus) / (2 * h), second = (plus - 2 * centre + minus) / h^2)
    }

    ## A dispersion too large spreads the quadrature nodes (and the mode's
    ## search) to means outside the family's range (an inverse link's mean
    ## at a negative linear predictor): the criterion is then infinite
    ## everywhere, and a smaller start is tried.
    psi <- log(phi)
    fitted <- innerFit(psi, start)
    for (retry in seq_len(8L)) {
        if (is.finite(fitted$profile)) break
        psi <- psi - log(4)
        fitted <- innerFit(psi, TRUE)
    }
    if (!is.finite(fitted$profile)) stop(nonFiniteDispersionMessage(familyName), call. = FALSE)
    history <- list()
    lower <- -Inf; upper <- Inf       # bracket of the sign change of P'
    previous <- NULL
    best <- list(psi = psi, fitted = fitted)
    for (step in seq_len(maxSteps)) {
        slope <- heldDerivatives(fitted, psi)
        if (is.null(slope)) break
        g <- slope[["first"]]
        if (g > 0) upper <- min(upper, psi) else lower <- max(lower, psi)
        ## the next psi: a secant step on P' once two slopes are known, else
        ## the Newton step with (theta, beta) held
        if (!is.null(previous) && g != previous$g) {
            move <- -g * (psi - previous$psi) / (g - previous$g)
        } else {
            curvature <- slope[["second"]]
            move <- if (is.finite(curvature) && curvature > 0) -g / curvature else -sign(g)
        }
        move <- max(-2, min(2, move))
        target <- psi + move
        if (!(target > lower && target < upper)) {
            ## outside the bracket: bisect it (or double the step out of an
            ## open end)
            target <- if (is.finite(lower) && is.finite(upper)) (lower + upper) / 2
                      else psi + 2 * move
        }
        ## converged: the predicted change of the criterion is negligible
        if (abs(g * (target - psi)) < tolerance && abs(target - psi) < 1e-4) break
        previous <- list(psi = psi, g = g)
        psi <- target
        fitted <- innerFit(psi, FALSE)
        if (!is.finite(fitted$profile)) stop(nonFiniteDispersionMessage(familyName), call. = FALSE)
        if (fitted$profile < best$fitted$profile) best <- list(psi = psi, fitted = fitted)
    }
    ## the fit ends at the best point found (normally the last)
    if (best$fitted$profile < fitted$profile) {
        psi <- best$psi
        fitted <- innerFit(psi, FALSE)
    }
    phi <- exp(psi)
    extra <- term(psi)
    fitted$criterion <- fitted$criterion + extra
    fitted$objective <- fitted$objective + extra
    fitted$profile <- NULL
    fitted$dispersion <- phi
    fitted
}

nonFiniteDispersionMessage <- function(familyName)
    sprintf("the criterion of the %s model is not finite at the starting values: the conditional means leave the family's range",
            familyName)

## The fields of a fit with an estimated dispersion (misc$weights keeps the
## prior weights the user gave; pWt holds them over phi).
recordDispersion <- function(fit, fitted) {
    fit@misc$dispersion <- fitted$dispersion
    fit@misc$dispersionEstimated <- TRUE
    fit
}

## The line of the summary.
dispersionSummaryLine <- function(x)
    sprintf("Dispersion: %s (maximum likelihood, estimated with the other parameters)",
            format(signif(x@misc$dispersion, 4)))

## n draws from the inverse Gaussian distribution of means mu and shapes
## lambda (variance mu^3 / lambda), by the transformation of a chi-square
## draw: nu = z^2 (z standard normal) has the two roots x1 <= mu <= x2 of
## lambda (x - mu)^2 / (mu^2 x) = nu, with x1 x2 = mu^2; the draw is x1 with
## probability mu / (mu + x1), else x2. The larger root
##     x2 = mu + mu / (2 lambda) (mu nu + sqrt(4 mu lambda nu + mu^2 nu^2))
## has no cancellation, and x1 = mu^2 / x2.
rinverseGaussian <- function(n, mu, lambda) {
    mu <- rep_len(mu, n)
    lambda <- rep_len(lambda, n)
    nu <- rnorm(n)^2
    larger <- mu + mu / (2 * lambda) * (mu * nu + sqrt(4 * mu * lambda * nu + (mu * nu)^2))
    smaller <- mu^2 / larger
    ifelse(runif(n) <= mu / (mu + smaller), smaller, larger)
}
