// The simulated TLB and the symbols the TLB code needs from its neighbours.
#include <arch/cpu-info.h>
#include <arch/irqflags.h>
#include <arch/tlb.h>
#include <vorna/cpumask.h>
#include <vorna/memblock.h>
#include <vorna/slab.h>
#include <vorna/smp.h>

#include <cstdlib>
#include <cstring>

#include "tlb_fixture.h"
#include "tlbex_golden.h"

fake_tlb_state ftlb;
cpu_info_record cpu_data[NR_CPUS];
cpumask __cpu_possible_mask, __cpu_online_mask;
unsigned int cross_cpu_calls;

// One processor: a cross-processor call runs on it alone when the mask names it.
void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   const cpumask *mask)
{
	cross_cpu_calls++;
	if (cpumask_test_cpu(0, mask) && (!cond_func || cond_func(0, info)))
		func(info);
}

// The other online processors in turn, each running func as itself: the one
// simulated TLB stands for theirs, their ASIDs tell their entries apart.
void smp_call_function(smp_call_func_t func, void *info, int wait)
{
	unsigned int self = test_cpu, cpu;

	cross_cpu_calls++;
	for_each_online_cpu(cpu) {
		if (cpu == self)
			continue;
		test_cpu = cpu;
		func(info);
	}
	test_cpu = self;
}
u32 fake_ebase[64];

// The generated-code areas, laid out as in kernel text.
asm(".data\n.balign 8\n"
    ".globl tlbmiss_handler_setup_pgd\ntlbmiss_handler_setup_pgd: .space 72\n"
    ".globl tlbmiss_handler_setup_pgd_end\ntlbmiss_handler_setup_pgd_end:\n"
    ".globl handle_tlbm\nhandle_tlbm: .space 512\n.globl handle_tlbm_end\nhandle_tlbm_end:\n"
    ".globl handle_tlbs\nhandle_tlbs: .space 512\n.globl handle_tlbs_end\nhandle_tlbs_end:\n"
    ".globl handle_tlbl\nhandle_tlbl: .space 512\n.globl handle_tlbl_end\nhandle_tlbl_end:\n"
    ".text\n");

extern "C" void tlb_do_page_fault_0() {}
extern "C" void tlb_do_page_fault_1() {}

static void no_flush(unsigned long, unsigned long) {}
void (*local_flush_icache_range)(unsigned long start, unsigned long end) = no_flush;
unsigned int icache_all_flushes;
static void count_flush_all() { icache_all_flushes++; }
void (*flush_icache_all)() = count_flush_all;

u32 host_tlbex_address(const void *sym)
{
	if (sym == cpu_pgd_table)
		return TLBEX_CPU_PGD_TABLE;
	if (sym == reinterpret_cast<const void *>(tlb_do_page_fault_0))
		return TLBEX_FAULT0;
	if (sym == reinterpret_cast<const void *>(tlb_do_page_fault_1))
		return TLBEX_FAULT1;
	// The only other symbol is the save-slot array.
	return TLBEX_SAVE_SLOTS;
}

u32 *host_exception_base() { return fake_ebase; }

unsigned int memblock_allocs;
void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t, phys_addr_t, int)
{
	memblock_allocs++;
	return aligned_alloc(align, (size + align - 1) / align * align);
}

void memblock_free(void *ptr, size_t)
{
	free(ptr);
}

bool entry_matches(const fake_tlb_entry &e, u32 va, u32 asid)
{
	if (e.hi & MIPS_ENTRYHI_EHINV)
		return false;
	u32 mask = ~(e.pm | 0x1fffu);
	if ((e.hi & mask) != (va & mask))
		return false;
	return (e.lo0 & e.lo1 & 1) || (e.hi & 0xff) == asid;
}

static void check_irqs()
{
	if (!test_irqs_disabled)
		ftlb.irqs_on++;
}

