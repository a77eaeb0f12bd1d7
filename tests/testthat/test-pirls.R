## Penalised IRLS, the Laplace deviance and adaptive quadrature on small
## simulated models, against dense computations written from the
## definitions: the conditional mode by Newton on the dense penalised
## log-likelihood, the Laplace deviance with the log-determinant of the
## dense Hessian, and each level's integral by stats::integrate (a
## trapezoid grid for the two-dimensional integrals).

## A deep copy: the routines write into the slot vectors in place, and an
## R-level copy shares them.
fresh <- function(m) unserialize(serialize(m, NULL))

## Conditional mode and Laplace deviance of a generalised model with
## b = Lambda u, eta = offset + X beta + Z b.
denseLaplace <- function(y, X, Z, beta, Lambda, family, w = rep(1, length(y)), offset = 0) {
    ZL <- Z %*% Lambda
    q <- ncol(ZL)
    u <- numeric(q)
    for (iteration in 1:100) {
        eta <- drop(offset + X %*% beta + ZL %*% u)
        mu <- family$linkinv(eta)
        dmu <- family$mu.eta(eta)
        v <- family$variance(mu)
        H <- crossprod(ZL, (w * dmu^2 / v) * ZL) + diag(q)
        step <- drop(solve(H, crossprod(ZL, w * (y - mu) * dmu / v) - u))
        u <- u + step
        if (max(abs(step)) < 1e-14) break
    }
    eta <- drop(offset + X %*% beta + ZL %*% u)
    mu <- family$linkinv(eta)
    H <- crossprod(ZL, (w * family$mu.eta(eta)^2 / family$variance(mu)) * ZL) + diag(q)
    discrepancy <- sum(family$dev.resids(y, mu, w))
    logDet <- as.numeric(determinant(H)$modulus)
    list(u = u, discrepancy = discrepancy, logDetL2 = logDet, uSquared = sum(u^2),
         deviance = discrepancy + sum(u^2) + logDet)
}

## u in the design order (the factor's permutation undone).
designOrder <- function(m) {
    u <- numeric(length(m@u))
    u[m@L@perm + 1L] <- m@u
    u
}

withTable <- function(m, N) {
    m <- fresh(m)
    table <- .Call(voru:::zev4_ghq, N)
    m@dims[["nAGQ"]] <- as.integer(N)
    m@ghx <- table[[1]]
    m@ghw <- table[[2]]
    m
}

## Binomial counts with an offset and a random intercept for 8 groups.
set.seed(7)
binomialData <- local({
    g <- gl(8, 6)
    x <- rnorm(48)
    trials <- sample(1:6, 48, replace = TRUE)
    offset <- runif(48, -0.2, 0.2)
    eta <- -0.4 + 0.8 * x + rnorm(8, sd = 0.9)[g] + offset
    list(g = g, x = x, trials = trials, offset = offset,
         successes = rbinom(48, trials, plogis(eta)))
})
binomialModel <- function(nAGQ = 1L) {
    d <- binomialData
    m <- vidaGeneralizedModel(cbind(d$successes, d$trials - d$successes), cbind(1, d$x),
                              list(list(factor = d$g)), family = binomial(),
                              offset = d$offset, nAGQ = nAGQ)
    m@ST[[1]][1, 1] <- 1.1
    m@fixef <- c(-0.3, 0.7)
    m
}

test_that("PIRLS reaches the conditional mode and the Laplace deviance of a binomial model", {
    d <- binomialData
    m <- binomialModel()
    expect_true(.Call(voru:::mer_validate, m))
    deviance <- .Call(voru:::vida_get_dev, m)
    y <- d$successes / d$trials
    reference <- denseLaplace(y, cbind(1, d$x), model.matrix(~ d$g - 1), c(-0.3, 0.7),
                              diag(1.1, 8), binomial(), w = d$trials, offset = d$offset)
    expect_equal(deviance, reference$deviance, tolerance = 1e-8)
    expect_identical(m@deviance[["ML"]], deviance)
    expect_equal(m@deviance[c("discrepancy", "uSquared", "logDetL2")],
                 c(discrepancy = reference$discrepancy, uSquared = reference$uSquared,
                   logDetL2 = reference$logDetL2), tolerance = 1e-7)
    ## PIRLS stops when the decrement is below 1e-10 of pwrss: u to ~1e-6
    expect_equal(designOrder(m), reference$u, tolerance = 1e-5)
    mu <- plogis(drop(d$offset + cbind(1, d$x) %*% c(-0.3, 0.7)) + 1.1 * designOrder(m)[d$g])
    expect_equal(m@mu, mu, tolerance = 1e-12)
    expect_equal(m@sqrtXWt[, 1], sqrt(d$trials / (mu * (1 - mu))) * mu * (1 - mu),
                 tolerance = 1e-5)
    ## PIRLS from the mode: it converges again in a few iterations, and the
    ## deviance is repeatable
    iterations <- native("test_updateU", m)
    expect_true(iterations >= 1L && iterations < 10L)
    expect_equal(.Call(voru:::vida_get_dev, m), deviance, tolerance = 1e-12)
})

