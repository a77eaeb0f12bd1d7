## The three treatments of the common scale against the dense reference of
## the penalised objective: profiled (no prior, or a normal fixed-effect
## prior on the "common" scale), optimised by Newton steps (a normal prior on
## the "absolute" scale, in its spherical, diagonal and full forms) and held
## (a point prior); and the derivatives of the scale objective.

scaleCase <- function() {
    co2 <- as.data.frame(CO2); co2$fconc <- factor(co2$conc)
    list(data = co2, y = "uptake", X = ~ log(conc) + Type,
         terms = list(list(factor = "Plant"), list(factor = "fconc")),
         weights = rep(c(1, 0.5, 2), length.out = nrow(co2)),
         st = list(matrix(0.8), matrix(0.3)))
}

scaleModel <- function(REML = FALSE, fixef.prior = NULL, var.prior = NULL) {
    case <- scaleCase(); d <- case$data
    m <- vidaModel(d[[case$y]], case$X, case$terms, weights = case$weights, REML = REML,
                   data = d, fixef.prior = fixef.prior, var.prior = var.prior)
    m@ST <- case$st
    m
}

scaleReference <- function() {
    case <- scaleCase(); d <- case$data
    lmmReference(d[[case$y]], model.matrix(case$X, d), lmmDenseZ(case$terms, d),
                 lmmDenseLambda(case$st, c(12L, 7L)), weights = case$weights)
}

## Prior precisions of the three stored forms (p = 3).
scalePriors <- function() {
    Omega <- matrix(c(0.6, 0.2, -0.1, 0.2, 0.9, 0.15, -0.1, 0.15, 0.4), 3)
    list(spherical = list(h = c(3 * log(2.25), 2 / 3), Omega = diag(4 / 9, 3)),
         diagonal = list(h = c(log(9), 1, 2 / 3, 0.5), Omega = diag(c(1, 4 / 9, 0.25))),
         full = list(h = lmmFullPriorHyperparameters(Omega), Omega = Omega))
}

test_that("an absolute normal prior: sigma minimises the reported ML and REML criteria", {
    ref <- scaleReference()
    for (form in names(scalePriors())) {
        prior <- scalePriors()[[form]]
        for (reml in c(FALSE, TRUE)) {
            label <- sprintf("%s, REML %s", form, reml)
            m <- scaleModel(REML = reml, fixef.prior = lmmNormalPrior(prior$h, scale = 2L))
            value <- .Call(voru:::vida_get_dev, m)
            criterion <- if (reml) lmmPenalisedREML else lmmPenalisedML
            sigma <- unname(m@deviance[if (reml) "sigmaREML" else "sigmaML"])
            best <- optimize(function(s) criterion(ref, s, Omega = prior$Omega), c(0.5, 10),
                             tol = 1e-10)
            expectRelative(sigma, best$minimum, tol = 1e-6, label = paste(label, "sigma"))
            expectRelative(value, criterion(ref, sigma, Omega = prior$Omega), tol = 1e-10,
                           label = paste(label, "criterion"))
            expect_true(value <= best$objective + 1e-9, info = label)
            expectRelative(m@fixef, ref$mode(sigma^2 * prior$Omega)$beta,
                           label = paste(label, "fixef"))
            expect_equal(unname(m@deviance[if (reml) "REML" else "ML"]), value)
        }
    }
})

test_that("a normal prior on the common scale is profiled with p extra observations", {
    ref <- scaleReference()
    Omega0 <- diag(1 / 1.5^2, 3)
    for (reml in c(FALSE, TRUE)) {
        m <- scaleModel(REML = reml, fixef.prior = lmmNormalPrior(c(3 * log(2.25), 1 / 1.5), 3L))
        value <- .Call(voru:::vida_get_dev, m)
        criterion <- if (reml) lmmPenalisedREML else lmmPenalisedML
        best <- optimize(function(s) criterion(ref, s, Omega0 = Omega0, counts = 3), c(0.5, 10),
                         tol = 1e-10)
        expectRelative(value, best$objective, tol = 1e-10)
        pwrss <- ref$mode(Omega0)$pwrss
        expectRelative(m@deviance["pwrss"], pwrss)
        expectRelative(m@deviance["sigmaML"], sqrt(pwrss / (ref$n + 3)))
        expectRelative(m@deviance["sigmaREML"], sqrt(pwrss / (ref$n + 3)) * sqrt((ref$n + 3) / ref$n))
    }
})

test_that("a point prior holds sigma: the criteria use the entries as they stand", {
    ref <- scaleReference()
    point <- new("vidaPrior", type = 1L, families = 7L, scales = 0L, hyperparameters = 0.8)
    Omega <- scalePriors()$spherical$Omega
    for (withPrior in c(FALSE, TRUE)) {
        fp <- if (withPrior) lmmNormalPrior(scalePriors()$spherical$h, 2L) else NULL
        m <- scaleModel(var.prior = point, fixef.prior = fp)
        m@deviance[c("sigmaML", "sigmaREML")] <- c(0.8, 1.1)
        value <- .Call(voru:::vida_get_dev, m)
        expect_identical(unname(m@deviance[c("sigmaML", "sigmaREML")]), c(0.8, 1.1))
        om <- if (withPrior) Omega else NULL
        expectRelative(value, lmmPenalisedML(ref, 0.8, Omega = om), tol = 1e-10)
        ## REML at the held REML entry; the block holds sigmaML's sigma^2 Omega
        ## only when the criterion is ML, so compare without a prior.
        if (!withPrior)
            expectRelative(m@deviance["REML"], lmmPenalisedREML(ref, 1.1), tol = 1e-10)
    }
})

test_that("scale derivatives are those of the reported criterion", {
    ref <- scaleReference()
    prior <- scalePriors()$full
    for (reml in c(FALSE, TRUE)) {
        m <- scaleModel(REML = reml, fixef.prior = lmmNormalPrior(prior$h, 2L))
        sigma <- 2.7
        m@deviance[c("sigmaML", "sigmaREML")] <- sigma
        d <- .Call(voru:::vida_getDerivatives, m)
        expect_identical(unname(m@deviance[c("sigmaML", "sigmaREML")]), c(sigma, sigma))
        nn <- if (reml) ref$n - ref$p else ref$n
        phi <- function(s) {
            mo <- ref$mode(s^2 * prior$Omega)
            nn * log(s^2) + mo$pwrss / s^2 + if (reml) mo$logDetC else 0
        }
        h <- 1e-3
        first <- (phi(sigma - 2 * h) - 8 * phi(sigma - h) + 8 * phi(sigma + h) - phi(sigma + 2 * h)) /
            (12 * h)
        second <- (-phi(sigma - 2 * h) + 16 * phi(sigma - h) - 30 * phi(sigma) +
                   16 * phi(sigma + h) - phi(sigma + 2 * h)) / (12 * h^2)
        expectRelative(d[1], first, tol = 1e-6, label = "first derivative")
        expectRelative(d[2], second, tol = 1e-5, label = "second derivative")
    }
    ## Without a prior, at the profiled sigma: (0, 4 n / sigma^2).
    m <- scaleModel()
    .Call(voru:::vida_get_dev, m)
    s <- unname(m@deviance["sigmaML"])
    d <- .Call(voru:::vida_getDerivatives, m)
    expect_lt(abs(d[1]), 1e-8 * ref$n / s)
    expectRelative(d[2], 4 * ref$n / s^2, tol = 1e-10)
})
