## A model's deep copy (copyModel) shares no vector the registered routines
## write into: evaluating, refitting or moving the copy leaves the original
## as it was, bit for bit, for the three kinds of model.

## Every slot's value, the environment as the list of its bindings.
slotValues <- function(m)
    lapply(setNames(slotNames(m), slotNames(m)), function(s) {
        value <- slot(m, s)
        if (is.environment(value)) as.list(value, all.names = TRUE, sorted = TRUE) else value
    })

test_that("a copied model is evaluated and refitted without touching the original", {
    models <- list(
        linear = vlmm(distance ~ age + (age | Subject), nlme::Orthodont, cov.prior = "none"),
        generalised = vglmm(count ~ 1 + (1 | spray), InsectSprays, family = poisson),
        nonlinear = vnlmm(circumference ~ SSlogis(age, Asym, xmid, scal), Orange,
                          random = Asym ~ 1 | Tree, start = c(Asym = 200, xmid = 700, scal = 350)))
    for (kind in names(models)) {
        original <- voru:::modelCopy(models[[kind]])
        before <- unserialize(serialize(slotValues(original), NULL))
        copy <- voru:::copyModel(original)
        expect_equal(slotValues(copy), before, info = kind)
        pars <- .Call(voru:::mer_ST_getPars, copy)
        .Call(voru:::mer_ST_setPars, copy, pars * 1.5)
        copy@fixef[] <- copy@fixef * 0.9
        .Call(voru:::vida_get_dev, copy)
        .Call(voru:::mer_optimize, copy)
        expect_false(isTRUE(all.equal(copy@ST, original@ST)), info = kind)
        expect_identical(slotValues(original), before, info = kind)
        ## the copy's environment is its own frame, with the same enclosure
        expect_false(identical(copy@env, original@env), info = kind)
        expect_identical(parent.env(copy@env), parent.env(original@env), info = kind)
    }
})