test_that("quadrature: one point is the Laplace deviance, 25 points the integrated likelihood", {
    d <- binomialData
    laplace <- .Call(voru:::vida_get_dev, binomialModel())
    ## a two-point table with both nodes at 0 is the one-point rule
    one <- fresh(binomialModel())
    one@dims[["nAGQ"]] <- 2L
    one@ghx <- c(0, 0)
    one@ghw <- rep(sqrt(pi) / 2, 2)
    expect_equal(.Call(voru:::vida_get_dev, one), laplace, tolerance = 1e-12)

    m <- binomialModel(nAGQ = 25L)
    expect_identical(m@ghx, .Call(voru:::zev4_ghq, 25L)[[1]])
    agq <- .Call(voru:::vida_get_dev, m)
    base <- drop(d$offset + cbind(1, d$x) %*% c(-0.3, 0.7))
    levelLikelihood <- function(k) {
        rows <- d$g == levels(d$g)[k]
        integrand <- function(b) vapply(b, function(v)
            prod(dbinom(d$successes[rows], d$trials[rows], plogis(base[rows] + 1.1 * v))) *
                dnorm(v), 0)
        integrate(integrand, -Inf, Inf, rel.tol = 1e-12)$value
    }
    ## deviance scale: -2 log-likelihood relative to the saturated model
    saturated <- sum(dbinom(d$successes, d$trials, d$successes / d$trials, log = TRUE))
    reference <- -2 * sum(log(vapply(1:8, levelLikelihood, 0))) + 2 * saturated
    expect_equal(agq, reference, tolerance = 1e-6 / reference)
    ## the mode and its means are restored after the quadrature
    expect_equal(m@deviance[["uSquared"]], sum(designOrder(m)^2), tolerance = 1e-14)
    expect_gt(laplace - agq, 1e-3)
})

test_that("quadrature with a random intercept and slope per level (two-dimensional)", {
    set.seed(3)
    g <- gl(5, 12)
    x <- runif(60, -1, 1)
    y <- rpois(60, exp(0.5 + 0.4 * x + rnorm(5, sd = 0.5)[g] + rnorm(5, sd = 0.4)[g] * x))
    m <- vidaGeneralizedModel(y, cbind(1, x), list(list(factor = g, Z = cbind(1, x))),
                              family = poisson(), nAGQ = 25L)
    m@ST[[1]] <- matrix(c(0.7, 0.3, 0, 0.5), 2)
    beta <- c(0.45, 0.35)
    m@fixef <- beta
    Lambda <- matrix(c(1, 0.3, 0, 1), 2) %*% diag(c(0.7, 0.5))
    laplace <- fresh(m)
    laplace@dims[["nAGQ"]] <- 1L
    Z <- cbind(model.matrix(~ g - 1), model.matrix(~ g - 1) * x)
    reference <- denseLaplace(y, cbind(1, x), Z, beta, kronecker(Lambda, diag(5)), poisson())
    expect_equal(.Call(voru:::vida_get_dev, laplace), reference$deviance, tolerance = 1e-8)

    ## each level's integral over the standard normal u on a trapezoid grid
    grid <- seq(-8, 8, by = 0.04)
    nodes <- rbind(rep(grid, length(grid)), rep(grid, each = length(grid)))
    b <- Lambda %*% nodes
    density <- dnorm(nodes[1, ]) * dnorm(nodes[2, ]) * 0.04^2
    levelLikelihood <- function(k) {
        rows <- which(g == levels(g)[k])
        eta <- drop(cbind(1, x[rows]) %*% beta) + outer(rep(1, length(rows)), b[1, ]) +
            outer(x[rows], b[2, ])
        sum(exp(colSums(dpois(y[rows], exp(eta), log = TRUE))) * density)
    }
    saturated <- sum(dpois(y, y, log = TRUE))
    integrated <- -2 * sum(log(vapply(1:5, levelLikelihood, 0))) + 2 * saturated
    expect_equal(.Call(voru:::vida_get_dev, m), integrated, tolerance = 1e-5 / integrated)

    ## a Gaussian response with the identity link: the integrand is exactly
    ## Gaussian in u, so rules of two and three points per dimension are
    ## exact only when the nodes are placed by the factor's inverse
    ## transpose and scaled by sqrt(2)
    gaussian <- vidaGeneralizedModel(y, cbind(1, x), list(list(factor = g, Z = cbind(1, x))),
                                     family = gaussian())
    gaussian@ST[[1]] <- matrix(c(0.7, 0.3, 0, 0.5), 2)
    laplace <- .Call(voru:::vida_get_dev, fresh(gaussian))
    for (N in 2:3)
        expect_equal(.Call(voru:::vida_get_dev, withTable(gaussian, N)), laplace,
                     tolerance = 1e-10, info = paste(N, "points"))
})

