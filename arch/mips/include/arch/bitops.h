// Out-of-line bit operations exported for modules; atomic against the local
// CPU only. Bit nr lives in word nr / 32 of the array.
#pragma once

void __mips_set_bit(unsigned long nr, volatile unsigned long *addr);
void __mips_clear_bit(unsigned long nr, volatile unsigned long *addr);
void __mips_change_bit(unsigned long nr, volatile unsigned long *addr);
// These return whether the bit was set before.
int __mips_test_and_clear_bit(unsigned long nr, volatile unsigned long *addr);
int __mips_test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr);
int __mips_test_and_change_bit(unsigned long nr, volatile unsigned long *addr);
