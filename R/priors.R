## Constructors of prior objects ("vidaPrior"). They take natural arguments
## (shapes and rates, degrees of freedom and scale matrices, standard
## deviations and covariance matrices) and write the integer codes and the
## packed hyperparameter vector that the library reads, so that nobody writes
## a hyperparameter vector by hand.
##
## Codes are 0-based positions in the tables the library returns:
##   type    0 none, 1 direct, 2 correlation, 3 spectral
##   family  0 flat, 1 gamma, 2 inverse.gamma, 3 wishart, 4 inverse.wishart,
##           5 normal, 6 mvt, 7 point
##   scale   0 sd, 1 var, 2 absolute, 3 common
##
## Stored layouts, for a term of dimension q ("gamma-type" means gamma or
## inverse.gamma; S is the Wishart scale matrix, column-major):
##   direct        families (f); scales (s) for a gamma-type f; hyperparameters
##                   gamma: shape, rate    inverse.gamma: shape, scale
##                   wishart: df, log det S, S^-1 (q*q)
##                   inverse.wishart: df, log det S, S (q*q)    flat: none
##   correlation   families: q component families, then the matrix family
##                 (wishart, inverse.wishart or flat = no matrix prior);
##                 scales: one per gamma-type component, in order;
##                 hyperparameters: two per gamma-type component, in order,
##                 then df, log det S and S^-1 or S for the matrix family
##   spectral      families: one per eigenvalue (gamma-type or flat);
##                 scales and hyperparameters as for the correlation
##                 components
##   fixed effects (type direct, family normal, scale absolute or common):
##                 log det Sigma_beta, then 1/s (spherical, Sigma_beta =
##                 s^2 I), or 1/s_1..1/s_p (diagonal), or the full form:
##                 a lower-triangular F with F'F = Sigma_beta^-1 (p*p),
##                 then Sigma_beta^-1 (p*p), 1 + 2 p^2 values in all
##   common scale  (type direct, family point): the value, scale sd or var
## "common" multiplies the fixed-effect prior covariance by the common-scale
## variance; "absolute" takes it as given.

vidaPriorTypes <- c("none", "direct", "correlation", "spectral")
vidaPriorFamilies <- c("flat", "gamma", "inverse.gamma", "wishart", "inverse.wishart",
                       "normal", "mvt", "point")
vidaPriorScales <- c("sd", "var", "absolute", "common")

## The 0-based code of a name or code from a table; anything else is an
## error naming the table's entries.
priorCode <- function(x, table, what) {
    if (length(x) == 0L) return(integer(0))
    if (is.character(x)) {
        code <- match(x, table) - 1L
        bad <- x[is.na(code)]
    } else if (is.numeric(x) && all(!is.na(x)) && all(x == round(x))) {
        ## compared before the conversion: Inf or 1e10 are no integers
        bad <- x[x < 0 | x >= length(table)]
        code <- if (length(bad)) NULL else as.integer(x)
    } else {
        stop(sprintf("%s codes must be names or integer codes", what), call. = FALSE)
    }
    if (length(bad))
        stop(sprintf("unknown %s %s; the %ss are %s (codes 0 to %d)", what,
                     paste(sQuote(bad, FALSE), collapse = ", "), what,
                     paste(table, collapse = ", "), length(table) - 1L), call. = FALSE)
    code
}

checkPositiveNumber <- function(x, name) {
    if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x <= 0)
        stop(sprintf("%s must be one positive finite number", name), call. = FALSE)
    as.numeric(x)
}

## A symmetric positive-definite matrix (a single number is a 1 x 1 matrix)
## and its Cholesky factor.
checkCovarianceMatrix <- function(x, name) {
    if (is.numeric(x) && is.null(dim(x)) && length(x) == 1L) x <- matrix(x, 1L, 1L)
    if (!is.numeric(x) || !is.matrix(x) || nrow(x) != ncol(x) || nrow(x) == 0L ||
        any(!is.finite(x)))
        stop(sprintf("%s must be a finite square numeric matrix", name), call. = FALSE)
    storage.mode(x) <- "double"
    if (!isTRUE(all.equal(x, t(x), tolerance = 1e-12, check.attributes = FALSE)))
        stop(sprintf("%s must be symmetric", name), call. = FALSE)
    factor <- tryCatch(chol(x), error = function(e) NULL)
    if (is.null(factor)) stop(sprintf("%s must be positive definite", name), call. = FALSE)
    list(matrix = unname(x), chol = factor)
}

