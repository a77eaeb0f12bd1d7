## The nonlinear-model builder: the stacked designs against their
## definitions, the evaluation environment, the gradient's parameter order,
## and the arguments it refuses.

test_that("logistic growth on Orange: designs, environment, weights and factor", {
    or <- datasets::Orange
    n <- nrow(or)
    m <- orangeModel(c("Asym", "xmid"))
    expect_true(validateModel(m))
    expect_equal(unname(m@dims[c("nt", "n", "p", "q", "s", "nST", "vTyp", "scaleFlag", "nAGQ")]),
                 c(1L, n, 3L, 10L, 3L, 3L, 1L, 1L, 1L))
    ## parameter j in rows (j - 1) n + 1 ... j n of X and columns of Zt
    expect_equal(unname(m@X), diag(3) %x% matrix(1, n, 1))
    expect_identical(colnames(m@X), c("Asym", "xmid", "scal"))
    tree <- sapply(levels(or$Tree), function(l) as.numeric(or$Tree == l))
    Z <- cbind(rbind(tree, 0 * tree, 0 * tree), rbind(0 * tree, tree, 0 * tree))
    expect_equal(unname(as.matrix(m@Zt)), unname(t(Z)))
    expect_identical(m@flist$Tree, or$Tree)
    ## the model at the start values
    start <- local({
        Asym <- rep(192, n); xmid <- rep(728, n); scal <- rep(353, n)
        SSlogis(or$age, Asym, xmid, scal)
    })
    expect_equal(m@eta, as.vector(start))
    expect_equal(unname(m@V), unname(attr(start, "gradient")))
    expect_identical(colnames(m@V), c("Asym", "xmid", "scal"))
    expect_equal(m@fixef, c(192, 728, 353))
    expect_equal(m@resid, or$circumference - as.vector(start))
    expect_identical(m@nlmodel, quote(SSlogis(age, Asym, xmid, scal)))
    expect_equal(get("age", m@env), or$age)
    expect_identical(get("xmid", m@env), rep(728, n))
    ## Cm = sum_j A[, block j] diag(V[, j]) on the union of the patterns
    A <- as.matrix(m@A)
    folded <- Reduce(`+`, lapply(1:3, function(j) A[, (j - 1) * n + 1:n] %*% diag(m@V[, j])))
    expect_equal(unname(as.matrix(m@Cm)), folded)
    expect_equal(m@L@Dim, c(10L, 10L))
    expect_length(m@Cx, 0L)
    for (empty in c("muEta", "var", "pWt", "sqrtrWt", "offset"))
        expect_length(slot(m, empty), 0L)
    expect_equal(m@sqrtXWt, m@V)
    ## quadrature table and prior weights
    w <- rep(c(1, 2), length.out = n)
    mq <- orangeModel("Asym", nAGQ = 5, weights = w)
    expect_true(validateModel(mq))
    expect_length(mq@ghx, 5L)
    expect_equal(sum(mq@ghw), sqrt(pi))
    expect_equal(mq@pWt, w)
    expect_equal(mq@sqrtXWt, sqrt(w) * mq@V)
})

test_that("parameters follow the gradient's columns, whatever the call's names and start's order", {
    or <- datasets::Orange
    ## deriv() names the gradient by its formals A, m, s, bound by the call
    logis <- deriv(~ A / (1 + exp((m - x) / s)), c("A", "m", "s"), function(x, A, m, s) NULL)
    byDeriv <- vidaNonlinearModel(circumference ~ logis(age, Asym, xmid, scal), data = or,
                                  start = c(scal = 353, xmid = 728, Asym = 192),
                                  random = list(factor = "Tree", parameters = "xmid"))
    expect_identical(colnames(byDeriv@V), c("Asym", "xmid", "scal"))
    expect_equal(byDeriv@fixef, c(192, 728, 353))
    expect_true(validateModel(byDeriv))
    ## a selfStart model names the gradient by the call's arguments
    renamed <- vidaNonlinearModel(circumference ~ SSlogis(age, a, b, c), data = or,
                                  start = c(c = 353, a = 192, b = 728),
                                  random = list(factor = "Tree", parameters = c("b", "a")))
    expect_identical(colnames(renamed@V), c("a", "b", "c"))
    expect_equal(renamed@fixef, c(192, 728, 353))
    ## a covariate in the design of a parameter
    grouped <- transform(or, big = as.numeric(Tree %in% c("4", "5")))
    withCovariate <- vidaNonlinearModel(circumference ~ SSlogis(age, Asym, xmid, scal),
                                        data = grouped, start = c(Asym = 192, xmid = 728, scal = 353),
                                        fixed = list(Asym = ~ big),
                                        random = list(factor = "Tree", parameters = "Asym"))
    expect_identical(colnames(withCovariate@X), c("Asym.(Intercept)", "Asym.big", "xmid", "scal"))
    expect_equal(withCovariate@X[1:35, 2], grouped$big)
    expect_equal(withCovariate@fixef, c(192, 0, 728, 353))
    expect_true(validateModel(withCovariate))
})

test_that("the builder refuses what it cannot build", {
    or <- datasets::Orange
    f <- circumference ~ SSlogis(age, Asym, xmid, scal)
    start <- c(Asym = 192, xmid = 728, scal = 353)
    tree <- list(factor = "Tree", parameters = "Asym")
    noGradient <- function(x, A) A * x
    cases <- list(
        list(args = list(f, or, unname(start), tree), message = "named numeric vector"),
        list(args = list(f, or, c(start, extra = 1), tree), message = "do not name the parameters"),
        list(args = list(circumference ~ noGradient(age, A), or, c(A = 1), tree),
             message = "\"gradient\" attribute"),
        list(args = list(f, or, start, list(factor = "Tree", parameters = "Asymp")),
             message = "term 1: parameters must name"),
        list(args = list(f, or, start, list(factor = "Plant", parameters = "Asym")),
             message = "no column \"Plant\""),
        list(args = list(~ SSlogis(age, Asym, xmid, scal), or, start, tree),
             message = "two-sided formula"),
        list(args = list(f, or, start, list(tree, list(factor = rep(1:5, 7), parameters = "xmid")),
                         nAGQ = 3), message = "single grouping factor"),
        list(args = list(f, or, start, tree, fixed = list(Asym = ~ 0 + age)),
             message = "needs an intercept"),
        ## the quadrature limit and the weights are checked as in the other builders
        list(args = list(f, or, start, tree, nAGQ = 301), message = "nAGQ must be one positive whole number, at most 300"),
        list(args = list(f, or, start, tree, weights = rep(-1, 35)), message = "weights must be non-negative"),
        list(args = list(f, or, start, tree, weights = rep(1, 3)), message = "weights must have one entry per observation"))
    for (case in cases)
        expect_error(do.call(vidaNonlinearModel, case$args), case$message, fixed = TRUE,
                     info = case$message)
})
