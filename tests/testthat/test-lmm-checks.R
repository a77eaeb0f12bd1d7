## Errors of the linear engine's routines: malformed models are refused
## before memory is touched, the kinds they do not serve are named, and the
## dense-block and weights failures carry their messages. Also the
## projection entry point of the analysis of variance.

checkModel <- function(weights = NULL, ...) {
    wb <- warpbreaks
    vidaModel(wb$breaks, ~ tension, list(list(factor = "wool"), list(factor = wb$tension)),
              weights = weights, data = wb, ...)
}

test_that("malformed slots raise clear errors in every registered routine", {
    corruptions <- list(
        "dims slot not named or incorrect length" = function(m) { m@dims <- m@dims[1:10]; m },
        "deviance slot not named or incorrect length" = function(m) { m@deviance <- 1; m },
        "Slot y must have length 54." = function(m) { m@y <- m@y[-1]; m },
        "Slot u must have length" = function(m) { m@u <- numeric(2); m },
        "Slot RZX must be a numeric matrix" = function(m) { m@RZX <- matrix(0, 2, 2); m },
        "Slot X must be a numeric matrix" = function(m) { m@X <- m@X[, 1, drop = FALSE]; m },
        "Slot ST must be a list of square numeric matrices" =
            function(m) { m@ST[[1]] <- matrix(1, 1, 2); m },
        "A is not a consistent compressed sparse-column matrix" =
            function(m) { m@A@i[3] <- 99L; m },
        "Slot L must be a monotonic LL' factorization" =
            function(m) { m@L <- Matrix::Cholesky(Matrix::Diagonal(3) * 1, LDL = FALSE); m },
        "slot p of L must be an integer vector of length 6" =
            function(m) { m@L@p <- m@L@p[1:3]; m },
        "Internal error: for a normal prior there are 3 hyperparameters" =
            function(m) { m@fixef.prior <- lmmNormalPrior(c(0, 1, 1)); m },
        "slot hyperparameters of the prior in fixef.prior must be a double vector" =
            function(m) { m@fixef.prior <- lmmNormalPrior(0:1); m })
    for (message in names(corruptions)) {
        bad <- corruptions[[message]](checkModel())
        for (routine in list(voru:::vida_get_dev, voru:::vida_approximate_dev,
                             voru:::vida_getDerivatives))
            expect_error(.Call(routine, bad), message, fixed = TRUE)
    }
    bad <- checkModel(weights = rep(1:2, 27)); bad@Cx <- numeric(0)
    expect_error(.Call(voru:::vida_get_dev, bad),
                 "For an lmm with weights, Cx is required to exist but has not been defined.",
                 fixed = TRUE)
})

test_that("generalised and nonlinear models are refused by name", {
    m <- checkModel(); m@muEta <- rep(1, 54)
    expect_error(.Call(voru:::vida_approximate_dev, m),
                 "Approximate deviance not defined for glmm or nlmm.", fixed = TRUE)
    ## vida_get_dev sends it to the generalised deviance, whose checks see
    ## that a hand-made generalised model lacks its variances
    expect_error(.Call(voru:::vida_get_dev, m), "Slot var must have length 54.", fixed = TRUE)
    ## a generalised model is refused before its factor and blocks are touched
    g <- vidaGeneralizedModel(warpbreaks$breaks, ~ wool, data = warpbreaks,
                              terms = list(tension = list(factor = "tension", Z = ~ 1)),
                              family = poisson)
    .Call(voru:::vida_get_dev, g)
    before <- list(g@L@x, g@RX, g@RZX, g@deviance)
    expect_error(.Call(voru:::vida_getDerivatives, g),
                 "Common-scale derivatives not defined for glmm or nlmm (slot muEta or V is not empty).", fixed = TRUE)
    expect_identical(list(g@L@x, g@RX, g@RZX, g@deviance), before)
})

test_that("a dense block that is not positive definite is reported", {
    m <- checkModel()
    m@X[, 2] <- 0
    expect_error(.Call(voru:::vida_get_dev, m),
                 "Leading minor 2 of downdated X'X is not positive definite.", fixed = TRUE)
    m <- checkModel(fixef.prior = lmmNormalPrior(c(0, 0.5), 2L))
    expect_error(native("test_newtonStepOnIndefiniteBlock", m),
                 "Leading minor 1 of downdated X'X is not positive definite.", fixed = TRUE)
})

