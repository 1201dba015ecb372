// Copies between kernel memory and the user address space.
#pragma once

#include <vorna/compiler.h>
#include <vorna/sched_task.h>
#include <vorna/types.h>

// While page faults are disabled, a faulting user access fails at once through
// its exception-table entry instead of waiting for the memory manager.
static inline void pagefault_disable()
{
	get_current()->pagefault_disabled++;
	__asm__ __volatile__("" ::: "memory");
}

static inline void pagefault_enable()
{
	__asm__ __volatile__("" ::: "memory");
	get_current()->pagefault_disabled--;
}

static inline bool pagefault_disabled() { return get_current()->pagefault_disabled != 0; }

// Copies n bytes from user memory; returns the number of bytes that could not be
// read (0 on success) and fills them with zeros in the destination.
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);

// Copies n bytes to user memory; returns the number of bytes that could not be
// written (0 on success). A range outside user space writes nothing.
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);

// Copies n bytes to user memory without the user-range test, which the caller has
// applied; returns the number of bytes that could not be written (0 on success).
unsigned long __raw_copy_to_user(void __user *to, const void *from, unsigned long n);

// The user-access test: n bytes at addr lie wholly in user space.
bool access_ok(const void __user *addr, unsigned long n);

// Copies n bytes from user memory without the user-range test, which the
// caller has applied; returns the bytes that could not be read, and leaves
// them untouched in the destination.
unsigned long raw_copy_from_user(void *to, const void __user *from, unsigned long n);

// Clears n bytes of user memory; returns the number of bytes not cleared.
unsigned long clear_user(void __user *to, unsigned long n);

// Copies to user memory with page faults disabled: 0, or -EFAULT when any byte
// could not be written.
long copy_to_user_nofault(void __user *to, const void *from, unsigned long n);

// Hardened copy check: the kernel range [ptr, ptr + n) must lie within one object;
// to_user tells the direction. Reports and stops on a violation.
void __check_object_size(const void *ptr, unsigned long n, bool to_user);

// The length of a user string with its NUL, at most n: a value above n when
// there is no NUL within n bytes, 0 when the string cannot be read.
long strnlen_user(const char __user *s, long n);
