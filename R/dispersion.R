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
    fitKind(x) == "generalised" && !is.null(x@misc$dispersion)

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
## h is a part in y alone plus a part in k alone (h at y = 1), and the
## latter is summed over the distinct weights (usually one): `parts`
## (dispersionWeights) holds the part in y and the distinct positive
## weights with their counts, for callers that take the term at many phi.
dispersionTerm <- function(familyName, y, w, phi, parts = dispersionWeights(familyName, y, w))
    parts$yPart + sum(parts$counts * dispersionNormaliser(familyName, 1, parts$distinct / phi))

dispersionWeights <- function(familyName, y, w) {
    keep <- w > 0
    y <- y[keep]
    w <- w[keep]
    distinct <- unique(w)
    list(yPart = switch(familyName, Gamma = 2 * sum(log(y)), inverse.gaussian = 3 * sum(log(y)), 0),
         distinct = distinct, counts = tabulate(match(w, distinct), length(distinct)))
}

## The first two derivatives of dispersionTerm in psi = log phi. With
## k = w / phi, dk/dpsi = -k; for the Gamma family
##     dh/dk = 2 (digamma(k) - log k),
## for the others h = const - log k = const - log w + psi.
dispersionTermDerivatives <- function(familyName, parts, phi) {
    counts <- parts$counts
    if (familyName != "Gamma") return(c(sum(counts), 0))
    k <- parts$distinct / phi
    excess <- digamma(k) - log(k)
    c(sum(counts * -2 * k * excess),
      sum(counts * (2 * k * excess + 2 * k^2 * (trigamma(k) - 1 / k))))
}

## The minimum over psi = log phi of the criterion of a generalised model
## with its covariance factors and fixed effects held (on one copy of the
## model), for prior weights w: the criterion is the engine's E(psi) plus
## the known dispersionTerm T(psi). Around the current point E is modelled
## by the span of 1, psi and exp(-psi) (the weighted deviance scales with
## 1 / phi, the log-determinant and the penalty change slowly), fitted
## through the current point and its two nearest neighbours at least 1e-5
## away (closer, the rounding of the criterion would show in the slope; at
## the start the central points psi +- h), and the model plus the
## exact T is minimised by Newton steps. The predicted minimiser is
## evaluated (halved back towards the current point while it does not
## lower the criterion) and joins the points; the search ends when the
## predicted move is below 1e-6 or the predicted gain below `enough`, and
## returns the predicted minimiser then. `known` is the criterion at psi
## when the caller has it. Returns the minimiser psi, the gain from psi
## and whether the criterion at psi was finite.
heldDispersionMinimum <- function(model, psi, w, familyName, known = NULL, enough = 0,
                                  h = 1e-3) {
    probe <- copyModel(model)
    parts <- dispersionWeights(familyName, model@y, w)
    term <- function(at) dispersionTerm(familyName, NULL, NULL, exp(at), parts)
    engine <- function(at) {
        probe@pWt <- w / exp(at)
        evaluateDeviance(probe)
    }
    e0 <- if (is.null(known)) engine(psi) else known - term(psi)
    if (!is.finite(e0)) return(list(psi = psi, gain = 0, finite = FALSE))
    xs <- c(psi, psi - h, psi + h)
    es <- c(e0, engine(psi - h), engine(psi + h))
    if (!all(is.finite(es))) return(list(psi = psi, gain = 0, finite = TRUE))
    here <- first <- e0 + term(psi)
    g <- function(t) expm1(-t) + t
    for (iteration in seq_len(20L)) {
        apart <- which(abs(xs - psi) >= 1e-5)
        near <- apart[order(abs(xs[apart] - psi))][1:2]
        t <- xs[near] - psi
        ## E(psi + t) = e + c t + a g(t) through the three points
        e <- es[which(xs == psi)[1L]]
        ca <- solve(cbind(t, g(t)), es[near] - e)
        slope <- ca[[1L]]; a <- ca[[2L]]
        predictedAt <- function(t) e + slope * t + a * g(t) + term(psi + t)
        t <- 0
        for (step in seq_len(50L)) {
            d <- dispersionTermDerivatives(familyName, parts, exp(psi + t))
            d1 <- slope - a * expm1(-t) + d[[1L]]
            d2 <- a * exp(-t) + d[[2L]]
            move <- if (d2 > 0) -d1 / d2 else -sign(d1) * 0.5
            move <- max(-1, min(1, move))
            t <- max(-3, min(3, t + move))
            if (abs(move) < 1e-12) break
        }
        predicted <- here - predictedAt(t)
        if (!is.finite(predicted) || predicted <= 0) break
        if (predicted < enough || abs(t) < 1e-6)
            return(list(psi = psi + t, gain = first - here + predicted, finite = TRUE))
        move <- t
        repeat {
            value <- engine(psi + move)
            if (is.finite(value)) {
                xs <- c(xs, psi + move)
                es <- c(es, value)
            }
            trial <- value + term(psi + move)
            if ((is.finite(trial) && trial <= here) || abs(move) < 1e-8) break
            move <- move / 2
        }
        if (!(is.finite(trial) && trial <= here)) break
        psi <- psi + move
        here <- trial
        if (abs(move) < 1e-6) break
    }
    list(psi = psi, gain = first - here, finite = TRUE)
}

