## The integer codes of prior types, families and scales. The library
## numbers them by their 0-based position in the tables its enumeration
## routines return; the tables are read once, on first use, into named
## integer vectors (c(none = 0L, direct = 1L, ...)).
##
## Link and variance codes have no enumeration routine: the variance code
## of each family and the link code of each link, as the core numbers them
## (a linear or nonlinear model has the identity link and the constant
## variance of the gaussian family).
vidaVarianceCodes <- c(gaussian = 1L, binomial = 2L, poisson = 3L, Gamma = 4L,
                       inverse.gaussian = 5L)
vidaLinkCodes <- c(logit = 1L, probit = 2L, cloglog = 4L, identity = 5L, log = 6L,
                   sqrt = 7L, "mu^2" = 8L, inverse = 9L)

codeTables <- new.env(parent = emptyenv())

enumerationCodes <- function(what) {
    table <- codeTables[[what]]
    if (is.null(table)) {
        names <- switch(what,
                        type = .Call(vida_getTypeEnumeration),
                        family = .Call(vida_getFamilyEnumeration),
                        scale = .Call(vida_getScaleEnumeration))
        table <- stats::setNames(seq_along(names) - 1L, names)
        codeTables[[what]] <- table
    }
    table
}

## The names of each table, in code order.
vidaPriorTypeNames <- function() names(enumerationCodes("type"))
vidaPriorFamilyNames <- function() names(enumerationCodes("family"))
vidaPriorScaleNames <- function() names(enumerationCodes("scale"))

## The code of each name given; an unknown name is an error of the caller.
typeCode <- function(...) unname(enumerationCodes("type")[c(...)])
familyCode <- function(...) unname(enumerationCodes("family")[c(...)])
scaleCode <- function(...) unname(enumerationCodes("scale")[c(...)])

## The family names of codes, "unknown" outside the table.
familyName <- function(codes) {
    out <- vidaPriorFamilyNames()[codes + 1L]
    out[is.na(out)] <- "unknown"
    out
}

## Shorthands for the tests the R side makes on a prior object.
isPriorType <- function(prior, type)
    length(prior@type) == 1L && !is.na(prior@type) && prior@type == typeCode(type)

## A prior that is set: one type code that is not "none".
isPriorSet <- function(prior)
    !is.null(prior) && length(prior@type) == 1L && !is.na(prior@type) && prior@type != typeCode("none")

## A direct prior of one family.
isDirectPriorOf <- function(prior, family)
    isPriorType(prior, "direct") && identical(prior@families, familyCode(family))
