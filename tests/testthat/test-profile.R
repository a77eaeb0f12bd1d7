## Profile intervals against profiles of dense criteria written here from
## the models' definitions and minimised by optim with the parameter held;
## the boundary cases, Wald and the bootstrap.

## Random intercepts and slopes, 12 groups of 6; interior intervals.
profileSlopeData <- function() {
    set.seed(1)
    d <- data.frame(g = factor(rep(1:12, each = 6)), x = rep(0:5, 12))
    b <- cbind(rnorm(12, sd = 1.5), rnorm(12, sd = 0.5))
    d$y <- 3 + 0.7 * d$x + b[d$g, 1] + b[d$g, 2] * d$x + rnorm(nrow(d))
    d
}

## -2 log-likelihood (ML) or the REML criterion of y = X beta + Z b + e,
## b ~ N(0, I_m (x) Sigma), e ~ N(0, sigma^2 I), beta at its GLS value, with
## theta = (sd_1, sd_2, cor, sigma). Columns of Z: intercept and slope of
## each group in turn.
denseSlopeCriterion <- function(d, X, reml, offset = 0) {
    m <- nlevels(d$g)
    Z <- matrix(0, nrow(d), 2 * m)
    k <- as.integer(d$g)
    Z[cbind(seq_len(nrow(d)), 2 * k - 1)] <- 1
    Z[cbind(seq_len(nrow(d)), 2 * k)] <- d$x
    function(theta, off = offset) {
        S <- matrix(c(theta[1]^2, theta[3] * theta[1] * theta[2], theta[3] * theta[1] * theta[2], theta[2]^2), 2)
        V <- Z %*% kronecker(diag(m), S) %*% t(Z) + diag(theta[4]^2, nrow(d))
        R <- chol(V)
        y <- d$y - off
        Xw <- backsolve(R, X, transpose = TRUE)
        yw <- backsolve(R, y, transpose = TRUE)
        XVX <- crossprod(Xw)
        beta <- if (ncol(X)) solve(XVX, crossprod(Xw, yw)) else numeric(0)
        r <- yw - Xw %*% beta
        val <- nrow(d) * log(2 * pi) + 2 * sum(log(diag(R))) + sum(r^2)
        if (reml) val <- val + as.numeric(determinant(XVX)$modulus) - ncol(X) * log(2 * pi)
        val
    }
}

## The profile of a criterion f over coordinates `par` (with bounds), the
## k-th held: the minimum over the others by optim, from the optimum.
denseProfile <- function(f, par, k, lower, upper) {
    opt <- optim(par, f, method = "L-BFGS-B", lower = lower, upper = upper,
                 control = list(factr = 1e2, maxit = 1000))
    zeta <- function(v) {
        g <- function(z) { p <- opt$par; p[-k] <- z; p[k] <- v; f(p) }
        r <- optim(opt$par[-k], g, method = "L-BFGS-B", lower = lower[-k], upper = upper[-k],
                   control = list(factr = 1e2, maxit = 1000))
        sign(v - opt$par[k]) * sqrt(max(r$value - opt$value, 0))
    }
    list(opt = opt, zeta = zeta)
}

## The interval ends of level 0.95 of a dense profile: roots of zeta = -+z.
denseEnds <- function(prof, k, width, lower = -Inf, upper = Inf) {
    z <- qnorm(0.975)
    centre <- prof$opt$par[[k]]
    c(uniroot(function(v) prof$zeta(v) + z, c(max(centre - width, lower), centre), tol = 1e-9)$root,
      uniroot(function(v) prof$zeta(v) - z, c(centre, min(centre + width, upper)), tol = 1e-9)$root)
}