## The model's family name from its variance code.
modelFamilyName <- function(model)
    names(vidaVarianceCodes)[match(model@dims[["vTyp"]], vidaVarianceCodes)]

## The criterion of a generalised model at its current covariance factors
## and fixed effects and at dispersion phi, for prior weights w: -2 log of
## the Laplace or quadrature approximation of the marginal likelihood. The
## model is evaluated in place with pWt = w / phi (its u, mu, factor ... are
## then those of phi); it must be the caller's own object. Conditional means
## outside the family's range make it plus infinity, as in a fit.
dispersionCriterion <- function(model, phi, w, familyName = modelFamilyName(model)) {
    model@pWt <- w / phi
    evaluateDeviance(model) + dispersionTerm(familyName, model@y, w, phi)
}

## The deviance of a generalised model by vida_get_dev, plus infinity where
## the conditional means leave the family's range (outside a fit the
## routine raises that as an error).
evaluateDeviance <- function(model)
    tryCatch(.Call(vida_get_dev, model), error = function(e) {
        if (grepl("^mu\\[i\\] must be", conditionMessage(e))) Inf else stop(e)
    })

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
## at phi-hat (the criterion with the h terms), the dispersion and the
## number of inner fits.
##
## After each inner fit at psi the criterion with (theta, beta) held is
## minimised over psi by Newton steps on difference quotients (cheap: each
## is one evaluation of the deviance), giving psi*(psi). The profile's
## minimum is the fixed point psi* = psi (there dC/dpsi = P'(psi) = 0), and
## the next inner fit is made at the secant root of r(psi) = psi*(psi) - psi
## through the last two points (the first time at psi* itself), inside the
## bracket of r's sign change. The search stops when the criterion can gain
## no more than `tolerance` times the size of the criterion (and at least
## `tolerance` itself) by moving on: the inner fits are no more accurate
## than that (the optimiser's relative tolerance is 1e-10).
fitDispersionModel <- function(model, weights = NULL, phi = NULL, start = TRUE,
                               tolerance = 1e-10, maxFits = 30L, diagnose = TRUE) {
    n <- model@dims[["n"]]
    w <- if (is.null(weights)) rep(1, n) else as.numeric(weights)
    familyName <- modelFamilyName(model)
    if (start && model@dims[["nAGQ"]] > 1L) {
        ## Quadrature starts from the Laplace fit: from the usual starting
        ## values the optimiser's first steps can reach points where the
        ## conditional mode is not found and the quadrature sum overflows
        ## (a criterion of minus infinity, which it would take for the
        ## minimum); next to the Laplace fit it stays in the sound region.
        laplace <- copyModel(model)
        laplace@dims[["nAGQ"]] <- 1L
        laplace@ghx <- 0
        laplace@ghw <- sqrt(pi)
        first <- fitDispersionModel(laplace, weights, phi, start = TRUE, tolerance = tolerance,
                                    maxFits = maxFits, diagnose = FALSE)
        for (i in seq_along(model@ST)) model@ST[[i]][] <- first$model@ST[[i]]
        model@fixef[] <- first$model@fixef
        return(fitDispersionModel(model, weights, first$dispersion, start = FALSE,
                                  tolerance = tolerance, maxFits = maxFits, diagnose = diagnose))
    }
    if (is.null(phi)) phi <- startingDispersion(model, w)
    parts <- dispersionWeights(familyName, model@y, w)
    term <- function(psi) dispersionTerm(familyName, NULL, NULL, exp(psi), parts)
    fits <- 0L
    ## the inner fit at psi, warm-started from the model's current state.
    ## Started next to its optimum the optimiser may end in false
    ## convergence, at the optimum or short of it: it starts without its
    ## picture of the objective's curvature, and its difference gradients
    ## are then close to the deviance's rounding. Such a fit is accepted
    ## when a Newton step on difference quotients of the objective would
    ## gain less than the tolerance (it then counts as relative
    ## convergence); else it is made once more from the Newton point, and
    ## failing that from the starting values.
    initialFixef <- model@fixef + 0
    converged <- function(fitted) {
        step <- newtonStep(fitted$model)
        step$converged <- is.finite(step$gain) &&
            step$gain < tolerance * max(1, abs(fitted$objective))
        step
    }
    innerFit <- function(psi, start) {
        model@pWt <- w / exp(psi)
        fitted <- if (start) startingFit(model) else fitModel(model, start = FALSE, diagnose = FALSE)
        fits <<- fits + 1L
        if (!start && !fitConverged(fitted$status)) {
            step <- converged(fitted)
            if (!step$converged && is.finite(step$gain)) {
                ## (copies: the routines write into the slot vectors, which
                ## the fit's model shares)
                moved <- copyModel(fitted$model)
                .Call(mer_ST_setPars, moved, step$theta)
                moved@fixef <- step$fixef
                again <- fitModel(moved, start = FALSE, diagnose = FALSE)
                fits <<- fits + 1L
                if (fitConverged(again$status) || again$objective < fitted$objective) fitted <- again
                step <- if (fitConverged(again$status)) list(converged = TRUE) else converged(fitted)
            }
            if (step$converged) {
                fitted$status <- 4L
                fitted$model@dims[["fitStatus"]] <- 4L
            } else if (!fitConverged(fitted$status)) {
                retry <- copyModel(fitted$model)
                retry@fixef[] <- initialFixef
                again <- startingFit(retry)
                fits <<- fits + 1L
                if (fitConverged(again$status) || again$objective < fitted$objective) fitted <- again
            }
        }
        model <<- fitted$model
        fitted$profile <- fitted$objective + term(psi)
        fitted
    }
    ## the minimum over psi of the criterion with the covariance factors and
    ## fixed effects of `m` held (heldDispersionMinimum); `known` is the
    ## criterion at psi when the caller has it, `enough` the gain below
    ## which the minimiser predicted need not be evaluated.
    heldMinimum <- function(m, psi, known = NULL, enough = 0)
        heldDispersionMinimum(m, psi, w, familyName, known = known, enough = enough)

    ## The first fit starts at the held minimum for the starting covariance
    ## factors and fixed effects: the Pearson start ignores the random
    ## effects and lies well above the estimate.
    psi <- log(phi)
    if (start) {
        .Call(mer_ST_initialize, model@ST, model@Gp, model@Zt)
        held <- heldMinimum(model, psi)
        if (held$finite) psi <- held$psi
    }
    ## A dispersion too large spreads the quadrature nodes (and the mode's
    ## search) to means outside the family's range (an inverse link's mean
    ## at a negative linear predictor): the criterion is then infinite
    ## everywhere, and a smaller start is tried.
    fitted <- innerFit(psi, start)
    for (retry in seq_len(8L)) {
        if (is.finite(fitted$profile) || fitted$profile < 0) break
        psi <- psi - log(4)
        fitted <- innerFit(psi, TRUE)
    }
    if (!is.finite(fitted$profile)) stop(nonFiniteDispersionMessage(familyName, fitted$profile), call. = FALSE)
    lower <- -Inf; upper <- Inf       # bracket of the sign change of r
    previous <- NULL
    best <- list(psi = psi, profile = fitted$profile)
    searched <- FALSE
    while (fits < maxFits) {
        held <- heldMinimum(fitted$model, psi, known = fitted$criterion + term(psi),
                            enough = tolerance * max(1, abs(fitted$profile)) / 2)
        r <- held$psi - psi
        ## What the profile can gain by moving towards psi*: the held gain
        ## times the ratio of the held to the profiled curvature, -1 / r'
        ## (2 until a secant gives it).
        ratio <- if (!is.null(previous) && r != previous$r)
                     max(1, -(psi - previous$psi) / (r - previous$r)) else 2
        if (!held$finite || ratio * held$gain < tolerance * max(1, abs(fitted$profile))) {
            searched <- TRUE
            break
        }
        if (r > 0) lower <- max(lower, psi) else upper <- min(upper, psi)
        target <- if (!is.null(previous) && r != previous$r)
                      psi - r * (psi - previous$psi) / (r - previous$r)
                  else held$psi
        if (!(target > lower && target < upper))
            target <- if (is.finite(lower) && is.finite(upper)) (lower + upper) / 2 else held$psi
        previous <- list(psi = psi, r = r)
        psi <- target
        fitted <- innerFit(psi, FALSE)
        if (!is.finite(fitted$profile)) stop(nonFiniteDispersionMessage(familyName, fitted$profile), call. = FALSE)
        if (fitted$profile < best$profile) best <- list(psi = psi, profile = fitted$profile)
    }
    ## the fit ends at the best point found (normally the last)
    if (best$profile < fitted$profile) {
        psi <- best$psi
        fitted <- innerFit(psi, FALSE)
    }
    ## a search that ran out of fits has not converged
    if (!searched) {
        fitted$status <- 10L
        fitted$model@dims[["fitStatus"]] <- 10L
    }
    ## an optimiser stopped against the region where the criterion is not
    ## defined (quadrature nodes whose means leave the family's range) has
    ## not found a minimum
    if (atUndefinedEdge(fitted$model))
        stop(nonFiniteDispersionMessage(familyName, Inf), call. = FALSE)
    ## the inner fits were not checked for run-off: the last one is
    if (diagnose) fitted <- diagnoseFit(fitted)
    extra <- term(psi)
    fitted$criterion <- fitted$criterion + extra
    fitted$objective <- fitted$objective + extra
    fitted$profile <- NULL
    fitted$dispersion <- exp(psi)
    fitted$innerFits <- fits
    fitted
}