## A nonlinear model on Orange: logistic growth with a random asymptote
## per tree (s = 3 parameter blocks, the random effects in the first).
orangeModel <- function() {
    orange <- as.data.frame(datasets::Orange)
    n <- nrow(orange)
    tree <- factor(as.character(orange$Tree))
    X <- kronecker(diag(3), matrix(1, n, 1))
    indicator <- Matrix::t(Matrix::sparseMatrix(i = 1:n, j = as.integer(tree), x = 1,
                                                dims = c(n, 5)))
    Zt <- as(cbind(indicator, Matrix::Matrix(0, 5, 2 * n, sparse = TRUE)), "dgCMatrix")
    A <- Zt
    A@x <- Zt@x + 0
    env <- new.env()
    env$age <- orange$age
    for (name in c("Asym", "xmid", "scal")) assign(name, numeric(n), envir = env)
    flist <- list(tree = tree)
    attr(flist, "assign") <- 1L
    m <- voru:::newVida(y = orange$circumference, X = X, Zt = Zt, A = A, Gp = c(0L, 5L),
                        ST = list(matrix(3.5)), flist = flist, sqrtXWt = matrix(1, n, 3),
                        s = 3L, V = matrix(0, n, 3, dimnames = list(NULL, c("Asym", "xmid", "scal"))),
                        Cm = as(indicator, "dgCMatrix"), env = env,
                        nlmodel = quote(SSlogis(age, Asym, xmid, scal)))
    m@fixef <- c(192, 728, 353)
    m
}

test_that("nonlinear Laplace deviance profiles the common scale; quadrature agrees", {
    m <- orangeModel()
    expect_true(.Call(voru:::mer_validate, m))
    laplace <- .Call(voru:::vida_get_dev, m)
    ## dense reference: Gauss-Newton on |y - f(u)|^2 + |u|^2
    orange <- as.data.frame(datasets::Orange)
    tree <- as.integer(factor(as.character(orange$Tree)))
    model <- function(u) {
        Asym <- 192 + 3.5 * u[tree]
        xmid <- rep(728, length(tree))
        scal <- rep(353, length(tree))
        SSlogis(orange$age, Asym, xmid, scal)
    }
    u <- numeric(5)
    for (iteration in 1:100) {
        value <- model(u)
        J <- (3.5 * attr(value, "gradient")[, "Asym"]) * outer(tree, 1:5, "==")
        H <- crossprod(J) + diag(5)
        u <- u + drop(solve(H, crossprod(J, orange$circumference - as.vector(value)) - u))
    }
    value <- model(u)
    J <- (3.5 * attr(value, "gradient")[, "Asym"]) * outer(tree, 1:5, "==")
    pwrss <- sum((orange$circumference - as.vector(value))^2) + sum(u^2)
    n <- nrow(orange)
    reference <- as.numeric(determinant(crossprod(J) + diag(5))$modulus) +
        n * (1 + log(2 * pi * pwrss / n))
    expect_equal(laplace, reference, tolerance = 1e-8)
    expect_equal(m@deviance[["pwrss"]], pwrss, tolerance = 1e-8)
    expect_equal(designOrder(m), u, tolerance = 1e-5)
    ## the asymptote enters the model linearly, so the integrand is exactly
    ## Gaussian in u and every quadrature rule gives the Laplace value
    for (N in c(3L, 25L))
        expect_equal(.Call(voru:::vida_get_dev, withTable(m, N)), laplace, tolerance = 1e-10)
})

