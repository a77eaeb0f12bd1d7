## Precision of the linear engine for data far from zero or of extreme
## size. A shift of the response or of a covariate by a constant, in a
## model with an intercept, changes neither the criteria nor the estimates
## of the other coefficients, and a scaling of the response by c changes
## the criteria by n log c^2 only. The references are a dense QR
## factorisation of the augmented least-squares system, written from the
## model's definition, and the same engine on the unshifted data.

## The augmented system of the penalised least-squares problem,
##   [ W^(1/2) Z Lambda   W^(1/2) X ] [u]    [ W^(1/2) (y - offset) ]
##   [ I_q                0         ] [beta] = [ 0 ],
## by Householder QR: its R is [L' RZX; 0 RX] up to the signs of its rows,
## pwrss is the squared residual, log det(L)^2 and log det(RX)^2 the sums of
## 2 log |R_ii| over the first q and the last p columns.
precisionQR <- function(y, X, Z, Lambda, weights = NULL) {
    n <- length(y); q <- ncol(Z); p <- ncol(X)
    w <- sqrt(if (is.null(weights)) rep(1, n) else weights)
    augmented <- rbind(cbind(w * (Z %*% Lambda), w * X), cbind(diag(q), matrix(0, q, p)))
    decomposition <- qr(augmented, tol = 1e-13)
    stopifnot(identical(decomposition$pivot, seq_len(q + p)))
    diagonal <- log(abs(diag(qr.R(decomposition))))
    rhs <- c(w * y, rep(0, q))
    pwrss <- sum(qr.resid(decomposition, rhs)^2)
    solution <- qr.coef(decomposition, rhs)
    logDetL2 <- 2 * sum(diagonal[seq_len(q)])
    logDetRX2 <- 2 * sum(diagonal[q + seq_len(p)])
    list(pwrss = pwrss, logDetL2 = logDetL2, logDetRX2 = logDetRX2,
         ML = logDetL2 + n * (1 + log(2 * pi * pwrss / n)),
         REML = logDetL2 + logDetRX2 + (n - p) * (1 + log(2 * pi * pwrss / (n - p))),
         u = solution[seq_len(q)], beta = solution[q + seq_len(p)])
}

## Two designs: correlated intercepts and slopes (ChickWeight), crossed
## intercepts with weights and a factor among the fixed effects (CO2). The
## shifted covariate is the second column of X only; Z keeps its own.
precisionCases <- function() {
    chick <- as.data.frame(ChickWeight)
    co2 <- as.data.frame(CO2); co2$fconc <- factor(co2$conc)
    list(
        chick = list(data = chick, y = chick$weight, x = chick$Time, other = NULL,
                     terms = list(list(factor = "Chick", Z = ~ 1 + Time)),
                     st = list(matrix(c(1.5, 0.4, 0, 0.3), 2))),
        co2 = list(data = co2, y = co2$uptake, x = log(co2$conc),
                   other = as.numeric(co2$Type == "Mississippi"),
                   terms = list(list(factor = "Plant"), list(factor = "fconc")),
                   weights = rep(c(1, 0.5, 2), length.out = nrow(co2)),
                   st = list(matrix(0.8), matrix(0.3))))
}

## Shifted data held exactly: (v + c) - c is the value the model sees
## after a shift by c, so the references use it for the unshifted model.
exactlyShifted <- function(v, shift) (v + shift) - shift

precisionModel <- function(case, yShift, xShift, REML = FALSE) {
    X <- cbind(1, case$x + xShift, case$other)
    m <- vidaModel(case$y + yShift, X, case$terms, weights = case$weights, REML = REML,
                   data = case$data)
    m@ST <- case$st
    m
}

precisionShifts <- list(c(0, 0), c(1e4, 0), c(1e8, 0), c(0, 1e3), c(0, 1e6), c(1e8, 1e6))

