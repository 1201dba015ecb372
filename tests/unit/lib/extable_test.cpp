// Exception tables: sorting by unsigned instruction address, exact-match search,
// and trimming of a module's boot-only entries. Runs natively and under
// qemu-mips.
#include <gtest/gtest.h>

#include <vorna/extable.h>
#include <vorna/module.h>

namespace {

// Fixups derived from the instruction, so that an entry torn apart shows.
constexpr u32 fixup_of(u32 insn)
{
	return ~insn;
}

}

TEST(Extable, SortsByUnsignedAddressKeepingPairs)
{
	static const u32 insns[] = {0x80001000, 0x00400000, 0xfffffffc, 0x80000ffc, 0x00000004,
				    0x7ffffffc, 0x80001004, 0x80000000};
	constexpr int N = sizeof(insns) / sizeof(insns[0]);
	exception_table_entry t[N];

	for (int i = 0; i < N; i++)
		t[i] = { insns[i], fixup_of(insns[i]) };
	sort_extable(t, t + N);

	static const u32 want[] = {0x00000004, 0x00400000, 0x7ffffffc, 0x80000000, 0x80000ffc,
				   0x80001000, 0x80001004, 0xfffffffc};
	for (int i = 0; i < N; i++) {
		EXPECT_EQ(t[i].insn, want[i]) << "entry " << i;
		EXPECT_EQ(t[i].fixup, fixup_of(want[i])) << "entry " << i;
	}
}

TEST(Extable, SearchFindsExactAddressesOnly)
{
	exception_table_entry t[7];
	for (int i = 0; i < 7; i++) {
		u32 insn = 0x80100000u + 0x40 * i;
		t[i] = { insn, fixup_of(insn) };
	}

	EXPECT_EQ(search_extable(t, 0, 0x80100000u), nullptr);
	for (int n = 1; n <= 7; n++) {
		for (int i = 0; i < n; i++) {
			const exception_table_entry *e = search_extable(t, n, t[i].insn);
			EXPECT_EQ(e, &t[i]) << "n " << n << " i " << i;
		}
		EXPECT_EQ(search_extable(t, n, 0x80100000u - 4), nullptr);
		EXPECT_EQ(search_extable(t, n, t[n - 1].insn + 4), nullptr);
		EXPECT_EQ(search_extable(t, n, t[n / 2].insn + 2), nullptr);
	}
}

namespace {

void set_region(module *m, int kind, unsigned long base, u32 size)
{
	m->regions[kind].base = reinterpret_cast<void *>(base);
	m->regions[kind].size = size;
}

}

TEST(Extable, TrimDropsBootOnlyEntriesAtBothEnds)
{
	// Init text at 0x1000..0x1fff, init data at 0x5000..0x50ff, init
	// read-only data at the very top of the address space.
	static const exception_table_entry t[] = {
		{0x1000, 1}, {0x1ffc, 2},		// init text
		{0x3000, 3}, {0x5010, 4}, {0x6000, 5},	// kept: the middle stays
		{0x2000, 6},				// just past init text: kept
		{0xfffffff0, 7},			// init read-only data
	};
	module m = {};
	m.ex_entries = t;
	m.ex_count = 7;
	set_region(&m, REGION_TEXT, 0x2000, 0x1000);	// ordinary text: never trimmed
	set_region(&m, REGION_INIT_TEXT, 0x1000, 0x1000);
	set_region(&m, REGION_INIT_DATA, 0x5000, 0x100);
	set_region(&m, REGION_INIT_RODATA, 0xfffff000, 0x1000);

	trim_init_extable(&m);
	EXPECT_EQ(m.ex_entries, &t[2]);
	EXPECT_EQ(m.ex_count, 4u);

	// Everything in init memory: the table empties and stops there.
	static const exception_table_entry all_init[] = {{0x1000, 1}, {0x5000, 2}};
	m.ex_entries = all_init;
	m.ex_count = 2;
	trim_init_extable(&m);
	EXPECT_EQ(m.ex_count, 0u);

	m.ex_entries = nullptr;
	m.ex_count = 0;
	trim_init_extable(&m);
	EXPECT_EQ(m.ex_count, 0u);
}
