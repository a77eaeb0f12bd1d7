## Benchmark of fits as users make them (vlmm, vglmm) against the floor of
## their design:
##   floor = (objective evaluations the optimiser asks for)
##           x (one bare numeric refactorisation of the model's sparse matrix
##              through Matrix, update(L, M, mult = 1))
##           + (the build of the model: vlmm or vglmm up to the optimiser,
##              model frame, designs, factor and starting values);
## for a generalised model every evaluation runs a few penalised IRLS
## iterations of one refactorisation each, so the first factor is the number
## of IRLS refactorisations instead.
##   Rscript bench/fits.R                (with voru installed; make bench)
##   VORU_BENCH_RUNS=7 Rscript bench/fits.R
## Cases (simulated with fixed seeds):
##   nested     20,000 observations, 400 groups, correlated random intercept
##              and slope, p = 3, vlmm(REML = FALSE);
##   crossed    100,000 observations, 3,000 x 800 crossed levels, random
##              intercepts, p = 3, vlmm(REML = FALSE);
##   binomial   50,000 observations, 1,000 groups, random intercept, p = 2,
##              vglmm(family = binomial), Laplace;
##   binom-AGQ  the same model with 9-point adaptive quadrature;
##   gamma      20,000 observations, 500 groups, random intercept, p = 2,
##              vglmm(family = Gamma("log")), Laplace, printed apart: the
##              fit (the dispersion profiled) against the same model's fit
##              with the dispersion held at its estimate (one fit of the
##              other parameters, the same build).
##   bodyweight nlme's BodyWeight, weight ~ Time * Diet + (Time | Rat),
##              vlmm(REML = TRUE, cov.prior = "none"): a random slope of a
##              covariate far from centred;
##   year       6,000 observations, 300 groups, random intercept, a
##              calendar-year covariate (2001 to 2020),
##              vglmm(family = binomial).
## The last two are badly conditioned: they are fitted through a
## standardised copy of the model first (R/conditioning.R), and their
## counts add up both runs of the optimiser and the evaluations of the
## copy's start search.
## The table gives, per case, the evaluations, the IRLS refactorisations
## (generalised), one bare refactorisation, the build and fit times (medians
## over the runs, with the spread max - min of the fit time in per cent of
## its median), the floor and fit / floor.
##
## The library does not hand CHOLMOD the q x n matrix M: it forms the
## symmetric q x q crossproduct M M' itself, on a pattern planned once per
## fit, and CHOLMOD factors that (the bare refactorisation above has
## CHOLMOD form M M' from two transposed copies of M). The last two columns
## say how much of the floor that leaves: sym.ms is one bare
## refactorisation of the symmetric M M' through Matrix, and ratio.sym the
## fit against the floor made with it.
##
## How the evaluations are counted: for a linear model the optimiser's
## path is replayed by stats::nlminb (the same PORT code with the same
## start, bounds, unit scales and defaults) on the same objective written
## in R (the deviance by vida_get_dev plus the prior penalty) from the
## model as the optimiser received it; the replay must end at the fit's
## parameters. A generalised fit starts IRLS from the last evaluation's
## mode and sets PORT's scales from the start's curvature, which a replay
## cannot follow: the fit itself prints its IRLS trace (dims[verbosity] <
## 0), every evaluation is a run that begins with iteration 0 at step 1,
## and each printed iteration plus the final convergence check is one
## refactorisation. (An evaluation whose warm start is at the mode already
## prints nothing and is not counted: the floor is a lower bound.)
suppressPackageStartupMessages({ library(voru); library(Matrix) })

options(width = 150)
runs <- as.integer(Sys.getenv("VORU_BENCH_RUNS", "5"))
ns <- asNamespace("voru")
optimizeOriginal <- get("optimizeModel", ns)

## vlmm and vglmm call optimizeModel(model, priorLines) once the model is
## built and its starting values set; `hook(model, priorLines)` runs in its
## place.
withOptimizer <- function(hook, expr) {
    assignInNamespace("optimizeModel", hook, "voru")
    on.exit(assignInNamespace("optimizeModel", optimizeOriginal, "voru"))
    force(expr)
}

