## Unloading the namespace releases the shared library, so that its unload
## hook finishes the CHOLMOD common and a later load starts a fresh one.
.onUnload <- function(libpath) {
    library.dynam.unload("voru", libpath)
}
