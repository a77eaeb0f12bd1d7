# Access to the test-only harness library (built by tests/run.R): native()
# loads it once and returns a function that calls a harness routine by name.
nativeLibrary <- local({
    loaded <- NULL
    function() {
        if (is.null(loaded)) {
            path <- Sys.getenv("VORU_NATIVE_LIB")
            if (!nzchar(path)) testthat::skip("the native test harness is not built (run tests/run.R from the sources)")
            loaded <<- dyn.load(path)
        }
        loaded
    }
})

native <- function(name, ...) {
    nativeLibrary()
    .Call(getNativeSymbolInfo(name, "voruNative"), ...)
}