test_that("profile intervals of an SD, a correlation, sigma and a fixed effect equal a dense profile's", {
    d <- profileSlopeData()
    fit <- vlmm(y ~ x + (x | g), d, cov.prior = NULL)
    ci <- confint(fit, level = 0.95)
    expect_identical(rownames(ci), c("sd_(Intercept)|g", "sd_x|g", "cor_x.(Intercept)|g", "sigma",
                                     "(Intercept)", "x"))
    X <- model.matrix(~ x, d)
    f <- denseSlopeCriterion(d, X, reml = TRUE)
    est <- c(attr(VarCorr(fit)$g, "stddev"), attr(VarCorr(fit)$g, "correlation")[2, 1], sigma(fit))
    lower <- c(1e-6, 1e-6, -0.999, 1e-3); upper <- c(Inf, Inf, 0.999, Inf)
    for (k in 1:4) {
        prof <- denseProfile(f, est, k, lower, upper)
        ends <- denseEnds(prof, k, width = c(3, 1, 1.5, 1)[k], lower[k], upper[k])
        expect_equal(unname(ci[k, ]), ends, tolerance = 1e-4, scale = 1,
                     label = sprintf("the ends of %s", rownames(ci)[k]))
    }
    ## a fixed effect of an ML fit: the criterion with beta_x held is the
    ## ML criterion of the intercept-only design with x beta_x as offset
    ml <- vlmm(y ~ x + (x | g), d, cov.prior = NULL, REML = FALSE)
    ci <- confint(ml, parm = "x")
    g <- denseSlopeCriterion(d, X[, 1, drop = FALSE], reml = FALSE)
    h <- function(p) g(p[1:4], off = p[5] * d$x)
    est <- c(attr(VarCorr(ml)$g, "stddev"), attr(VarCorr(ml)$g, "correlation")[2, 1], sigma(ml), fixef(ml)[["x"]])
    prof <- denseProfile(h, est, 5, c(lower, -Inf), c(upper, Inf))
    expect_equal(unname(ci[1, ]), denseEnds(prof, 5, width = 1), tolerance = 1e-4, scale = 1)
})

test_that("a REML fit profiles its fixed effects on the ML criterion and says so", {
    d <- profileSlopeData()
    fit <- vlmm(y ~ x + (x | g), d, cov.prior = NULL)
    ml <- vlmm(y ~ x + (x | g), d, cov.prior = NULL, REML = FALSE)
    ci <- confint(fit, parm = "x")
    expect_equal(unclass(ci)[1, ], unclass(confint(ml, parm = "x"))[1, ], tolerance = 1e-6)
    expect_match(attr(ci, "notes")[["x"]], "ML criterion")
})

test_that("an SD whose optimum is 0 has a lower end of exactly 0, with a note", {
    set.seed(3)
    d0 <- data.frame(g = factor(rep(1:8, each = 4)), y = rnorm(32))
    d0$y <- d0$y - ave(d0$y, d0$g) * 0.9
    fit <- vlmm(y ~ 1 + (1 | g), d0, cov.prior = NULL)
    expect_equal(unname(attr(VarCorr(fit)$g, "stddev")), 0)
    ci <- confint(fit, parm = "sd_(Intercept)|g")
    expect_identical(unname(ci[1, 1]), 0)
    expect_true(ci[1, 2] > 0)
    expect_match(attr(ci, "notes")[["sd_(Intercept)|g"]], "lower end is the boundary 0")
    expect_output(print(ci), "Note: sd_\\(Intercept\\)\\|g: the lower end is the boundary 0")
})

## Poisson counts with a random intercept, 10 groups of 8.
profileCountData <- function() {
    set.seed(4)
    d <- data.frame(g = factor(rep(1:10, each = 8)), x = rep(seq(-1, 1, length.out = 8), 10))
    d$y <- rpois(nrow(d), exp(0.5 + 0.6 * d$x + rnorm(10, sd = 0.6)[d$g]))
    d
}

