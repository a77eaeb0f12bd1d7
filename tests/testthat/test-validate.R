## Validation of model objects: builder objects pass; each mutation gives
## the message of the first check that fails.

validateData <- function() {
    d <- data.frame(x = rep(c(0, 1, 2), 8),
                    g = factor(rep(c("a", "b", "c", "d"), each = 6)),
                    h = factor(rep(1:3, 8)),
                    k = factor(rep(c("u", "v"), 12)))
    d$y <- 1 + d$x + sin(seq_len(24))
    d
}

oneTerm <- function() {
    d <- validateData()
    vidaModel(d$y, ~ x, list(list(factor = "g", Z = ~ 1)), data = d)
}
crossed <- function() {
    d <- validateData()
    vidaModel(d$y, ~ x, list(list(factor = "g", Z = ~ 1), list(factor = "h", Z = ~ 1)), data = d)
}

## Sets a slot without the class's check of its value, as a broken host
## object would hold it.
setRaw <- function(m, name, value) {
    attr(m, name) <- value
    m
}

test_that("builder objects of several shapes pass", {
    d <- validateData()
    models <- list(
        one = oneTerm(),
        crossed = crossed(),
        three = vidaModel(d$y, ~ x, list(list(factor = "g", Z = ~ 1 + x + I(x^2))), data = d),
        shared = vidaModel(d$y, ~ 1, list(list(factor = "g", Z = ~ 1), list(factor = "g", Z = ~ 0 + x)),
                           data = d),
        weighted = vidaModel(d$y, ~ x, list(list(factor = "g", Z = ~ 1 + x)), data = d,
                             weights = seq(1, 2, length.out = 24)),
        offset = vidaModel(d$y, ~ x, list(list(factor = "h")), data = d, offset = d$x / 3),
        agq = {
            m <- oneTerm(); m@dims[["nAGQ"]] <- 3L; m
        })
    for (name in names(models)) expect_true(validateModel(models[[name]]), info = name)
})

