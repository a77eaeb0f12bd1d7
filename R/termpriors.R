## Priors of the fitting functions, term by term.
##
## Default covariance priors: the least informative priors that keep every
## estimate off the boundary of the parameter space. A term with one
## coefficient gets a gamma prior with shape 2.5 and rate 0 on its standard
## deviation (penalty -3 log SD); a term with nc coefficients gets a Wishart
## prior with nc + 1.5 degrees of freedom and inverse scale 0 on its
## covariance matrix (penalty -(df - nc - 1) log det Sigma = -0.5 log det
## Sigma). Both are improper limits; the penalty is their kernel, without a
## normalising constant, and it goes to +Inf as an SD goes to 0 or the
## covariance matrix becomes singular.

defaultCovariancePrior <- function(nc) {
    if (nc == 1L) priorDirect(priorGamma(2.5, 0, on = "sd"))
    else priorDirect(priorWishart(nc + 1.5, inverseScale = matrix(0, nc, nc)))
}

isNoPrior <- function(x) is.null(x) || (is.character(x) && identical(x, "none"))

## One covariance prior (a "vidaPrior", a component standing for
## priorDirect(component), NULL or "none") checked against its term: the
## prior's kind and its order must fit the term's nc coefficients.
termCovariancePrior <- function(prior, nc, label) {
    if (isNoPrior(prior)) return(priorNone())
    if (identical(prior, "default")) return(defaultCovariancePrior(nc))
    if (inherits(prior, "vidaPriorComponent")) prior <- priorDirect(prior)
    if (!is(prior, "vidaPrior"))
        stop(sprintf("the covariance prior of term %s must be a prior made by priorDirect, %s",
                     label, "priorCorrelation or priorSpectral, \"none\" or NULL"), call. = FALSE)
    families <- prior@families
    h <- prior@hyperparameters
    kind <- familyName
    coefficients <- function(k) sprintf("%d coefficient%s", k, if (k == 1L) "" else "s")
    gammaType <- familyCode("gamma", "inverse.gamma")
    wishartType <- familyCode("wishart", "inverse.wishart")
    scaleFamilies <- familyCode("flat", "gamma", "inverse.gamma")
    if (isPriorType(prior, "none")) return(prior)
    if (isPriorType(prior, "direct")) {
        if (length(families) != 1L || !(families %in% c(scaleFamilies, wishartType)))
            stop(sprintf("the covariance prior of term %s is of family %s: a covariance prior %s",
                         label, paste(kind(families), collapse = ", "),
                         "is gamma, inverse.gamma, wishart, inverse.wishart or flat"), call. = FALSE)
        ## the routines read a gamma-type direct prior on the first
        ## coefficient's scale only: on a term with more coefficients the
        ## others would silently carry none
        if (families %in% gammaType && nc > 1L)
            stop(sprintf("the covariance prior of term %s is of family %s, which acts on one scale only, but the term has %s: it must be a Wishart-type prior (priorWishart, priorInverseWishart) or one component per coefficient (priorCorrelation, priorSpectral)",
                         label, kind(families), coefficients(nc)), call. = FALSE)
        if (families %in% wishartType) {
            order <- sqrt(length(h) - 2)
            if (order != nc)
                stop(sprintf("the covariance prior of term %s is a %s of order %s, but the term has %s: it must be of order %d",
                             label, kind(families), format(order), coefficients(nc), nc), call. = FALSE)
        }
        return(prior)
    }
    if (isPriorType(prior, "correlation")) {
        if (length(families) != nc + 1L)
            stop(sprintf("the correlation-type prior of term %s has %d scale components, but the term has %s: it needs %d",
                         label, length(families) - 1L, coefficients(nc), nc), call. = FALSE)
        if (!all(families[seq_len(nc)] %in% scaleFamilies) ||
            !(families[nc + 1L] %in% c(familyCode("flat"), wishartType)))
            stop(sprintf("the correlation-type prior of term %s has components of the wrong family", label),
                 call. = FALSE)
        gammaCount <- sum(families[seq_len(nc)] %in% gammaType)
        matrixLength <- if (families[nc + 1L] %in% wishartType) 2 + nc * nc else 0
        if (length(h) != 2 * gammaCount + matrixLength)
            stop(sprintf("the matrix prior of the correlation-type prior of term %s must be of order %d",
                         label, nc), call. = FALSE)
        return(prior)
    }
    if (isPriorType(prior, "spectral")) {
        if (length(families) != nc)
            stop(sprintf("the spectral-type prior of term %s has %d eigenvalue components, but the term has %s: it needs %d",
                         label, length(families), coefficients(nc), nc), call. = FALSE)
        if (!all(families %in% scaleFamilies))
            stop(sprintf("the spectral-type prior of term %s has components of the wrong family", label),
                 call. = FALSE)
        return(prior)
    }
    stop(sprintf("the covariance prior of term %s has an unknown type", label), call. = FALSE)
}

