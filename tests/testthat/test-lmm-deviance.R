## The deviance of linear mixed models built from data sets shipped with R,
## at several values of the relative covariance factors, against the dense
## reference of helper-lmm-reference.R: the ML and REML criteria, both
## scale estimates, the fixed effects, the spherical random effects (in the
## factor's row order) and the random effects.

lmmDataCases <- function() {
    co2 <- as.data.frame(CO2); co2$fconc <- factor(co2$conc)
    wb <- warpbreaks; wb$wt <- interaction(wb$wool, wb$tension)
    lob <- as.data.frame(Loblolly)
    insects <- InsectSprays
    list(
        ## correlated random intercepts and slopes
        chick = list(data = as.data.frame(ChickWeight), y = "weight", X = ~ Time,
                     terms = list(list(factor = "Chick", Z = ~ 1 + Time)),
                     ST = list(list(matrix(c(1.5, 0.4, 0, 0.3), 2)),
                               list(matrix(c(0.2, -0.7, 0, 0.05), 2)))),
        ## a single intercept term with an offset
        orange = list(data = Orange, y = "circumference", X = ~ age,
                      terms = list(list(factor = "Tree")), offset = 0.05 * Orange$age,
                      ST = list(list(matrix(0.6)), list(matrix(2.5)))),
        ## crossed intercepts
        co2 = list(data = co2, y = "uptake", X = ~ log(conc) + Type,
                   terms = list(list(factor = "Plant"), list(factor = "fconc")),
                   ST = list(list(matrix(0.8), matrix(0.3)), list(matrix(0.1), matrix(1.7)))),
        ## correlated slopes with weights
        loblolly = list(data = lob, y = "height", X = ~ age,
                        terms = list(list(factor = "Seed", Z = ~ 1 + age)),
                        weights = 1 / sqrt(lob$age),
                        ST = list(list(matrix(c(0.9, -0.2, 0, 0.08), 2)),
                                  list(matrix(c(0.3, 1.1, 0, 0.02), 2)))),
        ## nested intercepts
        warpbreaks = list(data = wb, y = "breaks", X = ~ tension,
                          terms = list(list(factor = "wool"), list(factor = "wt")),
                          ST = list(list(matrix(0.4), matrix(0.7)), list(matrix(1.3), matrix(0.05)))),
        ## six correlated coefficients per level: the factored matrix has
        ## too many products per entry for a planned crossproduct
        six = list(data = as.data.frame(ChickWeight), y = "weight", X = ~ Time,
                   terms = list(list(factor = "Chick", Z = ~ poly(Time, 5))),
                   ST = list(list(local({ st <- diag(c(1.2, 0.8, 0.5, 0.3, 0.2, 0.1))
                                          st[lower.tri(st)] <- seq(-0.3, 0.4, length.out = 15); st })))),
        ## intercept only, weights and an offset
        insects = list(data = insects, y = "count", X = ~ 1,
                       terms = list(list(factor = "spray")),
                       weights = rep(c(1, 2, 0.5), length.out = nrow(insects)),
                       offset = rep(c(0, 0.3), length.out = nrow(insects)),
                       ST = list(list(matrix(0.5)), list(matrix(3)))))
}

lmmBuild <- function(case, REML = FALSE, ...) {
    d <- case$data
    vidaModel(d[[case$y]], case$X, case$terms, weights = case$weights, offset = case$offset,
              REML = REML, data = d, ...)
}

lmmCaseReference <- function(case, st) {
    d <- case$data
    Z <- lmmDenseZ(case$terms, d)
    nlev <- vapply(case$terms, function(t) nlevels(droplevels(factor(d[[t$factor]]))), 1L)
    lmmReference(d[[case$y]], model.matrix(case$X, d), Z, lmmDenseLambda(st, nlev),
                 weights = case$weights, offset = case$offset)
}

