## The fitted model: the model object of the fit ("vida", so that every
## routine accepts it) with what the R side needs to read, predict, refit
## and print it.
##
##   call, formula    the call and the formula as given
##   frame            the model frame (after subset and na.action)
##   family           the family object (gaussian() for a linear model)
##   termNames        the label of each random-effects term, "(x | g)"
##   groupNames       the grouping factor of each term, "g", "a:b"
##   misc             everything else: the fixed-effects terms and levels,
##                    contrasts, the criterion and objective at the mode,
##                    the priors as given
##
## What the model object holds is read from it (extract.R): the kind of
## model, the optimiser's status, the terms' counts, the prior weights.
setClass("voruFit", contains = "vida",
         representation(call = "call", formula = "formula", frame = "data.frame",
                        family = "ANY", termNames = "character", groupNames = "character",
                        misc = "list"))