## One fit by `fitCall`, timed: the whole call and the part inside the
## optimiser, over all its runs (the rest is the build and the front end's
## bookkeeping).
timeFit <- function(fitCall) {
    inside <- 0
    hook <- function(model, priorLines = NULL) {
        start <- proc.time()[["elapsed"]]
        model <- optimizeOriginal(model, priorLines)
        inside <<- inside + proc.time()[["elapsed"]] - start
        model
    }
    gc(FALSE)
    start <- proc.time()[["elapsed"]]
    fit <- withOptimizer(hook, fitCall())
    total <- proc.time()[["elapsed"]] - start
    list(fit = fit, total = total, optimizer = inside)
}

## Every model as the optimiser receives it (a copy) with the model it
## returned (one run, or two for a badly conditioned design), the fit, and
## the evaluations of the standardised copy's start search. `optimize`
## runs one optimiser call in place of the original and returns the model
## with the record kept for the run.
captureModel <- function(fitCall, optimize = function(model, priorLines) {
    captured <- voru:::copyModel(model)
    model <- optimizeOriginal(model, priorLines)
    list(model = model, record = list(model = captured, fit = voru:::copyModel(model)))
}) {
    runs <- list()
    hook <- function(model, priorLines = NULL) {
        got <- optimize(model, priorLines)
        runs[[length(runs) + 1L]] <<- got$record
        got$model
    }
    objectiveOriginal <- get("modelObjective", ns)
    searched <- 0L
    ## only the start search's evaluations (scaleStart): the checks after
    ## the fit evaluate the objective by the same function
    inSearch <- function() any(vapply(sys.calls(), function(cl) identical(cl[[1L]], quote(scaleStart)), NA))
    assignInNamespace("modelObjective", function(m, ...) {
        if (inSearch()) searched <<- searched + 1L
        objectiveOriginal(m, ...)
    }, "voru")
    on.exit(assignInNamespace("modelObjective", objectiveOriginal, "voru"))
    fit <- withOptimizer(hook, fitCall())
    list(runs = runs, fit = fit, searched = searched)
}

## The evaluations and refactorisations in an IRLS trace: lines
## "iteration,step,..."; an evaluation begins with iteration 0 at step 1,
## and each printed iteration and the final convergence check of every
## evaluation refactor once.
irlsCounts <- function(trace) {
    irls <- grep("^ *[0-9]+,[ 0-9.]+,", trace, value = TRUE)
    iteration <- as.integer(sub(",.*", "", irls))
    step <- as.numeric(sub("^ *[0-9]+, *([0-9.]+),.*", "\\1", irls))
    evaluated <- sum(iteration == 0L & step == 1)
    list(evaluations = evaluated, refactorisations = sum(step == 1) + evaluated)
}

## The counts of a generalised fit from its own IRLS trace, added up over
## its runs of the optimiser, with the start search's evaluations.
countTracedEvaluations <- function(fitCall) {
    traced <- function(model, priorLines) {
        model@dims[["verbosity"]] <- -1L
        trace <- utils::capture.output(model <- optimizeOriginal(model))
        model@dims[["verbosity"]] <- 0L
        list(model = model, record = irlsCounts(trace))
    }
    got <- captureModel(fitCall, traced)
    list(evaluations = sum(vapply(got$runs, `[[`, 0L, "evaluations")) + got$searched,
         refactorisations = sum(vapply(got$runs, `[[`, 0L, "refactorisations")) + got$searched,
         runs = length(got$runs), model = got$fit)
}

## The optimiser's paths replayed by nlminb on the same objective from the
## same start, added up over the runs (a linear model), or the generalised
## fit's own trace; the start search counts one evaluation of its IRLS per
## objective, a lower bound.
countEvaluations <- function(fitCall, generalized) {
    if (generalized) return(countTracedEvaluations(fitCall))
    got <- captureModel(fitCall)
    counts <- lapply(got$runs, function(run) replayRun(run$model, run$fit, generalized))
    list(evaluations = sum(vapply(counts, `[[`, 0L, "evaluations")) + got$searched,
         refactorisations = sum(vapply(counts, `[[`, 0L, "refactorisations")) + got$searched,
         runs = length(got$runs), model = got$fit)
}

