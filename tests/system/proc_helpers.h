// Helpers the user test programs share: children that report through their
// wait status, and anonymous mappings.
#pragma once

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

} // namespace
