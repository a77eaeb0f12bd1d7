## The mixed-model formula: a fixed part and random-effects terms
## "(expr | group)" on its right side.
##
## A random-effects term (expr | group) has the model matrix of ~ expr (so
## "1", "x", "0 + x" and "1 + x" all work) and the grouping factor group: a
## variable, an interaction a:b (the levels of a and b combined), or a
## nested form a/b, which stands for the two terms (expr | a) and
## (expr | a:b). Terms are kept as written, also when several share a
## grouping factor.

## Is e a call of the function named name?
isCallOf <- function(e, name) is.call(e) && identical(e[[1L]], as.name(name))

## The random-effects terms "expr | group" found on the right side of a
## formula, in order of appearance, with nested grouping expanded.
randomTerms <- function(rhs) {
    found <- list()
    walk <- function(e) {
        if (!is.call(e)) return(invisible())
        if (isCallOf(e, "|")) {
            found[[length(found) + 1L]] <<- e
            return(invisible())
        }
        for (k in seq_along(e)[-1L]) walk(e[[k]])
    }
    walk(rhs)
    unlist(lapply(found, expandNesting), recursive = FALSE)
}

## (expr | a/b) gives (expr | a) and (expr | a:b); nesting applies
## recursively, so a/b/c gives a, a:b and a:b:c.
expandNesting <- function(term) {
    expandGroup <- function(g) {
        if (isCallOf(g, "(")) return(expandGroup(g[[2L]]))
        if (isCallOf(g, "/")) {
            outer <- expandGroup(g[[2L]])
            inner <- g[[3L]]
            last <- outer[[length(outer)]]
            return(c(outer, list(call(":", last, inner))))
        }
        list(g)
    }
    lapply(expandGroup(term[[3L]]), function(g) call("|", term[[2L]], g))
}

## The right side with every random-effects term removed (NULL when nothing
## is left).
dropRandomTerms <- function(e) {
    if (isCallOf(e, "(") && isCallOf(e[[2L]], "|")) return(NULL)
    if (isCallOf(e, "|")) return(NULL)
    if (isCallOf(e, "+") && length(e) == 3L) {
        left <- dropRandomTerms(e[[2L]])
        right <- dropRandomTerms(e[[3L]])
        if (is.null(left)) return(right)
        if (is.null(right)) return(left)
        return(call("+", left, right))
    }
    if (isCallOf(e, "(") && is.call(e[[2L]])) {
        inner <- dropRandomTerms(e[[2L]])
        return(if (is.null(inner)) NULL else e)
    }
    e
}

## The right side with every "|" replaced by "+": a formula over all the
## variables a model frame needs.
barsToPlus <- function(e) {
    if (!is.call(e)) return(e)
    if (isCallOf(e, "|")) e[[1L]] <- as.name("+")
    for (k in seq_along(e)[-1L]) e[[k]] <- barsToPlus(e[[k]])
    e
}

## A term as text: "(x | g)".
termLabel <- function(term) paste0("(", deparse1(term[[2L]]), " | ", deparse1(term[[3L]]), ")")

## Split a mixed-model formula: the fixed-effects formula (response kept),
## the random-effects terms, and the formula of every variable involved.
parseMixedFormula <- function(formula) {
    if (!inherits(formula, "formula") || length(formula) != 3L)
        stop("formula must be a two-sided formula such as y ~ x + (1 | g)", call. = FALSE)
    rhs <- formula[[3L]]
    if ("||" %in% all.names(rhs))
        stop("the formula has a term (expr || g): uncorrelated terms are written as separate terms, such as (1 | g) + (0 + x | g)",
             call. = FALSE)
    checkBarsParenthesised(formula)
    bars <- randomTerms(rhs)
    checkRepeatedTerms(formula, bars)
    if (length(bars) == 0L)
        stop("the formula has no random-effects terms: use lm or glm", call. = FALSE)
    fixedRhs <- dropRandomTerms(rhs)
    if (is.null(fixedRhs)) fixedRhs <- 1
    env <- environment(formula)
    fixed <- formula
    fixed[[3L]] <- fixedRhs
    ## every variable of every term, each grouping expression as a whole
    groups <- lapply(bars, function(b) b[[3L]])
    all <- formula
    all[[3L]] <- Reduce(function(a, b) call("+", a, b),
                        c(list(fixedRhs), lapply(bars, function(b) barsToPlus(b[[2L]])),
                          groups))
    environment(fixed) <- env
    environment(all) <- env
    list(fixed = fixed, bars = bars, all = all, labels = vapply(bars, termLabel, ""),
         groupLabels = vapply(groups, deparse1, ""))
}