## Gauss-Hermite nodes and weights (weight function exp(-t^2)) from the
## eigen-decomposition of the Jacobi matrix.
gaussHermite <- function(k) {
    J <- matrix(0, k, k)
    off <- sqrt(seq_len(k - 1) / 2)
    J[cbind(1:(k - 1), 2:k)] <- off
    J[cbind(2:k, 1:(k - 1))] <- off
    e <- eigen(J, symmetric = TRUE)
    list(t = e$values, w = sqrt(pi) * e$vectors[1, ]^2)
}

## The k-point adaptive quadrature deviance of a model with one scalar
## random effect per level, about the conditional mode with the scale of
## the Laplace approximation's H:
##   -2 log I_g = log pi + log H_gg - 2 log sum_i w_i exp(t_i^2 - phi_g(u^ + sqrt(2 / H_gg) t_i) / 2).
denseQuadrature <- function(ref, k) {
    gh <- gaussHermite(k)
    d <- ref$design
    total <- 0
    for (lev in seq_len(max(d$group))) {
        obs <- which(d$group == lev)
        phi <- function(u) {
            mu <- ref$family$linkinv(ref$base[obs] + d$ZL[obs, lev] * u)
            sum(ref$family$dev.resids(d$y[obs], mu, d$pWt[obs])) + u^2
        }
        h <- ref$H[lev, lev]
        vals <- vapply(gh$t, function(t) phi(ref$u[lev] + sqrt(2 / h) * t), 0)
        total <- total + log(pi) + log(h) - 2 * log(sum(gh$w * exp(gh$t^2 - vals / 2)))
    }
    total
}

test_that("profile intervals of a Poisson fit equal dense Laplace and 9-point quadrature profiles", {
    d <- profileCountData()
    for (nAGQ in c(1, 9)) {
        fit <- vglmm(y ~ x + (1 | g), d, family = poisson, nAGQ = nAGQ, cov.prior = NULL)
        ci <- confint(fit)
        expect_identical(rownames(ci), c("sd_(Intercept)|g", "(Intercept)", "x"))
        f <- function(p) {
            ref <- glmmReference(fit, poisson(), list(matrix(p[1])), p[2:3], tol = 1e-11)
            if (nAGQ == 1) ref$ML else denseQuadrature(ref, nAGQ)
        }
        est <- c(attr(VarCorr(fit)$g, "stddev"), fixef(fit))
        for (k in 1:3) {
            prof <- denseProfile(f, est, k, c(1e-6, -Inf, -Inf), c(Inf, Inf, Inf))
            ends <- denseEnds(prof, k, width = 1.5, lower = 1e-6)
            expect_equal(unname(ci[k, ]), ends, tolerance = 1e-4, scale = 1,
                         label = sprintf("nAGQ = %d, the ends of %s", nAGQ, rownames(ci)[k]))
        }
    }
})

## Gamma responses with a log link and a random intercept, 10 groups of 6.
profileGammaData <- function() {
    set.seed(2)
    d <- data.frame(g = factor(rep(1:10, each = 6)), x = rep(seq(-1, 1, length.out = 6), 10))
    d$y <- rgamma(nrow(d), shape = 4, rate = 4 / exp(0.5 + 0.4 * d$x + rnorm(10, sd = 0.5)[d$g]))
    d
}

