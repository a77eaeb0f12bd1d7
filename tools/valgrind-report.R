## Summary of a valgrind memcheck log (tools/valgrind.sh): the invalid
## reads and writes, the definitely lost blocks and the other memcheck
## errors (uninitialised values, bad frees) whose stacks contain a frame of
## the library's own code, given as path fragments (the package's
## source folder, the harness's build folder) or a shared object's name.
##   Rscript tools/valgrind-report.R LOG FRAGMENT...
## Exit status 1 when any such record is found.
args <- commandArgs(TRUE)
lines <- readLines(args[1])
ours <- c(args[-1], "voru.so", "voruNative.so")
body <- sub("^==[0-9]+== ?", "", lines)
## A record starts at a header line and runs to the next empty line.
starts <- grep(paste0("^(Invalid (read|write|free)|Mismatched free|Conditional jump|",
                      "Use of uninitialised|Syscall param|.* definitely lost in loss record)"), body)
ends <- vapply(starts, function(s) {
    blank <- which(body[-seq_len(s)] == "")
    if (length(blank)) s + blank[1] - 1L else length(body)
}, 1L)
records <- Map(function(s, e) body[s:e], starts, ends)
isOurs <- vapply(records, function(r) any(vapply(ours, function(f) any(grepl(f, r, fixed = TRUE)), NA)), NA)
kind <- ifelse(grepl("definitely lost", body[starts]), "definitely lost",
               ifelse(grepl("^Invalid (read|write)", body[starts]), "invalid access", "other"))
cat(sprintf("invalid reads/writes: %d in the library, %d elsewhere\n",
            sum(isOurs & kind == "invalid access"), sum(!isOurs & kind == "invalid access")))
cat(sprintf("definitely lost records: %d in the library, %d elsewhere\n",
            sum(isOurs & kind == "definitely lost"), sum(!isOurs & kind == "definitely lost")))
cat(sprintf("other memcheck errors: %d in the library, %d elsewhere\n",
            sum(isOurs & kind == "other"), sum(!isOurs & kind == "other")))
summary <- grep("ERROR SUMMARY|definitely lost:", body, value = TRUE)
if (length(summary)) cat("valgrind:", tail(summary, 2), sep = "\n  ")
for (r in records[isOurs]) cat("\n", paste(r, collapse = "\n"), "\n", sep = "")
quit(status = if (any(isOurs)) 1 else 0)
