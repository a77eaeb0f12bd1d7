## The passes over the observations at the quadrature's nodes and the
## Laplace deviance's sum of deviance residuals, against the adaptive
## Gauss-Hermite sum written densely in R at the model's own mode and
## factor: the conditional means at each node by the link table, the
## family's deviance residuals summed per level, the level integrals
## relative to the mode. That is the deviance's formula term by term, so
## the two agree to rounding (1e-12 relative) for every path of the passes:
## binary responses (their residuals summed as the logarithm of a product;
## levels of 1,500 observations, whose products lie far below the smallest
## double), random intercepts of the logit and log links (exp(eta) at the
## mode scaled per node; the logit's in batches of eight combinations, the
## last one partly filled), the clamps of the logit beyond |eta| = 30,
## prior weights, an offset, and vector terms.

## The adaptive quadrature deviance of model m, evaluated at its current
## ST and fixef (vida_get_dev has run: u, L and the means are at the mode).
denseQuadratureDeviance <- function(m, family) {
    n <- m@dims[["n"]]; q <- m@dims[["q"]]
    codes <- as.integer(m@flist[[1]])
    nl <- nlevels(m@flist[[1]]); nre <- q %/% nl
    perm <- m@L@perm + 1L                      # design position of u[k]
    sigma <- if (m@dims[["scaleFlag"]] == 1L) m@deviance[["sigmaML"]] else 1
    base <- drop(m@X %*% m@fixef) + if (length(m@offset)) m@offset else 0
    pWt <- if (length(m@pWt)) m@pWt else rep(1, n)
    levelObjectives <- function(u) {
        w <- numeric(q); w[perm] <- u
        eta <- base + drop(crossprod(m@A, w))
        mu <- native("test_applyInverseLink", m@dims[["linkType"]], eta)[[1]]
        if (!is.null(family$validmu) && !family$validmu(mu)) return(NULL)
        penalty <- rowSums(matrix(w^2, nl, nre))
        drop(rowsum(family$dev.resids(m@y, mu, pWt), codes, reorder = TRUE)) + penalty
    }
    aHat <- levelObjectives(m@u)
    nodes <- as.matrix(expand.grid(rep(list(seq_along(m@ghx)), nre)))
    G <- numeric(nl)
    for (r in seq_len(nrow(nodes))) {
        x <- m@ghx[nodes[r, ]]
        shift <- rep(sqrt(2) * x, each = nl)[perm]   # design order to u's order
        z <- as.numeric(solve(m@L, shift, system = "Lt"))
        a <- levelObjectives(m@u + sigma * z)
        if (is.null(a)) return(Inf)
        G <- G + exp(-(a - aHat) / (2 * sigma^2) + sum(x^2) + sum(log(m@ghw[nodes[r, ]])))
    }
    m@deviance[["logDetL2"]] + sum(aHat / sigma^2 - 2 * (log(G) - nre / 2 * log(pi)))
}

passCases <- function() {
    set.seed(11)
    n <- 6000L
    g <- factor(sample.int(4L, n, replace = TRUE))  # 1,500 per level: products of 2^-1000 and less
    x <- rnorm(n)
    d <- data.frame(g, x, y = rbinom(n, 1L, plogis(0.2 + 0.7 * x + c(-1, 0, 0.5, 1)[g])))
    d$wide <- 14 * x                      # 3 wide: eta beyond +-30 at the mode and the nodes
    d$yWide <- rbinom(n, 1L, plogis(pmax(-4, pmin(4, d$wide))))
    d$trials <- sample(1:6, n, replace = TRUE)
    d$share <- rbinom(n, d$trials, plogis(0.3 * x + c(-1, 0, 0.5, 1)[g])) / d$trials
    d$count <- rpois(n, exp(0.5 + 0.3 * x + c(-0.5, 0, 0.3, 0.6)[g]))
    d$exposure <- log(runif(n, 0.5, 2))
    bact <- MASS::bacteria
    epil <- MASS::epil
    chick <- as.data.frame(ChickWeight)
    ## `fixef` replaces the GLM's start, `scaleFlag` the builder's 0 (the
    ## nodes then scale by sigmaML)
    model <- function(y, X, terms, data, family, ..., fixef = NULL, scaleFlag = 0L)
        function(nAGQ) {
            m <- vidaGeneralizedModel(y, X, terms, data = data, family = family, nAGQ = nAGQ, ...)
            if (!is.null(fixef)) m@fixef <- fixef
            m@dims[["scaleFlag"]] <- scaleFlag
            m
        }
    list(
        "binary, logit, random intercept" = list(
            build = model(d$y, ~ x, list(list(factor = "g")), d, binomial),
            family = binomial(), ST = 0.8),
        "binary, logit, eta beyond 30" = list(
            build = model(d$yWide, ~ wide, list(list(factor = "g")), d, binomial,
                          fixef = c(0, 3)),
            family = binomial(), ST = 6),
        "binary, probit" = list(
            build = model(bact$y, ~ trt + I(week > 2), list(list(factor = "ID")), bact,
                          binomial("probit")),
            family = binomial("probit"), ST = 0.8),
        "binary, logit, random slope" = list(
            build = model(d$y, ~ x, list(list(factor = "g", Z = ~ 0 + x)), d, binomial),
            family = binomial(), ST = 0.6),
        "binomial shares with prior weights" = list(
            build = model(d$share, ~ x, list(list(factor = "g")), d, binomial,
                          weights = d$trials),
            family = binomial(), ST = 0.7),
        "Poisson, log, offset" = list(
            build = model(d$count, ~ x, list(list(factor = "g")), d, poisson,
                          offset = d$exposure),
            family = poisson(), ST = 0.5),
        "Poisson, log, nodes scaled by sigma" = list(
            build = model(d$count, ~ x, list(list(factor = "g")), d, poisson, scaleFlag = 1L),
            family = poisson(), ST = 0.5),
        "Gamma, log" = list(
            build = model(chick$weight, ~ Time, list(list(factor = "Chick")), chick,
                          Gamma("log")),
            family = Gamma("log"), ST = 0.6),
        "Poisson, intercept and slope" = list(
            build = model(epil$y, ~ lbase * trt + lage + V4,
                          list(list(factor = "subject", Z = ~ 1 + period)), epil, poisson),
            family = poisson(), ST = c(0.5, 0.3, 0.1)))
}

