## Benchmark of nonlinear and small generalised fits as users make them
## (vnlmm, vglmm with the default priors, and again with cov.prior = "none"):
## what a fit costs in calls of the model function, in objective
## evaluations and in penalised IRLS (Gauss-Newton) iterations, and whether
## it ends at the optimum.
##   Rscript bench/nonlinear.R          (with voru installed)
##   VORU_BENCH_RUNS=7 VORU_BENCH_CASES=Theoph,CO2 Rscript bench/nonlinear.R
## Cases:
##   Orange     circumference ~ SSlogis(age, Asym, xmid, scal), random Asym per Tree
##   Loblolly   height ~ SSasymp(age, Asym, R0, lrc), random Asym per Seed
##   CO2        uptake ~ SSasympOff(conc, Asym, lrc, c0), random Asym and lrc per Plant
##   Soybean    weight ~ SSlogis(Time, Asym, xmid, scal), random Asym and xmid per Plot
##   Theoph     conc ~ SSfol(Dose, Time, lKe, lKa, lCl), random lKa and lCl per Subject
##   binomial   the binomial model of bench/fits.R (50,000 observations, 1,000
##              groups), Laplace; binom-200k the same model at 200,000
##              observations; binom-AGQ9 the 50,000 with 9-point quadrature
##   epil       MASS::epil, y ~ lbase * trt + lage + V4 + (1 | subject), Poisson
##   insects    InsectSprays, count ~ 1 + (1 | spray), Poisson
## Columns:
##   calls      calls of the model function in one fit (the function is
##              wrapped by one that counts and passes the call on)
##   evals      objective evaluations of the fit, the final evaluation at
##              the optimum included: the number of penalised IRLS runs in
##              the fit's trace (dims[verbosity] < 0 prints every trial
##              step of every run; a run starts with iteration 0, step 1)
##   steps      penalised IRLS iterations per evaluation after the first
##              (the trial steps of step length 1 in the trace)
##              (A nonlinear fit works mostly on expansions of the model
##              function, whose penalised IRLS runs call nothing and are
##              counted in evals and steps too: for nonlinear fits calls is
##              the figure that counts.)
##   fit.ms     median time of the whole call over the runs, and its spread
##              (max - min) in per cent of the median
##   objective  the fit's objective (criterion plus prior penalty)
##   gap        how far the objective lies above the optimum, relative: the
##              optimum is the lowest of the fit's objective and those that
##              nlminb and optim (BFGS) reach from the fit's point, both
##              minimising vida_get_dev plus the prior penalty in R
##   status     the optimiser's final status (3 to 6: converged)
## Targets beside the figures: at most 100 model calls per nonlinear fit,
## at most 2 iterations per evaluation after the first for the generalised
## cases, the binomial evaluations not growing from 50,000 to 200,000
## observations, and every fit at its optimum to 1e-8 relative.
suppressPackageStartupMessages({ library(voru); library(Matrix) })
options(width = 160)
benchDir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
## withOptimizer, captureModel and timeFit of bench/fits.R (and the lib)
voruBenchLib <- file.path(benchDir, "lib")
voruBenchHelpersOnly <- TRUE
source(file.path(benchDir, "fits.R"))
runs <- as.integer(Sys.getenv("VORU_BENCH_RUNS", "7"))

## A function with the formals of `f` that counts its calls in
## counter$calls and passes each call on to f unchanged.
countingModel <- function(f, counter) {
    g <- function() NULL
    formals(g) <- formals(f)
    body(g) <- bquote({
        assign("calls", get("calls", envir = .(counter)) + 1L, envir = .(counter))
        call <- match.call()
        call[[1L]] <- .(f)
        eval(call, parent.frame())
    })
    g
}

