## Diagnostic plots in base graphics.

## which = "residuals": Pearson residuals against fitted values;
## which = "ranef": a caterpillar plot of the random effects of every
## coefficient of every grouping factor, levels sorted, with intervals of
## +- qnorm((1 + level)/2) conditional standard deviations.
plot.voruFit <- function(x, which = c("residuals", "ranef"), level = 0.95, ask = FALSE, ...) {
    which <- match.arg(which, several.ok = TRUE)
    if (ask) {
        old <- grDevices::devAskNewPage(TRUE)
        on.exit(grDevices::devAskNewPage(old))
    }
    if ("residuals" %in% which) {
        f <- fitted.voruFit(x)
        r <- residuals.voruFit(x, type = "pearson")
        graphics::plot(f, r, xlab = "fitted values", ylab = "Pearson residuals",
                       main = "Residuals against fitted values", ...)
        graphics::abline(h = 0, lty = 2)
    }
    if ("ranef" %in% which) {
        re <- ranef.voruFit(x, condVar = TRUE)
        z <- qnorm((1 + level) / 2)
        for (g in names(re)) {
            df <- re[[g]]
            vars <- attr(df, "condVar")
            sds <- do.call(cbind, lapply(vars, function(a)
                sqrt(t(matrix(apply(a, 3L, diag), nrow = dim(a)[1L])))))
            for (j in seq_along(df)) {
                o <- order(df[[j]])
                est <- df[[j]][o]
                half <- z * sds[o, j]
                k <- seq_along(est)
                graphics::plot(est, k, xlim = range(est - half, est + half), yaxt = "n",
                               xlab = sprintf("random effect (%s)", names(df)[j]), ylab = "",
                               main = sprintf("%s: %s", g, names(df)[j]), pch = 19, ...)
                graphics::segments(est - half, k, est + half, k)
                graphics::axis(2, at = k, labels = rownames(df)[o], las = 1, cex.axis = 0.6)
                graphics::abline(v = 0, lty = 2)
            }
        }
    }
    invisible(x)
}
