// Build-time checks of what the library assumes about the platform. The
// numerical code relies on IEEE 754 doubles (infinities as objective
// values and bounds, NaN tests, the constants of the densities) and on
// R's integer being a 32-bit int (the dims slot, CHOLMOD's int interface).
#include <R.h>
#include <Rinternals.h>
#include <limits>

static_assert(std::numeric_limits<double>::is_iec559, "voru needs IEEE 754 double precision");
static_assert(sizeof(int) == 4, "voru needs a 32-bit int, R's integer type");
static_assert(sizeof(double) == 8, "voru needs 64-bit doubles, R's numeric type");