## The covariance priors of all terms from the argument cov.prior:
##   missing        the defaults, for every term;
##   NULL, "none"   no prior for any term (the ML or REML fit);
##   one prior      for every term;
##   a list named by grouping factor: each element a prior for every term of
##                  that factor (or a list of one prior per term of it);
##                  factors not named get the defaults;
##   an unnamed list of one prior per term, in the order of the formula.
resolveCovariancePriors <- function(cov.prior, useDefault, nc, labels, groups) {
    nt <- length(nc)
    if (useDefault) return(lapply(nc, defaultCovariancePrior))
    if (isNoPrior(cov.prior)) return(rep(list(priorNone()), nt))
    if (identical(cov.prior, "default")) return(lapply(nc, defaultCovariancePrior))
    if (is(cov.prior, "vidaPrior") || inherits(cov.prior, "vidaPriorComponent"))
        return(lapply(seq_len(nt), function(i) termCovariancePrior(cov.prior, nc[i], labels[i])))
    if (!is.list(cov.prior))
        stop("cov.prior must be a prior, a list of priors named by grouping factor, \"none\" or NULL",
             call. = FALSE)
    out <- vector("list", nt)
    if (is.null(names(cov.prior)) || !any(nzchar(names(cov.prior)))) {
        if (length(cov.prior) != nt)
            stop(sprintf("an unnamed list cov.prior must have one prior per term (%d); name the elements by grouping factor otherwise",
                         nt), call. = FALSE)
        for (i in seq_len(nt)) out[i] <- list(termCovariancePrior(cov.prior[[i]], nc[i], labels[i]))
        return(out)
    }
    if (!all(nzchar(names(cov.prior))))
        stop("every element of cov.prior must be named by a grouping factor", call. = FALSE)
    unknown <- setdiff(names(cov.prior), groups)
    if (length(unknown))
        stop(sprintf("cov.prior names %s, not a grouping factor of the formula (%s)",
                     paste0("\"", unknown, "\"", collapse = ", "),
                     paste0("\"", unique(groups), "\"", collapse = ", ")), call. = FALSE)
    for (g in unique(groups)) {
        which <- which(groups == g)
        given <- if (g %in% names(cov.prior)) cov.prior[[g]] else "default"
        if (is.list(given) && !inherits(given, "vidaPriorComponent")) {
            if (length(given) != length(which))
                stop(sprintf("cov.prior[[\"%s\"]] is a list of %d priors, but %s has %d terms",
                             g, length(given), g, length(which)), call. = FALSE)
            for (k in seq_along(which))
                out[which[k]] <- list(termCovariancePrior(given[[k]], nc[which[k]], labels[which[k]]))
        } else {
            for (i in which) out[i] <- list(termCovariancePrior(given, nc[i], labels[i]))
        }
    }
    out
}

## The fixed-effect prior: none, or a normal prior of a length that fits
## the p fixed effects (one sd, p sds or a p x p covariance).
resolveFixefPrior <- function(prior, p) {
    if (isNoPrior(prior)) return(priorNone())
    if (!is(prior, "vidaPrior"))
        stop("fixef.prior must be a prior made by priorNormal, \"none\" or NULL", call. = FALSE)
    if (isPriorType(prior, "none")) return(prior)
    if (!isDirectPriorOf(prior, "normal"))
        stop(sprintf("fixef.prior is of family %s: the prior on the fixed effects must be a normal prior (priorNormal)",
                     paste(familyName(prior@families), collapse = ", ")), call. = FALSE)
    k <- length(prior@hyperparameters) - 1L
    if (!(k == 1L || k == p || (p > 1L && k == 2L * p * p)))
        stop(sprintf("fixef.prior has %s, but the model has %d fixed effects: give one sd, %d sds or a %d x %d covariance",
                     if (k > 2 && sqrt(k / 2) == round(sqrt(k / 2)))
                         sprintf("a %d x %d covariance", as.integer(sqrt(k / 2)), as.integer(sqrt(k / 2)))
                     else sprintf("%d standard deviations", k), p, p, p, p), call. = FALSE)
    prior
}