test_that("the criteria of shifted data equal a dense QR computation", {
    for (name in names(precisionCases())) for (shift in precisionShifts) {
        case <- precisionCases()[[name]]
        d <- case$data
        nlev <- vapply(case$terms, function(t) nlevels(droplevels(factor(d[[t$factor]]))), 1L)
        Lambda <- lmmDenseLambda(case$st, nlev)
        X <- cbind(1, exactlyShifted(case$x, shift[2]), case$other)
        ref <- precisionQR(exactlyShifted(case$y, shift[1]), X, lmmDenseZ(case$terms, d), Lambda,
                           case$weights)
        for (reml in c(FALSE, TRUE)) {
            label <- sprintf("%s, y + %g, x + %g, REML %s", name, shift[1], shift[2], reml)
            m <- precisionModel(case, shift[1], shift[2], REML = reml)
            value <- .Call(voru:::vida_get_dev, m)
            expectRelative(value, if (reml) ref$REML else ref$ML, tol = 1e-10, label = label)
            expectRelative(m@deviance[c("pwrss", "logDetL2", "logDetRX2")],
                           c(ref$pwrss, ref$logDetL2, ref$logDetRX2), tol = 1e-10, label = label)
            ## the slopes and the spherical random effects are shift-free
            expectRelative(m@fixef[-1], ref$beta[-1], tol = 1e-9, label = paste(label, "fixef"))
            expectRelative(m@u[order(m@L@perm)], ref$u, tol = 1e-9, label = paste(label, "u"))
        }
    }
})

## The model of a case shifted by `shift` (y, x) and the unshifted model
## of exactly the values the shifted one holds, both evaluated once.
evaluatedShiftPair <- function(case, shift) {
    base <- case
    base$y <- exactlyShifted(case$y, shift[1]); base$x <- exactlyShifted(case$x, shift[2])
    pair <- list(base = precisionModel(base, 0, 0), shifted = precisionModel(case, shift[1], shift[2]))
    .Call(voru:::vida_get_dev, pair$base)
    .Call(voru:::vida_get_dev, pair$shifted)
    pair
}

test_that("the slots of shifted data are those of the unshifted fit mapped to the user's basis", {
    for (name in names(precisionCases())) for (shift in precisionShifts[-1]) {
        case <- precisionCases()[[name]]
        label <- sprintf("%s, y + %g, x + %g", name, shift[1], shift[2])
        pair <- evaluatedShiftPair(case, shift)
        m0 <- pair$base; m <- pair$shifted
        ## X_shifted = X T with T = I + shift e_1 e_2': beta = T^{-1} beta_0 (+ the
        ## response's shift on the intercept), RZX = RZX_0 T, RX = RX_0 T
        Tm <- diag(ncol(m@X)); Tm[1, 2] <- shift[2]
        beta <- as.vector(solve(Tm, m0@fixef)); beta[1] <- beta[1] + shift[1]
        expectRelative(m@fixef, beta, tol = 1e-10, label = paste(label, "fixef"))
        expectRelative(m@RZX, m0@RZX %*% Tm, tol = 1e-10, label = paste(label, "RZX"))
        expectRelative(m@RX, m0@RX %*% Tm, tol = 1e-10, label = paste(label, "RX"))
        expect_equal(m@RX[lower.tri(m@RX)], rep(0, sum(lower.tri(m@RX))))
        expectRelative(m@u, m0@u, tol = 1e-10, label = paste(label, "u"))
        .Call(voru:::mer_update_ranef, m0); .Call(voru:::mer_update_ranef, m)
        expectRelative(m@ranef, m0@ranef, tol = 1e-10, label = paste(label, "ranef"))
        expectRelative(m@deviance, m0@deviance, tol = 1e-10, label = paste(label, "deviance"))
    }
})

