// The o32 system-call ABI as a program sees it: numbers outside the table, the
// v0/a3 result encoding, the stack arguments, the indirect call and the MIPS
// calls (sysmips, set_thread_area, mmap offsets, pipe).
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// What one call left in v0 and a3.
struct Raw {
	unsigned long v0;
	unsigned long a3;
};

// Issues call nr with the user sp set to sp for the duration of the call; the
// kernel finds arguments 5-8 at sp + 16..28.
Raw raw_call_sp(unsigned long sp, unsigned long nr, unsigned long a0 = 0, unsigned long a1 = 0,
		unsigned long a2 = 0, unsigned long a3 = 0)
{
	register unsigned long v0 __asm__("$2") = nr;
	register unsigned long r4 __asm__("$4") = a0;
	register unsigned long r5 __asm__("$5") = a1;
	register unsigned long r6 __asm__("$6") = a2;
	register unsigned long r7 __asm__("$7") = a3;

	__asm__ __volatile__(
		"	move	$16, $sp\n"
		"	move	$sp, %[sp]\n"
		"	syscall\n"
		"	move	$sp, $16\n"
		: "+r"(v0), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7)
		: [sp] "r"(sp)
		: "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$16", "$24", "$25",
		  "hi", "lo", "memory");
	return {v0, r7};
}

// The same on the caller's own stack, with the stack arguments it holds.
Raw raw_call(unsigned long nr, unsigned long a0 = 0, unsigned long a1 = 0, unsigned long a2 = 0,
	     unsigned long a3 = 0)
{
	alignas(8) unsigned long frame[8] = {};

	return raw_call_sp(reinterpret_cast<unsigned long>(frame), nr, a0, a1, a2, a3);
}

// The peer (qemu-mips) runs the program as an ordinary host process; Vorna
// runs it as init.
bool under_qemu()
{
	return getenv("VORNA_PEER") != nullptr;
}

#define QEMU_CANNOT(why)                                                                           \
	do {                                                                                       \
		if (under_qemu())                                                                  \
			GTEST_SKIP() << why;                                                       \
	} while (0)

constexpr unsigned long ENOSYS_NR = ENOSYS;
constexpr unsigned long EFAULT_NR = EFAULT;
constexpr unsigned long EINVAL_NR = EINVAL;
constexpr unsigned long EPERM_NR = EPERM;

}  // namespace

TEST(entry, numbers_outside_the_table_give_enosys)
{
	// One below the table, one past its end, and a free row inside it.
	static const unsigned long numbers[] = {3999, 4470, 0, 0xffffffff, 4017};

	for (unsigned long nr : numbers) {
		Raw r = raw_call(nr);
		EXPECT_EQ(r.v0, ENOSYS_NR) << "number " << nr;
		EXPECT_EQ(r.a3, 1ul) << "number " << nr;
	}
}

TEST(entry, failure_and_success_encoding)
{
	// An unregistered private expedited barrier is refused with -EPERM.
	Raw r = raw_call(__NR_membarrier, 8, 0, 0);
	EXPECT_EQ(r.v0, EPERM_NR);
	EXPECT_EQ(r.a3, 1ul);

	// A result just past the error range is a success, even though negative.
	r = raw_call(__NR_personality, 0xfffffb92ul);
	EXPECT_EQ(r.a3, 0ul);
	r = raw_call(__NR_personality, 0xfffffffful);
	EXPECT_EQ(r.v0, 0xfffffb92ul);
	EXPECT_EQ(r.a3, 0ul);
	r = raw_call(__NR_personality, 0);
	EXPECT_EQ(r.v0, 0xfffffb92ul);
	r = raw_call(__NR_personality, 0xfffffffful);
	EXPECT_EQ(r.v0, 0ul);
	EXPECT_EQ(r.a3, 0ul);
}

TEST(entry, stack_at_the_top_of_user_space_gives_efault)
{
	QEMU_CANNOT("it reads stack arguments only for calls that have them");
	// Every call, even one without stack arguments; 4 bytes lower is fine.
	static const unsigned long numbers[] = {__NR_getpid, 3999};

	for (unsigned long nr : numbers) {
		Raw r = raw_call_sp(0x7fffffe0ul, nr);
		EXPECT_EQ(r.v0, EFAULT_NR) << "number " << nr;
		EXPECT_EQ(r.a3, 1ul) << "number " << nr;
	}
	Raw r = raw_call_sp(0x7fffffdcul, __NR_getpid);
	EXPECT_EQ(r.a3, 0ul);
	EXPECT_EQ(r.v0, static_cast<unsigned long>(sc_getpid()));
}

