# Thin wrappers over R's own tools. The package is installed into a
# project-local library (.lib) so that nothing outside the checkout changes.
R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/.lib

.PHONY: install demo test bench clean

install:
	mkdir -p $(LIB)
	$(R) CMD INSTALL --library=$(LIB) .

demo: install
	R_LIBS=$(LIB) $(RSCRIPT) demo/fits.R

test: install
	R_LIBS=$(LIB) $(RSCRIPT) tests/run.R

bench: install
	for f in bench/*.R; do R_LIBS=$(LIB) $(RSCRIPT) $$f || exit 1; done

clean:
	rm -rf $(LIB)
	find src -name '*.o' -delete -o -name '*.so' -delete
