// The vDSO a program gets: found through a handler's return address (the
// signal-return trampolines at 0x1228 and 0x1220 of the image), an ELF shared
// object whose clock entry points answer like the system calls, the clock data
// pages ("[vvar]") below it with only the first one backed, and on a board
// with a GIC its user page below those, read-only. The emulator maps no vDSO of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "proc_helpers.h"

namespace {

constexpr uintptr_t VDSO_SIZE = 8192;
constexpr uintptr_t VVAR_SIZE = 4 * 4096;
constexpr uintptr_t OFF_RT_SIGRETURN = 0x1220;
constexpr uintptr_t OFF_SIGRETURN = 0x1228;

volatile uintptr_t return_address;

__attribute__((noinline)) void plain_handler(int)
{
	return_address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
}

__attribute__((noinline)) void info_handler(int, void *, void *)
{
	return_address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
}

// Where a handler of this kind returns to.
uintptr_t trampoline(uintptr_t handler, unsigned int flags)
{
	user_sigaction act = {};
	act.sa_flags = flags;
	act.sa_handler = handler;
	if (sc_rt_sigaction(SIGUSR1, &act, nullptr, 16))
		return 0;
	return_address = 0;
	sc_kill(sc_getpid(), SIGUSR1);
	act.sa_handler = 0;
	sc_rt_sigaction(SIGUSR1, &act, nullptr, 16);
	return return_address;
}

uintptr_t vdso_base()
{
	uintptr_t ra = trampoline(reinterpret_cast<uintptr_t>(plain_handler), 0);
	return ra ? ra - OFF_SIGRETURN : 0;
}

uint32_t word(uintptr_t addr) { return *reinterpret_cast<const volatile uint32_t *>(addr); }

// The wait status of a child that reads the word at addr and exits 0.
int status_of_reading(uintptr_t addr)
{
	long pid = sc_fork();
	if (pid == 0) {
		(void)word(addr);
		_exit(0);
	}
	return pid < 0 ? -1 : child_status(pid);
}

// The same for a store of 0 at addr.
int status_of_writing(uintptr_t addr)
{
	long pid = sc_fork();
	if (pid == 0) {
		*reinterpret_cast<volatile uint32_t *>(addr) = 0;
		_exit(0);
	}
	return pid < 0 ? -1 : child_status(pid);
}

#define SKIP_ON_PEER()                                                       \
	do {                                                                 \
		if (getenv("VORNA_PEER"))                                    \
			GTEST_SKIP() << "the emulator maps no vDSO of its own"; \
	} while (0)

TEST(Vdso, TrampolinesReturnThroughSigreturn)
{
	SKIP_ON_PEER();
	uintptr_t plain = trampoline(reinterpret_cast<uintptr_t>(plain_handler), 0);
	uintptr_t info = trampoline(reinterpret_cast<uintptr_t>(info_handler), SA_SIGINFO);
	ASSERT_NE(plain, 0u);
	uintptr_t base = plain - OFF_SIGRETURN;
	EXPECT_EQ(base % 4096, 0u);
	EXPECT_EQ(info, base + OFF_RT_SIGRETURN) << "both trampolines in one image";
	EXPECT_LT(base + VDSO_SIZE, 0x80000000u);
	// li v0, 4119; syscall and li v0, 4193; syscall.
	EXPECT_EQ(word(plain), 0x24020000u | __NR_sigreturn);
	EXPECT_EQ(word(plain + 4), 0x0000000cu);
	EXPECT_EQ(word(info), 0x24020000u | __NR_rt_sigreturn);
	EXPECT_EQ(word(info + 4), 0x0000000cu);
}

// The ELF image: a big-endian 32-bit MIPS shared object; its dynamic symbols
// through PT_DYNAMIC's hash and symbol tables.
struct elf_header {
	uint8_t ident[16];
	uint16_t type, machine;
	uint32_t version, entry, phoff, shoff, flags;
	uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
struct elf_phdr {
	uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};
struct elf_sym {
	uint32_t name, value, size;
	uint8_t info, other;
	uint16_t shndx;
};

uintptr_t vdso_symbol(uintptr_t base, const char *name, const char **soname)
{
	auto *eh = reinterpret_cast<const elf_header *>(base);
	auto *ph = reinterpret_cast<const elf_phdr *>(base + eh->phoff);
	const uint32_t *dyn = nullptr;
	for (int i = 0; i < eh->phnum; i++)
		if (ph[i].type == 2)	// PT_DYNAMIC
			dyn = reinterpret_cast<const uint32_t *>(base + ph[i].vaddr);
	if (!dyn)
		return 0;
	const uint32_t *hash = nullptr;
	const elf_sym *symtab = nullptr;
	const char *strtab = nullptr;
	uint32_t soname_off = 0;
	for (; dyn[0]; dyn += 2) {
		if (dyn[0] == 4)	// DT_HASH
			hash = reinterpret_cast<const uint32_t *>(base + dyn[1]);
		else if (dyn[0] == 5)	// DT_STRTAB
			strtab = reinterpret_cast<const char *>(base + dyn[1]);
		else if (dyn[0] == 6)	// DT_SYMTAB
			symtab = reinterpret_cast<const elf_sym *>(base + dyn[1]);
		else if (dyn[0] == 14)	// DT_SONAME
			soname_off = dyn[1];
	}
	if (!hash || !symtab || !strtab)
		return 0;
	if (soname)
		*soname = strtab + soname_off;
	for (uint32_t i = 1; i < hash[1]; i++)
		if (!strcmp(strtab + symtab[i].name, name))
			return base + symtab[i].value;
	return 0;
}

TEST(Vdso, SharedObjectWithClockEntryPoints)
{
	SKIP_ON_PEER();
	uintptr_t base = vdso_base();
	ASSERT_NE(base, 0u);
	auto *eh = reinterpret_cast<const elf_header *>(base);
	EXPECT_EQ(memcmp(eh->ident, "\177ELF\001\002", 6), 0) << "32-bit big-endian ELF";
	EXPECT_EQ(eh->type, 3) << "shared object";
	EXPECT_EQ(eh->machine, 8) << "MIPS";

	const char *soname = nullptr;
	static const char *const names[] = { "__vdso_clock_gettime", "__vdso_gettimeofday",
					     "__vdso_clock_getres", "__vdso_clock_gettime64" };
	for (const char *name : names) {
		uintptr_t fn = vdso_symbol(base, name, &soname);
		EXPECT_GE(fn, base) << name;
		EXPECT_LT(fn, base + VDSO_SIZE) << name;
	}
	ASSERT_NE(soname, nullptr);
	EXPECT_STREQ(soname, "vorna-vdso.so.1");
	EXPECT_EQ(vdso_symbol(base, "__vdso_sigreturn", nullptr), 0u) << "trampolines are not exported";

	// The clock entry points answer as the calls do.
	uint32_t ts[2] = { 0, 0 }, ts_call[2] = { 0, 0 };
	auto gettime = reinterpret_cast<long (*)(int, uint32_t *)>(vdso_symbol(base, "__vdso_clock_gettime", nullptr));
	long got = gettime(1, ts);	// CLOCK_MONOTONIC
	long want = sc_clock_gettime32(1, ts_call);
	EXPECT_EQ(got, want);
	if (!got)
		EXPECT_TRUE(ts[0] < ts_call[0] || (ts[0] == ts_call[0] && ts[1] <= ts_call[1]));
}

TEST(Vdso, ClockDataPagesBelowTheCode)
{
	SKIP_ON_PEER();
	uintptr_t base = vdso_base();
	ASSERT_NE(base, 0u);
	uintptr_t vvar = base - VVAR_SIZE;
	// Slot 0 is the kernel's live clock data: its sequence count moves with the tick.
	uint32_t seq = word(vvar);
	bool moved = false;
	for (int i = 0; i < 100 && !moved; i++) {
		uint32_t ten_ms[2] = { 0, 10000000 };
		sc_nanosleep_time32(ten_ms, nullptr);
		moved = word(vvar) != seq;
	}
	EXPECT_TRUE(moved) << "the clock data's sequence count did not change in a second";
	// Outside a time namespace the other slots are never backed.
	for (int slot = 1; slot < 4; slot++)
		EXPECT_EQ(status_of_reading(vvar + 4096 * slot), SIGBUS) << "slot " << slot;
}

TEST(Vdso, GicUserPage)
{
	SKIP_ON_PEER();
	uintptr_t base = vdso_base();
	ASSERT_NE(base, 0u);
	uintptr_t gic = base - VVAR_SIZE - 4096;
	int status = status_of_reading(gic);
	if (status == SIGSEGV)
		GTEST_SKIP() << "no GIC on this board";
	EXPECT_EQ(status, 0);
	EXPECT_EQ(status_of_writing(gic), SIGSEGV) << "read-only";
}

} // namespace