namespace {

// Room for the scheduling attributes record (48 bytes in its first version).
struct sched_attr_buf {
	unsigned int words[16];
};

// syscall(4000, sched_getattr, 0, attr, size, <fifth>) passes the fifth word,
// read from the stack, as the inner call's flags, which must be 0.
Raw getattr_with_fifth_at(unsigned long sp)
{
	static sched_attr_buf attr;

	return raw_call_sp(sp, __NR_syscall, __NR_sched_getattr, 0, reinterpret_cast<unsigned long>(&attr),
			   sizeof(attr));
}

}  // namespace

TEST(entry, fifth_argument_comes_from_the_user_stack)
{
	alignas(8) unsigned long frame[8] = {};

	frame[4] = 1;
	Raw r = getattr_with_fifth_at(reinterpret_cast<unsigned long>(frame));
	EXPECT_EQ(r.v0, EINVAL_NR);
	EXPECT_EQ(r.a3, 1ul);
	frame[4] = 0;
	r = getattr_with_fifth_at(reinterpret_cast<unsigned long>(frame));
	EXPECT_EQ(r.v0, 0ul);
	EXPECT_EQ(r.a3, 0ul);
}

TEST(entry, fifth_argument_from_an_unreadable_page_is_zero)
{
	QEMU_CANNOT("it fails the call with EFAULT instead");
	// A page that cannot be read: the word reads as 0 and the call runs.
	long page = sc_mips_mmap(0, 4096, 0 /* PROT_NONE */, 0x802 /* MAP_PRIVATE | MAP_ANONYMOUS */, -1, 0);
	ASSERT_GT(page, 0) << "mmap";
	Raw r = getattr_with_fifth_at(static_cast<unsigned long>(page));
	EXPECT_EQ(r.v0, 0ul);
	EXPECT_EQ(r.a3, 0ul);
}

TEST(entry, indirect_call)
{
	EXPECT_EQ(syscall(__NR_syscall, __NR_syscall), -static_cast<long>(ENOSYS_NR));
	EXPECT_EQ(syscall(__NR_syscall, 4470), -static_cast<long>(ENOSYS_NR));
	EXPECT_EQ(syscall(__NR_syscall, __NR_getpid), sc_getpid());
	// The arguments move down by one: personality sees its own argument.
	EXPECT_EQ(syscall(__NR_syscall, __NR_personality, 0xffffffff), 0);
}

TEST(entry, identity)
{
	long pid = sc_getpid();

	EXPECT_GT(pid, 0);
	EXPECT_EQ(sc_gettid(), pid);
	EXPECT_GE(sc_getppid(), 0);
	if (!under_qemu()) {
		EXPECT_EQ(pid, 1);
		EXPECT_EQ(sc_getppid(), 0);
	}
}

TEST(entry, identity_in_a_child)
{
	long parent = sc_getpid();
	long pid = sc_fork();

	if (pid == 0) {
		long self = sc_getpid();
		sc_exit(sc_getppid() == parent && sc_gettid() == self && self != parent ? 0 : 1);
	}
	ASSERT_GT(pid, 0);
	int status = -1;
	ASSERT_EQ(sc_wait4(pid, &status, 0, 0), pid);
	EXPECT_EQ(status, 0);
}

TEST(entry, sysmips_atomic_set)
{
	QEMU_CANNOT("it has no sysmips");
	static unsigned long word = 0xfffffffful;

	// The old word comes back as a success, also when it reads as -1.
	Raw r = raw_call(__NR_sysmips, 2001, reinterpret_cast<unsigned long>(&word), 5);
	EXPECT_EQ(r.v0, 0xfffffffful);
	EXPECT_EQ(r.a3, 0ul);
	EXPECT_EQ(word, 5ul);
	r = raw_call(__NR_sysmips, 2001, reinterpret_cast<unsigned long>(&word), 6);
	EXPECT_EQ(r.v0, 5ul);
	EXPECT_EQ(word, 6ul);

	// Unaligned and kernel addresses.
	const unsigned long bad[] = {reinterpret_cast<unsigned long>(&word) + 1, 0x80000000ul, 0xfffffffcul};

	for (unsigned long addr : bad) {
		r = raw_call(__NR_sysmips, 2001, addr, 1);
		EXPECT_EQ(r.v0, EINVAL_NR) << "address " << addr;
		EXPECT_EQ(r.a3, 1ul);
	}
	EXPECT_EQ(sc_sysmips(2001, 0x1000, 1), -14l) << "unmapped word";
	EXPECT_EQ(word, 6ul);
}

