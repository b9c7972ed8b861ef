// The expression evaluator behind Eval: numbers, named variables (from a table or the script's
// globals), the script language's arithmetic, bitwise, comparison and logical operators with their
// priorities, and parentheses, computed while parsing.
#pragma once

#include "vm/vm.h"

// Evaluates text; optidx names the options table (0: none). Returns 0 with the value in *result, or
// the first error met.
int EvalText(vmstateinfo *L, const char *text, int optidx, double *result);