## A nonlinear case: the model formula calls `model` (the counting wrapper
## of the selfStart function named `selfStart`) with the arguments; the
## start values come from the selfStart function on the data.
nonlinearCase <- function(name, data, response, selfStart, arguments, random) {
    data <- as.data.frame(data)
    class(data) <- "data.frame"
    counter <- new.env()
    counter$calls <- 0L
    model <- countingModel(get(selfStart, mode = "function"), counter)
    plain <- as.formula(call("~", as.name(response), as.call(c(list(as.name(selfStart)), lapply(arguments, as.name)))))
    start <- getInitial(plain, data)
    formula <- as.formula(call("~", as.name(response), as.call(c(list(quote(model)), lapply(arguments, as.name)))))
    environment(formula) <- environment()
    list(name = name, kind = "nonlinear", counter = counter,
         fit = function(prior) {
             if (identical(prior, "default")) vnlmm(formula, data, random = random, start = start)
             else vnlmm(formula, data, random = random, start = start, cov.prior = prior)
         })
}

generalizedCase <- function(name, formula, data, family, nAGQ = 1L) {
    list(name = name, kind = "generalized", counter = NULL,
         fit = function(prior) {
             if (identical(prior, "default")) vglmm(formula, data, family = family, nAGQ = nAGQ)
             else vglmm(formula, data, family = family, nAGQ = nAGQ, cov.prior = prior)
         })
}

## The PIRLS trace of one fit: the trial-step lines "iteration,step,...",
## printed at dims[verbosity] = -1 (the optimiser's own lines and the
## priors printed at that level do not have this form).
tracedRuns <- function(fitCall) {
    trace <- character(0)
    hook <- function(model, priorLines = NULL) {
        model@dims[["verbosity"]] <- -1L
        trace <<- capture.output(model <- optimizeOriginal(model))
        model@dims[["verbosity"]] <- 0L
        model
    }
    fit <- withOptimizer(hook, fitCall())
    lines <- grep("^ *[0-9]+, *[0-9.]+, ", trace, value = TRUE)
    iteration <- as.integer(sub(",.*", "", lines))
    step <- as.numeric(sub("^ *[0-9]+, *([0-9.]+),.*", "\\1", lines))
    ## a run begins with the first trial of iteration 0 (and a run that
    ## converges at once prints nothing but is not counted: rare)
    begins <- iteration == 0L & step == 1
    run <- cumsum(begins)
    steps <- tabulate(run[step == 1 & run > 0], nbins = max(run, 1L))
    list(fit = fit, evaluations = sum(begins), steps = steps)
}

## The objective in R at a point x = (ST parameters, fixed effects) of a
## copy of the fitted model, and the lowest value nlminb and optim reach
## from the fit's point.
polishedOptimum <- function(fit) {
    m <- voru:::modelCopy(fit)
    k <- length(.Call(voru:::mer_ST_getPars, m))
    p <- length(m@fixef)
    scales <- unlist(lapply(m@ST, function(st) c(rep(TRUE, nrow(st)), rep(FALSE, nrow(st) * (nrow(st) - 1) / 2))))
    objective <- function(x) {
        if (any(!is.finite(x)) || any(x[seq_len(k)][scales] <= 1e-10)) return(Inf)
        .Call(voru:::mer_ST_setPars, m, x[seq_len(k)])
        m@fixef[] <- x[k + seq_len(p)]
        value <- .Call(voru:::vida_get_dev, m) + .Call(voru:::vida_calculatePriorPenalty, m)
        if (is.finite(value)) value else Inf
    }
    x <- c(.Call(voru:::mer_ST_getPars, fit), fit@fixef)
    best <- fit@misc$objective
    port <- nlminb(x, objective, lower = c(ifelse(scales, 0, -Inf), rep(-Inf, p)),
                   control = list(eval.max = 5000, iter.max = 2000, rel.tol = 1e-15))
    best <- min(best, port$objective)
    from <- if (port$objective < fit@misc$objective) port$par else x
    finite <- function(x) { value <- objective(x); if (is.finite(value)) value else 1e100 }
    bfgs <- tryCatch(optim(from, finite, method = "BFGS", control = list(maxit = 5000, reltol = 1e-15)),
                     error = function(e) list(value = Inf))
    min(best, bfgs$value)
}