##' Low-level constructor of a prior object
##'
##' Builds a \code{"vidaPrior"} from its type, families, scales and packed
##' hyperparameters. Types, families and scales may be given by name or by
##' 0-based code; names and codes outside the tables are refused. Prefer the
##' constructors \code{priorDirect}, \code{priorCorrelation},
##' \code{priorSpectral}, \code{priorNormal}, \code{priorPoint} and
##' \code{priorNone}, which write the layouts described in this file.
##'
##' @param type one of "none", "direct", "correlation", "spectral".
##' @param families,scales character vectors of family and scale names.
##' @param hyperparameters numeric vector, stored as given.
##' @return an object of class \code{"vidaPrior"}.
##' @export
vidaPrior <- function(type = "none", families = character(0), scales = character(0),
                      hyperparameters = numeric(0)) {
    if (length(type) != 1L) stop("type must be a single type name or code", call. = FALSE)
    type <- priorCode(type, vidaPriorTypes, "type")
    families <- priorCode(families, vidaPriorFamilies, "family")
    scales <- priorCode(scales, vidaPriorScales, "scale")
    if (!is.numeric(hyperparameters)) stop("hyperparameters must be numeric", call. = FALSE)
    new("vidaPrior", type = type, families = families, scales = scales,
        hyperparameters = as.numeric(hyperparameters))
}

##' No prior
##'
##' @return a \code{"vidaPrior"} of type "none", usable in every prior slot.
##' @export
priorNone <- function() vidaPrior("none")

## Components: one family with its scale code and hyperparameters, combined
## into prior objects by priorDirect, priorCorrelation and priorSpectral.
newPriorComponent <- function(family, scale = integer(0), hyperparameters = numeric(0),
                              order = NA_integer_)
    structure(list(family = family, scale = scale, hyperparameters = hyperparameters,
                   order = order), class = "vidaPriorComponent")

##' Components of covariance priors
##'
##' \code{priorGamma} and \code{priorInverseGamma} put a gamma (shape, rate)
##' or inverse-gamma (shape, scale) distribution on a standard deviation
##' (\code{on = "sd"}) or a variance (\code{on = "var"}).
##' \code{priorWishart} and \code{priorInverseWishart} put a Wishart or
##' inverse-Wishart distribution with \code{df} degrees of freedom and scale
##' matrix \code{scale} on a covariance matrix; the prior stores log det S
##' and S inverse (Wishart) or S (inverse Wishart). \code{priorFlat} is no
##' prior on a component. Combine components with \code{priorDirect},
##' \code{priorCorrelation} or \code{priorSpectral}.
##'
##' @param shape,rate positive shape and rate of the gamma distribution.
##' @param scale for \code{priorInverseGamma} the positive scale b of the
##'   density \eqn{b^a x^{-a-1} e^{-b/x} / \Gamma(a)}; for the Wishart
##'   families the symmetric positive-definite q by q scale matrix S.
##' @param on "sd" or "var": the quantity the distribution is on.
##' @param df degrees of freedom, greater than q - 1.
##' @return a component (class \code{"vidaPriorComponent"}).
##' @export
priorGamma <- function(shape, rate, on = c("sd", "var")) {
    on <- match.arg(on)
    ## rate 0 is the improper limit: the penalty is the kernel -2 (shape - 1) log x
    if (!is.numeric(rate) || length(rate) != 1L || !is.finite(rate) || rate < 0)
        stop("rate must be one non-negative finite number (0: the improper limit)", call. = FALSE)
    newPriorComponent(1L, priorCode(on, vidaPriorScales, "scale"),
                      c(checkPositiveNumber(shape, "shape"), as.numeric(rate)))
}

##' @rdname priorGamma
##' @export
priorInverseGamma <- function(shape, scale, on = c("sd", "var")) {
    on <- match.arg(on)
    newPriorComponent(2L, priorCode(on, vidaPriorScales, "scale"),
                      c(checkPositiveNumber(shape, "shape"), checkPositiveNumber(scale, "scale")))
}

checkWishartDf <- function(df, q) {
    if (!is.numeric(df) || length(df) != 1L || !is.finite(df) || df <= q - 1)
        stop(sprintf("df must be one finite number greater than %d (the order of the scale minus 1)",
                     q - 1L), call. = FALSE)
}