TEST(entry, sysmips_other_commands)
{
	QEMU_CANNOT("it has no sysmips");
	EXPECT_EQ(sc_sysmips(3, 0, 0), 0l) << "cache flush";
	EXPECT_EQ(sc_sysmips(0, 0, 0), -22l);
	EXPECT_EQ(sc_sysmips(2000, 0, 0), -22l);
}

namespace {

unsigned long load_word(const unsigned char *p)
{
	unsigned long v;

	__asm__ __volatile__("lw %0, 0(%1)" : "=r"(v) : "r"(p) : "memory");
	return v;
}

}  // namespace

TEST(entry, sysmips_unaligned_mode)
{
	QEMU_CANNOT("it has no sysmips");
	alignas(4) static unsigned char bytes[8] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

	EXPECT_EQ(sc_sysmips(7, 4, 0), -22l);
	EXPECT_EQ(sc_sysmips(7, 3, 0), 0l);
	EXPECT_EQ(sc_sysmips(7, 1, 0), 0l);
	// Emulated: the four bytes from the odd address, big-endian.
	EXPECT_EQ(load_word(bytes + 1), 0x11223344ul);

	// Without emulation the load raises SIGBUS, whose default action ends
	// the process: a child's.
	long pid = sc_fork();
	if (pid == 0) {
		sc_sysmips(7, 0, 0);
		load_word(bytes + 1);
		sc_exit(0);
	}
	ASSERT_GT(pid, 0);
	int status = -1;
	ASSERT_EQ(sc_wait4(pid, &status, 0, 0), pid);
	EXPECT_EQ(status & 0x7f, 10) << "status " << status;
	// The parent's mode is its own.
	EXPECT_EQ(load_word(bytes + 1), 0x11223344ul);
}

namespace {

unsigned long thread_pointer()
{
	unsigned long tp;

	__asm__ __volatile__(".set push\n.set mips32r2\nrdhwr %0, $29\n.set pop" : "=r"(tp));
	return tp;
}

}  // namespace

TEST(entry, thread_pointer)
{
	ASSERT_EQ(sc_set_thread_area(0x12345678), 0l);
	EXPECT_EQ(thread_pointer(), 0x12345678ul);

	// A child starts with the parent's and sets its own; switches between
	// them carry each one's.
	long pid = sc_fork();
	if (pid == 0) {
		bool inherited = thread_pointer() == 0x12345678ul;
		sc_set_thread_area(0x0badcafe);
		sc_sched_yield();
		sc_exit(inherited && thread_pointer() == 0x0badcafeul ? 0 : 1);
	}
	ASSERT_GT(pid, 0);
	int status = -1;
	ASSERT_EQ(sc_wait4(pid, &status, 0, 0), pid);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(thread_pointer(), 0x12345678ul);
}

TEST(entry, mmap_offsets)
{
	const unsigned long prot = 3, flags = 0x802;	// read-write, private anonymous

	EXPECT_EQ(sc_mips_mmap(0, 4096, prot, flags, -1, 4097), -22l);
	EXPECT_EQ(sc_mips_mmap(0, 4096, prot, flags, -1, 4095), -22l);
	long a = sc_mips_mmap(0, 4096, prot, flags, -1, 8192);
	EXPECT_GT(a, 0);
	long b = sc_mips_mmap2(0, 4096, prot, flags, -1, 2);
	EXPECT_GT(b, 0);
}

TEST(entry, cachectl)
{
	EXPECT_EQ(sc_cachectl(0, 0, 0), -static_cast<long>(ENOSYS_NR));
}

TEST(entry, pipe_returns_two_descriptors)
{
	if (!under_qemu())
		GTEST_SKIP() << "no pipes yet";
	int fd[2] = {-1, -1};

	ASSERT_EQ(sc_pipe(fd), 0l);
	EXPECT_GE(fd[0], 0);
	EXPECT_GE(fd[1], 0);
	EXPECT_NE(fd[0], fd[1]);
}
