## A fit decodes its model once: the number of slot reads inside
## mer_optimize (counted by the test harness, whose slot utilities count
## their calls) does not grow with the number of evaluations.

slotReadModels <- function() {
    chick <- as.data.frame(ChickWeight)
    linear <- vidaModel(chick$weight, cbind(1, chick$Time),
                        list(list(factor = chick$Chick, Z = cbind(1, chick$Time))),
                        cov.prior = list(priorCorrelation(list(priorGamma(2, 1), priorFlat()),
                                                          priorInverseWishart(4, diag(2)))))
    es <- datasets::esoph
    trials <- es$ncases + es$ncontrols
    generalized <- vidaGeneralizedModel(es$ncases / trials, ~ agegp, list(list(factor = "alcgp")),
                                        data = es, weights = trials, family = binomial(),
                                        fixef.prior = priorNormal(sd = 10, p = 6))
    quadrature <- vidaGeneralizedModel(es$ncases / trials, ~ agegp, list(list(factor = "alcgp")),
                                       data = es, weights = trials, family = binomial(), nAGQ = 5L)
    orange <- as.data.frame(Orange)
    orange$Tree <- factor(orange$Tree, levels = unique(orange$Tree))
    nonlinear <- vidaNonlinearModel(circumference ~ SSlogis(age, Asym, xmid, scal), orange,
                                    start = c(Asym = 190, xmid = 700, scal = 350),
                                    random = list(list(factor = "Tree", parameters = "Asym")))
    list(linear = linear, generalized = generalized, quadrature = quadrature,
         nonlinear = nonlinear)
}

test_that("the slot reads of a fit do not grow with its evaluations", {
    for (name in names(models <- slotReadModels())) {
        reads <- status <- integer(0)
        for (maxEval in c(10L, 50L)) {
            m <- unserialize(serialize(models[[name]], NULL))
            m@dims[["maxEval"]] <- maxEval
            reads[[as.character(maxEval)]] <- native("test_countFitSlotReads", m)
            status[[as.character(maxEval)]] <- m@dims[["fitStatus"]]
        }
        # the short fit stopped at its limit, so the long one evaluated more
        expect_identical(status[["10"]], 9L, info = name)
        expect_gt(reads[["10"]], 0)
        expect_identical(reads[["50"]], reads[["10"]], info = name)
    }
})
