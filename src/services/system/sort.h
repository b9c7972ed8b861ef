// Sorting of script lists: the system library's Sort, offered to other libraries (directory
// listings sort their names with it).
#pragma once

#include "vm/vm.h"

// Sorts the items lo..hi of the table at stack index t in place with the library's quicksort; with
// usefunction set the compare function is the value at index t + 1, else values compare with the
// machine's collating less-than. 0, ERR_SORTFUNC for an order function that drives a scan out of
// the range, or ERR_STACK; errors of the compare function are raised.
int SortTableRange(vmstateinfo *L, int t, int usefunction, int lo, int hi);

// The number of items of the list at stack index 1 counted from index 0 up to the first Nil; with
// flag 0 an empty string ends the count as well.
int CountListItems(vmstateinfo *L, int flag);