void host_tlb_probe()
{
	check_irqs();
	ftlb.probes++;
	u32 hi = cp0.reg[10][0];
	int found = -1, n = 0;
	for (size_t i = 0; i < ftlb.e.size(); i++) {
		if (entry_matches(ftlb.e[i], hi & ~0x1fffu, hi & 0xff)) {
			if (found < 0)
				found = static_cast<int>(i);
			n++;
		}
	}
	if (n > 1)
		ftlb.multiple_matches++;
	cp0.reg[0][0] = found < 0 ? MIPS_INDEX_P : static_cast<u32>(found);
}

void host_tlb_read()
{
	check_irqs();
	ftlb.reads++;
	const fake_tlb_entry &e = ftlb.e.at(cp0.reg[0][0]);
	cp0.reg[10][0] = e.hi;
	cp0.reg[2][0] = e.lo0;
	cp0.reg[3][0] = e.lo1;
	cp0.reg[5][0] = e.pm;
}

static void write_at(u32 idx)
{
	fake_tlb_entry e = { cp0.reg[10][0], cp0.reg[2][0], cp0.reg[3][0], cp0.reg[5][0] };
	ftlb.e.at(idx) = e;
	ftlb.writes.push_back({ idx, e });
}

void host_tlb_write_indexed()
{
	check_irqs();
	write_at(cp0.reg[0][0]);
}

void host_tlb_write_random()
{
	check_irqs();
	u32 wired = cp0.reg[6][0];
	u32 idx = wired + ftlb.next_random++ % (static_cast<u32>(ftlb.e.size()) - wired);
	write_at(idx);
}

void host_tlbinvf()
{
	check_irqs();
	ftlb.invf++;
	for (auto &e : ftlb.e)
		e.hi |= MIPS_ENTRYHI_EHINV;
}

void tlb_fixture_reset(int tlb_entries, u64 options, unsigned int cpu_type)
{
	fake_reset();
	ftlb = fake_tlb_state{};
	ftlb.e.assign(static_cast<size_t>(tlb_entries), fake_tlb_entry{});
	memset(cpu_data, 0, sizeof(cpu_data));
	memset(fake_ebase, 0, sizeof(fake_ebase));
	test_irqs_disabled = false;
	memblock_allocs = 0;
	icache_all_flushes = 0;
	for (auto &c : cpu_data) {
		c.tlb_entries = tlb_entries;
		c.vtlb_entries = tlb_entries;
		c.option_flags = options;
		c.cpu_type = cpu_type;
		c.vm_bits = 32;
		c.asid_counter = 0x100;
	}
	cpumask_clear(&__cpu_possible_mask);
	cpumask_set_cpu(0, &__cpu_possible_mask);
	cpumask_clear(&__cpu_online_mask);
	cpumask_set_cpu(0, &__cpu_online_mask);
	nr_cpu_ids = 1;
	cross_cpu_calls = 0;

	bool rixi = options & OPT_RIXI;
	cp0.wmask[0][0] = 0x8000003f;			// Index
	cp0.wmask[2][0] = rixi ? 0xc3ffffff : 0x03ffffff;	// EntryLo0
	cp0.wmask[3][0] = cp0.wmask[2][0];
	cp0.wmask[4][0] = 0xffffffff;			// Context
	cp0.wmask[5][0] = 0x1fffe000;			// PageMask
	cp0.wmask[5][1] = 0xc0000000;			// PageGrain
	cp0.wmask[5][5] = cp0.wmask[5][6] = cp0.wmask[5][7] = 0xffffffff;	// PWBase, PWField, PWSize
	cp0.wmask[6][0] = 0x3f;				// Wired
	cp0.wmask[6][6] = 0xffffffff;			// PWCtl
	cp0.wmask[10][0] = 0xffffe0ff | ((options & OPT_TLBINV) ? MIPS_ENTRYHI_EHINV : 0);
	host_tlbex_reset();
}

// Before the object allocator exists, as at the first CPU's TLB set-up.
bool slab_is_available() { return false; }

// Only the command-line library refers to it; nothing here calls it.
char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	size_t n = strnlen(s, max);
	char *p = static_cast<char *>(kmalloc(n + 1, gfp));
	if (p) {
		memcpy(p, s, n);
		p[n] = 0;
	}
	return p;
}
