## Validation of a model object and the printout of its priors.

validateModel <- function(x) {
    if (!is(x, "vida")) stop("x must be a model object of class \"vida\"")
    .Call(mer_validate, x)
}

## The four-character abbreviations of the family codes, in code order, as
## the library's printout shows them.
vidaFamilyAbbreviations <- c("   1", "gamm", "igam", "wish", "iwsh", "nrml", " mvt", " pnt")

## The four lines that describe one prior object.
formatPrior <- function(prior) {
    types <- vidaPriorTypeNames()
    scales <- vidaPriorScaleNames()
    name <- function(table, codes) {
        out <- table[codes + 1L]
        out[is.na(out)] <- "unknown"
        out
    }
    if (is.null(prior)) prior <- new("vidaPrior", type = 0L)
    type <- if (length(prior@type)) name(types, prior@type[1L]) else "unknown"
    families <- vidaFamilyAbbreviations[prior@families + 1L]
    families[is.na(families)] <- "????"
    ## each element preceded by one blank; nothing for an empty vector
    joined <- function(v) if (length(v)) paste0(" ", v, collapse = "") else ""
    c(paste0("  type      : ", type),
      paste0("  families  :", joined(families)),
      paste0("  scales    :", joined(name(scales, prior@scales))),
      paste0("  parameters:", joined(sprintf("%f", prior@hyperparameters))))
}

printPriors <- function(x) {
    if (!is(x, "vida")) stop("x must be a model object of class \"vida\"")
    nt <- x@dims[["nt"]]
    cov <- x@cov.prior
    if (is.null(cov)) cov <- list()
    cov <- c(cov, vector("list", max(0L, nt - length(cov))))[seq_len(nt)]
    lines <- c("covariance prior:",
               unlist(lapply(cov, function(prior) c(formatPrior(prior), ""))),
               "fixef prior:", formatPrior(x@fixef.prior), "",
               "var prior:", formatPrior(x@var.prior), "")
    cat(lines, sep = "\n")
    invisible(x)
}

setMethod("show", "vidaPrior", function(object) {
    cat("prior object\n")
    cat(formatPrior(object), sep = "\n")
})