caseRow <- function(case, prior) {
    fitCall <- function() case$fit(prior)
    if (!is.null(case$counter)) case$counter$calls <- 0L
    traced <- suppressWarnings(tracedRuns(fitCall))
    calls <- if (is.null(case$counter)) NA_integer_ else case$counter$calls
    fit <- traced$fit
    optimum <- polishedOptimum(fit)
    times <- vapply(seq_len(runs), function(r) suppressWarnings(timeFit(fitCall))$total, 0)
    steps <- traced$steps
    data.frame(case = case$name, prior = if (is.character(prior)) prior else "other",
               n = fit@dims[["n"]], q = fit@dims[["q"]],
               nv = length(.Call(voru:::mer_ST_getPars, fit)) + length(fit@fixef),
               calls = calls, evals = traced$evaluations,
               steps = if (length(steps) > 1L) mean(steps[-1L]) else NA_real_,
               fit.ms = 1000 * median(times), spread.pct = 100 * (max(times) - min(times)) / median(times),
               objective = fit@misc$objective,
               gap = (fit@misc$objective - optimum) / max(1, abs(optimum)),
               status = fit@dims[["fitStatus"]])
}

epil <- MASS::epil
cases <- list(
    nonlinearCase("Orange", datasets::Orange, "circumference", "SSlogis", c("age", "Asym", "xmid", "scal"),
                  Asym ~ 1 | Tree),
    nonlinearCase("Loblolly", datasets::Loblolly, "height", "SSasymp", c("age", "Asym", "R0", "lrc"),
                  Asym ~ 1 | Seed),
    nonlinearCase("CO2", datasets::CO2, "uptake", "SSasympOff", c("conc", "Asym", "lrc", "c0"),
                  Asym + lrc ~ 1 | Plant),
    nonlinearCase("Soybean", nlme::Soybean, "weight", "SSlogis", c("Time", "Asym", "xmid", "scal"),
                  Asym + xmid ~ 1 | Plot),
    nonlinearCase("Theoph", datasets::Theoph, "conc", "SSfol", c("Dose", "Time", "lKe", "lKa", "lCl"),
                  lKa + lCl ~ 1 | Subject),
    generalizedCase("binomial", y ~ x + (1 | g), binomialData(), binomial),
    generalizedCase("binom-200k", y ~ x + (1 | g), binomialData(200000L), binomial),
    generalizedCase("binom-AGQ9", y ~ x + (1 | g), binomialData(), binomial, nAGQ = 9L),
    generalizedCase("epil", y ~ lbase * trt + lage + V4 + (1 | subject), epil, poisson),
    generalizedCase("insects", count ~ 1 + (1 | spray), datasets::InsectSprays, poisson))
selected <- Sys.getenv("VORU_BENCH_CASES", "")
if (nzchar(selected))
    cases <- Filter(function(case) case$name %in% strsplit(selected, ",")[[1L]], cases)
priors <- strsplit(Sys.getenv("VORU_BENCH_PRIORS", "default,none"), ",")[[1L]]

rows <- do.call(rbind, lapply(cases, function(case) do.call(rbind, lapply(priors, function(prior) caseRow(case, prior)))))
rows$target <- ifelse(rows$case %in% c("Orange", "Loblolly", "CO2", "Soybean", "Theoph"),
                      "calls <= 100", "steps <= 2")
meets <- ifelse(rows$target == "calls <= 100", rows$calls <= 100, !is.na(rows$steps) & rows$steps <= 2)
rows$met <- ifelse(meets & rows$gap <= 1e-8, "yes", "no")
cat(sprintf("nonlinear and small generalised fits: medians of %d runs; BLAS %s\n", runs,
            basename(sessionInfo()$BLAS)))
shown <- rows
shown$steps <- round(shown$steps, 2)
shown$fit.ms <- round(shown$fit.ms, 1)
shown$spread.pct <- round(shown$spread.pct)
shown$objective <- sprintf("%.8f", shown$objective)
shown$gap <- sprintf("%.1e", shown$gap)
print(shown, row.names = FALSE)
## the binomial evaluations at 50,000 and 200,000 observations
for (prior in priors) {
    at <- function(name) rows$evals[rows$case == name & rows$prior == prior]
    if (length(at("binomial")) && length(at("binom-200k")))
        cat(sprintf("binomial evaluations (%s priors), 50,000 -> 200,000 observations: %d -> %d (target: no growth)\n",
                    prior, at("binomial"), at("binom-200k")))
}
cat("targets: calls <= 100 per nonlinear fit; steps <= 2 per evaluation after the first (generalised);",
    "gap <= 1e-8 for every fit\n")
