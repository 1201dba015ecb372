// Exceptions taken from kernel code: exception-table fixups in the user copies,
// a breakpoint claimed by a die notifier, and unaligned loads and stores.
#include <arch/traps.h>
#include <arch/uaccess.h>
#include <arch/unaligned.h>
#include <arch/checksum.h>
#include <arch/page.h>
#include <arch/pgtable.h>
#include <arch/ptrace.h>
#include <arch/tlb.h>
#include <arch/tlbflush.h>
#include <arch/setup.h>
#include <arch/thread_info.h>
#include <vorna/printk.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/init.h>
#include <vorna/ktest.h>
#include <vorna/notifier.h>

#include "user_page_ktest.h"
#include <vorna/panic.h>
#include <vorna/string.h>
#include <vorna/uaccess.h>

namespace {

// Boot set the directory up: nothing mapped below the fixed-map tables, which
// have real pages; a walk then ends in an invalid entry instead of looping.
void kernel_directory()
{
	unsigned long none = reinterpret_cast<unsigned long>(invalid_pte_table);

	KTEST_EXPECT_EQ(swapper_pg_dir[0].pgd, none);
	KTEST_EXPECT_EQ(swapper_pg_dir[pgd_index(0xc0000000)].pgd, none);
	KTEST_EXPECT(swapper_pg_dir[pgd_index(PKMAP_BASE)].pgd != none);
	KTEST_EXPECT(reinterpret_cast<unsigned long>(pkmap_page_table) ==
		     swapper_pg_dir[pgd_index(PKMAP_BASE)].pgd);
	KTEST_EXPECT(swapper_pg_dir[pgd_index(0xfffe0000)].pgd != none);
	KTEST_EXPECT(empty_zero_page && !memchr_inv(reinterpret_cast<void *>(empty_zero_page), 0, 4096));
}

// Nothing is mapped at the bottom of user space.
void copy_from_unmapped_user()
{
	u8 buf[8];

	memset(buf, 0xaa, sizeof(buf));
	KTEST_EXPECT_EQ(copy_from_user(buf, reinterpret_cast<const void __user *>(0x1000), 8), 8);
	// The part not copied is cleared.
	for (u8 b : buf)
		KTEST_EXPECT_EQ(b, 0);
	KTEST_EXPECT_EQ(__raw_copy_to_user(reinterpret_cast<void __user *>(0x2001), buf, 5), 5);
	KTEST_EXPECT_EQ(__bzero(reinterpret_cast<void __user *>(0x3000), 9), 9);
}

// A copy that runs from readable memory into an unmapped page stops there and
// reports exactly the bytes it did not copy.
void copy_partial()
{
	u8 buf[100];

	memset(buf, 0xaa, sizeof(buf));
	// The uncached segment ends at 0xc0000000, where the mapped kernel segment begins.
	unsigned long left = __raw_copy_from_user(buf,
		reinterpret_cast<const void __user *>(0xbffffffa), 16);
	KTEST_EXPECT_EQ(left, 10);
	KTEST_EXPECT_EQ(buf[6], 0xaa);

	// 100 bytes of which 60 lie in the last user page: 40 are not copied.
	u8 *u = map_user_page();
	memset(u + 4096 - 60, 0x5c, 60);
	left = __raw_copy_from_user(buf, u + 4096 - 60, 100);
	u8 copied = buf[59];
	u8 beyond = buf[60];
	// Writes: the third word is the first one past the page.
	unsigned long to_left = __raw_copy_to_user(u + 4096 - 8, buf, 32);
	unsigned long zero_left = __bzero(u + 4096 - 6, 20);
	u8 zeroed = u[4095];
	// A fault on a later load of a 32-byte block: the words read before it
	// still arrive. An odd source runs on unaligned load pairs.
	for (unsigned int i = 0; i < 64; i++)
		u[4096 - 64 + i] = static_cast<u8>(i);
	memset(buf, 0xaa, sizeof(buf));
	unsigned long block_left = __raw_copy_from_user(buf, u + 4096 - 20, 40);
	bool block_copied = !memcmp(buf, u + 4096 - 20, 20) && buf[20] == 0xaa;
	memset(buf, 0xaa, sizeof(buf));
	unsigned long odd_left = __raw_copy_from_user(buf, u + 4096 - 61, 100);
	bool odd_copied = !memcmp(buf, u + 4096 - 61, 61) && buf[61] == 0xaa;
	// An odd destination: three head bytes, one word, then the fault.
	unsigned long odd_to_left = __raw_copy_to_user(u + 4096 - 7, buf, 32);
	unmap_user_page();
	KTEST_EXPECT_EQ(left, 40);
	KTEST_EXPECT(copied == 0x5c && beyond == 0xaa);
	KTEST_EXPECT_EQ(to_left, 24);
	KTEST_EXPECT_EQ(zero_left, 14);
	KTEST_EXPECT_EQ(zeroed, 0);
	KTEST_EXPECT(block_left == 20 && block_copied);
	KTEST_EXPECT(odd_left == 39 && odd_copied);
	KTEST_EXPECT_EQ(odd_to_left, 25);
}

// The string routines fail with -EFAULT (copy) and 0 (length) on an unreadable
// string, also when only its tail is unreadable.
void strings_from_user()
{
	char dst[16];

	KTEST_EXPECT_EQ(__strncpy_from_user_asm(dst, reinterpret_cast<const char __user *>(0x1000), 8), -14);
	KTEST_EXPECT_EQ(__strnlen_user_asm(reinterpret_cast<const char __user *>(0x1000), 8), 0);

	u8 *u = map_user_page();
	memcpy(u + 4096 - 3, "abc", 3);
	long copy_cut = __strncpy_from_user_asm(dst, reinterpret_cast<const char __user *>(u + 4093), 8);
	long len_cut = __strnlen_user_asm(reinterpret_cast<const char __user *>(u + 4093), 8);
	long len_limited = __strnlen_user_asm(reinterpret_cast<const char __user *>(u + 4093), 3);
	unmap_user_page();
	// Two bytes up to the end of user space: a copy that would run on into the
	// kernel segments fails even though nothing there was read.
	u = map_user_page(LAST_USER_PAGE);
	memcpy(u + 4096 - 3, "abc", 3);
	long copy_to_kernel = __strncpy_from_user_asm(dst, reinterpret_cast<const char __user *>(u + 4094), 2);
	long copy_short = __strncpy_from_user_asm(dst, reinterpret_cast<const char __user *>(u + 4094), 1);
	unmap_user_page();
	KTEST_EXPECT_EQ(copy_cut, -14);
	KTEST_EXPECT_EQ(len_cut, 0);
	KTEST_EXPECT_EQ(len_limited, 4);
	KTEST_EXPECT_EQ(copy_to_kernel, -14);
	KTEST_EXPECT(copy_short == 1 && dst[0] == 'b');
}

// A copy-and-checksum that faults on either side reports 0, which no
// successful copy returns.
void checksum_copy_faults()
{
	u8 buf[32];

	memset(buf, 0x11, sizeof(buf));
	u8 *u = map_user_page();
	memset(u + 4096 - 16, 0x22, 16);
	u32 whole = __csum_partial_copy_from_user(u + 4096 - 16, buf, 16);
	u32 cut_load = __csum_partial_copy_from_user(u + 4096 - 16, buf, 20);
	u32 cut_store = __csum_partial_copy_to_user(buf, u + 4096 - 4, 8);
	unmap_user_page();
	KTEST_EXPECT_EQ(whole, 0x88888888u);	// 0xffffffff + 4 x 0x22222222, end-around
	KTEST_EXPECT_EQ(cut_load, 0);
	KTEST_EXPECT_EQ(cut_store, 0);
	KTEST_EXPECT_EQ(__csum_partial_copy_from_user(reinterpret_cast<const void __user *>(0x1000), buf, 4), 0);
}

// A no-fault read of an unmapped kernel address fails instead of oopsing.
void nofault_read()
{
	unsigned long w = 0x1234;

	KTEST_EXPECT_EQ(__get_kernel_nofault_word(&w, 0xc0001000), -14);
	KTEST_EXPECT_EQ(w, 0x1234);
	KTEST_EXPECT_EQ(get_current()->thread.cp0_baduaddr, 0xc0001000);
	unsigned long here = 0x5a5a5a5a;
	KTEST_EXPECT_EQ(__get_kernel_nofault_word(&w, reinterpret_cast<unsigned long>(&here)), 0);
	KTEST_EXPECT_EQ(w, 0x5a5a5a5a);
}

// A faulting access in a branch delay slot: EPC names the branch, and the
// table entry of the slot instruction must still be found.
void fixup_in_delay_slot()
{
	long err = 0;
	unsigned long v = 0x77;

	__asm__ __volatile__(
		".set push\n\t.set noreorder\n\t"
		"b 2f\n"
		"1:\t lw %1, 0(%2)\n\t"
		"nop\n"
		"2:\tb 4f\n\t"
		" nop\n"
		"3:\tli %0, -14\n"
		"4:\n\t"
		".section __ex_table, \"a\"\n\t"
		".word 1b, 3b\n\t"
		".previous\n\t"
		".set pop"
		: "+r"(err), "+r"(v) : "r"(0x1000ul) : "memory");
	KTEST_EXPECT_EQ(err, -14);
	KTEST_EXPECT_EQ(v, 0x77);
}

unsigned long bp_epc;
unsigned long bp_cause;
int bp_calls;

int claim_break(notifier_entry *, unsigned long event, void *data)
{
	auto *args = static_cast<die_args *>(data);

	if (event != DIE_BREAK)
		return NOTIFY_DONE;
	bp_calls++;
	bp_epc = args->regs->c0_epc;
	bp_cause = args->regs->c0_cause;
	args->regs->c0_epc += 4;	// step over the break
	return NOTIFY_STOP;
}

notifier_entry break_nb = { .callback = claim_break, .next = nullptr, .priority = 0 };

extern "C" char ktest_break_insn[];

// Break code 515 is offered to the die notifiers first; one that claims it ends
// the handling, and execution goes on after the break.
void break_claimed()
{
	int value = 1;

	bp_calls = 0;
	// Unclaimed, the break would end in an oops.
	int err = register_die_notifier(&break_nb);
	KTEST_ASSERT_EQ(err, 0);
	__asm__ __volatile__(
		".set push\n\t.set noreorder\n\t"
		".globl ktest_break_insn\n"
		"ktest_break_insn:\n\t"
		"break 515\n\t"
		"addiu %0, %0, 1\n\t"
		".set pop"
		: "+r"(value));
	unregister_die_notifier(&break_nb);
	KTEST_EXPECT_EQ(bp_calls, 1);
	KTEST_EXPECT_EQ(bp_epc, reinterpret_cast<unsigned long>(ktest_break_insn));
	KTEST_EXPECT_EQ((bp_cause >> 2) & 0x1f, EXCCODE_BP);
	KTEST_EXPECT_EQ(value, 2);
}

u32 load_word(const void *p)
{
	u32 v;
	__asm__ __volatile__("lw %0, 0(%1)" : "=r"(v) : "r"(p) : "memory");
	return v;
}

u32 load_half(const void *p)
{
	u32 v;
	__asm__ __volatile__("lh %0, 0(%1)" : "=r"(v) : "r"(p) : "memory");
	return v;
}

u32 load_half_unsigned(const void *p)
{
	u32 v;
	__asm__ __volatile__("lhu %0, 0(%1)" : "=r"(v) : "r"(p) : "memory");
	return v;
}

alignas(4) u8 ubytes[12];

// Misaligned loads from kernel code are redone byte by byte, big-endian, with
// halfword loads sign- or zero-extended.
void unaligned_loads()
{
	static const u8 pattern[] = { 0x11, 0x82, 0x33, 0x94, 0x55, 0xa6, 0x77, 0x08 };
	static const struct {
		unsigned int offset;
		u32 word;
	} words[] = { { 1, 0x82339455 }, { 2, 0x339455a6 }, { 3, 0x9455a677 } };
	static const struct {
		unsigned int offset;
		u32 half, uhalf;
	} halves[] = { { 1, 0xffff8233, 0x8233 }, { 3, 0xffff9455, 0x9455 }, { 5, 0xffffa677, 0xa677 } };

	memcpy(ubytes, pattern, sizeof(pattern));
	u32 before = unaligned_instructions;
	for (auto &c : words)
		KTEST_EXPECT_EQ(load_word(ubytes + c.offset), c.word);
	for (auto &c : halves) {
		KTEST_EXPECT_EQ(load_half(ubytes + c.offset), c.half);
		KTEST_EXPECT_EQ(load_half_unsigned(ubytes + c.offset), c.uhalf);
	}
	KTEST_EXPECT_EQ(unaligned_instructions - before, 9);
}

void unaligned_stores()
{
	memset(ubytes, 0, sizeof(ubytes));
	__asm__ __volatile__("sw %0, 0(%1)" :: "r"(0xdeadbeef), "r"(ubytes + 1) : "memory");
	__asm__ __volatile__("sh %0, 0(%1)" :: "r"(0x12345678), "r"(ubytes + 7) : "memory");
	static const u8 want[] = { 0, 0xde, 0xad, 0xbe, 0xef, 0, 0, 0x56, 0x78, 0 };
	KTEST_EXPECT(!memcmp(ubytes, want, sizeof(want)));
}

// A misaligned load in the delay slot of a taken branch: the load completes and
// execution continues at the branch target, skipping the fall-through path.
void unaligned_in_delay_slot()
{
	u32 v = 0;
	int fell_through = 0;

	memcpy(ubytes, "\x01\x02\x03\x04\x05\x06", 6);
	__asm__ __volatile__(
		".set push\n\t.set noreorder\n\t"
		"beq $zero, $zero, 1f\n\t"
		" lw %0, 0(%2)\n\t"
		"addiu %1, %1, 1\n"
		"1:\n\t"
		".set pop"
		: "=&r"(v), "+r"(fell_through) : "r"(ubytes + 1) : "memory");
	KTEST_EXPECT_EQ(v, 0x02030405);
	KTEST_EXPECT_EQ(fell_through, 0);
}

// The cache-error vector sits at offset 0x100 of the exception base, reached
// through the uncached segment.
void cache_error_vector()
{
	const void *vec = reinterpret_cast<const void *>(((ebase & 0x1fffffff) | 0xa0000000) + 0x100);

	KTEST_EXPECT(!memcmp(vec, except_vec2_generic, 0x80));
}

// A trap from user mode on the running task (process 1, which runs the suites)
// must save its frame where the task's user frame lives: 32 bytes and one
// frame below the top of its stack.
void boot_stack_frame()
{
	unsigned long top = reinterpret_cast<unsigned long>(get_current()->stack) + THREAD_SIZE;

	KTEST_EXPECT_EQ(kernel_sp_table[smp_processor_id()] - sizeof(pt_regs), top - 32 - sizeof(pt_regs));
}

} // namespace

