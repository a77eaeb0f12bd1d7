## Nonlinear fits by successive expansions of the model function: the fit
## ends at the optimum of the criterion itself. References: the dense
## Laplace criterion of the logistic curve written out (nlmmReference with
## logisticReference), minimised by optim from the fit's point; for fits
## with priors, the objective evaluated point by point and minimised by
## nlminb.

## The dense criterion of a fitted logistic model of `age` at x = (the ST entries,
## diagonal first, then the strict lower triangle; the fixed effects).
denseLogisticObjective <- function(fit, age, x) {
    st <- fit@ST[[1L]]
    nc <- nrow(st)
    st[] <- 0
    diag(st) <- x[seq_len(nc)]
    st[lower.tri(st)] <- x[nc + seq_len(nc * (nc - 1L) / 2L)]
    k <- nc * (nc + 1L) / 2L
    if (any(diag(st) < 0)) return(Inf)
    ref <- tryCatch(nlmmReference(fit, logisticReference(age), list(st),
                                  x[-seq_len(k)]), error = function(e) NULL)
    if (is.null(ref)) Inf else ref$ML
}

fitPoint <- function(fit) {
    st <- fit@ST[[1L]]
    c(diag(st), st[lower.tri(st)], fit@fixef)
}

test_that("fits without priors end at the minimum of the dense criterion", {
    o <- as.data.frame(datasets::Orange)
    class(o) <- "data.frame"
    start <- c(Asym = 192, xmid = 728, scal = 353)
    cases <- list("random asymptote" = Asym ~ 1 | Tree,
                  "random asymptote and midpoint" = Asym + xmid ~ 1 | Tree)
    for (name in names(cases)) {
        fit <- vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal), o, random = cases[[name]],
                     start = start, cov.prior = "none")
        expect_true(fit@dims[["fitStatus"]] %in% 3:6, info = name)
        f <- function(x) denseLogisticObjective(fit, o$age, x)
        x <- fitPoint(fit)
        ## the criterion at the fit is the dense one at the fit's parameters
        expect_equal(fit@misc$objective, f(x), tolerance = 1e-9, info = name)
        k <- length(x) - 3L
        nc <- nrow(fit@ST[[1L]])
        lower <- c(rep(0, nc), rep(-Inf, k - nc + 3L))
        best <- optim(x, f, method = "L-BFGS-B", lower = lower,
                      control = list(factr = 1, pgtol = 0, maxit = 500))
        ## nothing lower than the fit, beyond the optimiser's own precision
        expect_lte(fit@misc$objective - best$value, 2e-9 * abs(best$value))
        expect_gte(fit@misc$objective - best$value, -1e-9 * abs(best$value))
    }
})

test_that("a fit with the default prior ends at the minimum of its objective", {
    o <- as.data.frame(datasets::Orange)
    class(o) <- "data.frame"
    fit <- vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal), o, random = Asym ~ 1 | Tree,
                 start = c(Asym = 192, xmid = 728, scal = 353))
    m <- voru:::modelCopy(fit)
    objective <- function(x) {
        if (x[1] <= 0) return(Inf)
        .Call(voru:::mer_ST_setPars, m, x[1])
        m@fixef[] <- x[-1]
        .Call(voru:::vida_get_dev, m) + .Call(voru:::vida_calculatePriorPenalty, m)
    }
    x <- c(fit@ST[[1L]][1, 1], fit@fixef)
    expect_equal(objective(x), fit@misc$objective, tolerance = 1e-10)
    best <- nlminb(x, objective, lower = c(0, -Inf, -Inf, -Inf),
                   control = list(rel.tol = 1e-15, eval.max = 2000, iter.max = 1000))
    expect_lte(fit@misc$objective - best$objective, 2e-9 * abs(best$objective))
})

test_that("a fit whose variance goes to zero ends at the minimum over the boundary", {
    ## simulated without between-group variation: the ML standard deviation
    ## of the asymptote is at (or next to) zero
    for (seed in c(2L, 4L)) {
        set.seed(seed)
        d <- data.frame(age = rep(c(118, 484, 664, 1004, 1231, 1372, 1582), 5),
                        g = factor(rep(1:5, each = 7)))
        d$y <- 190 / (1 + exp((720 - d$age) / 340)) + rnorm(35, sd = 8)
        fit <- vnlmm(y ~ SSlogis(age, Asym, xmid, scal), d, random = Asym ~ 1 | g,
                     start = c(Asym = 190, xmid = 720, scal = 340), cov.prior = "none")
        expect_true(fit@dims[["fitStatus"]] %in% 3:6, info = seed)
        f <- function(x) denseLogisticObjective(fit, d$age, x)
        x <- fitPoint(fit)
        expect_equal(fit@misc$objective, f(x), tolerance = 1e-9, info = seed)
        best <- Reduce(min, lapply(list(x, replace(x, 1, 0.5)), function(from)
            optim(from, f, method = "L-BFGS-B", lower = c(0, -Inf, -Inf, -Inf),
                  control = list(factr = 1, pgtol = 0, maxit = 500))$value))
        expect_lte(fit@misc$objective - best, 2e-9 * abs(best))
    }
})

test_that("a fit of two correlated random effects ends at the minimum of its objective", {
    ## first-order pharmacokinetics: Gauss-Newton converges slowly on the
    ## modes here, and the expansion's runs must stay near their own point
    d <- as.data.frame(datasets::Theoph)
    class(d) <- "data.frame"
    start <- c(lKe = -2.43, lKa = 0.45, lCl = -3.21)
    fit <- vnlmm(conc ~ SSfol(Dose, Time, lKe, lKa, lCl), d, random = lKa + lCl ~ 1 | Subject,
                 start = start, cov.prior = "none")
    expect_true(fit@dims[["fitStatus"]] %in% 3:6)
    m <- voru:::modelCopy(fit)
    k <- length(.Call(voru:::mer_ST_getPars, m))
    objective <- function(x) {
        if (any(x[1:2] <= 0)) return(Inf)
        .Call(voru:::mer_ST_setPars, m, x[seq_len(k)])
        m@fixef[] <- x[-seq_len(k)]
        value <- .Call(voru:::vida_get_dev, m)
        if (is.finite(value)) value else Inf
    }
    x <- c(.Call(voru:::mer_ST_getPars, fit), fit@fixef)
    expect_equal(objective(x), fit@misc$objective, tolerance = 1e-10)
    best <- nlminb(x, objective, lower = c(0, 0, -Inf, rep(-Inf, 3)),
                   control = list(rel.tol = 1e-14, eval.max = 1000, iter.max = 500))
    expect_lte(fit@misc$objective - best$objective, 2e-9 * abs(best$objective))
})