## One run of the optimiser replayed from the model it received, m, to the
## model it returned, fitted.
replayRun <- function(m, fitted, generalized) {
    if (generalized) m@dims[["verbosity"]] <- -1L
    start <- .Call(voru:::mer_ST_getPars, m)
    k <- length(start)
    p <- m@dims[["p"]]
    lower <- unlist(lapply(m@ST, function(st) {
        nc <- nrow(st); c(rep(0, nc), rep(-Inf, nc * (nc - 1) / 2))
    }))
    ## the boundary of direct and spectral priors: a scale at or below 1e-10
    bounded <- unlist(lapply(seq_along(m@ST), function(i) {
        nc <- nrow(m@ST[[i]]); prior <- m@cov.prior[[i]]
        onBoundary <- !is.null(prior) && length(prior@type) == 1L && prior@type %in% c(1L, 3L)
        c(rep(onBoundary, nc), rep(FALSE, nc * (nc - 1) / 2))
    }))
    if (generalized) {
        start <- c(start, m@fixef)
        lower <- c(lower, rep(-Inf, p))
        bounded <- c(bounded, rep(FALSE, p))
    }
    calls <- 0L
    objective <- function(x) {
        calls <<- calls + 1L
        if (any(bounded & x <= 1e-10)) return(Inf)
        .Call(voru:::mer_ST_setPars, m, x[seq_len(k)])
        if (generalized) m@fixef[] <<- x[k + seq_len(p)]
        .Call(voru:::vida_get_dev, m) + .Call(voru:::vida_calculatePriorPenalty, m)
    }
    trace <- capture.output(
        replay <- nlminb(start, objective, lower = lower,
                         control = list(eval.max = m@dims[["maxEval"]],
                                        iter.max = m@dims[["maxIter"]])))
    fittedPars <- .Call(voru:::mer_ST_getPars, fitted)
    if (generalized) fittedPars <- c(fittedPars, fitted@fixef)
    agreement <- max(abs(replay$par - fittedPars))
    if (agreement > 1e-8)
        warning(sprintf("the replay ends %g away from the fit", agreement))
    refactorisations <- if (generalized) irlsCounts(trace)$refactorisations else calls
    list(evaluations = calls, refactorisations = refactorisations)
}

## (tools/starts.R, which sources this file, says where the folder is)
benchLib <- if (exists("voruBenchLib")) voruBenchLib else
    file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "lib")
source(file.path(benchLib, "timing.R"))
source(file.path(benchLib, "cases.R"))

## One bare refactorisation of the fitted model's factored matrix (A, or
## A's pattern with the weighted values "Cx").
refactorisationTime <- function(fit, symmetric = FALSE) {
    L <- fit@L
    M <- fit@A
    if (length(fit@Cx)) M@x <- fit@Cx
    if (symmetric) M <- Matrix::forceSymmetric(Matrix::tcrossprod(M), uplo = "U")
    refactor <- function() Matrix::update(L, M, mult = 1)
    ## at least 20 calls, and enough for 50 ms per round (the clock ticks in ms)
    once <- system.time(for (i in 1:5) refactor())[["elapsed"]] / 5
    inner <- max(20L, min(5000L, as.integer(ceiling(0.05 / max(once, 1e-5)))))
    timeOf(refactor, rounds = 9L, inner = inner)
}

nestedCase <- function() {
    d <- nestedData()
    list(name = "nested", kind = "linear",
         fit = function() vlmm(y ~ x1 + x2 + (1 + x1 | g), d, REML = FALSE))
}

crossedCase <- function() {
    d <- crossedData()
    list(name = "crossed", kind = "linear",
         fit = function() vlmm(y ~ x1 + x2 + (1 | g1) + (1 | g2), d, REML = FALSE))
}

binomialCase <- function(nAGQ) {
    d <- binomialData()
    list(name = if (nAGQ == 1L) "binomial" else sprintf("binom-AGQ%d", nAGQ), kind = "generalized",
         fit = function() vglmm(y ~ x + (1 | g), d, family = binomial, nAGQ = nAGQ))
}

gammaData <- function() {
    set.seed(5)
    n <- 20000L; groups <- 500L
    g <- factor(sample.int(groups, n, replace = TRUE))
    x <- rnorm(n)
    mu <- exp(1 + 0.4 * x + rnorm(groups, sd = 0.3)[g])
    data.frame(y = rgamma(n, shape = 5, rate = 5 / mu), x, g)
}