## The Laplace criterion of that model at p = (sd, phi, beta_0, beta_1):
## per group, u^ maximises l(u) = sum log dgamma(y | mu = exp(x beta + sd u),
## phi) + log dnorm(u) (Newton steps: the objective is convex in u), and
##   -2 log L_g = -2 l(u^) - log(2 pi) + log H_g,  H_g = 1 + sd^2 n_g / phi,
## H_g the expected information of u (the form the engine's Laplace
## approximation uses; the observed one differs away from canonical links).
denseGammaLaplace <- function(d) {
    g <- as.integer(d$g)
    m <- nlevels(d$g)
    X <- cbind(1, d$x)
    y <- d$y
    ng <- tabulate(g, m)
    function(p) {
        sd <- p[1]; phi <- p[2]
        base <- drop(X %*% p[3:4])
        u <- numeric(m)
        for (it in 1:200) {
            mu <- exp(base + sd * u[g])
            grad <- sd * rowsum((y / mu - 1) / phi, g)[, 1] - u
            if (max(abs(grad)) < 1e-12) break
            hess <- sd^2 * rowsum(y / mu / phi, g)[, 1] + 1
            u <- u + pmax(-2, pmin(2, grad / hess))
        }
        mu <- exp(base + sd * u[g])
        l <- rowsum(dgamma(y, shape = 1 / phi, scale = mu * phi, log = TRUE), g)[, 1] + dnorm(u, log = TRUE)
        sum(-2 * l - log(2 * pi) + log(1 + sd^2 * ng / phi))
    }
}

test_that("a Gamma fit's dispersion has profile and Wald intervals, and the other profiles free it", {
    d <- profileGammaData()
    fit <- vglmm(y ~ x + (1 | g), d, family = Gamma(link = "log"), cov.prior = NULL)
    before <- list(frontSnapshot(fit), fit@pWt + 0, fit@misc)
    ci <- confint(fit)
    expect_identical(rownames(ci), c("sd_(Intercept)|g", "dispersion", "(Intercept)", "x"))
    expect_identical(list(frontSnapshot(fit), fit@pWt, fit@misc), before)
    f <- denseGammaLaplace(d)
    est <- c(attr(VarCorr(fit)$g, "stddev"), fit@misc$dispersion, fixef(fit))
    expect_equal(f(est), fit@misc$criterion, tolerance = 1e-9)
    lower <- c(1e-6, 1e-6, -Inf, -Inf)
    for (k in c(1, 2, 4)) {
        prof <- denseProfile(f, est, k, lower, rep(Inf, 4))
        ends <- denseEnds(prof, k, width = c(0.45, 0.2, NA, 0.3)[k], lower = lower[k])
        expect_equal(unname(ci[k, ]), ends, tolerance = 1e-4, scale = 1,
                     label = sprintf("the ends of %s", rownames(ci)[k]))
    }
    ## Wald: the curvature of the criterion in all four coordinates
    V <- 2 * solve(optimHess(est, f))
    w <- confint(fit, parm = c("sd_(Intercept)|g", "dispersion"), method = "Wald")
    expect_equal(unname(w[, 2] - w[, 1]), 2 * qnorm(0.975) * sqrt(unname(diag(V))[1:2]), tolerance = 1e-3)
    expect_equal(unname(rowMeans(w)), unname(est[1:2]), tolerance = 1e-6)
    ## the profile's rows carry the dispersion at each point
    pr <- profile(fit, which = "sd_(Intercept)|g")
    expect_true(all(is.finite(pr$dispersion)) && length(unique(round(pr$dispersion, 6))) > 3)
    ## the bootstrap reports the refits' dispersion under the same name
    b <- suppressWarnings(confint(fit, parm = "dispersion", method = "boot", nsim = 3, seed = 5))
    r <- refit(fit, simulate(fit, nsim = 3, seed = 5)[[1]])
    expect_equal(unname(attr(b, "replicates")[1, "dispersion"]), unname(r@misc$dispersion), tolerance = 1e-10)
})

test_that("a badly conditioned design's profiles are those of the centred design, mapped", {
    ## xs = x / 100 + 100: the slope is 100 times x's, the SD is the same,
    ## and the intercept moves by 100 times the slope (the design's columns
    ## are nearly collinear)
    weak <- profileCountData()
    set.seed(8)
    weak$y <- rpois(nrow(weak), exp(0.5 + 0.6 * weak$x + rnorm(10, sd = 0.1)[weak$g]))
    for (d in list(profileCountData(), weak)) {
        d$xs <- d$x / 100 + 100
        centred <- confint(vglmm(y ~ x + (1 | g), d, family = poisson, cov.prior = NULL))
        expect_silent(shifted <- confint(vglmm(y ~ xs + (1 | g), d, family = poisson, cov.prior = NULL)))
        expect_equal(unname(shifted[c(1, 3), ]), unname(centred[c(1, 3), ] * c(1, 100)), tolerance = 1e-6)
    }
})

