library(voru); cat("voru loaded\n")
