## Prior codes, the top-level comma search, completion of the prior slots
## and the printout of the priors.

priorModel <- function(nt = 2L) {
    d <- data.frame(x = rep(0:2, 4), g = factor(rep(1:4, each = 3)), h = factor(rep(1:3, 4)))
    d$y <- d$x + sin(seq_len(12))
    terms <- list(list(factor = "g", Z = ~ 1 + x), list(factor = "h"))[seq_len(nt)]
    vidaModel(d$y, ~ x, terms, data = d)
}

## The console output of a printing harness routine.
printed <- function(name, x) capture.output(invisible(native(name, x)))

prior <- function(type = integer(0), families = integer(0), scales = integer(0),
                  hyperparameters = numeric(0))
    new("vidaPrior", type = type, families = families, scales = scales,
        hyperparameters = hyperparameters)

test_that("the enumerations name the codes in code order", {
    expect_identical(.Call(voru:::vida_getTypeEnumeration),
                     c("none", "direct", "correlation", "spectral"))
    expect_identical(.Call(voru:::vida_getFamilyEnumeration),
                     c("flat", "gamma", "inverse.gamma", "wishart", "inverse.wishart",
                       "normal", "mvt", "point"))
    expect_identical(.Call(voru:::vida_getScaleEnumeration),
                     c("sd", "var", "absolute", "common"))
})

test_that("vida_findCommaInList finds the first comma outside parentheses", {
    find <- function(x) .Call(voru:::vida_findCommaInList, x)
    expect_identical(find(c("a(b,c),d", "a,b", "abc", "(a,b)", ")a,b", "", ",")),
                     c(7L, 2L, NA, NA, NA, NA, 1L))
    expect_identical(find(c("x", NA)), c(NA_integer_, NA_integer_))
    expect_null(find(character(0)))
    ## an element marked UTF-8 is scanned like the others, and so are the
    ## elements after it
    marked <- enc2utf8("a,\u00e9")
    expect_identical(Encoding(marked), "UTF-8")
    expect_identical(find(c(marked, "b(c,d),e")), c(2L, 7L))
    ## an element marked as bytes has no translation: NA, and the scan goes on
    bytes <- "a,\xff"
    Encoding(bytes) <- "bytes"
    expect_identical(Encoding(bytes), "bytes")
    expect_identical(find(c(bytes, "c,d")), c(NA, 2L))
    ## positions count characters, not bytes
    if (isTRUE(l10n_info()[["UTF-8"]]))
        expect_identical(find(c("\u00e9\u00e9,b", "(\u00e9,a),b")), c(3L, 6L))
    expect_error(find(1:3), "non-character argument")
    expect_error(find(NULL), "non-character argument")
})

test_that("missing covariance priors are completed as type none", {
    m <- priorModel()
    completed <- native("test_guaranteeValidPrior", m)
    expect_null(m@cov.prior)                       # the argument is untouched
    expect_length(completed@cov.prior, 2L)
    for (p in c(completed@cov.prior, completed@fixef.prior, completed@var.prior)) {
        expect_s4_class(p, "vidaPrior")
        expect_identical(p@type, 0L)
        expect_length(p@families, 0L)
        expect_length(p@hyperparameters, 0L)
    }
})

test_that("covariance priors are resized to dims['nt'] and null elements filled", {
    m <- priorModel()
    a <- prior(1L, 1L, 0L, c(2, 3))
    b <- prior(3L, c(1L, 2L), c(0L, 1L), 1:4 / 2)
    c3 <- prior(2L, c(0L, 0L, 4L), integer(0), 5)
    m@cov.prior <- list(a, b, c3)
    expect_identical(native("test_guaranteeValidPrior", m)@cov.prior, list(a, b))
    m@cov.prior <- list(b)
    out <- native("test_guaranteeValidPrior", m)@cov.prior
    expect_length(out, 2L)
    expect_identical(out[[1]], b)
    expect_identical(out[[2]], prior(0L))
    m@cov.prior <- list(NULL, a)
    expect_identical(native("test_guaranteeValidPrior", m)@cov.prior, list(prior(0L), a))
})

test_that("single priors keep their content and get a type when it is empty", {
    m <- priorModel()
    m@fixef.prior <- prior(integer(0), 5L, 2L, c(0, 0.5))
    m@var.prior <- prior(1L, 7L, 1L, 4)
    out <- native("test_guaranteeValidPrior", m)
    expect_identical(out@fixef.prior, prior(0L, 5L, 2L, c(0, 0.5)))
    expect_identical(out@var.prior, m@var.prior)
})

test_that("the printout of completed default priors", {
    out <- printed("test_printAllPriors", native("test_guaranteeValidPrior", priorModel()))
    none <- c("  type      : none", "  families  :", "  scales    :", "  parameters:", "")
    expect_identical(out, c("covariance prior:", none, none, "fixef prior:", none,
                            "var prior:", none))
})

test_that("the printout of a prior shows abbreviations, scale names and six decimals", {
    p <- prior(2L, c(1L, 1L, 3L), c(0L, 1L), c(2.5, 1, 3, 0.25, -1))
    expect_identical(printed("test_printPrior", p),
                     c("  type      : correlation",
                       "  families  : gamm gamm wish",
                       "  scales    : sd var",
                       "  parameters: 2.500000 1.000000 3.000000 0.250000 -1.000000"))
    all <- prior(1L, 0:7, 0:3, c(2.5, 1))
    expect_identical(printed("test_printPrior", all)[2:4],
                     c("  families  :    1 gamm igam wish iwsh nrml  mvt  pnt",
                       "  scales    : sd var absolute common",
                       "  parameters: 2.500000 1.000000"))
})

test_that("printPriors shows what the library prints for a completed model", {
    m <- priorModel()
    m@cov.prior <- list(prior(3L, c(1L, 2L), c(0L, 1L), c(1, 2, 3, 4)))
    m@fixef.prior <- prior(1L, 5L, 3L, c(0, 0.5))
    m@var.prior <- prior(1L, 7L, 0L, 2)
    completed <- native("test_guaranteeValidPrior", m)
    expected <- printed("test_printAllPriors", completed)
    expect_identical(capture.output(printPriors(m)), expected)
    expect_identical(expected[1:6], c("covariance prior:", "  type      : spectral",
                                      "  families  : gamm igam", "  scales    : sd var",
                                      "  parameters: 1.000000 2.000000 3.000000 4.000000", ""))
    expect_identical(capture.output(printPriors(priorModel())),
                     printed("test_printAllPriors", native("test_guaranteeValidPrior", priorModel())))
})