KTEST_SUITE(traps, "traps",
	{ "boot_stack_frame", boot_stack_frame },
	{ "kernel_directory", kernel_directory },
	{ "copy_from_unmapped_user", copy_from_unmapped_user },
	{ "copy_partial", copy_partial },
	{ "strings_from_user", strings_from_user },
	{ "checksum_copy_faults", checksum_copy_faults },
	{ "nofault_read", nofault_read },
	{ "fixup_in_delay_slot", fixup_in_delay_slot },
	{ "cache_error_vector", cache_error_vector },
	{ "break_claimed", break_claimed },
	{ "unaligned_loads", unaligned_loads },
	{ "unaligned_stores", unaligned_stores },
	{ "unaligned_in_delay_slot", unaligned_in_delay_slot });

// Test images only: "ktest_oops" makes the "traps_oops" suite take a kernel
// fault that no fixup covers: the boot ends in the oops report and panic.
static bool oops_wanted;

static int __init ktest_oops_setup(char *)
{
	oops_wanted = true;
	return 1;
}
__setup("ktest_oops", ktest_oops_setup);

// A jump to an address that is not a multiple of 4 faults on the fetch itself,
// which nothing can fix up.
static void kernel_misaligned_fetch()
{
	if (!oops_wanted)
		return;
	unsigned long target = reinterpret_cast<unsigned long>(&kernel_misaligned_fetch) + 2;
	__asm__ __volatile__("jalr %0\n\tnop" :: "r"(target) : "$31", "memory");
	KTEST_EXPECT(!"survived a misaligned instruction fetch");
}

KTEST_SUITE(traps_oops, "traps_oops", { "kernel_misaligned_fetch", kernel_misaligned_fetch });

// A read through a null pointer: the TLB handlers take it to the page-fault
// path, which finds no fixup and reports the oops.
static void kernel_null_dereference()
{
	if (!oops_wanted)
		return;
	volatile unsigned long *p = nullptr;
	__asm__ __volatile__("" : "+r"(p));
	unsigned long v = *p;
	KTEST_EXPECT(!"survived a null dereference");
	(void)v;
}

KTEST_SUITE(traps_null, "traps_null", { "kernel_null_dereference", kernel_null_dereference });

// Entering the cache-error vector as the processor would: the report of the
// cache error state, then the panic.
static void enter_cache_error_vector()
{
	if (!oops_wanted)
		return;
	unsigned long vec = ((ebase & 0x1fffffff) | 0xa0000000) + 0x100;
	__asm__ __volatile__("jalr %0\n\tnop" :: "r"(vec) : "$26", "$27", "$31", "memory");
	KTEST_EXPECT(!"returned from the cache-error vector");
}

KTEST_SUITE(traps_cache_error, "traps_cache_error", { "enter_cache_error_vector", enter_cache_error_vector });