## The fit of a model from the initial covariance factors; when the
## optimiser does not converge from there, from those factors scaled down
## by 10, 100 and 1000 (the initial factors suit a linear predictor of
## order 1; with an inverse link on large means, or large weights, the
## random effects they imply put the means out of the family's range and
## the optimiser cannot move). The first fit that converges, else the
## best.
startingFit <- function(model) {
    initial <- copyModel(model)
    .Call(mer_ST_initialize, initial@ST, initial@Gp, initial@Zt)
    fitted <- fitModel(model, start = TRUE, diagnose = FALSE)
    if (fitConverged(fitted$status)) return(fitted)
    for (scale in c(0.1, 0.01, 0.001)) {
        m <- copyModel(initial)
        for (i in seq_along(m@ST)) {
            st <- m@ST[[i]]
            diag(st) <- diag(st) * scale
            m@ST[[i]] <- st
        }
        again <- fitModel(m, start = FALSE, diagnose = FALSE)
        if (fitConverged(again$status)) return(again)
        if (again$objective < fitted$objective) fitted <- again
    }
    fitted
}

## A model copy at x = (theta in the packed ST form of its k covariance
## parameters, fixef): the ST matrices are written in place.
setModelParameters <- function(m, x, k) {
    .Call(mer_ST_setPars, m, x[seq_len(k)])
    m@fixef[] <- x[k + seq_along(m@fixef)]
    m
}

