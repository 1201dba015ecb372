// The kernel's exception table as start-up leaves it: entries placed here out
// of order by address must come out sorted and be found by exact address.
#include <vorna/extable.h>
#include <vorna/ktest.h>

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

}

KTEST_SUITE(extable, "extable",
	{"sorted_at_boot", sorted_at_boot},
	{"found_by_address", found_by_address});
