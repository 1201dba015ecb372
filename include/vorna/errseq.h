// Error sequence counters: the latest write-back error of a mapping or super
// block with a change counter, so that every opener can tell whether an error
// happened since it last looked, without a lock and without consuming the
// error for the others.
//
// Bits 0-11 hold the error as a positive number, bit 12 says someone has seen
// it, bits 13-31 count changes. 0 means no error was ever recorded.
#pragma once

#include <vorna/types.h>

using errseq_value = u32;

#define ERRSEQ_SHIFT 12
#define ERRSEQ_SEEN (1u << ERRSEQ_SHIFT)
#define ERRSEQ_CTR_INC (1u << (ERRSEQ_SHIFT + 1))

errseq_value errseq_set(errseq_value *eseq, int err);
errseq_value errseq_sample(errseq_value *eseq);
int errseq_check(errseq_value *eseq, errseq_value since);
int errseq_check_and_advance(errseq_value *eseq, errseq_value *since);