test_that("ML and REML criteria, scales and effects match the dense reference", {
    for (name in names(lmmDataCases())) {
        case <- lmmDataCases()[[name]]
        for (k in seq_along(case$ST)) {
            st <- case$ST[[k]]
            ref <- lmmCaseReference(case, st)
            for (reml in c(FALSE, TRUE)) {
                label <- sprintf("%s, point %d, REML %s", name, k, reml)
                m <- lmmBuild(case, REML = reml)
                m@ST <- st
                value <- .Call(voru:::vida_get_dev, m)
                dev <- m@deviance
                ## The engine's criteria treat the weights as known and leave out
                ## their constant -sum(log w) of the marginal -2 log-likelihood.
                expectRelative(value, if (reml) ref$REML + ref$logWeights else ref$ML + ref$logWeights,
                               label = paste(label, "value"))
                expectRelative(dev["ML"], ref$ML + ref$logWeights, label = paste(label, "ML"))
                expectRelative(dev["REML"], ref$REML + ref$logWeights, label = paste(label, "REML"))
                expectRelative(dev["logDetL2"], ref$logDetL2, label = paste(label, "logDetL2"))
                expectRelative(dev["sigmaML"], ref$sigmaML, label = paste(label, "sigmaML"))
                expectRelative(dev["sigmaREML"], ref$sigmaREML, label = paste(label, "sigmaREML"))
                expectRelative(m@fixef, ref$beta, label = paste(label, "fixef"))
                expectRelative(m@u, ref$u[m@L@perm + 1L], label = paste(label, "u"))
                expect_equal(unname(dev["discrepancy"]), unname(dev["weightedRSS"]))
                expectRelative(dev["pwrss"], dev["weightedRSS"] + dev["uSquared"],
                               label = paste(label, "pwrss"))
                .Call(voru:::mer_update_ranef, m)
                expectRelative(m@ranef, ref$b, label = paste(label, "ranef"))
            }
        }
    }
})

test_that("the approximate deviance equals the full one when the scale is profiled", {
    case <- lmmDataCases()$loblolly
    m <- lmmBuild(case)
    m@ST <- case$ST[[1]]
    before <- m@deviance[c("sigmaML", "sigmaREML")]
    approx <- .Call(voru:::vida_approximate_dev, m)
    expect_identical(m@deviance[c("sigmaML", "sigmaREML")], before)
    full <- .Call(voru:::vida_get_dev, m)
    expect_equal(approx, full, tolerance = 1e-12)
    expect_false(isTRUE(all.equal(unname(m@deviance["sigmaML"]), unname(before["sigmaML"]))))
})

test_that("a residual-weight slot changes the denominator of sigmaML only", {
    case <- lmmDataCases()$orange
    m <- lmmBuild(case)
    m@ST <- case$ST[[1]]
    ref <- lmmCaseReference(case, case$ST[[1]])
    rw <- sqrt(rep(c(0.5, 1.5), length.out = length(m@y)))
    m@sqrtrWt <- rw
    .Call(voru:::vida_get_dev, m)
    expectRelative(m@deviance["ML"], ref$ML)
    expectRelative(m@deviance["sigmaML"], sqrt(ref$sigmaML^2 * ref$n / sum(rw^2)))
})

test_that("designs of one to six columns, weighted or not, give the dense reference", {
    # The fixed-effect cross-products take a one-pass route for up to four
    # columns and the BLAS kernels beyond; both must give the same criteria.
    set.seed(11)
    n <- 60
    d <- data.frame(g = factor(sample.int(7, n, TRUE)))
    covariates <- cbind(1, matrix(rnorm(n * 5), n))
    y <- as.vector(covariates %*% c(2, 1, -1, 0.5, 0, 3)) + rnorm(7)[d$g] + rnorm(n)
    terms <- list(list(factor = d$g))
    st <- list(matrix(0.8))
    for (p in 1:6) for (weights in list(NULL, seq(0.5, 2, length.out = n))) {
        X <- covariates[, seq_len(p), drop = FALSE]
        label <- sprintf("p = %d, %s", p, if (is.null(weights)) "unweighted" else "weighted")
        ref <- lmmReference(y, X, lmmDenseZ(terms, d), lmmDenseLambda(st, 7L), weights = weights)
        m <- vidaModel(y, X, terms, weights = weights, REML = TRUE)
        m@ST <- st
        expectRelative(.Call(voru:::vida_get_dev, m), ref$REML + ref$logWeights, label = label)
        expectRelative(m@deviance["ML"], ref$ML + ref$logWeights, label = label)
        expectRelative(m@fixef, ref$beta, label = label)
    }
})