## The improper limit of the Wishart prior: S^-1 = 0 (q x q zeros), stored
## with log det S = 0, which the kernel -(df - q - 1) log det X never reads.
improperWishartComponent <- function(df, inverseScale) {
    if (is.numeric(inverseScale) && is.null(dim(inverseScale)) && length(inverseScale) == 1L)
        inverseScale <- matrix(inverseScale, 1L, 1L)
    if (!is.numeric(inverseScale) || !is.matrix(inverseScale) ||
        nrow(inverseScale) != ncol(inverseScale) || nrow(inverseScale) == 0L ||
        any(is.na(inverseScale)) || any(inverseScale != 0))
        stop("inverseScale must be a square matrix of zeros (the improper limit); give scale otherwise",
             call. = FALSE)
    q <- nrow(inverseScale)
    checkWishartDf(df, q)
    newPriorComponent(3L, integer(0), c(as.numeric(df), 0, numeric(q * q)), q)
}

wishartComponent <- function(family, df, scale) {
    S <- checkCovarianceMatrix(scale, "scale")
    q <- nrow(S$matrix)
    checkWishartDf(df, q)
    logDetS <- 2 * sum(log(diag(S$chol)))
    ## "+ 0" turns the negative zeros of an inverted diagonal into zeros
    stored <- if (family == 3L) chol2inv(S$chol) + 0 else S$matrix
    newPriorComponent(family, integer(0), c(as.numeric(df), logDetS, as.vector(stored)), q)
}

##' @rdname priorGamma
##' @export
priorWishart <- function(df, scale, inverseScale) {
    if (missing(scale) == missing(inverseScale))
        stop("give exactly one of scale and inverseScale", call. = FALSE)
    if (missing(scale)) improperWishartComponent(df, inverseScale) else wishartComponent(3L, df, scale)
}

##' @rdname priorGamma
##' @export
priorInverseWishart <- function(df, scale) wishartComponent(4L, df, scale)

##' @rdname priorGamma
##' @export
priorFlat <- function() newPriorComponent(0L)

checkComponent <- function(x, allowed, what) {
    if (!inherits(x, "vidaPriorComponent"))
        stop(sprintf("%s must be a prior component made by priorGamma, priorInverseGamma, %s",
                     what, "priorWishart, priorInverseWishart or priorFlat"), call. = FALSE)
    if (!(x$family %in% allowed))
        stop(sprintf("%s cannot be of family %s; allowed: %s", what,
                     vidaPriorFamilies[x$family + 1L],
                     paste(vidaPriorFamilies[allowed + 1L], collapse = ", ")), call. = FALSE)
    x
}

## Codes and hyperparameters of a list of components, in order.
packComponents <- function(type, components) {
    new("vidaPrior", type = type,
        families = as.integer(vapply(components, `[[`, 1L, "family")),
        scales = as.integer(unlist(lapply(components, `[[`, "scale"))),
        hyperparameters = as.numeric(unlist(lapply(components, `[[`, "hyperparameters"))))
}

##' Covariance priors of a random-effects term
##'
##' \code{priorDirect} puts one component on the term's covariance matrix:
##' a Wishart or inverse-Wishart on the whole matrix, or a gamma-type
##' component on the standard deviation or variance of the term's first
##' coefficient (further coefficients then carry no prior).
##' \code{priorCorrelation} writes the covariance as D C D with D the
##' diagonal of the coefficients' scales: one gamma-type (or flat) component
##' per scale, and optionally a Wishart or inverse-Wishart on C.
##' \code{priorSpectral} puts one gamma-type (or flat) component on each
##' eigenvalue of the covariance matrix.
##'
##' @param component one component (see \code{\link{priorGamma}}).
##' @param scales list of q components (gamma-type or flat), one per
##'   coefficient of the term.
##' @param matrix \code{NULL} or a Wishart or inverse-Wishart component of
##'   order q.
##' @param eigenvalues list of q components (gamma-type or flat), one per
##'   eigenvalue in the order of the optimisation vector.
##' @return a \code{"vidaPrior"} for an element of the model's "cov.prior".
##' @examples
##' priorDirect(priorWishart(3, diag(2)))
##' priorCorrelation(list(priorGamma(2, 1), priorFlat()), priorInverseWishart(4, diag(2)))
##' priorSpectral(list(priorInverseGamma(1, 1, on = "var"), priorFlat()))
##' @export
priorDirect <- function(component) {
    checkComponent(component, c(0L, 1L, 2L, 3L, 4L), "component")
    packComponents(1L, list(component))
}

componentList <- function(x, what) {
    if (inherits(x, "vidaPriorComponent")) x <- list(x)
    if (!is.list(x) || length(x) == 0L)
        stop(sprintf("%s must be a non-empty list of prior components", what), call. = FALSE)
    for (i in seq_along(x)) checkComponent(x[[i]], c(0L, 1L, 2L), sprintf("%s[[%d]]", what, i))
    x
}

