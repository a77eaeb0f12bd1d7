test_that("the prior enumerations name the codes in code order", {
    expect_identical(.Call(voru:::vida_getTypeEnumeration),
                     c("none", "direct", "correlation", "spectral"))
})
