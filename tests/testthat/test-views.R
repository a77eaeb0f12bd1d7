## The CHOLMOD views of "Zt", "A" and "L" are filled from the checked slots
## directly; they must be the views the host package's own conversions
## build, field for field, for both forms of the factor.

crossedModel <- function(n, levels) {
    set.seed(3)
    f <- lapply(levels, function(l) factor(sample.int(l, n, TRUE)))
    vidaModel(rnorm(n), cbind(1, rnorm(n)), list(list(factor = f[[1]]), list(factor = f[[2]])))
}

test_that("the library's views of sparse matrices and factors are the host's views", {
    small <- crossedModel(400, c(30, 20))
    large <- crossedModel(20000, c(800, 200))
    slopes <- vidaModel(ChickWeight$weight, cbind(1, ChickWeight$Time),
                        list(list(factor = ChickWeight$Chick, Z = cbind(1, ChickWeight$Time))))
    expect_s4_class(small@L, "dCHMsimpl")
    expect_s4_class(large@L, "dCHMsuper")
    for (m in list(small, large, slopes)) {
        q <- m@dims[["q"]]
        expect_identical(native("test_compareFactorViews", m@L, q), character(0))
        for (matrix in list(m@Zt, m@A, new("dgCMatrix", Dim = c(0L, 3L), p = integer(4))))
            expect_identical(native("test_compareSparseViews", matrix), character(0))
    }
})

test_that("the checks behind the views refuse broken rows of a sparse matrix or a supernode", {
    m <- crossedModel(20000, c(800, 200))
    L <- m@L
    # a supernode with two rows or more below its own columns
    s <- which(diff(L@pi) - diff(L@super) >= 2L)[1]
    own <- L@pi[s] + 1L
    below <- L@pi[s] + L@super[s + 1L] - L@super[s] + 1L
    supernodal <- "slot s of L must hold the increasing rows of each supernode"
    q <- m@dims[["q"]]
    sparse <- sprintf(paste("A is not a consistent compressed sparse-column matrix: slot i of A",
                            "must hold increasing row indices in [0, %d) in each column"), q)
    cases <- list(
        list(function(m) { m@L@s[own] <- m@L@s[own] + 1L; m }, supernodal),
        list(function(m) { m@L@s[below + 0:1] <- m@L@s[below + 1:0]; m }, supernodal),
        list(function(m) { m@L@s[L@pi[s + 1L]] <- q; m }, supernodal),
        list(function(m) { m@L@s[below] <- -1L; m }, supernodal),
        list(function(m) { m@A@i[4] <- q; m }, sparse),
        list(function(m) { m@A@i[1] <- -1L; m }, sparse),
        list(function(m) { m@A@i[2] <- m@A@i[1]; m }, sparse),
        list(function(m) { m@A@i[1:2] <- m@A@i[2:1]; m }, sparse))
    for (case in cases) {
        bad <- case[[1]](m)
        expect_identical(.Call(voru:::mer_validate, bad), case[[2]])
        expect_error(.Call(voru:::vida_get_dev, bad), case[[2]], fixed = TRUE)
    }
    expect_true(.Call(voru:::mer_validate, m))
})

## Design weights may be a plain vector of n s values or empty, and an
## empty gradient "V" may be numeric(0): these forms validate, evaluate and
## fit exactly like the builder's matrices. (Set as attributes: the class
## declares both slots as matrices.)
test_that("the vector and empty forms of sqrtXWt and V work like their matrix forms", {
    withForm <- function(m, slotName, value) { attr(m, slotName) <- value; m }
    chick <- as.data.frame(ChickWeight)[as.integer(ChickWeight$Chick) <= 10L, ]
    chick$Chick <- factor(chick$Chick)
    build <- function(...) vidaModel(chick$weight, cbind(1, chick$Time),
                                     list(list(factor = chick$Chick, Z = cbind(1, chick$Time))), ...)
    weighted <- build(weights = rep(c(0.5, 2), length.out = nrow(chick)))
    plain <- build()
    cbpp <- data.frame(incidence = c(2, 3, 4, 0, 3, 1, 1, 8, 2, 0, 2, 2, 0, 2, 0, 5),
                       size = c(14, 12, 9, 5, 22, 18, 21, 22, 16, 16, 20, 10, 10, 9, 6, 18),
                       herd = factor(rep(1:4, each = 4)), period = factor(rep(1:4, 4)))
    binomial <- voru:::vidaGeneralizedModel(cbind(cbpp$incidence, cbpp$size - cbpp$incidence),
                                            ~ period, list(list(factor = "herd")),
                                            family = binomial(), data = cbpp)
    orange <- as.data.frame(Orange)
    orange$Tree <- factor(orange$Tree, levels = unique(orange$Tree))
    nonlinear <- voru:::vidaNonlinearModel(circumference ~ SSlogis(age, Asym, xmid, scal), orange,
                                           start = c(Asym = 190, xmid = 700, scal = 350),
                                           random = list(list(factor = "Tree", parameters = "Asym")))
    cases <- list(
        "linear, weights as a vector" =
            list(weighted, withForm(weighted, "sqrtXWt", as.vector(weighted@sqrtXWt))),
        "linear, both slots numeric(0)" =
            list(plain, withForm(withForm(plain, "sqrtXWt", numeric(0)), "V", numeric(0))),
        "binomial, weights as a vector" =
            list(binomial, withForm(binomial, "sqrtXWt", as.vector(binomial@sqrtXWt))),
        "nonlinear, weights as a vector" =
            list(nonlinear, withForm(nonlinear, "sqrtXWt", as.vector(nonlinear@sqrtXWt))))
    copy <- function(m) unserialize(serialize(m, NULL))
    for (name in names(cases)) {
        matrixForm <- cases[[name]][[1]]
        vectorForm <- cases[[name]][[2]]
        expect_true(.Call(voru:::mer_validate, vectorForm), info = name)
        expect_identical(.Call(voru:::vida_get_dev, copy(vectorForm)),
                         .Call(voru:::vida_get_dev, copy(matrixForm)), info = name)
        a <- copy(matrixForm); b <- copy(vectorForm)
        .Call(voru:::mer_optimize, a)
        .Call(voru:::mer_optimize, b)
        expect_identical(b@deviance, a@deviance, info = name)
        expect_identical(b@ST, a@ST, info = name)
        expect_identical(b@fixef, a@fixef, info = name)
        expect_identical(b@dims[["fitStatus"]], a@dims[["fitStatus"]], info = name)
        expect_identical(as.vector(b@sqrtXWt), as.vector(a@sqrtXWt), info = name)
    }
    # a non-empty V still needs its dimensions
    expect_error(.Call(voru:::vida_get_dev, withForm(nonlinear, "V", as.vector(nonlinear@V))),
                 "slot V of the model must be a double matrix or empty", fixed = TRUE)
})
