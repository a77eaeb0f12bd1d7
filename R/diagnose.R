## After a fit: is what the optimiser stopped at an optimum?
##
## The optimiser reports convergence when its steps become small, also when
## the objective has no finite minimum and a parameter has run off towards
## it (a standard deviation growing without bound, a coefficient running to
## -Inf). diagnoseFit looks for the cases that leave no finite optimum and
## raises an error that names the parameter, the cause and the remedy:
##
## - a criterion, residual sum of squares, scale or estimate that is not
##   finite, or a residual scale of 0;
## - a generalised model whose responses all sit at one end of the
##   family's range (all 0, all at the maximum) while the constant lies in
##   the fixed effects' column space: those coefficients have no finite
##   estimate;
## - a random-effects term along whose scale the objective keeps falling:
##   the objective is evaluated at the fit and with the term's standard
##   deviations multiplied by 10 and by 100; for a REML fit of a
##   one-coefficient term under a rate-0 gamma prior the dimensions of the
##   term and the fixed effects decide it (remlRunOffCertain);
## - fixed effects of a generalised model that run off (separation): the
##   objective does not rise when the fixed effects are multiplied by 10
##   and by 100, although they move the linear predictor by a lot.
## Every evaluation is made on a deep copy of the fitted model.

## Multipliers of the ray tests, and the fall of the objective, per step,
## that counts as falling.
runOffSteps <- c(10, 100)
runOffFall <- 1e-3

diagnoseFit <- function(fitted) {
    model <- fitted$model
    checkFiniteFit(model, fitted)
    if (fitKind(model) == "generalised" && !isPriorSet(model@fixef.prior)) {
        checkResponseAtBoundary(model)
        checkFixedRunOff(model, fitted$objective)
    }
    checkScaleRunOff(model, fitted$objective)
    fitted
}

## The objective along a ray, at the multipliers 1 and runOffSteps, and
## whether it keeps falling there: each value lower than the one before by
## more than runOffFall (rising = FALSE), or at least not higher by more
## than that (rising = TRUE). `first` is the objective at the multiplier 1
## (the fit's own); the ray stops at the first step that does not fall,
## unless `whole`, so that a fit at an optimum costs one evaluation per ray.
objectiveRay <- function(objective, first, rising = FALSE, whole = FALSE) {
    values <- first
    for (k in runOffSteps) {
        values <- c(values, objective(k))
        step <- values[length(values)] - values[length(values) - 1L]
        continuing <- !is.na(step) && if (rising) step <= runOffFall else step < -runOffFall
        if (!continuing && !whole) break
    }
    steps <- diff(values)
    falls <- length(values) == length(runOffSteps) + 1L && !anyNA(values) &&
        if (rising) all(steps <= runOffFall) else all(steps < -runOffFall)
    list(values = values, falls = falls)
}

## The name of term i in messages: its grouping factor, with its position
## among the terms of that factor when there are several.
termDescription <- function(model, i) {
    assign <- attr(model@flist, "assign")
    group <- names(model@flist)[assign[i]]
    if (is.null(group) || !nzchar(group)) group <- sprintf("factor %d", assign[i])
    shared <- which(assign == assign[i])
    if (length(shared) > 1L)
        sprintf("term %d of grouping factor %s", match(i, shared), group)
    else sprintf("the term of grouping factor %s", group)
}
termGroup <- function(model, i) {
    group <- names(model@flist)[attr(model@flist, "assign")[i]]
    if (is.null(group) || !nzchar(group)) "g" else group
}

## The order of magnitude of the largest response, for messages.
responseMagnitude <- function(model) {
    y <- abs(model@y[is.finite(model@y) & model@y != 0])
    if (!length(y)) return("0")
    format(signif(max(y), 2L))
}

