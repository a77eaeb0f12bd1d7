## Constructors of prior objects ("vidaPrior"). They take natural arguments
## (shapes and rates, degrees of freedom and scale matrices, standard
## deviations and covariance matrices) and write the integer codes and the
## packed hyperparameter vector that the library reads, so that nobody writes
## a hyperparameter vector by hand.
##
## Codes are 0-based positions in the tables the library returns, read by
## name through typeCode, familyCode and scaleCode (codes.R):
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

vidaPrior <- function(type = "none", families = character(0), scales = character(0),
                      hyperparameters = numeric(0)) {
    if (length(type) != 1L) stop("type must be a single type name or code", call. = FALSE)
    type <- priorCode(type, vidaPriorTypeNames(), "type")
    families <- priorCode(families, vidaPriorFamilyNames(), "family")
    scales <- priorCode(scales, vidaPriorScaleNames(), "scale")
    if (!is.numeric(hyperparameters)) stop("hyperparameters must be numeric", call. = FALSE)
    new("vidaPrior", type = type, families = families, scales = scales,
        hyperparameters = as.numeric(hyperparameters))
}

priorNone <- function() vidaPrior("none")

## Components: one family with its scale code and hyperparameters, combined
## into prior objects by priorDirect, priorCorrelation and priorSpectral.
newPriorComponent <- function(family, scale = integer(0), hyperparameters = numeric(0),
                              order = NA_integer_)
    structure(list(family = family, scale = scale, hyperparameters = hyperparameters,
                   order = order), class = "vidaPriorComponent")

priorGamma <- function(shape, rate, on = c("sd", "var")) {
    on <- match.arg(on)
    ## rate 0 is the improper limit: the penalty is the kernel -2 (shape - 1) log x
    if (!is.numeric(rate) || length(rate) != 1L || !is.finite(rate) || rate < 0)
        stop("rate must be one non-negative finite number (0: the improper limit)", call. = FALSE)
    newPriorComponent(familyCode("gamma"), scaleCode(on),
                      c(checkPositiveNumber(shape, "shape"), as.numeric(rate)))
}

priorInverseGamma <- function(shape, scale, on = c("sd", "var")) {
    on <- match.arg(on)
    newPriorComponent(familyCode("inverse.gamma"), scaleCode(on),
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
    newPriorComponent(familyCode("wishart"), integer(0), c(as.numeric(df), 0, numeric(q * q)), q)
}

wishartComponent <- function(family, df, scale) {
    S <- checkCovarianceMatrix(scale, "scale")
    q <- nrow(S$matrix)
    checkWishartDf(df, q)
    logDetS <- 2 * sum(log(diag(S$chol)))
    ## "+ 0" turns the negative zeros of an inverted diagonal into zeros
    stored <- if (family == familyCode("wishart")) chol2inv(S$chol) + 0 else S$matrix
    newPriorComponent(family, integer(0), c(as.numeric(df), logDetS, as.vector(stored)), q)
}

priorWishart <- function(df, scale, inverseScale) {
    if (missing(scale) == missing(inverseScale))
        stop("give exactly one of scale and inverseScale", call. = FALSE)
    if (missing(scale)) improperWishartComponent(df, inverseScale) else wishartComponent(familyCode("wishart"), df, scale)
}

priorInverseWishart <- function(df, scale) wishartComponent(familyCode("inverse.wishart"), df, scale)

priorFlat <- function() newPriorComponent(familyCode("flat"))

checkComponent <- function(x, allowed, what) {
    if (!inherits(x, "vidaPriorComponent"))
        stop(sprintf("%s must be a prior component made by priorGamma, priorInverseGamma, %s",
                     what, "priorWishart, priorInverseWishart or priorFlat"), call. = FALSE)
    if (!(x$family %in% allowed))
        stop(sprintf("%s cannot be of family %s; allowed: %s", what,
                     familyName(x$family),
                     paste(familyName(allowed), collapse = ", ")), call. = FALSE)
    x
}

## Codes and hyperparameters of a list of components, in order.
packComponents <- function(type, components) {
    new("vidaPrior", type = type,
        families = as.integer(vapply(components, `[[`, 1L, "family")),
        scales = as.integer(unlist(lapply(components, `[[`, "scale"))),
        hyperparameters = as.numeric(unlist(lapply(components, `[[`, "hyperparameters"))))
}

priorDirect <- function(component) {
    checkComponent(component, familyCode("flat", "gamma", "inverse.gamma", "wishart", "inverse.wishart"),
                   "component")
    packComponents(typeCode("direct"), list(component))
}

componentList <- function(x, what) {
    if (inherits(x, "vidaPriorComponent")) x <- list(x)
    if (!is.list(x) || length(x) == 0L)
        stop(sprintf("%s must be a non-empty list of prior components", what), call. = FALSE)
    for (i in seq_along(x)) checkComponent(x[[i]], familyCode("flat", "gamma", "inverse.gamma"), sprintf("%s[[%d]]", what, i))
    x
}

priorCorrelation <- function(scales, matrix = NULL) {
    scales <- componentList(scales, "scales")
    q <- length(scales)
    if (is.null(matrix)) {
        matrix <- priorFlat()
    } else {
        checkComponent(matrix, familyCode("flat", "wishart", "inverse.wishart"), "matrix")
        if (matrix$family != familyCode("flat") && matrix$order != q)
            stop(sprintf("the matrix prior has order %d but there are %d scales", matrix$order, q),
                 call. = FALSE)
    }
    packComponents(typeCode("correlation"), c(scales, list(matrix)))
}

priorSpectral <- function(eigenvalues) {
    packComponents(typeCode("spectral"), componentList(eigenvalues, "eigenvalues"))
}

priorNormal <- function(sd = NULL, covariance = NULL, scale = c("common", "absolute"),
                        p = NULL) {
    scale <- scaleCode(match.arg(scale))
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
    new("vidaPrior", type = typeCode("direct"), families = familyCode("normal"), scales = scale,
        hyperparameters = as.numeric(hyperparameters))
}

priorPoint <- function(value, on = c("sd", "var")) {
    on <- scaleCode(match.arg(on))
    new("vidaPrior", type = typeCode("direct"), families = familyCode("point"), scales = on,
        hyperparameters = checkPositiveNumber(value, "value"))
}