## Can no linear predictor put a mean outside the family's range? The
## gaussian family has none; a log link's mean is positive (underflowing
## only below a linear predictor of -745).
meansAlwaysInRange <- function(model)
    modelFamilyName(model) == "gaussian" || model@dims[["linkType"]] == vidaLinkCodes[["log"]]

## Is the objective infinite next to the model's parameters (relative
## steps of 1e-4 in each coordinate)?
atUndefinedEdge <- function(model) {
    if (meansAlwaysInRange(model)) return(FALSE)
    m <- copyModel(model)
    theta <- .Call(mer_ST_getPars, m)
    k <- length(theta)
    x0 <- c(theta, m@fixef)
    h <- 1e-4 * pmax(abs(x0), 1e-2)
    for (i in seq_along(x0)) for (sgn in c(-1, 1)) {
        x <- x0
        x[i] <- x[i] + sgn * h[i]
        if (i <= k && x[i] < 0) next
        m <- setModelParameters(m, x, k)
        if (identical(evaluateDeviance(m), Inf)) return(TRUE)
    }
    FALSE
}

## The Newton step from the model's current covariance factors and fixed
## effects for its objective (deviance plus prior penalty, the model's
## weights as they are), with the gradient and the Hessian from difference
## quotients (steps 1e-4 relative): 2 k + k (k - 1) / 2 + 1 evaluations for k
## parameters. Returns the gain the quadratic model predicts and the point
## (theta in the packed ST form, fixef); the gain is Inf when an evaluation
## fails or is not finite, or the Hessian is not positive definite. On a
## copy of the model.
newtonStep <- function(model) {
    m <- copyModel(model)
    theta <- .Call(mer_ST_getPars, m)
    k <- length(theta)
    p <- length(m@fixef)
    x0 <- c(theta, m@fixef)
    objective <- function(x) {
        m <<- setModelParameters(m, x, k)
        modelObjective(m)
    }
    nx <- k + p
    h <- 1e-4 * pmax(abs(x0), 1e-2)
    unit <- function(i) replace(numeric(nx), i, h[i])
    centre <- objective(x0)
    plus <- vapply(seq_len(nx), function(i) objective(x0 + unit(i)), 0)
    minus <- vapply(seq_len(nx), function(i) objective(x0 - unit(i)), 0)
    H <- diag((plus - 2 * centre + minus) / h^2, nx)
    for (i in seq_len(nx - 1L)) for (j in (i + 1L):nx)
        H[i, j] <- H[j, i] <- (objective(x0 + unit(i) + unit(j)) - plus[i] - plus[j] + centre) / (h[i] * h[j])
    g <- (plus - minus) / (2 * h)
    none <- list(gain = Inf, theta = theta, fixef = x0[k + seq_len(p)])
    if (!all(is.finite(c(centre, plus, minus, H)))) return(none)
    R <- tryCatch(chol(H), error = function(e) NULL)
    if (is.null(R)) return(none)
    z <- backsolve(R, g, transpose = TRUE)
    x1 <- x0 - backsolve(R, z)
    list(gain = sum(z^2) / 2, theta = x1[seq_len(k)], fixef = x1[k + seq_len(p)])
}

nonFiniteDispersionMessage <- function(familyName, value)
    if (value > 0) {
        sprintf("the fit of the %s model ends where its criterion is infinite: the conditional means leave the family's range",
                familyName)
    } else {
        sprintf("the fit of the %s model ends where its criterion is minus infinity: the quadrature sum overflows where the conditional mode is not found",
                familyName)
    }

## The fields of a fit with an estimated dispersion (misc$weights keeps the
## prior weights the user gave; pWt holds them over phi).
recordDispersion <- function(fit, fitted, weights) {
    fit@misc$dispersion <- fitted$dispersion
    fit@misc$weights <- weights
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