checkFiniteFit <- function(model, fitted) {
    kind <- fitKind(model)
    scaleFree <- kind == "generalised"
    pwrss <- model@deviance[["pwrss"]]
    sigma <- if (kind == "linear")
        model@deviance[[if (model@dims[["useREML"]] != 0L) "sigmaREML" else "sigmaML"]]
    else model@deviance[["sigmaML"]]
    tooLarge <- "rescale the response (divide it by a power of 10) and refit"
    if (!scaleFree && (!is.finite(pwrss) || !is.finite(sigma)))
        stop(sprintf("the fit has a residual sum of squares of %s: the response (values up to %s) is too large for its squares in double precision; %s",
                     format(pwrss), responseMagnitude(model), tooLarge), call. = FALSE)
    if (!scaleFree && (pwrss <= 0 || sigma <= 0))
        stop(sprintf("the fit has a residual sum of squares of 0: %s",
                     if (max(abs(model@y)) < 1e-100)
                         sprintf("the response (values up to %s) is too small for its squares in double precision; rescale the response (multiply it by a power of 10) and refit",
                                 responseMagnitude(model))
                     else "the fixed and random effects reproduce the response exactly, which leaves no residual scale to estimate"),
             call. = FALSE)
    if (!is.finite(fitted$criterion) || !is.finite(fitted$objective))
        stop(sprintf("the fit ended with a criterion of %s and an objective of %s: the model cannot be evaluated at the estimates; check the scale of the response and the covariates",
                     format(fitted$criterion), format(fitted$objective)), call. = FALSE)
    if (!all(is.finite(model@fixef)))
        stop("the fit ended with fixed effects that are not finite: check the scale of the covariates",
             call. = FALSE)
    if (!all(vapply(model@ST, function(st) all(is.finite(st)), NA)))
        stop("the fit ended with random-effects scales that are not finite", call. = FALSE)
}

## A response all at 0 (binomial, poisson) or all at 1 (binomial), with an
## intercept among the fixed effects: the likelihood rises as the
## intercept runs to -Inf (+Inf), so the fit has no finite optimum.
checkResponseAtBoundary <- function(model) {
    family <- names(vidaVarianceCodes)[match(model@dims[["vTyp"]], vidaVarianceCodes)]
    if (!(family %in% c("binomial", "poisson")) || !length(model@fixef)) return(invisible())
    y <- model@y
    w <- if (length(model@pWt)) model@pWt else rep(1, length(y))
    y <- y[w > 0]
    end <- if (all(y == 0)) "0" else if (family == "binomial" && all(y == 1)) "at their maximum (1)" else NULL
    if (is.null(end)) return(invisible())
    ## the constant lies in the column space of X (an intercept, or the
    ## columns of a factor coded without one): its coefficients run off
    X <- model@X
    decomposition <- qr(X)
    one <- rep(1, nrow(X))
    if (max(abs(qr.resid(decomposition, one))) > 1e-8 * sqrt(nrow(X))) return(invisible())
    direction <- qr.coef(decomposition, one)
    involved <- colnames(X)[!is.na(direction) & abs(direction) > 1e-8]
    what <- if (length(involved) == 1L) sprintf("the fixed effect %s has", involved)
            else sprintf("the fixed effects %s have", paste(involved, collapse = ", "))
    stop(sprintf("all responses are %s: %s no finite estimate (%s to %s), so the fit has no optimum; give the fixed effects a proper prior (fixef.prior = priorNormal(sd)) or check the response",
                 end, what, if (length(involved) == 1L) "it runs" else "they run",
                 if (end == "0") "-Inf" else "+Inf"), call. = FALSE)
}

## Fixed effects of a generalised model that run off: scaling them by 10
## and 100 moves the linear predictor far and still does not raise the
## objective. The coefficients named are those that move the linear
## predictor by more than 5 at the fit.
checkFixedRunOff <- function(model, objective = modelObjective(copyModel(model), NA_real_)) {
    p <- length(model@fixef)
    if (!p) return(invisible())
    beta <- model@fixef
    contribution <- abs(sweep(model@X, 2L, beta, `*`))
    if (max(abs(model@X %*% beta)) < 1) return(invisible())
    copy <- copyModel(model)
    ray <- objectiveRay(function(k) {
        copy@fixef <- beta * k
        modelObjective(copy, NA_real_)
    }, objective, rising = TRUE)
    if (!ray$falls) return(invisible())
    large <- colnames(model@X)[apply(contribution, 2L, max) > 5]
    if (!length(large)) large <- colnames(model@X)
    one <- length(large) == 1L
    stop(sprintf("the fixed effect%s %s run%s off without bound: multiplying the fixed effects by 10 and by 100 does not raise the objective, so the fit is not at a finite optimum (typically a complete or quasi-complete separation: a combination of the covariates splits the responses at the ends of their range from the others; or an offset whose range no coefficients can match); give the fixed effects a proper prior (fixef.prior = priorNormal(sd)) or drop the separating covariates",
                 if (one) "" else "s", paste(large, collapse = ", "), if (one) "s" else ""),
         call. = FALSE)
}