test_that("a response of extreme size gives the criteria of its unscaled copy", {
    case <- precisionCases()$chick
    for (reml in c(FALSE, TRUE)) {
        m0 <- precisionModel(case, 0, 0, REML = reml)
        v0 <- .Call(voru:::vida_get_dev, m0)
        for (k in c(520, -660)) {
            ## a power of ten near 2^k, so that the data are not just rescaled bits
            scale <- 10^round(k * log10(2))
            scaled <- case; scaled$y <- case$y * scale
            m <- precisionModel(scaled, 0, 0, REML = reml)
            v <- .Call(voru:::vida_get_dev, m)
            nn <- m@dims[["n"]] - reml * m@dims[["p"]]
            label <- sprintf("y * %g, REML %s", scale, reml)
            ## (the two computations round differently: the unscaled one, of a
            ## response not centred, to about 1e-11)
            expectRelative(v - nn * 2 * log(scale), v0, tol = 1e-10, label = label)
            expectRelative(m@deviance[c("sigmaML", "sigmaREML")] / scale,
                           m0@deviance[c("sigmaML", "sigmaREML")], tol = 1e-10, label = label)
            expectRelative(c(m@fixef, m@u) / scale, c(m0@fixef, m0@u), tol = 1e-10, label = label)
            expectRelative(m@deviance[c("logDetL2", "logDetRX2")],
                           m0@deviance[c("logDetL2", "logDetRX2")], tol = 1e-12, label = label)
        }
    }
})

test_that("a response that the fixed effects fit exactly is refused with a profiled scale", {
    case <- precisionCases()$chick
    message <- "the fixed effects fit the response exactly"
    for (response in list(rep(3.7, length(case$y)), 2 + 0.1 * case$x)) {
        exact <- case; exact$y <- response
        m <- precisionModel(exact, 0, 0)
        expect_error(.Call(voru:::vida_get_dev, m), message, fixed = TRUE)
        expect_error(.Call(voru:::vida_approximate_dev, m), message, fixed = TRUE)
    }
    ## A held scale has a finite criterion at pwrss = 0: the ML criterion
    ## n log(2 pi sigma^2) + log det(L)^2.
    point <- new("vidaPrior", type = 1L, families = 7L, scales = 0L, hyperparameters = 0.5)
    d <- case$data
    m <- vidaModel(rep(3.7, length(case$y)), cbind(1, case$x), case$terms, data = d,
                   var.prior = point)
    m@ST <- case$st
    m@deviance[c("sigmaML", "sigmaREML")] <- 0.5
    value <- .Call(voru:::vida_get_dev, m)
    expect_equal(m@deviance[["pwrss"]], 0)
    expectRelative(value, length(case$y) * log(2 * pi * 0.25) + m@deviance[["logDetL2"]],
                   tol = 1e-12)
})

test_that("fits of shifted responses agree with the unshifted fit", {
    reference <- vlmm(extra ~ group + (1 | ID), sleep)
    summaryOf <- function(fit)
        c(attr(VarCorr(fit)$ID, "stddev"), sigma(fit), as.numeric(logLik(fit)),
          fixef(fit)[-1])
    for (shift in c(3e4, 1e8)) {
        fit <- vlmm(y ~ group + (1 | ID), transform(sleep, y = extra + shift))
        expectRelative(summaryOf(fit), summaryOf(reference), tol = 1e-8,
                       label = sprintf("y + %g", shift))
        expectRelative(fixef(fit)[1], fixef(reference)[1] + shift, tol = 1e-12)
    }
})

test_that("the projections of shifted data are those of the unshifted data mapped back", {
    case <- precisionCases()$co2
    for (shift in precisionShifts[-1]) {
        label <- sprintf("y + %g, x + %g", shift[1], shift[2])
        pair <- evaluatedShiftPair(case, shift)
        m0 <- pair$base; m <- pair$shifted
        p0 <- native("test_updateProjection", m0)
        p <- native("test_updateProjection", m)
        ## c_beta = RX beta in every basis; the coefficients after the
        ## intercept project the centred data, which the shifts leave alone
        expectRelative(p[[2]], m@RX %*% m@fixef, tol = 1e-10, label = label)
        expectRelative(p[[2]][-1], p0[[2]][-1], tol = 1e-10, label = label)
        ## c_u moves by the response's shift times RZX's intercept column
        expectRelative(p[[1]], p0[[1]] + shift[1] * m0@RZX[, 1], tol = 1e-10, label = label)
    }
})