test_that("quadrature deviances equal the node sums formed densely at the model's mode", {
    cases <- passCases()
    for (name in names(cases)) {
        case <- cases[[name]]
        laplace <- case$build(1L)
        .Call(voru:::mer_ST_setPars, laplace, case$ST)
        .Call(voru:::vida_get_dev, laplace)
        ## an odd rule has a node at 0 (the mode itself), an even one has not
        for (nAGQ in c(4L, 7L, 12L)) {
            m <- case$build(nAGQ)
            .Call(voru:::mer_ST_setPars, m, case$ST)
            dev <- .Call(voru:::vida_get_dev, m)
            label <- sprintf("%s, nAGQ = %d", name, nAGQ)
            expect_equal(dev, denseQuadratureDeviance(m, case$family), tolerance = 1e-12,
                         label = label)
            ## the passes write nothing: u and the means are the mode's
            expect_identical(m@u, laplace@u, label = label)
            expect_identical(m@mu, laplace@mu, label = label)
            expect_identical(m@resid, laplace@resid, label = label)
        }
    }
})

test_that("the Laplace discrepancy of binary responses is the sum of their deviance residuals", {
    ## the pass for binary responses, without the branches of the general one
    for (case in passCases()[c("binary, logit, random intercept", "binary, logit, eta beyond 30",
                               "binary, probit")]) {
        m <- case$build(1L)
        .Call(voru:::mer_ST_setPars, m, case$ST)
        dev <- .Call(voru:::vida_get_dev, m)
        discrepancy <- sum(case$family$dev.resids(m@y, m@mu, rep(1, length(m@y))))
        expect_equal(m@deviance[["discrepancy"]], discrepancy, tolerance = 1e-12)
        expect_equal(dev, discrepancy + m@deviance[["uSquared"]] + m@deviance[["logDetL2"]],
                     tolerance = 1e-12)
    }
})

test_that("means out of range at a node raise outside a fit and give plus infinity in one", {
    ## Poisson with the identity link: at the mode every mean is positive,
    ## 25 points reach far enough from it that some are not
    set.seed(2)
    d <- data.frame(g = gl(30, 4), y = rpois(120, 1.5))
    build <- function(nAGQ) {
        m <- vidaGeneralizedModel(d$y, ~ 1, list(list(factor = "g")), data = d,
                                  family = poisson("identity"), nAGQ = nAGQ)
        m@fixef <- 1.5
        .Call(voru:::mer_ST_setPars, m, 1)
        m
    }
    laplace <- build(1L)
    .Call(voru:::vida_get_dev, laplace)
    expect_true(all(laplace@mu > 0))
    m <- build(25L)
    expect_error(.Call(voru:::vida_get_dev, m), "mu[i] must be positive: mu = ", fixed = TRUE)
    expect_identical(m@u, laplace@u)
    expect_identical(m@mu, laplace@mu)
    m <- build(25L)
    expect_identical(native("test_evaluateObjective", m, c(1, 1.5)), Inf)
    expect_identical(m@u, laplace@u)
    expect_identical(m@mu, laplace@mu)
})

test_that("rules with many nodes at 0 give the Laplace deviance", {
    ## every combination is the mode: the weights of the nAGQ^nre
    ## combinations sum to pi^(nre/2)
    cases <- passCases()[c("binary, logit, random intercept", "Poisson, intercept and slope")]
    for (name in names(cases)) {
        case <- cases[[name]]
        laplace <- case$build(1L)
        .Call(voru:::mer_ST_setPars, laplace, case$ST)
        m <- case$build(12L)
        m@ghx <- rep(0, 12)
        m@ghw <- rep(sqrt(pi) / 12, 12)
        .Call(voru:::mer_ST_setPars, m, case$ST)
        expect_equal(.Call(voru:::vida_get_dev, m), .Call(voru:::vida_get_dev, laplace),
                     tolerance = 1e-12, label = name)
    }
})
