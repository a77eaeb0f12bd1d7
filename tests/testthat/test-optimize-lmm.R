## Fits of linear mixed models by mer_optimize against the minimum that
## stats::optim finds on the dense criterion of helper-optimize.R, ML and
## REML, on data sets shipped with R: the criterion, the fixed effects, the
## scale and the covariances; and the fitted state: every slot belongs to
## the final parameters.

optimizeDataCases <- function() {
    co2 <- as.data.frame(CO2); co2$fconc <- factor(co2$conc)
    wb <- warpbreaks; wb$wt <- interaction(wb$wool, wb$tension)
    ## Loblolly's age is centred and scaled here; with the raw age the fit
    ## steps onto a zero intercept scale (test-optimize-boundary.R).
    lob <- as.data.frame(Loblolly); lob$a <- (lob$age - 10) / 5
    list(
        ## correlated random intercepts and slopes
        chick = list(data = as.data.frame(ChickWeight), y = "weight", X = ~ Time,
                     terms = list(list(factor = "Chick", Z = ~ 1 + Time))),
        ## one intercept term and an offset
        orange = list(data = Orange, y = "circumference", X = ~ age,
                      terms = list(list(factor = "Tree")), offset = 0.05 * Orange$age),
        ## crossed intercepts
        co2 = list(data = co2, y = "uptake", X = ~ log(conc) + Type,
                   terms = list(list(factor = "Plant"), list(factor = "fconc"))),
        ## correlated slopes with weights
        loblolly = list(data = lob, y = "height", X = ~ a,
                        terms = list(list(factor = "Seed", Z = ~ 1 + a)),
                        weights = 1 / sqrt(lob$age)),
        ## nested intercepts
        warpbreaks = list(data = wb, y = "breaks", X = ~ tension,
                          terms = list(list(factor = "wool"), list(factor = "wt"))),
        ## intercept only, weights and an offset
        insects = list(data = InsectSprays, y = "count", X = ~ 1,
                       terms = list(list(factor = "spray")),
                       weights = rep(c(1, 2, 0.5), length.out = nrow(InsectSprays)),
                       offset = rep(c(0, 0.3), length.out = nrow(InsectSprays))))
}

## The packed ST vectors of a model, term after term (the optimisation
## vector of a model without covariance priors).
stVector <- function(m) unlist(lapply(m@ST, function(st) c(diag(st), optPacked(st))))

test_that("the dense criterion of the references is the marginal one", {
    case <- optimizeDataCases()$loblolly
    st <- list(matrix(c(0.9, -0.2, 0, 0.3), 2))
    d <- case$data
    marginal <- lmmReference(d$height, model.matrix(case$X, d), lmmDenseZ(case$terms, d),
                             lmmDenseLambda(st, 14L), weights = case$weights)
    dense <- optDenseEvaluate(optSetupOf(case), lmmDenseLambda(st, 14L))
    expect_equal(dense$ML, marginal$ML + marginal$logWeights, tolerance = 1e-12)
    expect_equal(dense$REML, marginal$REML + marginal$logWeights, tolerance = 1e-12)
    expect_equal(dense$beta, marginal$beta, tolerance = 1e-10)
    expect_equal(dense$b, marginal$b, tolerance = 1e-10)
})

test_that("linear fits reach the minimum of the dense criterion, ML and REML", {
    for (name in names(optimizeDataCases())) {
        case <- optimizeDataCases()[[name]]
        for (reml in c(FALSE, TRUE)) {
            label <- sprintf("%s, REML %s", name, reml)
            m <- fitModel(optBuild(case, REML = reml))
            expect_true(m@dims[["fitStatus"]] %in% 3:6, info = label)
            criterion <- if (reml) "REML" else "ML"

            termPriorCases <- rep(list(list(type = "none")), length(case$terms))
            objective <- optObjective(case, termPriorCases, REML = reml)
            start <- stVector(initializedModel(optBuild(case)))
            best <- optMinimum(objective, optStarts(start, objective$lower))
            parts <- objective$parts(best$par)

            fitted <- unname(m@deviance[criterion])
            expect_true(abs(fitted - best$value) <= 1e-6,
                        info = sprintf("%s: criterion %.10f, optim %.10f", label, fitted, best$value))
            expectRelative(m@fixef, parts$e$beta, tol = 1e-4, label = paste(label, "fixef"))
            expectRelative(optFittedSigma(m), sqrt(parts$s2), tol = 1e-4, label = paste(label, "sigma"))
            expectRelative(optFittedCovariances(m), optReferenceCovariances(parts), tol = 1e-4,
                           label = paste(label, "covariances"))

            ## the final state: criterion, u and fixef of the final ST, and ranef = Lambda u
            Lambda <- lmmDenseLambda(m@ST, objective$nlev)
            atFit <- optDenseEvaluate(objective$setup, Lambda)
            expectRelative(fitted, atFit[[criterion]], tol = 1e-10, label = paste(label, "slot"))
            expectRelative(optDesignU(m), atFit$u, tol = 1e-7, label = paste(label, "u"))
            expectRelative(m@fixef, atFit$beta, tol = 1e-7, label = paste(label, "fixef at fit"))
            expectRelative(m@ranef, Lambda %*% optDesignU(m), tol = 1e-10, label = paste(label, "ranef"))
            before <- list(m@deviance, m@u, m@fixef)
            expect_equal(.Call(voru:::vida_get_dev, m), fitted, tolerance = 1e-12)
            expect_equal(list(m@deviance, m@u, m@fixef), before, tolerance = 1e-10)
            expect_true(validateModel(m))
        }
    }
})
