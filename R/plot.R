## Diagnostic plots in base graphics, each on one page.
##
## which = "residuals": Pearson residuals against fitted values.
## which = "ranef": a caterpillar plot of the random effects: one panel per
## coefficient of every grouping factor, its levels sorted by their
## conditional modes, with intervals of +- qnorm((1 + level)/2)
## conditional standard deviations.
##
## Graphical arguments in ... reach the plotting calls; main, xlab and ylab
## replace the defaults (for the caterpillar plot, main titles the page).
plot.voruFit <- function(x, which = c("residuals", "ranef"), level = 0.95, ...) {
    which <- match.arg(which)
    checkConfidenceLevel(level)
    args <- list(...)
    if (which == "residuals") {
        defaults <- list(xlab = "fitted values", ylab = "Pearson residuals",
                         main = "Pearson residuals against fitted values")
        do.call(graphics::plot, c(list(fitted.voruFit(x), residuals.voruFit(x, type = "pearson")),
                                  utils::modifyList(defaults, args)))
        graphics::abline(h = 0, lty = 2)
        return(invisible(x))
    }
    caterpillarPlot(x, level, args)
    invisible(x)
}

## A coefficient in words for a panel title; the random effects of a
## nonlinear model are on its parameters.
coefficientWords <- function(name, nonlinear = FALSE) {
    if (nonlinear) return(sprintf("parameter %s", name))
    if (name == "(Intercept)") return("intercept")
    sprintf("coefficient of %s", name)
}

caterpillarPlot <- function(x, level, args) {
    re <- ranef.voruFit(x, condVar = TRUE)
    nonlinear <- fitKind(x) == "nonlinear"
    z <- qnorm((1 + level) / 2)
    panels <- list()
    for (g in names(re)) {
        df <- re[[g]]
        vars <- attr(df, "condVar")
        sds <- do.call(cbind, lapply(vars, function(a)
            sqrt(matrix(apply(a, 3L, diag), nrow = dim(a)[3L], byrow = TRUE))))
        for (j in seq_along(df))
            panels[[length(panels) + 1L]] <- list(group = g, coefficient = names(df)[j], estimate = df[[j]],
                                                  sd = sds[, j], levels = rownames(df))
    }
    count <- length(panels)
    columns <- ceiling(sqrt(count))
    rows <- ceiling(count / columns)
    title <- if (is.null(args$main)) "Random effects (conditional modes)" else args$main
    xlab <- if (is.null(args$xlab)) sprintf("conditional mode with %s%% interval", format(100 * level)) else args$xlab
    ylab <- if (is.null(args$ylab)) "" else args$ylab
    args$main <- NULL; args$xlab <- NULL; args$ylab <- NULL
    old <- graphics::par(mfrow = c(rows, columns), oma = c(0, 0, 2, 0), mar = c(4, 6, 2, 1))
    on.exit(graphics::par(old))
    for (panel in panels) {
        o <- order(panel$estimate)
        est <- panel$estimate[o]
        half <- z * panel$sd[o]
        k <- seq_along(est)
        defaults <- list(xlim = range(est - half, est + half), ylim = c(0.5, length(k) + 0.5), pch = 19, cex = 0.7)
        do.call(graphics::plot, c(list(est, k, yaxt = "n", xlab = xlab, ylab = ylab,
                                       main = sprintf("%s: %s", panel$group,
                                                      coefficientWords(panel$coefficient, nonlinear))),
                                  utils::modifyList(defaults, args)))
        graphics::segments(est - half, k, est + half, k, col = if (is.null(args$col)) 1 else args$col)
        if (length(k) <= 60L)
            graphics::axis(2, at = k, labels = panel$levels[o], las = 1,
                           cex.axis = min(0.8, 30 / length(k)))
        graphics::abline(v = 0, lty = 2, col = "grey50")
    }
    graphics::mtext(title, outer = TRUE, font = 2, line = 0.5)
}