test_that("a correlation whose optimum is +1 has an upper end of exactly 1, with a note", {
    set.seed(1)
    d <- data.frame(g = factor(rep(1:10, each = 5)), x = rep(0:4, 10))
    a <- rnorm(10)
    d$y <- 1 + 0.5 * d$x + a[d$g] * (1 + 0.4 * d$x) + rnorm(50, sd = 0.5)
    fit <- vlmm(y ~ x + (x | g), d, cov.prior = NULL)
    expect_equal(attr(VarCorr(fit)$g, "correlation")[2, 1], 1, tolerance = 1e-6)
    ci <- confint(fit, parm = "cor_x.(Intercept)|g")
    expect_identical(unname(ci[1, 2]), 1)
    expect_true(ci[1, 1] < 0.9)
    expect_match(attr(ci, "notes")[["cor_x.(Intercept)|g"]], "upper end is the boundary 1")
})

## The REML criterion of a random-intercept model, theta = (sd, sigma).
denseInterceptCriterion <- function(d, X) {
    Z <- outer(as.integer(d$g), seq_len(nlevels(d$g)), "==") * 1
    function(theta) {
        V <- theta[1]^2 * tcrossprod(Z) + diag(theta[2]^2, nrow(d))
        R <- chol(V)
        Xw <- backsolve(R, X, transpose = TRUE)
        yw <- backsolve(R, d$y, transpose = TRUE)
        XVX <- crossprod(Xw)
        r <- yw - Xw %*% solve(XVX, crossprod(Xw, yw))
        2 * sum(log(diag(R))) + sum(r^2) + as.numeric(determinant(XVX)$modulus)
    }
}

test_that("with the default prior the profile is of the penalised objective and says so", {
    set.seed(5)
    d <- data.frame(g = factor(rep(1:6, each = 4)), x = rnorm(24))
    d$y <- 1 + d$x + rnorm(6, sd = 0.5)[d$g] + rnorm(24)
    fit <- vlmm(y ~ x + (1 | g), d)
    ci <- confint(fit, parm = c("sd_(Intercept)|g", "sigma"))
    expect_true(attr(ci, "penalised"))
    expect_output(print(ci), "penalised objective")
    expect_match(attr(ci, "notes")[[1]], "joint minimum of the penalised objective")
    expect_identical(sum(grepl("joint minimum", attr(ci, "notes"))), 1L)
    expect_match(attr(confint(profile(fit, which = "sigma")), "notes")[[1]], "joint minimum")
    ## the default prior's penalty on the intercept's SD is -3 log SD
    f <- denseInterceptCriterion(d, model.matrix(~ x, d))
    pen <- function(theta) f(theta) - 3 * log(theta[1])
    est <- c(attr(VarCorr(fit)$g, "stddev"), sigma(fit))
    for (k in 1:2) {
        prof <- denseProfile(pen, est, k, c(1e-6, 1e-3), c(Inf, Inf))
        expect_equal(unname(ci[k, ]), denseEnds(prof, k, width = 3, lower = 1e-6), tolerance = 1e-4,
                     scale = 1, label = rownames(ci)[k])
    }
})

