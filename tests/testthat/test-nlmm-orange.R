## Nonlinear mixed models of logistic growth on datasets::Orange: the
## profiled Laplace deviance, the conditional mode and the stored entries
## against the dense reference (the curve and its gradient written out
## independently), adaptive quadrature against the integrated likelihood,
## and the messages of the model evaluation.

orangeCases <- function() list(
    "random asymptote" = list(parameters = "Asym", ST = list(matrix(4)), tolerance = 1e-6),
    "random asymptote and midpoint" = list(parameters = c("Asym", "xmid"),
                                           ST = list(matrix(c(4, 0.2, 99, 3), 2)),
                                           tolerance = 1e-5),
    ## With prior weights the quadrature's scale sqrt(pwrss / sum(w)) and
    ## the profiled n log(2 pi pwrss / n) describe different scales, so the
    ## weighted case is not an integrated likelihood: Laplace only.
    "random asymptote, prior weights" = list(parameters = "Asym", ST = list(matrix(3)),
                                             weights = rep(c(0.5, 1, 2), length.out = 35),
                                             laplaceOnly = TRUE),
    "random asymptote per tree, random midpoint per age" = list(
        random = list(list(factor = "Tree", parameters = "Asym"),
                      list(factor = factor(datasets::Orange$age), parameters = "xmid")),
        ST = list(matrix(4), matrix(2)), laplaceOnly = TRUE))

evaluateOrange <- function(case, ...) {
    m <- if (is.null(case$random)) orangeModel(case$parameters, weights = case$weights, ...)
         else orangeModel(random = case$random, weights = case$weights, ...)
    .Call(voru:::mer_ST_setPars, m, unlist(lapply(case$ST, function(st) c(diag(st), st[lower.tri(st)]))))
    list(model = m, deviance = .Call(voru:::vida_get_dev, m))
}

orangeEntries <- c("ML", "logDetL2", "discrepancy", "uSquared", "weightedRSS", "pwrss", "sigmaML")

test_that("profiled Laplace deviance, mode and stored entries against the dense reference", {
    f <- logisticReference(datasets::Orange$age)
    for (name in names(orangeCases())) {
        case <- orangeCases()[[name]]
        run <- evaluateOrange(case)
        m <- run$model
        ref <- nlmmReference(m, f, case$ST, m@fixef)
        expect_equal(run$deviance, ref$ML, tolerance = 1e-7, info = name)
        ## Gauss-Newton converges linearly when u enters nonlinearly; PIRLS
        ## stops one decrement short of the mode.
        expect_equal(m@u, factorOrder(m, ref$u), tolerance = 1e-5, info = name)
        at <- nlmmReference(m, f, case$ST, m@fixef, u = designOrder(m, m@u))
        expect_equal(m@eta, at$mu, tolerance = 1e-10, info = name)
        expect_equal(m@mu, at$mu, tolerance = 1e-10, info = name)
        expect_equal(unname(m@V), unname(at$V), tolerance = 1e-10, info = name)
        expect_equal(unname(m@sqrtXWt), unname(at$sqrtXWt), tolerance = 1e-10, info = name)
        expect_equal(unname(m@deviance[orangeEntries]), unlist(at[orangeEntries], use.names = FALSE),
                     tolerance = 1e-10, info = name)
        ## the parameters in the environment are those of the mode
        phi <- matrix(at$base + drop(at$design$ZL %*% at$u), ncol = 3)
        expect_equal(get("xmid", m@env), phi[, 2], tolerance = 1e-10, info = name)
    }
})

test_that("25-point quadrature equals the integrated likelihood; one node at 0 gives Laplace", {
    f <- logisticReference(datasets::Orange$age)
    for (name in names(Filter(function(case) is.null(case$laplaceOnly), orangeCases()))) {
        case <- orangeCases()[[name]]
        run <- evaluateOrange(case, nAGQ = 25)
        ref <- nlmmReference(run$model, f, case$ST, run$model@fixef)
        expect_lt(abs(run$deviance - nlmmIntegratedDeviance(ref)), case$tolerance, label = name)
        laplace <- evaluateOrange(case)
        expect_equal(run$model@u, laplace$model@u, tolerance = 1e-12, info = name)
        m <- orangeModel(case$parameters, nAGQ = 2)
        m@ghx <- c(0, 0)
        m@ghw <- rep(sqrt(pi) / 2, 2)
        st <- case$ST[[1]]
        .Call(voru:::mer_ST_setPars, m, c(diag(st), st[lower.tri(st)]))
        expect_equal(.Call(voru:::vida_get_dev, m), laplace$deviance, tolerance = 1e-12, info = name)
    }
})

test_that("the five messages of the model evaluation", {
    n <- nrow(datasets::Orange)
    cases <- list(
        list(change = function(m) { m@V <- unname(m@V); m },
             message = "Slot V must be a matrix with 3 named columns"),
        list(change = function(m) { assign("xmid", seq_len(n), envir = m@env); m },
             message = sprintf("Parameter xmid in the environment must be a length %d numeric vector", n)),
        list(change = function(m) { m@nlmodel <- quote(SSlogis(age, Asym, xmid, scal)[-1]); m },
             message = sprintf("evaluated model is not a numeric vector of length %d", n)),
        list(change = function(m) { m@nlmodel <- quote(as.vector(SSlogis(age, Asym, xmid, scal))); m },
             message = "gradient attribute of evaluated model must be a numeric matrix"),
        list(change = function(m) {
            m@nlmodel <- quote(structure(as.vector(SSlogis(age, Asym, xmid, scal)),
                                         gradient = matrix(0, 35, 2)))
            m
        }, message = sprintf("gradient matrix must be of size %d by 3", n)))
    for (case in cases) {
        m <- case$change(orangeModel("Asym"))
        expect_error(.Call(voru:::mer_update_mu, m), case$message, fixed = TRUE, info = case$message)
    }
    ## A failure leaves the parameters before the failing one copied into
    ## the environment: here Asym, at u = 0 and the new fixed effect.
    m <- orangeModel("Asym")
    m@fixef <- c(200, 728, 353)
    assign("scal", 1:n, envir = m@env)
    expect_error(.Call(voru:::mer_update_mu, m), "Parameter scal", fixed = TRUE)
    expect_identical(get("Asym", m@env), rep(200, n))
})

test_that("a covariance prior on a nonlinear term acts on the SD sigma S that the deviance profiles", {
    m <- orangeModel("Asym", cov.prior = list(priorDirect(priorGamma(400, 400 / 30))))
    .Call(voru:::mer_ST_setPars, m, 4)
    .Call(voru:::vida_get_dev, m)
    sigma <- m@deviance[["sigmaML"]]
    expect_gt(abs(sigma - 1), 1)
    sd <- sigma * 4
    expect_equal(.Call(voru:::vida_calculatePriorPenalty, m),
                 -2 * dgamma(sd, shape = 400, rate = 400 / 30, log = TRUE), tolerance = 1e-10)
})
