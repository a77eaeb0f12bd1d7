## A fit refuses data it cannot start from, by slot, before it writes
## anything (the switches of dims are in test-robustness.R).

test_that("mer_optimize refuses a non-finite response, offset, design entry or weight", {
    d <- as.data.frame(ChickWeight)[1:60, ]
    d$Chick <- factor(d$Chick)
    build <- function() vidaModel(d$weight, cbind(1, d$Time), list(list(factor = d$Chick)),
                                  weights = rep(1:2, 30), offset = rep(0.5, 60))
    cases <- list(list(function(m) { m@y[7] <- NA; m }, "Slot y must hold finite numbers for a fit (entry 7 is not)"),
                  list(function(m) { m@offset[3] <- Inf; m }, "Slot offset must hold finite numbers"),
                  list(function(m) { m@X[5, 2] <- NaN; m }, "Slot X must hold finite numbers"),
                  list(function(m) { m@sqrtXWt[2, 1] <- -Inf; m }, "Slot sqrtXWt must hold finite numbers"))
    for (case in cases) {
        m <- case[[1]](build())
        before <- unserialize(serialize(list(m@ST, m@fixef, m@deviance), NULL))
        expect_error(.Call(voru:::mer_optimize, m), case[[2]], fixed = TRUE)
        expect_identical(list(m@ST, m@fixef, m@deviance), before)
    }
    expect_null(.Call(voru:::mer_optimize, build()))
})
