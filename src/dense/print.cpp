// SPDX-License-Identifier: GPL-2.0-or-later
// Console printout of a dense matrix, for diagnostics.
#include <voru/dense.h>
#include <R.h>

// Prints A row by row on the host console, every entry as "%f" followed by
// one blank, each row ended by a newline.
void printMatrix(const double* a, int rows, int cols) {
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j)
            Rprintf("%f%s", a[i + (size_t)j * rows], " ");
        Rprintf("\n");
    }
}
