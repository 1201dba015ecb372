// TLB flushes, ASID generations, boot set-up and the making of unique entries,
// on a simulated TLB.
#include <arch/cpu.h>
#include <arch/cpu-features.h>
#include <arch/irqflags.h>
#include <arch/mmu_context.h>
#include <arch/pgtable.h>
#include <arch/tlb.h>
#include <arch/tlbflush.h>
#include <vorna/errno.h>
#include <vorna/sched_task.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tlb_fixture.h"

void __update_tlb(vm_area_struct *vma, unsigned long address, pte_t pte);

namespace {

class Tlb : public ::testing::Test {
protected:
	mm_struct mm{};
	vm_area_struct vma{ .vm_mm = &mm };

	void SetUp() override { reset(64, 0); }

	void reset(int entries, u64 options)
	{
		tlb_fixture_reset(entries, options, CPU_TYPE_24K);
		mm = mm_struct{};
		cpumask_set_cpu(0, &mm.cpu_bitmap);
	}

	// Puts a user pair at va under asid into entry idx.
	void place(u32 idx, u32 va, u32 asid, bool global = false)
	{
		u32 g = global ? 1 : 0;
		ftlb.e[idx] = { va | asid, 0x1000 | 0x6 | g, 0x1040 | 0x6 | g, 0 };
	}

	bool parked(u32 idx) const
	{
		u32 hi = ftlb.e[idx].hi;
		return (hi & ~MIPS_ENTRYHI_EHINV) == 0x80000000u + (idx << 13) && !ftlb.e[idx].lo0 &&
		       !ftlb.e[idx].lo1;
	}

