// Atomic exchange and compare-exchange of bytes and half-words. The processor's
// load-linked/store-conditional pair works on whole words only, so these work on
// the aligned word that holds the value and retry when other bytes of it change.
// Neither adds a memory barrier: the caller orders what it needs.
#pragma once

#include <vorna/types.h>

// Stores val in the size-byte (1 or 2) value at ptr; returns the previous value.
unsigned long __xchg_small(volatile void *ptr, unsigned long val, unsigned int size);

// Stores new_val only when the value at ptr equals old; returns the value found.
unsigned long __cmpxchg_small(volatile void *ptr, unsigned long old, unsigned long new_val,
			      unsigned int size);
