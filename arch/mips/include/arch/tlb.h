// The one layer through which TLB code touches the TLB: the entry registers and
// the probe, read, write and invalidate instructions. Host tests replace it with
// a simulated TLB.
#pragma once

#include <arch/mipsregs.h>
#include <vorna/types.h>

// TLB registers.
static inline u32 read_c0_index() { return __read_c0(0, 0); }
static inline void write_c0_index(u32 v) { __write_c0(0, 0, v); }
static inline u32 read_c0_entrylo0() { return __read_c0(2, 0); }
static inline void write_c0_entrylo0(u32 v) { __write_c0(2, 0, v); }
static inline u32 read_c0_entrylo1() { return __read_c0(3, 0); }
static inline void write_c0_entrylo1(u32 v) { __write_c0(3, 0, v); }
static inline u32 read_c0_pagemask() { return __read_c0(5, 0); }
static inline void write_c0_pagemask(u32 v) { __write_c0(5, 0, v); }
static inline u32 read_c0_wired() { return __read_c0(6, 0); }
static inline void write_c0_wired(u32 v) { __write_c0(6, 0, v); }
static inline u32 read_c0_entryhi() { return __read_c0(10, 0); }
static inline void write_c0_entryhi(u32 v) { __write_c0(10, 0, v); }
static inline u32 read_c0_badvaddr() { return __read_c0(8, 0); }
static inline u32 read_c0_pwfield() { return __read_c0(5, 6); }
static inline void write_c0_pwfield(u32 v) { __write_c0(5, 6, v); }
static inline u32 read_c0_pwsize() { return __read_c0(5, 7); }
static inline void write_c0_pwbase(u32 v) { __write_c0(5, 5, v); }
static inline void write_c0_pwsize(u32 v) { __write_c0(5, 7, v); }

// EntryHi bit that marks an entry invalid on processors with TLB invalidate.
constexpr u32 MIPS_ENTRYHI_EHINV = 1u << 10;
constexpr u32 MIPS_ENTRYHI_ASID = 0xffu;
// Index bit set by a probe that found nothing.
constexpr u32 MIPS_INDEX_P = 1u << 31;
// PageGrain enables of read and execute inhibit.
constexpr u32 PG_RIE = 1u << 31;
constexpr u32 PG_XIE = 1u << 30;

#ifdef VORNA_HOSTED
void host_tlb_probe();
void host_tlb_read();
void host_tlb_write_indexed();
void host_tlb_write_random();
void host_tlbinvf();
static inline void tlb_probe() { host_tlb_probe(); }
static inline void tlb_read() { host_tlb_read(); }
static inline void tlb_write_indexed() { host_tlb_write_indexed(); }
static inline void tlb_write_random() { host_tlb_write_random(); }
static inline void tlbinvf() { host_tlbinvf(); }
static inline void mtc0_tlbw_hazard() {}
static inline void tlbw_use_hazard() {}
static inline void tlb_probe_hazard() {}
static inline void tlb_read_hazard() {}
#else
static inline void tlb_probe() { __asm__ __volatile__("tlbp" ::: "memory"); }
static inline void tlb_read() { __asm__ __volatile__("tlbr" ::: "memory"); }
static inline void tlb_write_indexed() { __asm__ __volatile__("tlbwi" ::: "memory"); }
static inline void tlb_write_random() { __asm__ __volatile__("tlbwr" ::: "memory"); }
// Flush-invalidate of the set selected by Index (a release-5 instruction).
static inline void tlbinvf() { __asm__ __volatile__(".word 0x42000004" ::: "memory"); }
// The register writes above end in ehb already; these cover the instructions.
static inline void mtc0_tlbw_hazard() { __asm__ __volatile__("ehb" ::: "memory"); }
static inline void tlbw_use_hazard() { __asm__ __volatile__("ehb" ::: "memory"); }
static inline void tlb_probe_hazard() { __asm__ __volatile__("ehb" ::: "memory"); }
static inline void tlb_read_hazard() { __asm__ __volatile__("ehb" ::: "memory"); }
#endif

// The EntryHi that parks entry idx where no access can match it: the unmapped
// kernel segment, a different page pair per entry.
static inline u32 UNIQUE_ENTRYHI(int idx, bool tlbinv)
{
	return (0x80000000u + (u32(idx) << 13)) | (tlbinv ? MIPS_ENTRYHI_EHINV : 0);
}

// Stops the hardware page walker around software TLB accesses (nests).
void htw_stop();
void htw_start();

// Generated handlers (tlbex.cpp).
void build_tlb_refill_handler();
extern int pgd_reg;
extern unsigned long cpu_pgd_table[];
extern u32 tlbmiss_handler_setup_pgd[], tlbmiss_handler_setup_pgd_end[];
extern u32 handle_tlbl[], handle_tlbl_end[];
extern u32 handle_tlbs[], handle_tlbs_end[];
extern u32 handle_tlbm[], handle_tlbm_end[];
#ifdef VORNA_HOSTED
// Host tests place the generator's symbols at target addresses of their choosing
// and give it a buffer for the exception base.
u32 host_tlbex_address(const void *sym);
u32 *host_exception_base();
// Forgets what the generator built, so that one test program can try several processors.
void host_tlbex_reset();
#endif
// Slow paths of the generated handlers (exception entry code).
extern "C" void tlb_do_page_fault_0();
extern "C" void tlb_do_page_fault_1();

// Handler of "ntlb=": restricts the TLB to that many entries.
int set_ntlb(char *str);

int add_temporary_entry(unsigned long entrylo0, unsigned long entrylo1,
			unsigned long entryhi, unsigned long pagemask);
