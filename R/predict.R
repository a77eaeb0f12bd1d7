## predict and simulate.

## The fixed-effects design and offset of new data: the formula's offset()
## terms and, as predict.lm does, the call's offset argument evaluated in
## newdata.
newFixedDesign <- function(x, newdata) {
    tt <- delete.response(x@misc$fixedTerms)
    mf <- model.frame(tt, newdata, na.action = na.pass, xlev = x@misc$xlevels)
    X <- model.matrix(tt, mf, contrasts.arg = x@misc$contrasts)
    missingCols <- setdiff(colnames(x@X), colnames(X))
    if (length(missingCols))
        stop(sprintf("newdata does not give the fixed-effect columns %s", paste(missingCols, collapse = ", ")),
             call. = FALSE)
    offset <- model.offset(mf)
    argument <- x@call$offset
    if (!is.null(argument)) {
        extra <- tryCatch(eval(argument, newdata, environment(x@formula)), error = function(e)
            stop(sprintf("the offset argument of the fit (%s) cannot be evaluated in newdata: %s",
                         deparse1(argument), conditionMessage(e)), call. = FALSE))
        if (!is.numeric(extra) || length(extra) != nrow(newdata))
            stop(sprintf("the offset argument of the fit (%s) evaluated in newdata does not give one number per row",
                         deparse1(argument)), call. = FALSE)
        offset <- (if (is.null(offset)) 0 else offset) + as.vector(extra)
    }
    list(X = X[, colnames(x@X), drop = FALSE], offset = offset)
}

## A grouping factor (its expression `group`, "g" or "a:b") on new data, as
## character levels; variables not in newdata are looked up in `env`.
newGroupLevels <- function(group, newdata, env) {
    values <- lapply(groupingParts(group), function(e) as.character(eval(e, newdata, env)))
    do.call(paste, c(values, sep = ":"))
}

## The rows of term i's random effects (blocks[[i]]) for the levels of new
## data: NA for a level the fit has not seen, which is an error unless
## newLevels is TRUE.
newLevelRows <- function(x, i, levels, blocks, newLevels) {
    k <- match(levels, rownames(blocks[[i]]))
    unseen <- is.na(k)
    if (any(unseen) && !newLevels)
        stop(sprintf("newdata has levels of %s that the fit has not seen (%s): use newLevels = TRUE to predict them without their random effects",
                     x@groupNames[i], paste(utils::head(unique(levels[unseen]), 5L), collapse = ", ")),
             call. = FALSE)
    k
}

## The random-effects contribution Z b for new data, term by term; levels
## the fit has not seen contribute 0 when newLevels is TRUE.
newRandomContribution <- function(x, newdata, newLevels) {
    n <- nrow(newdata)
    blocks <- termBlocks(x)
    total <- numeric(n)
    for (i in seq_along(blocks)) {
        bar <- x@misc$bars[[i]]
        tt <- x@misc$randomTerms[[i]]
        Z <- model.matrix(tt, model.frame(tt, newdata, na.action = na.pass))
        Z <- Z[, x@misc$termColumns[[i]], drop = FALSE]
        k <- newLevelRows(x, i, newGroupLevels(bar[[3L]], newdata, environment(bar)), blocks, newLevels)
        unseen <- is.na(k)
        contribution <- rowSums(Z * blocks[[i]][ifelse(unseen, 1L, k), , drop = FALSE])
        contribution[unseen] <- 0
        total <- total + contribution
    }
    total
}

## Predictions on the link or response scale, for the fit's data or new
## data, with the random effects (level 1) or at the population level
## (level 0). Levels not in the fit are an error unless newLevels = TRUE.
predict.voruFit <- function(object, newdata = NULL, level = 1, newLevels = FALSE,
                            type = c("link", "response"), ...) {
    refuseDots("predict", ...)
    type <- match.arg(type)
    random <- checkLevel(level) == 1L
    checkLogical(newLevels, "newLevels")
    if (fitKind(object) == "nonlinear") return(predictNonlinear(object, newdata, random, newLevels))
    if (is.null(newdata)) {
        eta <- fitLinearPredictor(object, random)
        names(eta) <- rownames(object@frame)
        eta <- napredict(object@misc$na.action, eta)
    } else {
        checkNewdata(object, newdata, random)
        d <- newFixedDesign(object, newdata)
        eta <- as.vector(d$X %*% object@fixef)
        if (!is.null(d$offset)) eta <- eta + d$offset
        if (random) eta <- eta + newRandomContribution(object, newdata, newLevels)
        names(eta) <- rownames(newdata)
    }
    if (type == "response") eta[] <- object@family$linkinv(eta)
    eta
}

