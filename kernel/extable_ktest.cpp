// The kernel's exception table as start-up leaves it: entries placed here out
// of order by address must come out sorted and be found by exact address.
#include <vorna/extable.h>
#include <vorna/ktest.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/start.h>

// Four instruction slots that never run, and three table entries for them in
// scrambled order, all resuming at the last one. The entries are addresses
// the linker fills in, so no code runs to build them.
extern "C" __section(".text.extable_ktest") __used const u32 extable_ktest_insns[4] = {};

#define EXTABLE_KTEST_INSN(i) static_cast<u32>(reinterpret_cast<uintptr_t>(&extable_ktest_insns[i]))
__section("__ex_table") __used static const exception_table_entry extable_ktest_entries[] = {
	{ EXTABLE_KTEST_INSN(2), EXTABLE_KTEST_INSN(3) },
	{ EXTABLE_KTEST_INSN(0), EXTABLE_KTEST_INSN(3) },
	{ EXTABLE_KTEST_INSN(1), EXTABLE_KTEST_INSN(3) },
};

extern "C" exception_table_entry __start___ex_table[], __stop___ex_table[];
extern "C" char _stext[], _etext[];

namespace {

size_t entries()
{
	return (reinterpret_cast<uintptr_t>(__stop___ex_table) -
		reinterpret_cast<uintptr_t>(__start___ex_table)) / sizeof(exception_table_entry);
}

unsigned long at(int i)
{
	return reinterpret_cast<unsigned long>(&extable_ktest_insns[i]);
}

void sorted_at_boot()
{
	size_t n = entries();

	KTEST_EXPECT(n >= 3);
	for (size_t i = 1; i < n; i++)
		KTEST_EXPECT(__start___ex_table[i - 1].insn <= __start___ex_table[i].insn);
}

void found_by_address()
{
	size_t n = entries();

	for (int i = 0; i < 3; i++) {
		const exception_table_entry *e = search_extable(__start___ex_table, n, at(i));
		KTEST_EXPECT(e && e->insn == at(i) && e->fixup == at(3));
	}
	KTEST_EXPECT(!search_extable(__start___ex_table, n, at(3)));
	KTEST_EXPECT(!search_extable(__start___ex_table, n, at(1) + 2));
}

// Which addresses are kernel code, while boot-time text exists and once the
// system state says it is being released.
struct text_case {
	const char *name;
	unsigned long addr;
	bool before;	// kernel text during boot
	bool after;	// kernel text once boot memory goes
	bool traced;	// __kernel_text_address once boot memory goes
};

void text_ranges()
{
	const text_case cases[] = {
		{"first text", reinterpret_cast<unsigned long>(_stext), true, true, true},
		{"last text word", reinterpret_cast<unsigned long>(_etext) - 4, true, true, true},
		{"end of text", reinterpret_cast<unsigned long>(_etext), false, false, false},
		{"boot-time text", reinterpret_cast<unsigned long>(sort_main_extable), true, false, true},
		{"data", reinterpret_cast<unsigned long>(&system_state), false, false, false},
	};

	for (const text_case &c : cases) {
		KTEST_EXPECT_EQ(core_kernel_text(c.addr), c.before);
		KTEST_EXPECT_EQ(kernel_text_address(c.addr), c.before);
		KTEST_EXPECT_EQ(__kernel_text_address(c.addr), c.before);

		// Briefly, with preemption off, as the release step will see it.
		preempt_disable();
		int state = system_state;
		system_state = SYSTEM_FREEING_INITMEM;
		bool core = core_kernel_text(c.addr), text = kernel_text_address(c.addr);
		bool traced = __kernel_text_address(c.addr);
		system_state = state;
		preempt_enable();

		KTEST_EXPECT_EQ(core, c.after);
		KTEST_EXPECT_EQ(text, c.after);
		KTEST_EXPECT_EQ(traced, c.traced);
		if (ktest_failed())
			printk(KERN_INFO "text case %s failed\n", c.name);
	}
}

}

KTEST_SUITE(extable, "extable",
	{"sorted_at_boot", sorted_at_boot},
	{"found_by_address", found_by_address},
	{"text_ranges", text_ranges});
