// Exceptions taken from kernel code: exception-table fixups in the user copies,
// a breakpoint claimed by a die notifier, and unaligned loads and stores.
#include <arch/traps.h>
#include <arch/uaccess.h>
#include <arch/unaligned.h>
#include <arch/pgtable.h>
#include <arch/ptrace.h>
#include <vorna/printk.h>
#include <vorna/init.h>
#include <vorna/ktest.h>
#include <vorna/notifier.h>
#include <vorna/panic.h>
#include <vorna/string.h>
#include <vorna/uaccess.h>

namespace {

// Faults on unmapped addresses reach the fixups through the TLB handlers, which
// walk the kernel's page directory: until it is set up they cannot run.
bool page_directory_ready()
{
	if (swapper_pg_dir[0].pgd == reinterpret_cast<unsigned long>(invalid_pte_table))
		return true;
	pr_info("    # skipped: the kernel page directory is not set up\n");
	return false;
}

// Nothing is mapped at the bottom of user space.
void copy_from_unmapped_user()
{
	if (!page_directory_ready())
		return;
	u8 buf[8];

	memset(buf, 0xaa, sizeof(buf));
	KTEST_EXPECT(copy_from_user(buf, reinterpret_cast<const void __user *>(0x1000), 8) == 8);
	// The part not copied is cleared.
	for (u8 b : buf)
		KTEST_EXPECT(b == 0);
	KTEST_EXPECT(__raw_copy_to_user(reinterpret_cast<void __user *>(0x2001), buf, 5) == 5);
}

// A copy that runs from readable memory into an unmapped page stops there and
// reports exactly the bytes it did not copy.
void copy_partial()
{
	if (!page_directory_ready())
		return;
	u8 buf[16];

	memset(buf, 0xaa, sizeof(buf));
	// The uncached segment ends at 0xc0000000, where the mapped kernel segment begins.
	unsigned long left = __raw_copy_from_user(buf,
		reinterpret_cast<const void __user *>(0xbffffffa), 16);
	KTEST_EXPECT(left == 10);
	KTEST_EXPECT(buf[6] == 0xaa);
}

// A no-fault read of an unmapped kernel address fails instead of oopsing.
void nofault_read()
{
	if (!page_directory_ready())
		return;
	unsigned long w = 0x1234;

	KTEST_EXPECT(__get_kernel_nofault_word(&w, 0xc0001000) == -14);
	KTEST_EXPECT(w == 0x1234);
	unsigned long here = 0x5a5a5a5a;
	KTEST_EXPECT(__get_kernel_nofault_word(&w, reinterpret_cast<unsigned long>(&here)) == 0);
	KTEST_EXPECT(w == 0x5a5a5a5a);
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
	register_die_notifier(&break_nb);
	__asm__ __volatile__(
		".set push\n\t.set noreorder\n\t"
		".globl ktest_break_insn\n"
		"ktest_break_insn:\n\t"
		"break 515\n\t"
		"addiu %0, %0, 1\n\t"
		".set pop"
		: "+r"(value));
	unregister_die_notifier(&break_nb);
	KTEST_EXPECT(bp_calls == 1);
	KTEST_EXPECT(bp_epc == reinterpret_cast<unsigned long>(ktest_break_insn));
	KTEST_EXPECT(((bp_cause >> 2) & 0x1f) == EXCCODE_BP);
	KTEST_EXPECT(value == 2);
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
		KTEST_EXPECT(load_word(ubytes + c.offset) == c.word);
	for (auto &c : halves) {
		KTEST_EXPECT(load_half(ubytes + c.offset) == c.half);
		KTEST_EXPECT(load_half_unsigned(ubytes + c.offset) == c.uhalf);
	}
	KTEST_EXPECT(unaligned_instructions - before == 9);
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
	KTEST_EXPECT(v == 0x02030405);
	KTEST_EXPECT(fell_through == 0);
}

} // namespace

KTEST_SUITE(traps, "traps",
	{ "copy_from_unmapped_user", copy_from_unmapped_user },
	{ "copy_partial", copy_partial },
	{ "nofault_read", nofault_read },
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
