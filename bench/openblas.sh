#!/bin/sh
# Runs the self-checks, the deviance benchmark and the fit benchmark
# (bench/fits.R) with R on OpenBLAS
# instead of the BLAS and LAPACK R was configured with, without changing
# the system: Debian's libopenblas0-pthread is downloaded and unpacked into
# a temporary folder and put first on R's library path.
#   sh bench/openblas.sh        (after `make install`; needs apt's lists)
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download libopenblas0-pthread >/dev/null 2>&1) || {
    echo "cannot download libopenblas0-pthread (run apt-get update first)" >&2
    exit 1
}
dpkg-deb -x "$work"/libopenblas0-pthread_*.deb "$work/root"
blas="$work/root/usr/lib/x86_64-linux-gnu/openblas-pthread"
export R_LD_LIBRARY_PATH="$blas:$(R RHOME)/lib:${R_LD_LIBRARY_PATH:-}"
export R_LIBS="$here/.lib"
Rscript -e 'si <- sessionInfo(); cat("BLAS:  ", si$BLAS, "\nLAPACK:", si$LAPACK, "\n")
    library(voru)
    stopifnot(grepl("openblas", si$BLAS), grepl("openblas", si$LAPACK))
    cat("vida_matrixTest:    ", .Call(voru:::vida_matrixTest), "\n")
    cat("vida_parametersTest:", .Call(voru:::vida_parametersTest), "\n")
    cat("vida_lmmTest:       ", .Call(voru:::vida_lmmTest), "\n")'
Rscript "$here/bench/lmm_deviance.R"
Rscript "$here/bench/fits.R"
