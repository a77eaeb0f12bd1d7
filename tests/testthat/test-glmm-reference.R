## The dense references themselves, checked against closed forms and
## against other ways of computing the same numbers, before any deviance of
## the library is compared with them. Models are built with the linear
## builder only to carry the data and the random-effects layout.

suppressPackageStartupMessages(library(MASS))

## A trapezoid rule on a wide uniform grid: for the smooth, rapidly decaying
## integrands in the references' t coordinates it converges geometrically,
## so it is an independent check of stats::integrate.
gridIntegral <- function(f, nre, half = 12, m = 241L) {
    t <- seq(-half, half, length.out = m)
    h <- t[2] - t[1]
    if (nre == 1L) return(h * sum(f(matrix(t, 1L))))
    h^2 * sum(f(rbind(rep(t, m), rep(t, each = m))))
}

numericGradient <- function(objective, u, h = 1e-5)
    vapply(seq_along(u), function(i) {
        e <- replace(numeric(length(u)), i, h)
        (objective(u + e) - objective(u - e)) / (2 * h)
    }, 0)

test_that("Gaussian identity model: Laplace, integration and the marginal normal agree", {
    set.seed(3)
    d <- data.frame(g = factor(rep(1:6, c(2, 3, 4, 5, 3, 1))), x = round(rnorm(18), 2))
    d$y <- 1 + d$x + rnorm(6)[d$g] + rnorm(18)
    w <- seq(0.5, 1.5, length.out = 18)
    cases <- list(list(Z = ~ 1, ST = list(matrix(1.3))),
                  list(Z = ~ 1 + x, ST = list(matrix(c(1.1, -0.4, 99, 0.6), 2))))
    for (case in cases) {
        m <- vidaModel(d$y, ~ x, list(list(factor = "g", Z = case$Z)), data = d, weights = w)
        m@pWt <- w
        beta <- c(0.8, 1.2)
        ref <- glmmReference(m, gaussian(), case$ST, beta)
        Z <- referenceDesign(m, case$ST)$ZL
        V <- tcrossprod(Z) + diag(1 / w)
        r <- d$y - drop(model.matrix(~ x, d) %*% beta)
        closed <- drop(crossprod(r, solve(V, r))) + logDeterminant(V) + sum(log(w))
        expect_equal(ref$ML, closed, tolerance = 1e-10)
        expect_equal(glmmIntegratedDeviance(ref), closed, tolerance = 1e-8)
    }
})

test_that("the generalised mode is a stationary point and integrate agrees with a fine grid", {
    bact <- within(MASS::bacteria, yy <- as.numeric(y == "y"))
    m <- vidaModel(bact$yy, ~ trt + I(week > 2), list(list(factor = "ID")), data = bact)
    ST <- list(matrix(1.4))
    beta <- c(2.8, -1.1, -0.6, -1.3)
    ref <- glmmReference(m, binomial(), ST, beta)
    phi <- function(u) {
        mu <- plogis(ref$base + drop(ref$design$ZL %*% u))
        sum(binomial()$dev.resids(bact$yy, mu, 1)) + sum(u^2)
    }
    expect_lt(max(abs(numericGradient(phi, ref$u))), 1e-6)
    expect_equal(ref$ML, phi(ref$u) + logDeterminant(ref$H))
    byIntegrate <- glmmIntegratedDeviance(ref)
    expect_equal(glmmIntegratedDeviance(ref, gridIntegral), byIntegrate, tolerance = 1e-9)
    ## The Laplace approximation is close to, but not equal to, the integral.
    expect_gt(abs(ref$ML - byIntegrate), 1e-3)
    expect_lt(abs(ref$ML - byIntegrate), 5)
})

test_that("two random effects per level: nested integrate agrees with a 2-D grid", {
    ep <- MASS::epil[MASS::epil$subject %in% 1:12, ]
    m <- vidaModel(ep$y, ~ lbase + trt, list(list(factor = "subject", Z = ~ 1 + period)),
                   data = ep)
    ST <- list(matrix(c(0.5, 0.3, 0, 0.1), 2))
    ref <- glmmReference(m, poisson(), ST, c(1.8, 0.9, -0.2))
    expect_equal(glmmIntegratedDeviance(ref, function(f, nre) gridIntegral(f, nre, m = 121L)),
                 glmmIntegratedDeviance(ref), tolerance = 1e-8)
})

test_that("nonlinear reference: stationary mode, exact Laplace when the random parameter enters linearly", {
    or <- as.data.frame(datasets::Orange)
    n <- nrow(or)
    f <- logisticReference(or$age)
    beta <- c(192, 728, 353)
    ## Random asymptote: mu is linear in u, so the integral is Gaussian.
    m1 <- orangeModel("Asym")
    ref1 <- nlmmReference(m1, f, list(matrix(4)), beta)
    expect_equal(nlmmIntegratedDeviance(ref1), ref1$ML, tolerance = 1e-9)
    ## Random asymptote and midpoint: the model is nonlinear in u.
    m2 <- orangeModel(c("Asym", "xmid"))
    ST2 <- list(matrix(c(4, 0.2, 0, 3), 2))
    ref2 <- nlmmReference(m2, f, ST2, beta)
    objective <- function(u) {
        Phi <- matrix(ref2$base + drop(ref2$design$ZL %*% u), n, 3)
        sum((or$circumference - as.vector(f(Phi)))^2) + sum(u^2)
    }
    expect_lt(max(abs(numericGradient(objective, ref2$u, h = 1e-4))), 1e-5)
    integrated <- nlmmIntegratedDeviance(ref2)
    expect_equal(nlmmIntegratedDeviance(ref2, function(f, nre) gridIntegral(f, nre, m = 121L)),
                 integrated, tolerance = 1e-8)
    expect_gt(abs(integrated - ref2$ML), 1e-4)
})
