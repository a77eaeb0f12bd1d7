## Classes of the host side: the prior object "vidaPrior" and the model
## object "vida". The library reads and writes their slots by name; the
## model builder (vidaModel) makes complete, valid instances.

setClass("vidaPrior",
         representation(type = "integer",
                        families = "integer",
                        scales = "integer",
                        hyperparameters = "numeric"))

## The prior slots of a model may be left NULL before a fit; the library
## completes them.
setClassUnion("vidaPriorOrNULL", c("vidaPrior", "NULL"))
setClassUnion("listOrNULL", c("list", "NULL"))

setClass("vida",
         representation(dims = "integer",
                        deviance = "numeric",
                        Gp = "integer",
                        ST = "list",
                        flist = "list",
                        Zt = "dgCMatrix",
                        A = "dgCMatrix",
                        Cm = "dgCMatrix",
                        Cx = "numeric",
                        L = "CHMfactor",
                        X = "matrix",
                        RZX = "matrix",
                        RX = "matrix",
                        y = "numeric",
                        eta = "numeric",
                        mu = "numeric",
                        muEta = "numeric",
                        var = "numeric",
                        offset = "numeric",
                        pWt = "numeric",
                        sqrtrWt = "numeric",
                        sqrtXWt = "matrix",
                        resid = "numeric",
                        fixef = "numeric",
                        u = "numeric",
                        ranef = "numeric",
                        V = "matrix",
                        env = "environment",
                        nlmodel = "ANY",
                        ghx = "numeric",
                        ghw = "numeric",
                        cov.prior = "listOrNULL",
                        fixef.prior = "vidaPriorOrNULL",
                        var.prior = "vidaPriorOrNULL"))