test_that("the projections of a fitted model decompose the response", {
    m <- checkModel(weights = rep(c(1, 2, 0.5), 18), offset = rep(c(0, 1), 27))
    m@ST <- list(matrix(0.7), matrix(0.4))
    .Call(voru:::vida_get_dev, m)
    estimates <- list(m@fixef, m@u, m@deviance["pwrss"])
    proj <- native("test_updateProjection", m)
    expect_length(proj[[1]], m@dims[["q"]])
    ## c_beta = RX beta and ||c_u||^2 + ||c_beta||^2 + pwrss = ||y~||^2
    expect_equal(proj[[2]], as.vector(m@RX %*% m@fixef), tolerance = 1e-10)
    yw <- (m@y - m@offset) * m@sqrtXWt[, 1]
    expect_equal(sum(proj[[1]]^2) + sum(proj[[2]]^2) + m@deviance[["pwrss"]], sum(yw^2),
                 tolerance = 1e-12)
    expect_identical(native("test_updateProjection", m), proj)
    expect_identical(list(m@fixef, m@u, m@deviance["pwrss"]), estimates)
})

## Two models of the same order q whose patterns differ: crossed random
## intercepts of 30 + 20 levels and of 25 + 25 levels, small (simplicial
## factor) or large enough for a supernodal one.
swapModels <- function(n, levels) {
    set.seed(2)
    f <- lapply(levels, function(l) factor(sample.int(l, n, TRUE)))
    y <- rnorm(n)
    list(a = vidaModel(y, cbind(1, rnorm(n)), list(list(factor = f[[1]]), list(factor = f[[2]]))),
         b = vidaModel(y, cbind(1, rnorm(n)), list(list(factor = f[[3]]), list(factor = f[[4]]))))
}

test_that("a factor not made for the pattern it refactors is refused, never reused", {
    message <- "the factor L does not fit the pattern of the matrix it factors"
    small <- swapModels(400, c(30, 20, 25, 25))
    large <- swapModels(20000, c(800, 200, 500, 500))
    expect_s4_class(small$a@L, "dCHMsimpl")
    expect_s4_class(large$a@L, "dCHMsuper")
    for (pair in list(small, large)) {
        a <- pair$a
        reference <- .Call(voru:::vida_get_dev, a)
        swapped <- a; swapped@L <- pair$b@L
        for (routine in list(voru:::vida_get_dev, voru:::vida_approximate_dev,
                             voru:::vida_getDerivatives))
            expect_error(.Call(routine, swapped), message, fixed = TRUE)
        expect_error(native("test_updateL", swapped), message, fixed = TRUE)
        # A fresh factor of the same pattern is accepted and gives the same value.
        swapped@L <- .Call(voru:::mer_create_L, a@A)
        expect_equal(.Call(voru:::vida_get_dev, swapped), reference, tolerance = 1e-12)
    }
    # A natural ordering that stores a permutation does not fit; a repeated
    # permutation entry or an unknown ordering is refused by name before
    # CHOLMOD's own factor check sees it (which would fail inside CHOLMOD).
    corruptions <- list(
        "a natural ordering with a permutation" =
            list(function(L) { L@type[1] <- 0L; L }, message),
        "a repeated entry of the permutation" =
            list(function(L) { L@perm[2] <- L@perm[1]; L }, "slot perm of L must be a permutation"),
        "an unknown ordering" =
            list(function(L) { L@type[1] <- 9L; L }, "slot type of L holds the unknown ordering code 9"))
    for (what in names(corruptions)) for (pair in list(small, large)) {
        bad <- pair$a; bad@L <- corruptions[[what]][[1]](bad@L)
        expect_error(.Call(voru:::vida_get_dev, bad), corruptions[[what]][[2]], fixed = TRUE,
                     info = what)
    }
    # Simplicial: a column whose stored rows lose the fill of its child.
    bad <- small$a; L <- bad@L
    j <- which(L@nz > 2)[1]
    L@nz[j] <- L@nz[j] - 1L; bad@L <- L
    expect_error(.Call(voru:::vida_get_dev, bad), message, fixed = TRUE)
    # Supernodal: an update-matrix or extra-row workspace one short.
    for (k in 5:6) {
        bad <- large$a; bad@L@type[k] <- bad@L@type[k] - 1L
        expect_error(.Call(voru:::vida_get_dev, bad), message, fixed = TRUE)
    }
})
