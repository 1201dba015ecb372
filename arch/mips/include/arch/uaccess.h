// Low-level access to user memory and fault-tolerant kernel reads.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

// Copies with exception-table entries on every access; they return the number of
// bytes not copied.
extern "C" unsigned long __raw_copy_from_user(void *to, const void __user *from, unsigned long n);
extern "C" unsigned long __raw_copy_to_user_asm(void __user *to, const void *from,
						unsigned long n);

// Copies a string from user memory, the NUL included, at most count (>= 1) bytes;
// returns the length copied before the NUL, count when there was none, or -EFAULT.
extern "C" long __strncpy_from_user_asm(char *to, const char __user *from, long count);
// The length of a user string including its NUL; limit + 1 when no NUL lies
// within limit bytes, 0 when the string cannot be read.
extern "C" long __strnlen_user_asm(const char __user *s, long limit);
// Clears n bytes of user memory; returns the number of bytes not cleared.
extern "C" unsigned long __bzero(void __user *addr, unsigned long n);

// Reads one word at addr without faulting; 0 on success, -EFAULT otherwise.
extern "C" int __get_kernel_nofault_word(unsigned long *val, unsigned long addr);

// An instruction word from user (below 0x7ffffffd) or kernel memory; nonzero on failure.
int copy_from_user_or_kernel(u32 *insn, unsigned long addr, bool user);