test_that("Wald intervals: fixed effects from vcov, covariance parameters from the objective's curvature", {
    d <- profileSlopeData()
    fit <- vlmm(y ~ x + (x | g), d, cov.prior = NULL)
    ci <- confint(fit, method = "Wald", level = 0.9)
    expect_identical(colnames(ci), c("5 %", "95 %"))
    se <- sqrt(diag(vcov(fit)))
    expect_equal(unname(ci[c("(Intercept)", "x"), 2]), unname(fixef(fit) + qnorm(0.95) * se), tolerance = 1e-12)
    f <- denseSlopeCriterion(d, model.matrix(~ x, d), reml = TRUE)
    est <- c(attr(VarCorr(fit)$g, "stddev"), attr(VarCorr(fit)$g, "correlation")[2, 1], sigma(fit))
    V <- 2 * solve(optimHess(est, f))
    expect_equal(unname(ci[1:4, 2] - ci[1:4, 1]), unname(2 * qnorm(0.95) * sqrt(diag(V))), tolerance = 1e-3)
    ## a generalised fit: the SD's variance is marginal over the fixed effects
    counts <- profileCountData()
    pois <- vglmm(y ~ x + (1 | g), counts, family = poisson, cov.prior = NULL)
    f <- function(p) glmmReference(pois, poisson(), list(matrix(p[1])), p[2:3], tol = 1e-11)$ML
    est <- c(attr(VarCorr(pois)$g, "stddev"), fixef(pois))
    V <- 2 * solve(optimHess(est, f))
    ci <- confint(pois, parm = 1, method = "Wald")
    expect_equal(unname(ci[1, 2] - ci[1, 1]), 2 * qnorm(0.975) * sqrt(V[1, 1]), tolerance = 1e-3)
    ## an end beyond the parameter's range is set to the range's end, with a note
    set.seed(7)
    few <- data.frame(f = factor(rep(1:3, each = 10)), x = rnorm(30))
    few$y <- 1 + few$x + c(-0.3, 0.1, 0.2)[few$f] + rnorm(30)
    small <- vlmm(y ~ x + (1 | f), few, REML = FALSE, cov.prior = NULL)
    ci <- confint(small, parm = "sd_(Intercept)|f", method = "Wald")
    expect_identical(unname(ci[1, 1]), 0)
    expect_true(ci[1, 2] > attr(VarCorr(small)$f, "stddev"))
    expect_match(attr(ci, "notes")[["sd_(Intercept)|f"]], "beyond the parameter's range: its lower end is set to 0")
})

test_that("bootstrap intervals are reproducible with a seed and count refits that end at a limit", {
    d <- profileSlopeData()
    fit <- vlmm(y ~ x + (1 | g), d, cov.prior = NULL)
    a <- confint(fit, method = "boot", nsim = 12, seed = 7)
    b <- confint(fit, method = "boot", nsim = 12, seed = 7)
    expect_identical(unclass(a), unclass(b))
    expect_identical(attr(a, "bootstrap")[["used"]], 12)
    ## the first replicate is the refit of the first simulated response
    sims <- simulate(fit, nsim = 12, seed = 7)
    r <- refit(fit, sims[[1]])
    expect_equal(attr(a, "replicates")[1, c("(Intercept)", "x", "sigma")],
                 c(fixef(r), sigma = sigma(r)), tolerance = 1e-10)
    expect_true(all(a[, 1] < a[, 2]))
    expect_output(print(a), "12 simulations, 12 used")
    limited <- fit
    limited@dims[["maxIter"]] <- 1L
    expect_warning(c <- confint(limited, method = "boot", nsim = 5, seed = 1, parm = "sigma"),
                   "0 of 5 bootstrap refits failed and 5 ended without convergence")
    expect_identical(attr(c, "bootstrap")[["unconverged"]], 5)
    expect_true(all(is.na(c)))
})

