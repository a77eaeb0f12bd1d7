// Harness routines that look at the process from outside the library: the
// bytes the C heap has handed out, and the CHOLMOD common of a loaded copy
// of voru.so (not the harness's own common).
#include <voru/chm.h>
#include <dlfcn.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

// Bytes in use from the C heap: small blocks plus mapped large blocks; NA
// where the C library does not report them.
extern "C" SEXP test_heapInUse(void) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    struct mallinfo2 info = mallinfo2();
    return Rf_ScalarReal((double)info.uordblks + (double)info.hblkhd);
#else
    return Rf_ScalarReal(NA_REAL);
#endif
}

// The state of the common in the library loaded from `path`:
// c(final_ll, malloc_count, memory_inuse), or NULL when that library is not
// loaded. The library is found without loading it again, and the reference
// taken here is given back, so that a later unload really unmaps it.
extern "C" SEXP test_libraryCommon(SEXP path) {
    void* handle = dlopen(CHAR(STRING_ELT(path, 0)), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == NULL)
        return R_NilValue;
    const cholmod_common* common = (const cholmod_common*)dlsym(handle, "cholmodCommon");
    double state[3] = {NA_REAL, NA_REAL, NA_REAL};
    if (common != NULL) {
        state[0] = common->final_ll;
        state[1] = (double)common->malloc_count;
        state[2] = (double)common->memory_inuse;
    }
    dlclose(handle);
    SEXP result = Rf_allocVector(REALSXP, 3);
    for (int k = 0; k < 3; ++k)
        REAL(result)[k] = state[k];
    return result;
}