	void TearDown() override
	{
		EXPECT_EQ(ftlb.irqs_on, 0u) << "TLB touched with interrupts enabled";
		EXPECT_FALSE(test_irqs_disabled) << "interrupt state not restored";
	}
};

TEST_F(Tlb, FirstAsidOfACpuIs0x101)
{
	get_new_mmu_context(&mm);
	EXPECT_EQ(cpu_context(0, &mm), 0x101u);
	EXPECT_EQ(asid_cache(0), 0x101u);
	EXPECT_TRUE(ftlb.writes.empty());
}

TEST_F(Tlb, WrappingTheAsidStartsAGenerationWithAFlush)
{
	asid_cache(0) = 0x1ff;
	mm_struct old{};
	set_cpu_context(0, &old, 0x1fe);
	place(5, 0x00400000, 0xfe);

	get_new_mmu_context(&mm);
	EXPECT_EQ(cpu_context(0, &mm), 0x200u);
	EXPECT_TRUE(parked(5)) << "the old generation's entries must go";

	EXPECT_EQ(icache_all_flushes, 0u) << "physically tagged: nothing to flush";

	// A virtually tagged instruction cache holds old ASIDs too.
	cpu_data[0].icache.flags = MIPS_CACHE_VTAG;
	asid_cache(0) = 0x2ff;
	mm_struct third{};
	get_new_mmu_context(&third);
	EXPECT_EQ(icache_all_flushes, 1u);
	asid_cache(0) = 0x200;

	// The space of the old generation gets a new ASID on its next check.
	check_mmu_context(&old);
	EXPECT_EQ(cpu_context(0, &old), 0x201u);
	// A current one keeps its ASID.
	check_mmu_context(&mm);
	EXPECT_EQ(cpu_context(0, &mm), 0x200u);
}

TEST_F(Tlb, SwitchLoadsTheAsidAndDirectory)
{
	pgd_t dir[1]{};
	mm.pgd = dir;
	check_switch_mmu_context(&mm);
	EXPECT_EQ(cp0.reg[10][0], 0x01u);
	EXPECT_EQ(cpu_pgd_table[0], reinterpret_cast<unsigned long>(dir));
}

TEST_F(Tlb, DroppingAnAsid)
{
	set_cpu_context(0, &mm, 0x105);
	asid_cache(0) = 0x107;
	drop_mmu_context(&mm);	// live here: a fresh ASID at once
	EXPECT_EQ(cpu_context(0, &mm), 0x108u);
	EXPECT_EQ(cp0.reg[10][0] & 0xff, 0x08u);

	cpumask_clear(&mm.cpu_bitmap);
	drop_mmu_context(&mm);	// not live: forgotten until the next switch
	EXPECT_EQ(cpu_context(0, &mm), 0u);
	EXPECT_EQ(asid_cache(0), 0x108u);
}

TEST_F(Tlb, RangeFlushProbesUpToTheLimitThenDropsTheAsid)
{
	const struct {
		u64 options;
		unsigned long pairs;
		bool probed;
	} cases[] = {
		{ 0, 32, true }, { 0, 33, false },		// half of 64 entries
		{ OPT_FTLB, 8, true }, { OPT_FTLB, 9, false },	// an eighth with an FTLB
	};

	for (auto k : cases) {
		reset(64, k.options);
		set_cpu_context(0, &mm, 0x103);
		asid_cache(0) = 0x103;
		cp0.reg[10][0] = 0x77;
		// Unaligned ends still cover exactly the pairs asked for.
		local_flush_tlb_range(&vma, 0x10000 + 0x100, 0x10000 + k.pairs * 8192 - 0x100);
		if (k.probed) {
			EXPECT_EQ(ftlb.probes, k.pairs) << k.pairs;
			EXPECT_EQ(cpu_context(0, &mm), 0x103u);
		} else {
			EXPECT_EQ(ftlb.probes, 0u) << k.pairs;
			EXPECT_EQ(cpu_context(0, &mm), 0x104u);
		}
		EXPECT_EQ(cp0.reg[10][0] & 0xff, k.probed ? 0x77u : 0x04u) << "EntryHi after the flush";
	}
}

TEST_F(Tlb, RangeFlushWipesOnlyTheSpacesEntries)
{
	set_cpu_context(0, &mm, 0x103);
	place(10, 0x00400000, 0x03);
	place(11, 0x00402000, 0x03);
	place(12, 0x00402000, 0x09);	// another space
	place(13, 0x00406000, 0x03);	// outside the range
	cp0.reg[10][0] = 0x00000042;

	local_flush_tlb_range(&vma, 0x00400000, 0x00404000);
	EXPECT_TRUE(parked(10));
	EXPECT_TRUE(parked(11));
	EXPECT_FALSE(parked(12));
	EXPECT_FALSE(parked(13));
	EXPECT_EQ(cp0.reg[10][0], 0x42u);

	// A space without an ASID here has nothing in the TLB.
	mm_struct other{};
	vm_area_struct ov{ .vm_mm = &other };
	ftlb.probes = 0;
	local_flush_tlb_range(&ov, 0, 0x2000);
	local_flush_tlb_page(&ov, 0);
	EXPECT_EQ(ftlb.probes, 0u);
}

TEST_F(Tlb, KernelRangeFlush)
{
	place(20, 0xc0002000, 0, true);
	local_flush_tlb_kernel_range(0xc0002abc, 0xc0002abd);	// one byte: one pair
	EXPECT_EQ(ftlb.probes, 1u);
	EXPECT_TRUE(parked(20));

	// More pairs than half the TLB: everything non-wired goes.
	cp0.reg[6][0] = 2;
	place(1, 0xc0100000, 0, true);
	place(30, 0xc0200000, 0, true);
	ftlb.probes = 0;
	local_flush_tlb_kernel_range(0xc0000000, 0xc0000000 + 33 * 8192);
	EXPECT_EQ(ftlb.probes, 0u);
	EXPECT_FALSE(parked(1)) << "wired entries stay";
	EXPECT_TRUE(parked(30));
}

TEST_F(Tlb, KernelRangeFlushOnEveryCpu)
{
	// The machine-wide form reaches the online processors through a
	// cross-processor call and flushes the same range there.
	place(20, 0xc0002000, 0, true);
	place(21, 0xc0010000, 0, true);
	flush_tlb_kernel_range(0xc0002000, 0xc0004000);
	EXPECT_EQ(cross_cpu_calls, 1u);
	EXPECT_TRUE(parked(20));
	EXPECT_FALSE(parked(21));
}

TEST_F(Tlb, PageAndOneFlush)
{
	set_cpu_context(0, &mm, 0x103);
	place(3, 0x00800000, 0x03);
	place(4, 0xc0800000, 0, true);
	local_flush_tlb_page(&vma, 0x00801234);
	local_flush_tlb_one(0xc0800fff);
	EXPECT_TRUE(parked(3));
	EXPECT_TRUE(parked(4));
}

TEST_F(Tlb, FlushAllWithTlbInvalidate)
{
	reset(64, OPT_TLBINV | OPT_FTLB);
	for (auto &c : cpu_data) {
		c.vtlb_entries = 16;
		c.ftlb_sets = 128;
	}
	local_flush_tlb_all();
	EXPECT_EQ(ftlb.invf, 129u);
	EXPECT_TRUE(ftlb.writes.empty());

	// Wired entries rule out the whole-TLB invalidate.
	cp0.reg[6][0] = 1;
	ftlb.invf = 0;
	local_flush_tlb_all();
	EXPECT_EQ(ftlb.invf, 0u);
	EXPECT_EQ(ftlb.writes.size(), 63u);
	EXPECT_EQ(ftlb.writes[0].e.hi, 0x80002000u | MIPS_ENTRYHI_EHINV);
}

TEST_F(Tlb, UpdateLoadsThePairFromThePageTables)
{
	for (u64 opts : { u64(0), u64(OPT_RIXI) }) {
		reset(64, opts);
		static pte_t table[PTRS_PER_PTE];
		static pgd_t dir[PTRS_PER_PGD];
		dir[pgd_index(0x00401000)].pgd = reinterpret_cast<unsigned long>(table);
		u32 even = (0x1234u << 12) | _PAGE_VALID | _PAGE_GLOBAL | _PAGE_NO_EXEC | _PAGE_PRESENT;
		u32 odd = (0x1235u << 12) | _PAGE_VALID | _PAGE_DIRTY | _PAGE_NO_READ;
		table[pte_index(0x00400000)] = __pte(even);
		table[pte_index(0x00401000)] = __pte(odd);
		mm.pgd = dir;
		task_struct t{};
		t.active_mm = &mm;
		current_thread_info()->task = &t;
		cp0.reg[10][0] = 0x5;

		__update_tlb(&vma, 0x00401000, table[pte_index(0x00401000)]);
		ASSERT_EQ(ftlb.writes.size(), 1u);
		bool rixi = opts & OPT_RIXI;
		EXPECT_EQ(ftlb.writes[0].e.hi, 0x00400005u);
		EXPECT_EQ(ftlb.writes[0].e.lo0, (even >> 6) | (rixi ? MIPS_ENTRYLO_XI : 0));
		EXPECT_EQ(ftlb.writes[0].e.lo1, (odd >> 6) | (rixi ? MIPS_ENTRYLO_RI : 0));

		// An entry already there is replaced in place.
		u32 idx = ftlb.writes[0].index;
		__update_tlb(&vma, 0x00400000, table[0]);
		ASSERT_EQ(ftlb.writes.size(), 2u);
		EXPECT_EQ(ftlb.writes[1].index, idx);

		// Someone else's space (a debugger's write) is not loaded.
		mm_struct other{};
		vm_area_struct ov{ .vm_mm = &other };
		__update_tlb(&ov, 0x00400000, table[0]);
		EXPECT_EQ(ftlb.writes.size(), 2u);
		current_thread_info()->task = nullptr;
	}
}

TEST_F(Tlb, InitRestrictsTheTlbOnlyToValidSizes)
{
	const struct {
		const char *arg;
		u32 wired;
		const char *msg;
	} cases[] = {
		{ "16", 48, "Restricting TLB to 16 entries\n" },
		{ "1", 0, "Ignoring invalid argument ntlb=1\n" },
		{ "65", 0, "Ignoring invalid argument ntlb=65\n" },
	};
	for (auto k : cases) {
		reset(64, OPT_TLBINV);
		char buf[8];
		strcpy(buf, k.arg);
		EXPECT_EQ(set_ntlb(buf), 1);
		tlb_init();
		EXPECT_EQ(cp0.reg[6][0], k.wired) << k.arg;
		if (k.wired) {
			EXPECT_EQ(cp0.reg[0][0], k.wired - 1);
		}
		EXPECT_NE(log_text.find(k.msg), std::string::npos) << log_text;
	}
	char zero[] = "0";
	set_ntlb(zero);
}

TEST_F(Tlb, InitNeeds4KPages)
{
	cp0.wmask[5][0] = 0;
	cp0.reg[5][0] = 0x6000;
	try {
		tlb_init();
		ADD_FAILURE() << "no panic";
	} catch (const kernel_panic &p) {
		EXPECT_EQ(p.message, "MMU doesn't support PAGE_SIZE=0x1000");
	}
}

TEST_F(Tlb, InitEnablesReadAndExecuteInhibit)
{
	reset(64, OPT_RIXI | OPT_TLBINV);
	tlb_init();
	EXPECT_EQ(cp0.reg[5][1], PG_RIE | PG_XIE);
}

TEST_F(Tlb, TemporaryEntriesStopAtTheWiredOnes)
{
	reset(4, OPT_TLBINV);
	tlb_init();
	cp0.reg[6][0] = 1;
	cp0.reg[10][0] = 0x33;
	EXPECT_EQ(add_temporary_entry(0x11, 0x22, 0x00a00000, 0), 0);
	EXPECT_EQ(ftlb.e[2].hi, 0x00a00000u);
	EXPECT_EQ(cp0.reg[10][0], 0x33u);
	EXPECT_EQ(add_temporary_entry(0x11, 0x22, 0x00c00000, 0), 0);	// index 1
	EXPECT_EQ(add_temporary_entry(0x11, 0x22, 0x00e00000, 0), -ENOSPC);
	EXPECT_NE(log_text.find("No TLB space left for add_temporary_entry\n"), std::string::npos);
	EXPECT_EQ(ftlb.writes.size(), 2u) << "nothing written over the wired entry";
}

// Two entries clash when their ranges overlap and an address could match both.
bool clash(const fake_tlb_entry &a, const fake_tlb_entry &b)
{
	u64 a0 = a.hi & ~(a.pm | 0x1fffu), a1 = a0 + a.pm + 0x2000;
	u64 b0 = b.hi & ~(b.pm | 0x1fffu), b1 = b0 + b.pm + 0x2000;
	bool ga = a.lo0 & a.lo1 & 1, gb = b.lo0 & b.lo1 & 1;
	return a0 < b1 && b0 < a1 && (ga || gb || (a.hi & 0xff) == (b.hi & 0xff));
}

TEST_F(Tlb, UniquifyNeverWritesAnEntryThatMatchesAnother)
{
	const int n = 16;
	reset(n, 0);
	// Firmware leftovers: duplicates at 0 (the reset state); wired, a global
	// pair and four pairs under ASID 2; global entries that push the rewrite
	// onto the wired ones; entries at the places the rewrite will reach.
	std::vector<fake_tlb_entry> fw(n, fake_tlb_entry{ 0, 0, 0, 0 });
	fw[0] = { 0x00002000, 0x41, 0x41, 0 };			// wired, global, pair 1
	fw[1] = { 0x00008000 | 0x02, 0x40, 0x40, 0x6000 };	// wired, pairs 4..7
	fw[2] = { 0x00000000, 0x01, 0x01, 0 };			// global pairs 0, 0, 2, 3
	fw[3] = { 0x00000000, 0x01, 0x01, 0 };
	fw[4] = { 0x00004000, 0x01, 0x01, 0 };
	fw[5] = { 0x00006000, 0x01, 0x01, 0 };
	fw[6] = { 0x00010000 | 0x00, 0, 0, 0 };			// pair 8, ASID 0 and 1
	fw[7] = { 0x00010000 | 0x01, 0, 0, 0 };
	fw[8] = { 0x00012000 | 0x00, 0, 0, 0x2000 };		// pairs 9..10
	ftlb.e = fw;
	cp0.reg[6][0] = 2;
	cp0.wmask[6][0] = 0;	// keep them wired through the set-up

	tlb_init();
	EXPECT_EQ(warn_count, 0u);
	// Replay the rewrite (it ends where the flush's parking addresses begin):
	// no entry written may match together with one already there.
	std::vector<fake_tlb_entry> e = fw;
	size_t rewritten = 0;
	for (const tlb_write &w : ftlb.writes) {
		if (w.e.hi >= 0x80000000u)
			break;
		EXPECT_GE(w.index, 2u) << "wired entries stay";
		EXPECT_EQ(w.e.pm, 0u);
		for (u32 j = 0; j < static_cast<u32>(n); j++) {
			if (j != w.index) {
				EXPECT_FALSE(clash(w.e, e[j])) << "writing " << std::hex << w.e.hi << " at "
							       << std::dec << w.index << " over entry " << j;
			}
		}
		e[w.index] = w.e;
		rewritten++;
	}
	EXPECT_EQ(rewritten, static_cast<size_t>(n - 2));
	EXPECT_EQ(ftlb.multiple_matches, 0u);
}

TEST_F(Tlb, UniquifyIsSkippedWithTlbInvalidate)
{
	reset(16, OPT_TLBINV);
	tlb_init();
	EXPECT_EQ(ftlb.reads, 0u);
}

} // namespace