## nsim responses simulated from the fitted model: new random effects
## b = sigma Lambda z (z standard normal) and new noise given them.
simulate.voruFit <- function(object, nsim = 1, seed = NULL, ...) {
    refuseDots("simulate", ...)
    if (!is.numeric(nsim) || length(nsim) != 1L || nsim < 1 || nsim != round(nsim))
        stop("nsim must be one positive whole number", call. = FALSE)
    if (!exists(".Random.seed", envir = .GlobalEnv, inherits = FALSE)) runif(1)
    if (is.null(seed)) {
        RNGstate <- get(".Random.seed", envir = .GlobalEnv)
    } else {
        saved <- get(".Random.seed", envir = .GlobalEnv)
        set.seed(seed)
        RNGstate <- structure(seed, kind = as.list(RNGkind()))
        on.exit(assign(".Random.seed", saved, envir = .GlobalEnv))
    }
    if (fitKind(object) == "nonlinear") return(simulateNonlinear(object, nsim, RNGstate))
    n <- object@dims[["n"]]
    q <- object@dims[["q"]]
    sigma <- fitSigma(object)
    fixedPart <- fitLinearPredictor(object, random = FALSE)
    w <- priorWeights(object)
    sims <- vector("list", nsim)
    for (s in seq_len(nsim)) {
        u <- matrix(rnorm(q), ncol = 1L)
        b <- numeric(q)
        for (i in seq_along(object@ST)) {
            idx <- (object@Gp[i] + 1L):object@Gp[i + 1L]
            nl <- termNlev(object)[i]
            U <- matrix(u[idx], nl, termNc(object)[i])
            b[idx] <- as.vector(U %*% t(relativeFactor(object@ST[[i]])))
        }
        b <- covarianceScale(object) * b
        eta <- fixedPart + as.vector(Matrix::crossprod(object@Zt, b))
        mu <- object@family$linkinv(eta)
        sims[[s]] <- responseForm(object, simulateResponse(object@family, mu, w, sigma), w)
    }
    out <- structure(sims, names = paste0("sim_", seq_len(nsim)), row.names = rownames(object@frame),
                     class = "data.frame")
    attr(out, "seed") <- RNGstate
    out
}

## Draws of the response given the conditional means.
simulateResponse <- function(family, mu, w, sigma) {
    n <- length(mu)
    switch(family$family,
           gaussian = mu + sigma / sqrt(w) * rnorm(n),
           binomial = rbinom(n, round(w), mu) / pmax(round(w), 1),  # proportions
           poisson = rpois(n, mu),
           Gamma = {
               shape <- w / sigma^2
               rgamma(n, shape = shape, rate = shape / mu)
           },
           inverse.gaussian = rinverseGaussian(n, mu, w / sigma^2),
           stop(sprintf("simulate has no draws for family %s", family$family), call. = FALSE))
}

## A simulated response in the form of the fit's response, as simulate.glm
## gives it: a binomial response given as cbind(successes, failures) as such
## a two-column matrix of counts, a factor response as a factor of its
## levels, anything else as the proportions or values drawn.
responseForm <- function(x, draw, w) {
    if (fitKind(x) != "generalised" || x@family$family != "binomial") return(draw)
    y <- model.response(x@frame)
    if (NCOL(y) == 2L) {
        successes <- round(draw * w)
        out <- cbind(successes, round(w) - successes)
        colnames(out) <- colnames(y)
        return(out)
    }
    if (is.factor(y)) return(factor(levels(y)[1L + (draw > 0.5)], levels = levels(y)))
    draw
}