test_that("parameter selection and argument errors", {
    d <- profileSlopeData()
    fit <- vlmm(y ~ x + (1 | g), d, cov.prior = NULL)
    expect_error(confint(fit, parm = "sd_x|g"), "parm names no parameter of the fit: sd_x\\|g")
    expect_error(confint(fit, parm = 9), "between 1 and 4")
    expect_error(confint(fit, level = 1.2), "level must be one number between 0 and 1")
    expect_error(confint(fit, method = "boot", nsim = 1), "nsim")
    expect_error(confint(fit, bogus = 1), "does not use the argument \"bogus\"")
    expect_identical(rownames(confint(fit, parm = 2:3, method = "Wald")), c("sigma", "(Intercept)"))
    ## an absolute-scale prior on the fixed effects: the scale is optimised
    ## inside each evaluation, so only the fixed effects have Wald intervals
    absolute <- vlmm(y ~ x + (1 | g), d, cov.prior = NULL, fixef.prior = priorNormal(10, scale = "absolute"))
    expect_error(confint(absolute), "absolute scale")
    w <- confint(absolute, method = "Wald")
    expect_true(all(is.na(w[1:2, ])) && !anyNA(w[3:4, ]))
})

test_that("profile objects: a data frame of zeta and the values at each point, and one page of panels", {
    d <- profileSlopeData()
    fit <- vlmm(y ~ x + (x | g), d, cov.prior = NULL, REML = FALSE)
    pr <- profile(fit, which = c("sd_x|g", "sigma", "x"))
    expect_s3_class(pr, "data.frame")
    expect_identical(levels(pr$.par), c("sd_x|g", "sigma", "x"))
    expect_true(all(c(".zeta", ".focal", "sd_(Intercept)|g", "cor_x.(Intercept)|g", "(Intercept)") %in% names(pr)))
    ## each row's focal column is the held value; zeta is 0 at the estimate
    rows <- pr[pr$.par == "sigma", ]
    expect_equal(rows$sigma, rows$.focal)
    expect_equal(rows$.zeta[which.min(abs(rows$.focal - sigma(fit)))], 0)
    expect_true(all(diff(rows$.zeta[order(rows$.focal)]) > 0))
    expect_equal(unclass(confint(pr))[, 1], unclass(confint(fit, parm = c("sd_x|g", "sigma", "x")))[, 1],
                 tolerance = 1e-8)
    file <- tempfile(fileext = ".png")
    png(file, 900, 320)
    expect_silent(plot(pr))
    dev.off()
    expect_true(file.size(file) > 0)
})

test_that("profiles leave the fit as it was, for every kind of model", {
    d <- profileCountData()
    fits <- list(linear = vlmm(y ~ x + (1 | g), profileSlopeData(), cov.prior = NULL),
                 generalised = vglmm(y ~ x + (1 | g), d, family = poisson, cov.prior = NULL),
                 nonlinear = vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal), data = Orange,
                                   random = Asym ~ 1 | Tree, cov.prior = NULL))
    for (kind in names(fits)) {
        fit <- fits[[kind]]
        before <- frontSnapshot(fit)
        ci <- confint(fit)
        expect_identical(frontSnapshot(fit), before, info = kind)
        est <- c(unlist(lapply(VarCorr(fit), attr, "stddev")), if (kind != "generalised") sigma(fit), fixef(fit))
        expect_true(all(ci[, 1] < est & est < ci[, 2]), info = kind)
    }
})

test_that("profile intervals of a nonlinear fit's SD and sigma equal a dense Laplace profile's", {
    fit <- vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal), data = Orange, random = Asym ~ 1 | Tree,
                 cov.prior = NULL)
    ci <- confint(fit, parm = c("sd_Asym|Tree", "sigma"))
    ## the Laplace deviance at a held scale: log det H + n log(2 pi sigma^2)
    ## + r(u^) / sigma^2, with the relative SD sd / sigma
    model <- logisticReference(Orange$age)
    n <- nrow(Orange)
    f <- function(p) {
        ref <- nlmmReference(fit, model, list(matrix(p[1] / p[2])), p[3:5])
        ref$logDetL2 + n * log(2 * pi * p[2]^2) + ref$pwrss / p[2]^2
    }
    est <- c(attr(VarCorr(fit)$Tree, "stddev"), sigma(fit), fixef(fit))
    for (k in 1:2) {
        prof <- denseProfile(f, est, k, c(1e-3, 1e-3, -Inf, -Inf, -Inf), rep(Inf, 5))
        expect_equal(unname(ci[k, ]), denseEnds(prof, k, width = c(40, 4)[k], lower = 1e-3),
                     tolerance = 1e-4, scale = 1, label = rownames(ci)[k])
    }
})