## The prior on the residual scale: none or a point prior.
resolveVarPrior <- function(prior) {
    if (isNoPrior(prior)) return(priorNone())
    if (!is(prior, "vidaPrior"))
        stop("var.prior must be a prior made by priorPoint, \"none\" or NULL", call. = FALSE)
    if (isPriorType(prior, "none")) return(prior)
    if (!identical(prior@families, familyCode("point")))
        stop(sprintf("var.prior is of family %s: the prior on the residual scale must be a point prior (priorPoint)",
                     paste(familyName(prior@families), collapse = ", ")), call. = FALSE)
    prior
}

## A prior in words, for the summary.
describePrior <- function(prior, nc = 1L) {
    if (!isPriorSet(prior)) return("none")
    h <- prior@hyperparameters
    f <- prior@families
    family <- familyCode
    gammaType <- familyCode("gamma", "inverse.gamma")
    wishartType <- familyCode("wishart", "inverse.wishart")
    num <- function(x) format(signif(x, 4))
    onWhat <- function(code) if (identical(code, scaleCode("var"))) "variance" else "SD"
    gammaText <- function(fam, pair, scale) {
        if (fam == family("flat")) return("flat")
        if (fam == family("gamma")) {
            if (pair[2L] == 0)
                return(sprintf("gamma(shape %s, rate 0) on the %s [improper: -%s log %s]",
                               num(pair[1L]), onWhat(scale), num(2 * (pair[1L] - 1)), onWhat(scale)))
            return(sprintf("gamma(shape %s, rate %s) on the %s", num(pair[1L]), num(pair[2L]), onWhat(scale)))
        }
        sprintf("inverse gamma(shape %s, scale %s) on the %s", num(pair[1L]), num(pair[2L]), onWhat(scale))
    }
    matrixText <- function(fam, hm, q, what) {
        if (fam == family("wishart") && all(hm[-(1:2)] == 0))
            return(sprintf("Wishart(df %s, inverse scale 0) on the %s [improper: -%s log det]",
                           num(hm[1L]), what, num(hm[1L] - q - 1)))
        if (fam == family("wishart")) return(sprintf("Wishart(df %s) on the %s", num(hm[1L]), what))
        sprintf("inverse Wishart(df %s) on the %s", num(hm[1L]), what)
    }
    ## the gamma-type components of a correlation or spectral prior, each
    ## with its pair of hyperparameters and its scale, in order
    componentTexts <- function(fams) {
        parts <- character(0); at <- 1L; s <- 1L
        for (fam in fams) {
            if (fam %in% gammaType) {
                parts <- c(parts, gammaText(fam, h[at + 0:1], prior@scales[s])); at <- at + 2L; s <- s + 1L
            } else parts <- c(parts, "flat")
        }
        list(parts = parts, at = at)
    }
    if (isPriorType(prior, "direct")) {
        if (f[1L] == family("normal")) {
            k <- length(h) - 1L
            scale <- if (identical(prior@scales, scaleCode("common"))) " x sigma^2" else ""
            if (k == 1L) return(sprintf("normal(0, %s^2 I%s) on the fixed effects", num(1 / h[2L]), scale))
            if (k == nc) return(sprintf("normal(0, diag(sd^2)%s) on the fixed effects, sd = %s",
                                        scale, paste(num(1 / h[-1L]), collapse = ", ")))
            return(sprintf("normal(0, given covariance%s) on the fixed effects", scale))
        }
        if (f[1L] == family("point"))
            return(sprintf("fixed at %s = %s", if (identical(prior@scales, scaleCode("var"))) "variance" else "SD",
                           num(h[1L])))
        if (f[1L] %in% gammaType) return(gammaText(f[1L], h[1:2], prior@scales[1L]))
        if (f[1L] %in% wishartType) return(matrixText(f[1L], h, nc, sprintf("%d x %d covariance", nc, nc)))
        return("flat")
    }
    if (isPriorType(prior, "correlation")) {
        scales <- componentTexts(f[-length(f)])
        m <- f[length(f)]
        inner <- if (m %in% wishartType) matrixText(m, h[scales$at:length(h)], length(f) - 1L, "inner matrix")
                 else "flat inner matrix"
        return(paste0("correlation form: scales ", paste(scales$parts, collapse = "; "), "; ", inner))
    }
    if (isPriorType(prior, "spectral"))
        return(paste0("spectral form: eigenvalues ", paste(componentTexts(f)$parts, collapse = "; ")))
    "unknown"
}