## The Gamma fit, and the same fit with the dispersion held at phi: vglmm
## with its profile search replaced by one fit at phi.
gammaComparison <- function() {
    d <- gammaData()
    profiled <- function() vglmm(y ~ x + (1 | g), d, family = Gamma("log"))
    fit <- profiled()
    phi <- fit@misc$dispersion
    original <- get("fitDispersionModel", ns)
    heldAtPhi <- function(model, weights = NULL, ...) {
        w <- if (is.null(weights)) rep(1, model@dims[["n"]]) else weights
        model@pWt <- w / phi
        fitted <- voru:::fitModel(model)
        extra <- voru:::dispersionTerm("Gamma", model@y, w, phi)
        fitted$criterion <- fitted$criterion + extra
        fitted$objective <- fitted$objective + extra
        fitted$dispersion <- phi
        fitted
    }
    held <- function() {
        assignInNamespace("fitDispersionModel", heldAtPhi, "voru")
        on.exit(assignInNamespace("fitDispersionModel", original, "voru"))
        vglmm(y ~ x + (1 | g), d, family = Gamma("log"))
    }
    innerFits <- 0L
    counting <- function(...) {
        out <- original(...)
        innerFits <<- out$innerFits
        out
    }
    assignInNamespace("fitDispersionModel", counting, "voru")
    profiled()
    assignInNamespace("fitDispersionModel", original, "voru")
    heldFit <- held()
    tProfiled <- timeOf(profiled, rounds = runs, inner = 1L)
    tHeld <- timeOf(held, rounds = runs, inner = 1L)
    data.frame(case = "gamma", n = nrow(d), q = fit@dims[["q"]], inner.fits = innerFits,
               dispersion = signif(phi, 6), held.s = tHeld, fit.s = tProfiled,
               ratio = tProfiled / tHeld,
               objective.diff = heldFit@misc$objective - fit@misc$objective)
}

bodyWeightCase <- function() {
    list(name = "bodyweight", kind = "linear",
         fit = function() vlmm(weight ~ Time * Diet + (Time | Rat), nlme::BodyWeight,
                               cov.prior = "none"))
}

yearCase <- function() {
    d <- yearData()
    list(name = "year", kind = "generalized",
         fit = function() vglmm(y ~ year + (1 | g), d, family = binomial))
}

## tools/starts.R sources this file for its helpers alone.
if (!exists("voruBenchHelpersOnly")) {
cases <- list(nestedCase(), crossedCase(), binomialCase(1L), binomialCase(9L), bodyWeightCase(),
              yearCase())
selected <- Sys.getenv("VORU_BENCH_CASES", "")
if (nzchar(selected))
    cases <- Filter(function(case) case$name %in% strsplit(selected, ",")[[1L]], cases)

rows <- lapply(cases, function(case) {
    counted <- countEvaluations(case$fit, case$kind != "linear")
    timings <- lapply(seq_len(runs), function(r) timeFit(case$fit))
    total <- vapply(timings, `[[`, 0, "total")
    build <- vapply(timings, function(t) t$total - t$optimizer, 0)
    refactor <- refactorisationTime(counted$model)
    floorTime <- counted$refactorisations * refactor + median(build)
    symmetric <- refactorisationTime(counted$model, symmetric = TRUE)
    symmetricFloor <- counted$refactorisations * symmetric + median(build)
    data.frame(case = case$name, n = counted$model@dims[["n"]], q = counted$model@dims[["q"]],
               runs = counted$runs, status = counted$model@dims[["fitStatus"]],
               evals = counted$evaluations,
               irls = if (case$kind == "linear") NA_integer_ else counted$refactorisations,
               refactor.ms = round(1000 * refactor, 3), build.s = median(build), fit.s = median(total),
               spread.pct = 100 * (max(total) - min(total)) / median(total),
               floor.s = floorTime, ratio = median(total) / floorTime,
               sym.ms = round(1000 * symmetric, 3), ratio.sym = median(total) / symmetricFloor)
})
table <- do.call(rbind, rows)
cat(sprintf("fits as users make them: medians of %d runs; BLAS %s\n", runs,
            basename(sessionInfo()$BLAS)))
print(format(table, digits = 3), row.names = FALSE)
if (!nzchar(selected) || "gamma" %in% strsplit(selected, ",")[[1L]]) {
    cat("\nGamma fit, dispersion profiled, against the fit with the dispersion held at its estimate\n")
    print(format(gammaComparison(), digits = 3), row.names = FALSE)
}
}
