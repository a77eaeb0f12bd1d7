#!/bin/sh
# Runs the test suite under valgrind memcheck and reports the invalid reads
# and writes and the definitely lost blocks whose stacks pass through the
# library's own code (voru.so, and the test harness built from the same
# sources). Errors and leaks that lie wholly in R or its packages are
# counted but not listed.
#   tools/valgrind.sh [test-file regex]      (from the repository root)
# The whole suite takes about ten minutes. The memcheck log goes to
# valgrind.log (VALGRIND_LOG overrides), the suite's output to
# valgrind-tests.out (and valgrind-mutants.out); the exit status is 1 when
# anything is listed.
set -u
root=$(pwd)
log=${VALGRIND_LOG:-$root/valgrind.log}
# The package goes into a library of its own, so that installs made while
# the suite runs (it runs long) do not change what it tests.
lib=$(mktemp -d)
trap 'rm -rf "$lib"' EXIT
R CMD INSTALL --library="$lib" . >/dev/null 2>&1 || exit 2
# Children of the suite (the child R processes of some tests) are not
# traced; their code paths are those of the parent's tests.
VORU_TEST_FILTER="${1:-}" R_LIBS="$lib" R --vanilla \
    -d "valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
        --errors-for-leak-kinds=definite --num-callers=40 --fullpath-after= \
        --log-file=$log" \
    -f tests/run.R >"$root/valgrind-tests.out" 2>&1
echo "suite: $(grep -E "^[0-9]+ passed, [0-9]+ failed" "$root/valgrind-tests.out" | tail -n 1)"
# The mutation test's calls run in child processes, so the suite above does
# not trace them: a batch of mutants (VALGRIND_MUTANTS, default 300; 0 for
# none) runs here under memcheck itself, into the same log.
mutants=${VALGRIND_MUTANTS:-300}
if [ "$mutants" -gt 0 ] && [ -z "${1:-}" ]; then
    scratch=$(mktemp -d)
    R_LIBS="$lib" R --vanilla \
        -d "valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
            --errors-for-leak-kinds=definite --num-callers=40 --fullpath-after= \
            --log-file=$log.mutants" \
        -f tests/testthat/fixtures/mutate.R --args 1 1 "$mutants" "$scratch/results" \
        "$scratch/progress" >"$root/valgrind-mutants.out" 2>&1
    offending=$(cat "$scratch/results" 2>/dev/null | grep -c .)
    echo "mutants: $mutants, $offending offending calls," \
        "$(grep -q '^done' "$root/valgrind-mutants.out" && echo completed || echo 'did not complete')"
    cat "$log.mutants" >>"$log"
    rm -rf "$scratch" "$log.mutants"
fi
Rscript tools/valgrind-report.R "$log" "$root/src" voru-native
