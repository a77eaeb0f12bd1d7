## Raw prior objects with exactly the given codes, and a linear model turned
## into a generalised one for the tests that read "fixef" from the
## optimisation vector.
prior <- function(type = integer(0), families = integer(0), scales = integer(0),
                  hyperparameters = numeric(0))
    new("vidaPrior", type = as.integer(type), families = as.integer(families),
        scales = as.integer(scales), hyperparameters = as.numeric(hyperparameters))
none <- function() prior(0L)
asGeneralized <- function(m, fixef = c(0.25, -1.5)) {
    m@muEta <- rep(1, m@dims[["n"]])
    m@fixef <- fixef
    m
}