test_that("each mutation reports the first failing check", {
    agq <- function(m) { m@dims[["nAGQ"]] <- 3L; m }
    cases <- list(
        list("nt = 0, whatever else", function(m) { m@dims[["nt"]] <- 0L; names(m@dims) <- NULL; m@eta <- numeric(0); m },
             "Slot ST must have length dims['nt']"),
        list("ST too long", function(m) { m@ST <- c(m@ST, list(diag(1))); m },
             "Slot ST must have length dims['nt']"),
        list("assign missing", function(m) { attr(m@flist, "assign") <- NULL; m },
             "Slot flist must have integer attribute 'assign' of length dims['nt']"),
        list("assign double", function(m) { attr(m@flist, "assign") <- c(1, 2); m },
             "Slot flist must have integer attribute 'assign' of length dims['nt']"),
        list("assign short", function(m) { attr(m@flist, "assign") <- 1L; m },
             "Slot flist must have integer attribute 'assign' of length dims['nt']"),
        list("nAGQ 0", function(m) { m@dims[["nAGQ"]] <- 0L; m }, "nAGQ must be positive"),
        list("nAGQ 3, two factors, later checks broken too",
             function(m) { m <- agq(m); m@eta <- numeric(0); m@Gp <- 1L; m },
             "AGQ method requires a single grouping factor"),
        list("assign out of range", function(m) { attr(m@flist, "assign") <- c(1L, 3L); m },
             "All elements of the assign attribute must be in [1,length(flist)]"),
        list("assign zero", function(m) { attr(m@flist, "assign") <- c(0L, 2L); m },
             "All elements of the assign attribute must be in [1,length(flist)]"),
        list("Gp short", function(m) { m@Gp <- m@Gp[1:2]; m }, "Slot Gp must have length dims['nt'] + 1"),
        list("Gp start", function(m) { m@Gp[1] <- 1L; m }, "Gp[1] != 0 or Gp[dims['nt'] + 1] != dims['q']"),
        list("Gp end", function(m) { m@Gp[3] <- 6L; m }, "Gp[1] != 0 or Gp[dims['nt'] + 1] != dims['q']"),
        list("deviance unnamed", function(m) { names(m@deviance) <- NULL; m },
             "deviance slot not named or incorrect length"),
        list("deviance short", function(m) { m@deviance <- m@deviance[-13]; m },
             "deviance slot not named or incorrect length"),
        list("dims unnamed", function(m) { names(m@dims) <- NULL; m },
             "dims slot not named or incorrect length"),
        list("dims long", function(m) { m@dims <- c(m@dims, extra = 0L); m },
             "dims slot not named or incorrect length"),
        list("dims short past the counts", function(m) { m@dims <- m@dims[1:15]; m },
             "dims slot not named or incorrect length"),
        list("dims shorter than the counts", function(m) { m@dims <- m@dims[1:5]; m },
             "dims slot not named or incorrect length"),
        list("dims empty", function(m) { m@dims <- integer(0); m },
             "dims slot not named or incorrect length"),
        list("L in LDL' form", function(m) {
            m@L <- Matrix::Cholesky(Matrix::tcrossprod(m@A), LDL = TRUE, super = FALSE, Imult = 1); m
        }, "Slot L must be a monotonic LL' factorization of size dims['q']"),
        list("L of the wrong order", function(m) {
            m@L <- Matrix::Cholesky(Matrix::tcrossprod(m@A[-1, ]), LDL = FALSE, super = FALSE, Imult = 1); m
        }, "Slot L must be a monotonic LL' factorization of size dims['q']"),
        list("Zt columns", function(m) { m@Zt <- Matrix::cbind2(m@Zt, m@Zt[, 1, drop = FALSE]); m },
             "Slot Zt must by dims['q']  by dims['n']*dims['s']"),
        list("Zt columns with s = 2", function(m) { m@dims[["s"]] <- 2L; m },
             "Slot Zt must by dims['q']  by dims['n']*dims['s']"),
        list("A columns", function(m) { m@A <- m@A[, -1]; m },
             "Slot A must be dims['q']  by dims['n']*dims['s']"),
        list("A rows", function(m) { m@A <- m@A[-1, ]; m },
             "Slot A must be dims['q']  by dims['n']*dims['s']"),
        list("empty eta", function(m) { m@eta <- numeric(0); m }, "Slot eta must have length 24."),
        list("fixef long", function(m) { m@fixef <- numeric(3); m }, "Slot fixef must have length 2."),
        list("muEta short", function(m) { m@muEta <- numeric(3); m }, "Slot muEta must have length 24."),
        list("mu empty", function(m) { m@mu <- numeric(0); m }, "Slot mu must have length 24."),
        list("offset short", function(m) { m@offset <- 1; m }, "Slot offset must have length 24."),
        list("pWt long", function(m) { m@pWt <- numeric(25); m }, "Slot pWt must have length 24."),
        list("ranef", function(m) { m@ranef <- numeric(1); m }, "Slot ranef must have length 7."),
        list("resid", function(m) { m@resid <- numeric(1); m }, "Slot resid must have length 24."),
        list("sqrtrWt", function(m) { m@sqrtrWt <- numeric(1); m }, "Slot sqrtrWt must have length 24."),
        list("u", function(m) { m@u <- numeric(0); m }, "Slot u must have length 7."),
        list("V", function(m) { m@V <- matrix(0, 3, 1); m }, "Slot V must have length 24."),
        list("var", function(m) { m@var <- numeric(2); m }, "Slot var must have length 24."),
        list("y", function(m) { m@y <- numeric(23); m }, "Slot y must have length 24."),
        list("first failing vector slot wins", function(m) { m@y <- 1; m@mu <- 1; m },
             "Slot mu must have length 24."),
        list("X columns", function(m) { m@X <- m@X[, 1, drop = FALSE]; m },
             "Slot X must be a numeric matrix of size 24 by 2"),
        list("X integer", function(m) { storage.mode(m@X) <- "integer"; m },
             "Slot X must be a numeric matrix of size 24 by 2"),
        list("RZX transposed", function(m) { m@RZX <- t(m@RZX); m },
             "Slot RZX must be a numeric matrix of size 7 by 2"),
        list("RX not a matrix", function(m) { setRaw(m, "RX", numeric(4)) },
             "Slot RX must be a numeric matrix of size 2 by 2"),
        list("flist element not a factor", function(m) { m@flist[[2]] <- as.integer(m@flist[[2]]); m },
             "flist must be a list of factors"),
        list("ST not square", function(m) { m@ST[[2]] <- matrix(1, 1, 2); m },
             "Slot ST must be a list of square numeric matrices"),
        list("ST integer", function(m) { m@ST[[1]] <- matrix(1L); m },
             "Slot ST must be a list of square numeric matrices"))
    for (case in cases) {
        m <- case[[2]](crossed())
        expect_identical(validateModel(m), case[[3]], info = case[[1]])
    }
})

