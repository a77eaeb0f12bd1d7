# Builds the test-only harness library: the package's sources (without its
# module entry) together with tests/native/*.cpp, compiled in a scratch copy
# so that the package's own object files are untouched.
#   Rscript tests/native/build.R <output-dir>
# prints the path of the shared library.
buildNativeHarness <- function(root, outputDir) {
    dir.create(outputDir, recursive = TRUE, showWarnings = FALSE)
    work <- file.path(outputDir, "src")
    unlink(work, recursive = TRUE)
    dir.create(work)
    file.copy(file.path(root, "src", "."), work, recursive = TRUE)
    unlink(list.files(work, pattern = "\\.(o|so)$", recursive = TRUE, full.names = TRUE))
    unlink(file.path(work, "host", "init.cpp"))
    unlink(file.path(work, "Makevars"))
    dir.create(file.path(work, "native"))
    file.copy(list.files(file.path(root, "tests", "native"), pattern = "\\.(cpp|h)$",
                         full.names = TRUE), file.path(work, "native"))
    matrixInclude <- system.file("include", package = "Matrix")
    writeLines(c(
        "CXX_STD = CXX17",
        # every source counts its slot reads (native/slotcount.h)
        sprintf("PKG_CPPFLAGS = -I%s -I%s -I%s -DUSE_FC_LEN_T -include %s",
                normalizePath(file.path(root, "inst", "include")),
                normalizePath(file.path(root, "src")), matrixInclude,
                normalizePath(file.path(work, "native", "slotcount.h"))),
        "PKG_LIBS = $(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)"),
        file.path(work, "Makevars"))
    sources <- list.files(work, pattern = "\\.cpp$", recursive = TRUE)
    owd <- setwd(work)
    on.exit(setwd(owd))
    status <- system2(file.path(R.home("bin"), "R"),
                      c("CMD", "SHLIB", "-o", "voruNative.so", sources),
                      stdout = file.path(outputDir, "build.log"),
                      stderr = file.path(outputDir, "build.log"))
    if (status != 0) {
        writeLines(readLines(file.path(outputDir, "build.log")))
        stop("building the native test harness failed")
    }
    file.path(work, "voruNative.so")
}

if (sys.nframe() == 0L && length(commandArgs(TRUE))) {
    args <- commandArgs(TRUE)
    cat(buildNativeHarness(normalizePath("."), args[1]), "\n")
}