test_that("intervals gives confint's intervals in nlme's layout, for every part of a fit", {
    d <- profileSlopeData()
    fit <- vlmm(y ~ x + (x | g), d, cov.prior = NULL)
    ci <- confint(fit)
    iv <- intervals(fit)
    expect_s3_class(iv, "intervals.voruFit")
    expect_identical(names(iv), c("fixed", "reStruct", "sigma"))
    expect_identical(dimnames(iv$fixed), list(c("(Intercept)", "x"), c("lower", "est.", "upper")))
    expect_equal(unname(iv$fixed[, c(1, 3)]), unname(unclass(ci)[5:6, ]))
    expect_equal(iv$fixed[, 2], fixef(fit))
    re <- iv$reStruct$g
    expect_s3_class(re, "data.frame")
    expect_identical(rownames(re), c("sd((Intercept))", "sd(x)", "cor((Intercept),x)"))
    expect_equal(unname(as.matrix(re[, c("lower", "upper")])), unname(unclass(ci)[1:3, ]))
    expect_equal(re$est.[3], attr(VarCorr(fit)$g, "correlation")[2, 1])
    expect_equal(c(iv$sigma), c(lower = ci[["sigma", 1]], est. = sigma(fit), upper = ci[["sigma", 2]]))
    expect_identical(attr(iv, "level"), 0.95)
    expect_output(print(iv), "Approximate 95% confidence intervals \\(likelihood-profile\\).*Level: g.*Within-group standard error")
    ## which and method as in confint; a Gamma fit has its dispersion
    g <- vglmm(y ~ x + (1 | g), profileGammaData(), family = Gamma(link = "log"), cov.prior = NULL)
    w <- intervals(g, which = "var-cov", method = "Wald", level = 0.9)
    expect_identical(names(w), c("reStruct", "dispersion"))
    expect_equal(unname(w$dispersion[c(1, 3)]),
                 unname(unclass(confint(g, parm = "dispersion", method = "Wald", level = 0.9))[1, ]))
    expect_output(print(w), "Dispersion:")
    expect_identical(names(intervals(g, which = "fixed", method = "Wald")), "fixed")
    ## two terms on one factor are named by their terms
    split <- vlmm(y ~ x + (1 | g) + (0 + x | g), d, cov.prior = NULL)
    expect_identical(names(intervals(split, which = "var-cov", method = "Wald")$reStruct),
                     c("(1 | g)", "(0 + x | g)"))
    expect_error(intervals(fit, which = "sigma"), "'arg' should be one of")
    expect_error(intervals(fit, bogus = 1), "intervals of a voru fit does not use the argument \"bogus\"")
})

test_that("intervals answers voru and lme fits in either load order", {
    v <- vlmm(distance ~ age + (age | Subject), nlme::Orthodont, REML = FALSE)
    l <- nlme::lme(distance ~ age, nlme::Orthodont, random = ~ 1 | Subject, method = "ML")
    results <- loadOrderResults(c(
        "v <- vlmm(distance ~ age + (age | Subject), Orthodont, REML = FALSE)",
        "l <- lme(distance ~ age, Orthodont, random = ~ 1 | Subject, method = 'ML')",
        "result <- list(v = intervals(v, method = 'Wald'), l = intervals(l))"))
    for (got in results) {
        expect_equal(got$v, intervals(v, method = "Wald"), tolerance = 1e-6)
        expect_equal(got$l, nlme::intervals(l))
    }
})