test_that("optional slots may be empty; the counts use n, p, q and s", {
    m <- crossed()
    m@offset <- numeric(0); m@pWt <- numeric(0); m@var <- numeric(0)
    expect_true(validateModel(m))
    m@muEta <- numeric(24); m@sqrtrWt <- numeric(24); m@V <- matrix(0, 24, 1)
    m@offset <- numeric(24); m@pWt <- rep(1, 24); m@var <- rep(1, 24)
    expect_true(validateModel(m))
})

test_that("term checks run term by term: Gp (0, 4, 2, 6) fails at the second term", {
    d <- validateData()
    d$one <- factor(rep("a", 24))
    d$two <- factor(rep("b", 24))
    m <- vidaModel(d$y, ~ x, list(list(factor = "g"), list(factor = "one"), list(factor = "two")),
                   data = d)
    expect_identical(m@Gp, c(0L, 4L, 5L, 6L))
    expect_true(validateModel(m))
    m@Gp <- c(0L, 4L, 2L, 6L)
    m@ST[[3]] <- matrix(1, 1, 2)                # a later term's failure is not reached
    expect_identical(validateModel(m), "Gp must be non-decreasing")
    m@ST[[2]] <- matrix(1, 2, 1)                # the second term's ST is checked before its Gp
    expect_identical(validateModel(m), "Slot ST must be a list of square numeric matrices")
})

test_that("a pattern-only factor in L is judged by its order and flags, not refused", {
    pattern <- function(L) {
        slots <- setdiff(slotNames("nCHMsimpl"), "x")
        do.call(new, c(list("nCHMsimpl"), lapply(setNames(slots, slots), slot, object = L)))
    }
    m <- crossed()
    m@L <- pattern(m@L)
    expect_true(validateModel(m))
    m@L <- pattern(Matrix::Cholesky(Matrix::tcrossprod(m@A), LDL = TRUE, super = FALSE, Imult = 1))
    expect_identical(validateModel(m), "Slot L must be a monotonic LL' factorization of size dims['q']")
})

test_that("validation leaves the object unchanged and answers objects of the wrong classes", {
    m <- crossed()
    m@eta <- numeric(0)
    before <- lapply(setdiff(slotNames(m), "env"), function(s) unserialize(serialize(slot(m, s), NULL)))
    expect_type(validateModel(m), "character")
    after <- lapply(setdiff(slotNames(m), "env"), function(s) slot(m, s))
    expect_identical(after, before)
    # a message, never an error, for slots of the wrong class or type
    expect_identical(validateModel(setRaw(crossed(), "L", diag(2))),
                     "slot L of the model must be a sparse Cholesky factor (\"CHMfactor\")")
    expect_identical(validateModel(setRaw(crossed(), "Zt", as.matrix(crossed()@Zt))),
                     "slot Zt of the model must be a \"dgCMatrix\"")
    expect_identical(validateModel(setRaw(crossed(), "dims", as.numeric(crossed()@dims))),
                     "slot dims of the model must be an integer vector")
    expect_error(validateModel(list()), "class")
})

test_that("a nonlinear model with s = 2 needs an n x 2 gradient V", {
    d <- validateData()
    base <- oneTerm()
    n <- nrow(d)
    Zt <- cbind(base@Zt, 2 * base@Zt)
    V <- matrix(seq(0.5, 1.5, length.out = 2 * n), n, 2, dimnames = list(NULL, c("a", "b")))
    nonlinear <- function(V)
        voru:::newVida(y = base@y, X = rbind(base@X, base@X), Zt = Zt, A = Zt, Gp = base@Gp,
                       ST = base@ST, flist = base@flist, sqrtXWt = matrix(1, n, 2), s = 2L,
                       V = V, Cm = base@Zt)
    expect_true(.Call(voru:::mer_validate, nonlinear(V)))
    expect_identical(.Call(voru:::mer_validate, nonlinear(V[, 1, drop = FALSE])),
                     sprintf("Slot V must have length %d.", 2L * n))
})
