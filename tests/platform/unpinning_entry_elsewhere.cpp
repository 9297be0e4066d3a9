// Compiled by platform.unpinning_entry_refuses_other_targets as if for a
// target the exports' entries are not written for (x86-64 without ELF): the
// header must refuse it, naming the targets it serves.
#include "unpinning_entry.h"
