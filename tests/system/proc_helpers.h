// Helpers the user test programs share: children that report through their
// wait status, anonymous mappings, and threads pinned to a processor.
#pragma once

#include <sched.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The wait status of child pid once it ended, or -1 when wait4 failed.
[[maybe_unused]] int child_status(long pid)
{
	int status = -1;
	if (sc_wait4(pid, &status, 0, nullptr) != pid)
		return -1;
	return status;
}

// Runs fn in a child (which exits 0 when fn returns) and returns its wait
// status, or -1 when fork or wait failed.
[[maybe_unused]] int in_child(void (*fn)())
{
	long pid = sc_fork();
	if (pid == 0) {
		fn();
		_exit(0);
	}
	return pid < 0 ? -1 : child_status(pid);
}

// The wait status of a child that exited with code, or that a signal ended.
[[maybe_unused]] constexpr int exited_with(int code) { return code << 8; }
[[maybe_unused]] constexpr int killed_by(int sig) { return sig; }

// A private anonymous mapping, or null.
[[maybe_unused]] volatile uint8_t *map_anon(unsigned long len, long prot)
{
	long p = sc_mips_mmap(0, len, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	return (p < 0 && p > -4096) ? nullptr : reinterpret_cast<volatile uint8_t *>(p);
}

// A thread sharing the address space: runs fn on stack_top and exits alone.
// The parent gets the thread's id, or a negative error.
[[maybe_unused]] long spawn_thread(void (*fn)(), void *stack_top)
{
	constexpr unsigned long CLONE_THREAD_FLAGS =
		CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
	register long v0 asm("$2") = __NR_clone;
	register long a0 asm("$4") = CLONE_THREAD_FLAGS;
	register long a1 asm("$5") = reinterpret_cast<long>(stack_top);
	register long a2 asm("$6") = 0;
	register long a3 asm("$7") = 0;
	register void (*entry)() asm("$16") = fn;

	asm volatile(".set push\n\t.set noreorder\n\t"
		     "syscall\n\t"
		     "bnez $7, 1f\n\t"
		     "nop\n\t"
		     "bnez $2, 1f\n\t"
		     "nop\n\t"
		     // The new thread, on its own stack with room for four argument words.
		     "addiu $29, $29, -32\n\t"
		     "jalr $16\n\t"
		     "nop\n\t"
		     "li $4, 0\n\t"
		     "li $2, %[exit]\n\t"
		     "syscall\n"
		     "1:\n\t"
		     ".set pop"
		     : "+r"(v0), "+r"(a0), "+r"(a1), "+r"(a2), "+r"(a3), "+r"(entry)
		     : [exit] "i"(__NR_exit)
		     : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25",
		       "$31", "hi", "lo", "memory");
	return a3 ? -v0 : v0;
}

// Pins the calling thread to one processor: 0 or a negative error.
[[maybe_unused]] int pin_to_cpu(unsigned int cpu)
{
	uint32_t mask = 1u << cpu;
	return static_cast<int>(sc_sched_setaffinity(0, sizeof(mask), &mask));
}

// How many processors the caller may run on.
[[maybe_unused]] unsigned int online_cpus()
{
	uint32_t mask = 0;
	if (sc_sched_getaffinity(0, sizeof(mask), &mask) < 0)
		return 1;
	return static_cast<unsigned int>(__builtin_popcount(mask));
}

} // namespace
