## Formula forms that mean something other than what they seem to.

test_that("a bar outside parentheses and a repeated term are refused with the intended form", {
    o <- nlme::Orthodont
    expect_error(vlmm(distance ~ age + 1 | Subject, o),
                 "takes everything to its left into one random-effects term, \\(age \\+ 1 \\| Subject\\); put each random-effects term in parentheses, as in distance ~ age \\+ \\(1 \\| Subject\\)")
    expect_error(vlmm(distance ~ (1 | Subject) + (1 | Subject), o),
                 "term \\(1 \\| Subject\\) more than once: .*as in distance ~ \\(1 \\| Subject\\)$")
    ## nesting repeats (1 | Sex) too
    expect_error(vlmm(distance ~ age + (1 | Sex/Subject) + (1 | Sex), o),
                 "as in distance ~ age \\+ \\(1 \\| Sex\\) \\+ \\(1 \\| Sex:Subject\\)$")
    ## the forms that mean what they say are kept
    parsed <- voru:::parseMixedFormula(distance ~ age + (1 | Subject) + (0 + age | Subject) + (1 | Sex:Subject))
    expect_identical(parsed$labels, c("(1 | Subject)", "(0 + age | Subject)", "(1 | Sex:Subject)"))
})
