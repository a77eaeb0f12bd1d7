## The printed summary of a reference fit against the stored output
## (tools/front-summary-expected.R checked its numbers against a dense
## computation before writing it).

test_that("the summary printout of the reference fit matches the stored output", {
    fit <- vlmm(weight ~ Time + (Time | Chick), ChickWeight)
    expected <- readLines(test_path("fixtures", "front-summary.txt"))
    expect_identical(capture.output(print(summary(fit))), expected)
})

test_that("print shows the criterion, the random effects and the fixed effects", {
    fit <- vlmm(weight ~ Time + (Time | Chick), ChickWeight)
    out <- capture.output(print(fit))
    expect_match(out[1], "^Linear mixed model fit by REML: posterior mode$")
    expect_true(any(grepl("^REML criterion 4827\\.53, objective with priors 4824\\.84$", out)))
    expect_identical(capture.output(fit), out)
    ml <- vlmm(weight ~ Time + (Time | Chick), ChickWeight, REML = FALSE, cov.prior = NULL)
    expect_match(capture.output(print(ml))[1], "^Linear mixed model fit by maximum likelihood$")
})
