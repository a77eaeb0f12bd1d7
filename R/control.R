## Settings of a fit.

voruControl <- function(maxIter = 300L, maxEval = 900L, verbose = FALSE) {
    whole <- function(x, name) {
        if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 1 || x != round(x) ||
            x > .Machine$integer.max)
            stop(sprintf("%s must be one positive whole number", name), call. = FALSE)
        as.integer(x)
    }
    if (!(is.logical(verbose) || is.numeric(verbose)) || length(verbose) != 1L || is.na(verbose) ||
        (is.numeric(verbose) && (!is.finite(verbose) || verbose != round(verbose) ||
                                 abs(verbose) > .Machine$integer.max)))
        stop("verbose must be TRUE, FALSE or a print level: a whole number, at most .Machine$integer.max in size",
             call. = FALSE)
    ## TRUE prints every iteration; a number is the optimiser's print level
    ## (print every that many iterations)
    level <- if (is.logical(verbose)) as.integer(verbose) else as.integer(abs(verbose))
    structure(list(maxIter = whole(maxIter, "maxIter"), maxEval = whole(maxEval, "maxEval"),
                   verbose = level), class = "voruControl")
}