## Random-effects terms along whose scale the objective keeps falling.
checkScaleRunOff <- function(model, objective = modelObjective(copyModel(model), NA_real_)) {
    base <- copyModel(model)
    for (i in seq_along(model@ST)) {
        st <- model@ST[[i]]
        if (!any(diag(st) > 0)) next
        copy <- base
        certain <- remlRunOffCertain(model, i)
        ray <- objectiveRay(function(k) {
            scaled <- st
            diag(scaled) <- diag(st) * k
            copy@ST[[i]] <- scaled
            modelObjective(copy, NA_real_)
        }, objective, whole = certain)
        if (ray$falls || certain)
            stop(scaleRunOffMessage(model, i, ray), call. = FALSE)
    }
    invisible()
}

## Under REML a one-coefficient term whose factor has m levels, k of
## which the fixed effects take up, has a criterion that rises like
## 2 (m - k) log SD as the SD grows; a prior whose penalty falls faster
## (the default's -3 log SD when m - k = 1) leaves no finite minimum. In
## other cases the ray only shows that the fit is not at a minimum.
scaleRunOffMessage <- function(model, i, ray) {
    reml <- isREMLFit(model)
    nc <- nrow(model@ST[[i]])
    values <- ray$values
    remedy <- sprintf("give the term a prior with a proper scale (cov.prior = list(%s = priorGamma(2.5, rate)) with a positive rate)%s, or drop the term",
                      termGroup(model, i), if (reml) ", fit by ML (REML = FALSE)" else "")
    falls <- sprintf("the objective is lower by %s at 10 times and by %s at 100 times the fitted standard deviation",
                     format(signif(values[1L] - values[2L], 3L)), format(signif(values[1L] - values[3L], 3L)))
    shared <- if (reml && nc == 1L) sharedDimensions(model, i) else NULL
    if (!is.null(shared) && shared[["term"]] - shared[["shared"]] <= 1L)
    {
        levels <- as.integer((model@Gp[i + 1L] - model@Gp[i]) / nc)
        span <- if (shared[["term"]] == levels) sprintf("the term has %d levels", levels)
                else sprintf("the term's columns span %d dimensions", shared[["term"]])
        return(sprintf("the objective has no finite minimum: it keeps falling as the standard deviation of %s grows without bound (under REML the criterion rises only like %d log SD, since %s and the fixed effects take up %d of them, more slowly than the prior's penalty falls%s); %s",
                       termDescription(model, i), 2L * (shared[["term"]] - shared[["shared"]]), span,
                       shared[["shared"]], if (ray$falls) paste0("; ", falls) else "", remedy))
    }
    sprintf("the fit is not at a minimum of the objective: %s of %s, so the objective may have no finite minimum as that standard deviation grows, or the optimiser stopped early; %s, or start from other values",
            falls, termDescription(model, i), remedy)
}

isREMLFit <- function(model) fitKind(model) == "linear" && model@dims[["useREML"]] != 0L

## The dimensions of term i's columns and those that the fixed-effects
## design shares with them: rank(X) + rank(Z_i) - rank([X Z_i]) (for a
## random intercept, its levels and the levels the fixed effects take up).
## NULL for designs too large to take apart densely.
sharedDimensions <- function(model, i) {
    rows <- (model@Gp[i] + 1L):model@Gp[i + 1L]
    n <- ncol(model@Zt)
    if (as.double(n) * (ncol(model@X) + length(rows)) > 2e7) return(NULL)
    Z <- as.matrix(Matrix::t(model@Zt[rows, , drop = FALSE]))
    X <- model@X
    rank <- function(M) if (ncol(M)) qr(M)$rank else 0L
    rz <- rank(Z)
    c(term = rz, shared = as.integer(rank(X) + rz - rank(cbind(X, Z))))
}

## The REML criterion of a one-coefficient term rises like
## 2 (r - k) log SD as its SD grows (r the dimension of its columns, k of
## those the fixed effects share); a gamma prior of shape a and rate 0
## contributes -2 (a - 1) log SD on the SD (twice that on the variance).
## When the prior falls faster, the objective has no finite minimum
## whatever the numbers at the fit show.
remlRunOffCertain <- function(model, i) {
    if (!isREMLFit(model) || nrow(model@ST[[i]]) != 1L || length(model@cov.prior) < i) return(FALSE)
    prior <- model@cov.prior[[i]]
    if (!is(prior, "vidaPrior") || !isDirectPriorOf(prior, "gamma") || length(prior@hyperparameters) != 2L ||
        prior@hyperparameters[2L] != 0)
        return(FALSE)
    onScale <- c(sd = 1, var = 2)[match(prior@scales, scaleCode("sd", "var"))]
    if (is.na(onScale)) return(FALSE)
    shared <- sharedDimensions(model, i)
    if (is.null(shared)) return(FALSE)
    2 * (prior@hyperparameters[1L] - 1) * onScale > 2 * (shared[["term"]] - shared[["shared"]])
}