## The parts of a grouping expression, left to right: a:b gives a and b,
## parentheses are looked through, anything else is one part.
groupingParts <- function(expr) {
    parts <- list()
    collect <- function(e) {
        if (isCallOf(e, ":")) { collect(e[[2L]]); collect(e[[3L]]) }
        else if (isCallOf(e, "(")) collect(e[[2L]])
        else parts[[length(parts) + 1L]] <<- e
    }
    collect(expr)
    parts
}

## The grouping factor of a term, from the model frame: a:b combines the
## levels of its parts ("a1:b1") as interaction(a, b, sep = ":") does,
## unused combinations dropped.
groupingFactor <- function(g, frame) {
    values <- lapply(groupingParts(g), function(e) {
        name <- deparse1(e)
        if (!(name %in% names(frame)))
            stop(sprintf("grouping variable \"%s\" not found", name), call. = FALSE)
        as.factor(frame[[name]])
    })
    f <- if (length(values) == 1L) values[[1L]] else interaction(values, sep = ":", drop = TRUE)
    droplevels(f)
}

## The model matrix of a one-sided formula ~ rhs against a model frame that
## holds its variables under their own names (deparsed), so that
## transformations such as log(x) are read from the frame, not re-evaluated.
frameModelMatrix <- function(rhs, frame, env, contrasts = NULL) {
    f <- call("~", rhs)
    f <- eval(f)
    environment(f) <- env
    tt <- terms(f)
    sub <- frame
    attr(sub, "terms") <- tt
    X <- model.matrix(tt, sub, contrasts.arg = contrasts)
    X
}

## The terms of a formula whose variables are among those of a model frame,
## with the frame's "predvars" for them: data-dependent transformations
## (poly, ns, scale) are then evaluated on new data with the coefficients
## they had on the fitted data.
termsWithPredvars <- function(formula, frame) {
    tt <- terms(formula)
    full <- attr(frame, "terms")
    vars <- as.list(attr(full, "variables"))[-1L]
    pred <- as.list(attr(full, "predvars"))[-1L]
    if (length(pred) != length(vars)) return(tt)
    names <- vapply(vars, deparse1, "")
    mine <- as.list(attr(tt, "variables"))[-1L]
    at <- match(vapply(mine, deparse1, ""), names)
    if (anyNA(at)) return(tt)
    attr(tt, "predvars") <- as.call(c(list(as.name("list")), pred[at]))
    tt
}

## A bar outside parentheses takes everything to its left into the term,
## since | binds more loosely than +: y ~ x + 1 | g is the single term
## (x + 1 | g). That is almost never what was meant, so it is refused with
## the form that puts the last summand into the term.
checkBarsParenthesised <- function(formula) {
    loose <- NULL
    walk <- function(e, parenthesised) {
        if (!is.call(e) || !is.null(loose)) return(invisible())
        if (isCallOf(e, "|") && !parenthesised) {
            loose <<- e
            return(invisible())
        }
        if (isCallOf(e, "|")) {
            for (k in 2:3) walk(e[[k]], FALSE)
            return(invisible())
        }
        inner <- isCallOf(e, "(")
        for (k in seq_along(e)[-1L]) walk(e[[k]], inner)
    }
    walk(formula[[3L]], FALSE)
    if (is.null(loose)) return(invisible())
    left <- loose[[2L]]
    intended <- formula
    intended[[3L]] <- if (isCallOf(left, "+") && length(left) == 3L)
        call("+", left[[2L]], call("(", call("|", left[[3L]], loose[[3L]])))
    else call("(", loose)
    whole <- formula
    whole[[3L]] <- call("(", loose)
    stop(sprintf("in the formula %s, | takes everything to its left into one random-effects term, %s; put each random-effects term in parentheses, as in %s",
                 deparse1(formula), deparse1(whole[[3L]]), deparse1(intended)), call. = FALSE)
}

## The same term written twice (also through nesting, (1 | a/b) + (1 | a))
## gives two terms whose random effects cannot be told apart.
checkRepeatedTerms <- function(formula, bars) {
    labels <- vapply(bars, termLabel, "")
    repeated <- unique(labels[duplicated(labels)])
    if (!length(repeated)) return(invisible())
    fixedRhs <- dropRandomTerms(formula[[3L]])
    kept <- lapply(unique(labels), function(l) str2lang(l))
    intended <- formula
    intended[[3L]] <- Reduce(function(a, b) call("+", a, b),
                             c(if (is.null(fixedRhs)) list() else list(fixedRhs), kept))
    stop(sprintf("the formula has the random-effects term%s %s more than once: repeated terms cannot be told apart; write each once, as in %s",
                 if (length(repeated) == 1L) "" else "s", paste(repeated, collapse = ", "),
                 deparse1(intended)), call. = FALSE)
}