test_that("the nonlinear evaluation checks names, parameters, value and gradient", {
    cases <- list(
        list(function(m) { m@V <- unname(m@V); m },
             "Slot V must be a matrix with 3 named columns"),
        list(function(m) { colnames(m@V) <- c("Asym", "xmid", "nothere"); m },
             "Parameter nothere in the environment must be a length 35 numeric vector"),
        list(function(m) { assign("xmid", 1:35, envir = m@env); m },
             "Parameter xmid in the environment must be a length 35 numeric vector"),
        list(function(m) { m@nlmodel <- quote(c(SSlogis(age, Asym, xmid, scal), 1)); m },
             "evaluated model is not a numeric vector of length 35"),
        list(function(m) { m@nlmodel <- quote(structure(Asym, gradient = "g")); m },
             "gradient attribute of evaluated model must be a numeric matrix"),
        list(function(m) { m@nlmodel <- quote(structure(Asym, gradient = matrix(0, 35, 2))); m },
             "gradient matrix must be of size 35 by 3"))
    for (case in cases)
        expect_error(.Call(voru:::mer_update_mu, case[[1]](orangeModel())), case[[2]],
                     fixed = TRUE)
    ## parameters copied before a failure keep their values
    m <- orangeModel()
    colnames(m@V) <- c("Asym", "xmid", "nothere")
    try(.Call(voru:::mer_update_mu, m), silent = TRUE)
    expect_identical(get("xmid", m@env), rep(728, 35))
})

test_that("the deviance and PIRLS entry points refuse what they cannot evaluate", {
    linear <- vidaModel(warpbreaks$breaks, ~ tension, data = warpbreaks,
                        terms = list(list(factor = "wool")))
    expect_error(native("test_updateDev", linear), "update_dev called for linear model",
                 fixed = TRUE)
    m <- binomialModel()
    m@dims[["nAGQ"]] <- 0L
    expect_error(native("test_updateDev", m), "nAGQ must be positive", fixed = TRUE)
    crossed <- vidaGeneralizedModel(warpbreaks$breaks, ~ 1, family = poisson(),
                                    terms = list(list(factor = "wool"), list(factor = "tension")),
                                    data = warpbreaks)
    laplace <- native("test_updateDev", fresh(crossed))
    expect_true(is.finite(laplace))
    expect_equal(.Call(voru:::vida_get_dev, fresh(crossed)), laplace, tolerance = 1e-12)
    expect_error(native("test_updateDev", withTable(crossed, 2L)),
                 "AGQ method requires a single grouping factor", fixed = TRUE)
    bad <- binomialModel(nAGQ = 3L)
    bad@ghw <- bad@ghw[-1]
    expect_error(.Call(voru:::vida_get_dev, bad), "Slot ghw must have length 3.", fixed = TRUE)
    ## an LDL' factor
    ldl <- binomialModel()
    ldl@L <- Matrix::Cholesky(Matrix::tcrossprod(ldl@A) + Matrix::Diagonal(8), LDL = TRUE,
                              super = FALSE)
    expect_error(native("test_updateU", ldl), "L must be LL', not LDL'", fixed = TRUE)
    ## a factor whose column counts or column list CHOLMOD would refuse,
    ## and missing slots, are named before anything is viewed
    corruptions <- list(
        "slot colcount of L" = function(L) { L@colcount[2] <- .Machine$integer.max; L },
        "slots nxt and prv of L" = function(L) { L@nxt[1:2] <- L@nxt[2:1]; L },
        "slot i of L" = function(L) { L@i[1:2] <- L@i[2:1]; L },
        "slots nxt and prv of L" = function(L) { L@nxt[length(L@nxt) - 1L] <- 3L; L },
        "slot type of L holds the unknown ordering code 3" = function(L) { L@type[1] <- 3L; L })
    for (k in seq_along(corruptions)) {
        message <- names(corruptions)[k]
        m <- binomialModel()
        m@L <- corruptions[[k]](m@L)
        expect_error(.Call(voru:::mer_update_mu, m), message, fixed = TRUE)
    }
    m <- binomialModel()
    attr(m, "var") <- NULL
    expect_error(.Call(voru:::vida_get_dev, m), "slot var is missing from the model", fixed = TRUE)
    m <- binomialModel()
    attr(m@A, "x") <- NULL
    expect_error(.Call(voru:::mer_update_mu, m), "slot x is missing from slot A", fixed = TRUE)
    ## without design weights PIRLS has nothing to do
    none <- binomialModel()
    none@sqrtXWt <- matrix(numeric(0), 0, 0)
    none@u[] <- 0.5
    expect_identical(native("test_updateU", none), 0L)
    expect_identical(none@u, rep(0.5, 8))
})