##' @rdname priorDirect
##' @export
priorCorrelation <- function(scales, matrix = NULL) {
    scales <- componentList(scales, "scales")
    q <- length(scales)
    if (is.null(matrix)) {
        matrix <- priorFlat()
    } else {
        checkComponent(matrix, c(0L, 3L, 4L), "matrix")
        if (matrix$family != 0L && matrix$order != q)
            stop(sprintf("the matrix prior has order %d but there are %d scales", matrix$order, q),
                 call. = FALSE)
    }
    packComponents(2L, c(scales, list(matrix)))
}

##' @rdname priorDirect
##' @export
priorSpectral <- function(eigenvalues) {
    packComponents(3L, componentList(eigenvalues, "eigenvalues"))
}

##' Normal prior on the fixed effects
##'
##' A normal distribution with mean 0 on the p fixed-effect coefficients,
##' with covariance \eqn{s^2 I} (\code{sd} one number), \eqn{diag(s^2)}
##' (\code{sd} p numbers) or \code{covariance}. With \code{scale = "common"}
##' the covariance is further multiplied by the common-scale variance.
##'
##' @param sd one standard deviation or a vector of p of them.
##' @param covariance instead of \code{sd}: a symmetric positive-definite
##'   p by p covariance matrix.
##' @param scale "common" or "absolute".
##' @param p with one \code{sd}: the number of fixed effects, which the
##'   stored log-determinant \eqn{2 p \log s} of the spherical covariance
##'   needs (without it, 1: the penalty is then off by a constant that does
##'   not move the posterior mode).
##' @return a \code{"vidaPrior"} for the model's "fixef.prior". The full
##'   form stores log det Sigma, a lower-triangular F with
##'   \eqn{F^T F = \Sigma^{-1}}, then \eqn{\Sigma^{-1}}.
##' @examples
##' priorNormal(sd = 10)
##' priorNormal(covariance = matrix(c(4, 1, 1, 2), 2), scale = "absolute")
##' @export
priorNormal <- function(sd = NULL, covariance = NULL, scale = c("common", "absolute"),
                        p = NULL) {
    scale <- priorCode(match.arg(scale), vidaPriorScales, "scale")
    if (is.null(sd) == is.null(covariance))
        stop("give exactly one of sd and covariance", call. = FALSE)
    if (!is.null(sd)) {
        if (!is.numeric(sd) || length(sd) == 0L || any(!is.finite(sd)) || any(sd <= 0))
            stop("sd must be positive finite numbers", call. = FALSE)
        if (length(sd) == 1L) {
            if (is.null(p)) p <- 1L
            if (!is.numeric(p) || length(p) != 1L || !is.finite(p) || p < 1 || p != round(p))
                stop("p must be a positive whole number", call. = FALSE)
            hyperparameters <- c(2 * p * log(sd), 1 / sd)
        } else {
            hyperparameters <- c(2 * sum(log(sd)), 1 / sd)
        }
    } else {
        S <- checkCovarianceMatrix(covariance, "covariance")
        p <- nrow(S$matrix)
        logDet <- 2 * sum(log(diag(S$chol)))
        if (p == 1L) {
            hyperparameters <- c(logDet, 1 / sqrt(S$matrix[1L, 1L]))
        } else {
            ## F = J chol(J P J) J with J the exchange matrix: J P J = U'U
            ## gives P = (J U J)'(J U J), and J U J is lower triangular.
            precision <- chol2inv(S$chol)
            precision <- (precision + t(precision)) / 2
            J <- diag(p)[p:1, ]
            F <- J %*% chol(J %*% precision %*% J) %*% J
            F[upper.tri(F)] <- 0
            hyperparameters <- c(logDet, as.vector(F), as.vector(precision))
        }
    }
    new("vidaPrior", type = 1L, families = 5L, scales = scale,
        hyperparameters = as.numeric(hyperparameters))
}

##' Point prior on the common scale
##'
##' Fixes the common (residual) scale of a linear model at a value: it is
##' then neither profiled nor optimised.
##'
##' @param value the positive value.
##' @param on "sd" (the value is the standard deviation) or "var" (the
##'   variance).
##' @return a \code{"vidaPrior"} for the model's "var.prior".
##' @examples
##' priorPoint(4, on = "var")
##' @export
priorPoint <- function(value, on = c("sd", "var")) {
    on <- priorCode(match.arg(on), vidaPriorScales, "scale")
    new("vidaPrior", type = 1L, families = 7L, scales = on,
        hyperparameters = checkPositiveNumber(value, "value"))
}
