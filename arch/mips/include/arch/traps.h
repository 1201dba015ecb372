// Exception vectors and per-CPU trap set-up.
#pragma once

#include <vorna/types.h>

// Board hooks run by trap_init: copy the NMI and EJTAG debug vectors into place.
extern void (*board_nmi_setup)();
extern void (*board_ejtag_setup)();

// Vector templates (0x80 bytes each) that the board hooks copy.
extern "C" char except_vec_nmi[];
extern "C" char except_vec_ejtag_debug[];

void reserve_exception_space(phys_addr_t addr, unsigned long size);

// Cache parity/ECC checking: wanted unless "nol1par"/"nol2par"; trap_init
// switches it to match what the processor supports.
extern int l1_parity_wanted;
extern int l2_parity_wanted;
void parity_protection_init();


struct pt_regs;
struct task_struct;
struct notifier_entry;
struct exception_table_entry;

// Exception codes (Cause bits 2-6).
enum {
	EXCCODE_INT = 0, EXCCODE_MOD = 1, EXCCODE_TLBL = 2, EXCCODE_TLBS = 3,
	EXCCODE_ADEL = 4, EXCCODE_ADES = 5, EXCCODE_IBE = 6, EXCCODE_DBE = 7,
	EXCCODE_SYS = 8, EXCCODE_BP = 9, EXCCODE_RI = 10, EXCCODE_CPU = 11,
	EXCCODE_OV = 12, EXCCODE_TR = 13, EXCCODE_MSAFPE = 14, EXCCODE_FPE = 15,
	EXCCODE_TLBRI = 19, EXCCODE_TLBXI = 20, EXCCODE_MSADIS = 21, EXCCODE_MDMX = 22,
	EXCCODE_WATCH = 23, EXCCODE_MCHECK = 24, EXCCODE_THREAD = 25, EXCCODE_DSPDIS = 26,
};
constexpr unsigned long CAUSEF_BD = 1ul << 31;

// Break and trap codes.
enum {
	BRK_OVERFLOW = 6, BRK_DIVZERO = 7, BRK_BUG = 12, BRK_UPROBE = 13, BRK_UPROBE_XOL = 14,
	BRK_MEMU = 514, BRK_KPROBE_BP = 515, BRK_KPROBE_SSTEPBP = 516,
};

// Die-notifier events.
enum {
	DIE_OOPS = 1, DIE_TRAP = 3, DIE_RI = 4, DIE_BREAK = 6, DIE_SSTEPBP = 7, DIE_MSAFP = 8,
	DIE_UPROBE = 9, DIE_UPROBE_XOL = 10,
};

// Board bus-error hook answers.
enum { MIPS_BE_DISCARD = 0, MIPS_BE_FIXUP = 1, MIPS_BE_FATAL = 2 };
extern int (*board_be_handler)(pt_regs *regs, int is_fixup);
void mips_set_be_handler(int (*handler)(pt_regs *regs, int is_fixup));
extern void (*board_cache_error_setup)();
// The cache-error vector template (0x80 bytes are copied) and its handler.
extern "C" char except_vec2_generic[];
extern "C" [[noreturn]] void cache_parity_error();

extern unsigned long ebase;
extern unsigned long exception_handler_table[32];
extern unsigned long vectored_irq_handlers[64];
extern unsigned long irq_stack_base[];
extern u32 hwrena;
extern int cp0_compare_irq, cp0_compare_irq_shift, cp0_perfcount_irq, cp0_fdc_irq;
extern int raw_show_trace;

typedef void (*vi_handler_t)();
void per_cpu_trap_init(bool is_boot_cpu);
void set_handler(unsigned long offset, const void *addr, unsigned long size);
void set_uncached_handler(unsigned long offset, const void *addr, unsigned long size);
unsigned long set_except_vector(int n, void *addr);
void *set_vi_handler(int n, vi_handler_t addr);
[[nodiscard]] int register_cu2_notifier(notifier_entry *nb);

// The fault report.
[[noreturn]] void die(const char *str, pt_regs *regs);
void __show_regs(const pt_regs *regs);
void show_regs(pt_regs *regs);
void show_stacktrace(task_struct *task, const pt_regs *regs, const char *loglvl, bool user);
void show_code(unsigned long pc, bool user);
void do_trap_or_bp(pt_regs *regs, unsigned int code, int si_code, const char *str);

// The bus-error fixup entry for a faulting instruction, or null.
const exception_table_entry *search_dbe_tables(unsigned long addr);
void show_registers(pt_regs *regs);
void die_if_kernel_unaligned(pt_regs *regs, const char *str);
extern struct raw_notifier_chain cu2_chain;
// Continues a faulting kernel access at its exception-table fixup; false if none.
bool fixup_exception(pt_regs *regs);
extern void (*board_bind_eic_interrupt)(int irq, int regset);