test_that("a range failure of the variance keeps the means computed before it", {
    m <- binomialModel()
    m@dims[["linkType"]] <- 5L        # identity link: mu = eta can leave (0, 1)
    m@fixef <- c(0.5, 0)
    m@u[] <- 0
    m@offset[] <- 0
    m@offset[3] <- 0.6
    m@var[] <- -1
    expect_error(.Call(voru:::mer_update_mu, m),
                 "mu[i] must be in the range (0,1): mu = 1.1, i = 2", fixed = TRUE)
    expect_identical(m@mu, c(0.5, 0.5, 1.1, rep(0.5, 45)))
    expect_identical(m@muEta, rep(1, 48))
    expect_identical(m@var, c(0.25, 0.25, rep(-1, 46)))
})

test_that("a PIRLS step whose means leave the family's range is halved; means out of range at u = 0 raise", {
    ## Log-binomial on esoph: from u = 0 the first full step takes a mean
    ## above 1 (the trace shows pwrss inf for it)
    es <- datasets::esoph
    trials <- es$ncases + es$ncontrols
    build <- function() {
        m <- vidaGeneralizedModel(es$ncases / trials, ~ agegp, list(list(factor = "alcgp")),
                                  data = es, weights = trials, family = binomial("log"))
        m@ST[[1]][1, 1] <- 1
        m
    }
    m <- build()
    ref <- glmmReference(m, binomial("log"), m@ST, m@fixef)
    ## PIRLS stops about 5e-8 relative from the exact mode on these data
    expect_equal(.Call(voru:::vida_get_dev, m), ref$ML, tolerance = 1e-6)
    expect_equal(optDesignU(m), ref$u, tolerance = 1e-5)
    expect_true(all(m@mu > 0 & m@mu < 1))
    m@dims[["verbosity"]] <- -1L
    trace <- capture.output(.Call(voru:::vida_get_dev, m))
    expect_match(trace[1], "^ 0,1.000000,.*: +inf ")
    expect_match(trace[2], "^ 0,0.500000,")
    ## the entry points keep the range message for means out of range at u = 0
    m <- build()
    m@fixef[1] <- 0
    expect_error(.Call(voru:::vida_get_dev, m),
                 "mu[i] must be in the range (0,1): mu = 1.83367, i = 30", fixed = TRUE)
    expect_error(.Call(voru:::mer_update_mu, m),
                 "mu[i] must be in the range (0,1): mu = 1.83367, i = 30", fixed = TRUE)
})

test_that("the PIRLS trace prints the second and third entries of u that exist", {
    traced <- function(m) {
        m@dims[["verbosity"]] <- -1L
        lines <- capture.output(.Call(voru:::vida_get_dev, m))
        lines[grepl(":", lines)]
    }
    lines <- traced(binomialModel())
    expect_gt(length(lines), 1L)
    expect_match(lines, "^ ?[0-9]+,[0-9.]{8}, *[-0-9.e+]+: +([-0-9.e+]+ +){3}[-0-9.e+]+$")
    fields <- strsplit(trimws(sub(".*:", "", lines[1])), " +")[[1]]
    expect_length(fields, 4L)
    ## q = 2: only the second entry of u
    two <- vidaGeneralizedModel(c(1, 1, 1, 0, 0, 1), matrix(1, 6, 1), family = binomial(),
                                terms = list(list(factor = gl(2, 3))))
    fields <- strsplit(trimws(sub(".*:", "", tail(traced(two), 1))), " +")[[1]]
    expect_length(fields, 3L)
    expect_equal(as.numeric(fields[3]), two@u[2], tolerance = 1e-5)
})

test_that("quadrature with 3 points and two random effects per level evaluates the model 9 + 1 times", {
    orange <- as.data.frame(datasets::Orange)
    orange$Tree <- factor(orange$Tree, levels = unique(orange$Tree))
    counted <- function(nAGQ) {
        m <- vidaNonlinearModel(circumference ~ SSlogis(age, Asym, xmid, scal), orange,
                                start = c(Asym = 190, xmid = 700, scal = 350), nAGQ = nAGQ,
                                random = list(list(factor = "Tree", parameters = c("Asym", "xmid"))))
        expect_identical(m@dims[["q"]] %/% nlevels(orange$Tree), 2L)
        m@nlmodel <- quote({
            evaluations <- evaluations + 1
            SSlogis(age, Asym, xmid, scal)
        })
        assign("evaluations", 0, envir = m@env)
        .Call(voru:::vida_get_dev, m)
        get("evaluations", m@env)
    }
    expect_identical(counted(3L) - counted(1L), 10)
})
