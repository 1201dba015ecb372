// Exception vectors, the first-level handler table, per-CPU trap set-up and the
// trap handlers behind the entry stubs, with the fault report.
#include <arch/cacheflush.h>
#include <arch/cpu-features.h>
#include <arch/cpu-info.h>
#include <arch/inst.h>
#include <arch/irqflags.h>
#include <arch/page.h>
#include <arch/watch.h>
#include <arch/branch.h>
#include <arch/mips-cm.h>
#include <arch/mipsregs.h>
#include <arch/pgtable.h>
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <arch/idle.h>
#include <arch/traps.h>
#include <arch/tlb.h>
#include <arch/tlbflush.h>
#include <arch/uasm.h>
#include <arch/unwind.h>
#include <vorna/extable.h>
#include <vorna/init.h>
#include <vorna/kallsyms.h>
#include <vorna/kernel.h>
#include <vorna/memblock.h>
#include <vorna/module.h>
#include <vorna/notifier.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/smp.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/traps.h>
#include <arch/uaccess.h>
#include <vorna/uaccess.h>

void (*board_nmi_setup)();
void (*board_ejtag_setup)();
void (*board_cache_error_setup)();
void (*board_bind_eic_interrupt)(int irq, int regset);

unsigned long ebase;
unsigned long exception_handler_table[32];
unsigned long vectored_irq_handlers[64];
unsigned long irq_stack_base[NR_CPUS];
unsigned long ejtag_k1_save[NR_CPUS];

u32 hwrena;
int cp0_compare_irq;
int cp0_compare_irq_shift;
int cp0_perfcount_irq;
int cp0_fdc_irq;

int raw_show_trace;
static int rdhwr_noopt;
static int noulri;

RAW_NOTIFIER_HEAD(cu2_chain);
extern notifier_entry default_cu2_notifier;

extern "C" {
extern char except_vec3_generic[], except_vec3_generic_end[], except_vec4[];
void handle_int();
void skipover_handle_int();
void handle_adel();
void handle_ades();
void handle_ibe();
void handle_dbe();
void handle_bp();
void handle_ri();
void handle_ri_rdhwr();
void handle_ri_rdhwr_tlbp();
void handle_cpu();
void handle_ov();
void handle_tr();
void handle_msa_fpe();
void handle_msa();
void handle_mdmx();
void handle_watch();
void handle_mcheck();
void handle_mt();
void handle_dsp();
void handle_reserved();
void handle_sys();
}

// --- Vector installation ---

void set_handler(unsigned long offset, const void *addr, unsigned long size)
{
	memcpy(reinterpret_cast<void *>(ebase + offset), addr, size);
	flush_icache_range(ebase + offset, ebase + offset + size);
}

void set_uncached_handler(unsigned long offset, const void *addr, unsigned long size)
{
	// The uncached alias of the exception base.
	unsigned long uncached_ebase = (ebase & 0x1fffffff) | 0xa0000000;

	if (!addr)
		panic("Trying to set NULL cache error exception handler\n");
	memcpy(reinterpret_cast<void *>(uncached_ebase + offset), addr, size);
}

unsigned long set_except_vector(int n, void *addr)
{
	unsigned long handler = reinterpret_cast<unsigned long>(addr);
	unsigned long old = __atomic_exchange_n(&exception_handler_table[n], handler,
						__ATOMIC_SEQ_CST);

	if (n == 0) {
		u32 *buf = reinterpret_cast<u32 *>(ebase + 0x200);
		u32 *start = buf;
		constexpr unsigned int k0 = 26;

		if (((handler ^ (ebase + 0x200)) & 0xf0000000) == 0) {
			uasm_i_j(buf, handler & ~0xf0000000ul);
			*buf++ = 0;	// nop
		} else {
			UASM_i_LA(buf, k0, handler);
			uasm_i_jr(buf, k0);
			*buf++ = 0;	// nop
		}
		flush_icache_range(reinterpret_cast<unsigned long>(start),
				   reinterpret_cast<unsigned long>(buf));
	}
	return old;
}

static void do_default_vi()
{
	show_regs(current_thread_info()->ti_regs);
	panic("Caught unexpected vectored interrupt.");
}

extern "C" char except_vec_vi[], except_vec_vi_ori[], except_vec_vi_handler[],
	skipover_except_vec_vi[];

void *set_vi_handler(int n, vi_handler_t addr)
{
	BUG_ON(!cpu_has_vint && !cpu_has_veic);
	unsigned long handler = reinterpret_cast<unsigned long>(addr ? addr : do_default_vi);
	unsigned long old = vectored_irq_handlers[n];

	vectored_irq_handlers[n] = handler;

	if (cpu_has_veic) {
		if (board_bind_eic_interrupt)
			board_bind_eic_interrupt(n, 0);
	} else if (cpu_has_vint) {
		// Vector n uses shadow register set 0.
		if (((read_c0_srsctl() >> 26) & 0xf) > 0) {
			u32 srsmap = __read_c0(12, 3);
			__write_c0(12, 3, srsmap & ~(0xfu << (4 * n)));
		}
	}

	// With r4k_wait as the idle routine every vector needs the idle-window skip.
	const char *vec_start = cpu_wait == r4k_wait ? skipover_except_vec_vi : except_vec_vi;
	unsigned long len = except_vec_vi_handler - vec_start;
	if (len > 0x100)
		panic("VECTORSPACING too small");
	unsigned long slot = 0x200 + n * 0x100;
	set_handler(slot, vec_start, len);
	// The ori's immediate is its low halfword (big-endian).
	u16 *imm = reinterpret_cast<u16 *>(ebase + slot + (except_vec_vi_ori - vec_start) + 2);
	*imm = n * 4;
	flush_icache_range(ebase + slot, ebase + slot + len);
	return reinterpret_cast<void *>(old);
}

static void configure_status()
{
	u32 status_set = ST0_CU0;

	if ((boot_cpu_data.isa_levels & ISA_IV))
		status_set |= 0x80000000;
	if (cpu_has_dsp)
		status_set |= 0x01000000;
	u32 status = read_c0_status();
	write_c0_status((status & ~0xf76000e0u) | status_set);
}

static void configure_hwrena()
{
	u32 val = 0xf;

	if (cpu_has_userlocal && !noulri)
		val |= 0x20000000;
	hwrena = val;
	__write_c0(7, 0, val);
}

static void configure_exception_vector()
{
	u32 status = read_c0_status();

	write_c0_status(status | ST0_BEV);
	if (cpu_has_ebase_wg)
		write_c0_ebase(ebase | 0x800);
	write_c0_ebase(ebase);
	write_c0_status(status);
}

void per_cpu_trap_init(bool is_boot_cpu)
{
	unsigned int cpu = smp_processor_id();

	configure_status();
	configure_hwrena();
	configure_exception_vector();

	if (cpu_has_vint || cpu_has_veic) {
		u32 intctl = __read_c0(12, 1);
		__write_c0(12, 1, (intctl & ~(0x1fu << 5)) | (8u << 5));
	}
	// Interrupts through the dedicated vector at 0x200.
	__write_c0(13, 0, read_c0_cause() | (1u << 23));

	u32 intctl = __read_c0(12, 1);
	cp0_compare_irq_shift = 22;
	cp0_compare_irq = (intctl >> 29) & 7;
	cp0_perfcount_irq = (intctl >> 26) & 7;
	cp0_fdc_irq = (intctl >> 23) & 7;
	if (!cp0_fdc_irq)
		cp0_fdc_irq = -1;

	if (!cpu_data[cpu].asid_counter)
		cpu_data[cpu].asid_counter = 0x100;

	if (!is_boot_cpu)
		cpu_cache_init();
	tlb_init();
	// The entry code finds this CPU's stack slots through Context.
	__write_c0(4, 0, cpu << 25);
	reinterpret_cast<void (*)(unsigned long)>(tlbmiss_handler_setup_pgd)(
		reinterpret_cast<unsigned long>(swapper_pg_dir));
	if (cpu_has_htw)
		__write_c0(5, 5, reinterpret_cast<unsigned long>(swapper_pg_dir));
}

// The scheduler's main function, analysed once for the wait-channel walk of
// sleeping tasks, which starts in its frame.
static int __init frame_info_init()
{
	unsigned long addr = kallsyms_lookup_name("__schedule");
	unsigned long size = 0, ofs;

	if (!addr)
		addr = reinterpret_cast<unsigned long>(schedule);
	kallsyms_lookup_size_offset(addr, &size, &ofs);
	schedule_frame_info.func = reinterpret_cast<void *>(addr);
	schedule_frame_info.func_size = size;
	get_frame_info(&schedule_frame_info);
	if (schedule_frame_info.pc_offset < 0)
		printk("Can't analyze schedule() prologue at %p\n", reinterpret_cast<void *>(schedule));
	return 0;
}
arch_initcall(frame_info_init);

// The exception base lives in boot memory; a static block serves while no boot
// memory has been registered yet.
static u8 early_ebase[0x4200] __aligned(0x8000);

void __init trap_init()
{
	check_wait();

	unsigned long size = (cpu_has_vint || cpu_has_veic) ? 0x4200 : 0x1000;
	unsigned long align = size == 0x1000 ? 0x2000 : 0x8000;
	phys_addr_t phys = 0;

	if (memblock_phys_mem_size()) {
		phys = memblock_phys_alloc_range(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE);
		if (!phys)
			panic("%s: Failed to allocate %lu bytes align=0x%lx\n", "trap_init", size,
			      align);
	} else {
		phys = reinterpret_cast<unsigned long>(early_ebase) & 0x1fffffff;
	}
	if (phys < 0x20000000) {
		ebase = phys | 0x80000000;
	} else {
		ebase = phys + 0x80000000;
		pr_warn("ebase(%pa) should better be in KSeg0", &phys);
	}

	if (cpu_has_mmips)
		__write_c0(16, 3, read_c0_config3() & ~(1u << 16));

	per_cpu_trap_init(true);
	memblock_set_bottom_up(false);

	set_handler(0x180, except_vec3_generic, 0x80);

	for (int i = 0; i < 32; i++)
		set_except_vector(i, reinterpret_cast<void *>(handle_reserved));

	if (cpu_has_ejtag && board_ejtag_setup)
		board_ejtag_setup();

	if (cpu_has_watch)
		set_except_vector(EXCCODE_WATCH, reinterpret_cast<void *>(handle_watch));

	if (cpu_has_veic || cpu_has_vint) {
		int nvec = cpu_has_veic ? 64 : 8;
		for (int i = 0; i < nvec; i++)
			set_vi_handler(i, nullptr);
	} else {
		set_handler(0x200, except_vec4, 0x8);
	}

	parity_protection_init();

	if (cpu_wait == r4k_wait)
		set_except_vector(EXCCODE_INT, reinterpret_cast<void *>(skipover_handle_int));
	else
		set_except_vector(EXCCODE_INT, reinterpret_cast<void *>(handle_int));
	set_except_vector(EXCCODE_MOD, handle_tlbm);
	set_except_vector(EXCCODE_TLBL, handle_tlbl);
	set_except_vector(EXCCODE_TLBS, handle_tlbs);
	set_except_vector(EXCCODE_ADEL, reinterpret_cast<void *>(handle_adel));
	set_except_vector(EXCCODE_ADES, reinterpret_cast<void *>(handle_ades));
	set_except_vector(EXCCODE_IBE, reinterpret_cast<void *>(handle_ibe));
	set_except_vector(EXCCODE_DBE, reinterpret_cast<void *>(handle_dbe));
	set_except_vector(EXCCODE_SYS, reinterpret_cast<void *>(handle_sys));
	set_except_vector(EXCCODE_BP, reinterpret_cast<void *>(handle_bp));
	if (rdhwr_noopt)
		set_except_vector(EXCCODE_RI, reinterpret_cast<void *>(handle_ri));
	else if (boot_cpu_data.icache.flags & 0x02)
		set_except_vector(EXCCODE_RI, reinterpret_cast<void *>(handle_ri_rdhwr_tlbp));
	else
		set_except_vector(EXCCODE_RI, reinterpret_cast<void *>(handle_ri_rdhwr));
	set_except_vector(EXCCODE_CPU, reinterpret_cast<void *>(handle_cpu));
	set_except_vector(EXCCODE_OV, reinterpret_cast<void *>(handle_ov));
	set_except_vector(EXCCODE_TR, reinterpret_cast<void *>(handle_tr));
	set_except_vector(EXCCODE_MSAFPE, reinterpret_cast<void *>(handle_msa_fpe));

	if (board_nmi_setup)
		board_nmi_setup();

	// Read- and execute-inhibited pages fault through their own codes here;
	// the page-fault path tells the two apart by the address.
	if (cpu_has_rixiex) {
		set_except_vector(EXCCODE_TLBRI, reinterpret_cast<void *>(tlb_do_page_fault_0));
		set_except_vector(EXCCODE_TLBXI, reinterpret_cast<void *>(tlb_do_page_fault_0));
	}
	set_except_vector(EXCCODE_MSADIS, reinterpret_cast<void *>(handle_msa));
	set_except_vector(EXCCODE_MDMX, reinterpret_cast<void *>(handle_mdmx));
	set_except_vector(EXCCODE_MCHECK, reinterpret_cast<void *>(handle_mcheck));
	if (cpu_has_mipsmt)
		set_except_vector(EXCCODE_THREAD, reinterpret_cast<void *>(handle_mt));
	set_except_vector(EXCCODE_DSPDIS, reinterpret_cast<void *>(handle_dsp));

	if (board_cache_error_setup)
		board_cache_error_setup();

	set_handler(0x180, except_vec3_generic, 0x80);
	flush_icache_range(ebase, ebase + size);

	// The entry's one registration: it cannot be refused.
	(void)register_cu2_notifier(&default_cu2_notifier);
}

void reserve_exception_space(phys_addr_t addr, unsigned long size)
{
	if (smp_processor_id() == 0)
		memblock_reserve(addr, size);
}

static int __init set_raw_show_trace(char *)
{
	raw_show_trace = 1;
	return 1;
}
__setup("raw_show_trace", set_raw_show_trace);

static int __init nol1parity(char *)
{
	l1_parity_wanted = 0;
	return 1;
}
__setup("nol1par", nol1parity);

static int __init nol2parity(char *)
{
	l2_parity_wanted = 0;
	return 1;
}
__setup("nol2par", nol2parity);

static int __init set_rdhwr_noopt(char *)
{
	rdhwr_noopt = 1;
	return 1;
}
__setup("rdhwr_noopt", set_rdhwr_noopt);

static int __init ulri_disable(char *)
{
	pr_info("Disabling ulri\n");
	noulri = 1;
	return 1;
}
__setup("noulri", ulri_disable);

// --- Fault reports ---

static int die_counter;
static DEFINE_RAW_SPINLOCK(die_lock);

// A word of the dump: user words only below 0x7ffffffd, kernel words without faulting.
static bool read_dump_word(unsigned long addr, unsigned long *val, bool user)
{
	if (user) {
		if (addr >= 0x7ffffffd)
			return false;
		return !copy_from_user(val, reinterpret_cast<const void __user *>(addr), 4);
	}
	return !__get_kernel_nofault_word(val, addr);
}

static bool read_dump_half(unsigned long addr, u16 *val, bool user)
{
	unsigned long w;

	if (!read_dump_word(addr & ~3ul, &w, user))
		return false;
	*val = (addr & 2) ? (w & 0xffff) : (w >> 16);
	return true;
}

void __show_regs(const pt_regs *regs)
{
	const int field = 8;
	unsigned long cause = regs->c0_cause;
	unsigned int exccode = (cause >> 2) & 0x1f;

	show_regs_print_info(KERN_DEFAULT);
	for (int i = 0; i < 32; i++) {
		if ((i % 4) == 0)
			printk("$%2d   :", i);
		if (i == 0)
			pr_cont(" %0*lx", field, 0ul);
		else if (i == 26 || i == 27)
			pr_cont(" %*s", field, "");
		else
			pr_cont(" %0*lx", field, regs->regs[i]);
		if ((i % 4) == 3)
			pr_cont("\n");
	}
	printk("Hi    : %0*lx\n", field, regs->hi);
	printk("Lo    : %0*lx\n", field, regs->lo);
	printk("epc   : %0*lx %pS\n", field, regs->c0_epc, (void *)regs->c0_epc);
	printk("ra    : %0*lx %pS\n", field, regs->regs[31], (void *)regs->regs[31]);

	unsigned long status = regs->c0_status;
	printk("Status: %08lx\t", status);
	if (status & 0x80)
		pr_cont("KX ");
	if (status & 0x40)
		pr_cont("SX ");
	if (status & 0x20)
		pr_cont("UX ");
	switch (status & 0x18) {
	case 0x10: pr_cont("USER "); break;
	case 0x08: pr_cont("SUPERVISOR "); break;
	case 0x00: pr_cont("KERNEL "); break;
	default: pr_cont("BAD_MODE "); break;
	}
	if (status & 0x4)
		pr_cont("ERL ");
	if (status & 0x2)
		pr_cont("EXL ");
	if (status & 0x1)
		pr_cont("IE ");
	pr_cont("\n");

	printk("Cause : %08lx (ExcCode %02x)\n", cause, exccode);
	if (exccode >= 1 && exccode <= 5)
		printk("BadVA : %0*lx\n", field, regs->c0_badvaddr);
	printk("PrId  : %08x (%s)\n", read_c0_prid(), cpu_names[smp_processor_id()]);
}

void show_regs(pt_regs *regs)
{
	__show_regs(regs);
	dump_stack();
}

void show_stacktrace(task_struct *task, const pt_regs *regs, const char *loglvl, bool user)
{
	const int field = 8;
	unsigned long sp = regs->regs[29];
	int i = 0;

	printk("%sStack :", loglvl);
	for (unsigned long a = sp; a & (PAGE_SIZE - 1); a += 4) {
		unsigned long w;

		if (i && (i % 8) == 0)
			pr_cont("\n%s       ", loglvl);
		if (i == 40) {
			pr_cont(" ...");
			break;
		}
		if (!read_dump_word(a, &w, user)) {
			pr_cont(" (Bad stack address)");
			break;
		}
		pr_cont(" %0*lx", field, w);
		i++;
	}
	pr_cont("\n");

	if (!task)
		task = get_current();
	if (!raw_show_trace && !user && __kernel_text_address(regs->c0_epc)) {
		unsigned long pc = regs->c0_epc;
		unsigned long ra = regs->regs[31];

		printk("%sCall Trace:\n", loglvl);
		do {
			printk("%s[<%px>] %pS\n", loglvl, (void *)pc, (void *)pc);
			pc = unwind_stack(task, &sp, pc, &ra);
		} while (pc);
		pr_cont("\n");
		return;
	}
	// The raw trace: every word on the stack that could be a return address.
	printk("%sCall Trace:", loglvl);
	printk("%s\n", loglvl);
	unsigned long a = sp & ~3ul;
	unsigned long top = (sp & ~(THREAD_SIZE - 1)) + THREAD_SIZE;
	for (; a < top; a += 4) {
		unsigned long w;

		if (!read_dump_word(a, &w, user)) {
			printk("%s (Bad stack address)", loglvl);
			break;
		}
		if (__kernel_text_address(w))
			printk("%s[<%px>] %pS\n", loglvl, (void *)w, (void *)w);
	}
	printk("%s\n", loglvl);
}

void show_code(unsigned long pc, bool user)
{
	printk("Code:");
	if (pc & 1) {
		unsigned long base = pc - 1;
		for (int i = -3; i < 6; i++) {
			u16 h;
			if (!read_dump_half(base + 2 * i, &h, user)) {
				pr_cont(" (Bad address in epc)\n\n");
				return;
			}
			pr_cont("%c%04x%c", i == 0 ? '<' : ' ', h, i == 0 ? '>' : ' ');
		}
	} else {
		for (int i = -3; i < 6; i++) {
			unsigned long w;
			if (!read_dump_word(pc + 4 * i, &w, user)) {
				pr_cont(" (Bad address in epc)\n\n");
				return;
			}
			pr_cont("%c%08lx%c", i == 0 ? '<' : ' ', w, i == 0 ? '>' : ' ');
		}
	}
	pr_cont("\n");
}

void show_registers(pt_regs *regs)
{
	const int field = 8;
	thread_info *ti = current_thread_info();

	__show_regs(regs);
	print_modules();
	printk("Process %s (pid: %d, threadinfo=%p, task=%p, tls=%0*lx)\n", get_current()->comm,
	       task_pid_nr(get_current()), ti, get_current(), field, ti->tp_value);
	if (cpu_has_userlocal) {
		unsigned long tls = __read_c0(4, 2);
		if (tls != ti->tp_value)
			printk("*HwTLS: %0*lx\n", field, tls);
	}
	show_stacktrace(get_current(), regs, KERN_DEFAULT, user_mode(regs));
	show_code(regs->c0_epc, user_mode(regs));
	printk("\n");
}

void die(const char *str, pt_regs *regs)
{
	int sig = SIGSEGV;

	if (notify_die(DIE_OOPS, str, regs, 0, (regs->c0_cause >> 2) & 0x1f, SIGSEGV) ==
	    NOTIFY_STOP)
		sig = 0;

	oops_enter();
	console_verbose();
	unsigned long flags;
	raw_spin_lock_irqsave(&die_lock, flags);
	bust_spinlocks(1);
	printk("%s[#%d]:\n", str, ++die_counter);
	show_registers(regs);
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	raw_spin_unlock_irqrestore(&die_lock, flags);
	oops_exit();

	if (current_thread_info()->preempt_count & 0xffff00)
		panic("Fatal exception in interrupt");
	if (panic_on_oops)
		panic("Fatal exception");
	make_task_dead(sig);
}

static void die_if_kernel(const char *str, pt_regs *regs)
{
	if (!user_mode(regs))
		die(str, regs);
}

void die_if_kernel_unaligned(pt_regs *regs, const char *str)
{
	die_if_kernel(str, regs);
}

// --- Trap handlers ---

// The faulting instruction: EPC, or the delay slot after it when Cause.BD is set.
static unsigned long fault_pc(const pt_regs *regs)
{
	unsigned long epc = regs->c0_epc;
	if (regs->c0_cause & CAUSEF_BD)
		epc += 4;
	return epc;
}

static bool read_insn(const pt_regs *regs, unsigned long addr, u32 *insn)
{
	unsigned long w;

	if (user_mode(regs)) {
		if (addr >= 0x7ffffffd)
			return false;
		if (copy_from_user(&w, reinterpret_cast<const void __user *>(addr), 4))
			return false;
	} else if (__get_kernel_nofault_word(&w, addr)) {
		return false;
	}
	*insn = w;
	return true;
}

extern "C" void do_be(pt_regs *regs)
{
	bool data = regs->c0_cause & 4;
	const exception_table_entry *fixup = nullptr;
	int action = MIPS_BE_FATAL;

	if (data && !user_mode(regs))
		fixup = search_dbe_tables(exception_epc(regs));
	if (board_be_handler) {
		action = board_be_handler(regs, fixup != nullptr);
	} else {
		// The coherence manager may have captured what the bus refused.
		mips_cm_error_report();
		action = fixup ? MIPS_BE_FIXUP : MIPS_BE_FATAL;
	}

	switch (action) {
	case MIPS_BE_DISCARD:
		return;
	case MIPS_BE_FIXUP:
		if (fixup) {
			regs->c0_epc = fixup->fixup;
			return;
		}
		break;
	default:
		break;
	}

	printk(KERN_ALERT "%s bus error, epc == %0*lx, ra == %0*lx\n",
	       data ? "Data" : "Instruction", 8, regs->c0_epc, 8, regs->regs[31]);
	if (notify_die(DIE_OOPS, "bus error", regs, 0, (regs->c0_cause >> 2) & 0x1f, SIGBUS) ==
	    NOTIFY_STOP)
		return;
	die_if_kernel("Oops", regs);
	force_sig(SIGBUS);
}

extern "C" void do_ov(pt_regs *regs)
{
	die_if_kernel("Integer overflow", regs);
	force_sig_fault(SIGFPE, FPE_INTOVF, reinterpret_cast<void __user *>(regs->c0_epc));
}

void do_trap_or_bp(pt_regs *regs, unsigned int code, int si_code, const char *str)
{
	char b[40];

	if (notify_die(DIE_TRAP, str, regs, code, (regs->c0_cause >> 2) & 0x1f, SIGTRAP) ==
	    NOTIFY_STOP)
		return;

	switch (code) {
	case BRK_OVERFLOW:
	case BRK_DIVZERO:
		scnprintf(b, sizeof(b), "%s instruction in kernel code", str);
		die_if_kernel(b, regs);
		force_sig_fault(SIGFPE, code == BRK_DIVZERO ? FPE_INTDIV : FPE_INTOVF,
				reinterpret_cast<void __user *>(regs->c0_epc));
		break;
	case BRK_BUG:
		die_if_kernel("Kernel bug detected", regs);
		force_sig(SIGTRAP);
		break;
	case BRK_MEMU:
		die_if_kernel("Math emu break/trap", regs);
		force_sig(SIGTRAP);
		break;
	default:
		scnprintf(b, sizeof(b), "%s instruction in kernel code", str);
		die_if_kernel(b, regs);
		if (si_code)
			force_sig_fault(SIGTRAP, si_code, nullptr);
		else
			force_sig(SIGTRAP);
	}
}

extern "C" void do_bp(pt_regs *regs)
{
	unsigned long epc = fault_pc(regs);
	unsigned int bcode;
	u32 opcode;

	if (epc & 1) {
		// No 16-bit instruction sets on these processors.
		force_sig(SIGILL);
		return;
	}
	if (!read_insn(regs, epc, &opcode)) {
		force_sig(SIGSEGV);
		return;
	}
	bcode = break_code(opcode);

	switch (bcode) {
	case BRK_UPROBE:
		if (notify_die(DIE_UPROBE, "uprobe", regs, bcode, 9, SIGTRAP) == NOTIFY_STOP)
			return;
		break;
	case BRK_UPROBE_XOL:
		if (notify_die(DIE_UPROBE_XOL, "uprobe_xol", regs, bcode, 9, SIGTRAP) ==
		    NOTIFY_STOP)
			return;
		break;
	case BRK_KPROBE_BP:
		if (notify_die(DIE_BREAK, "debug", regs, bcode, 9, SIGTRAP) == NOTIFY_STOP)
			return;
		break;
	case BRK_KPROBE_SSTEPBP:
		if (notify_die(DIE_SSTEPBP, "single_step", regs, bcode, 9, SIGTRAP) ==
		    NOTIFY_STOP)
			return;
		break;
	default:
		break;
	}
	do_trap_or_bp(regs, bcode, TRAP_BRKPT, "Break");
}

extern "C" void do_tr(pt_regs *regs)
{
	unsigned long epc = fault_pc(regs);
	u32 opcode;
	unsigned int tcode = 0;

	if (epc & 1) {
		force_sig(SIGILL);
		return;
	}
	if (!read_insn(regs, epc, &opcode)) {
		force_sig(SIGSEGV);
		return;
	}
	tcode = trap_code(opcode);
	do_trap_or_bp(regs, tcode, 0, "Trap");
}

static bool simulate_rdhwr(pt_regs *regs, int rd, int rt)
{
	thread_info *ti = current_thread_info();
	cpu_info_record &c = current_cpu_data;

	switch (rd) {
	case 0:
		regs->regs[rt] = smp_processor_id();
		break;
	case 1:
		regs->regs[rt] = min(c.dcache.line_size, c.icache.line_size);
		break;
	case 2:
		regs->regs[rt] = __read_c0(9, 0);
		break;
	case 3:
		regs->regs[rt] = 2;
		break;
	case 29:
		regs->regs[rt] = ti->tp_value;
		break;
	default:
		break;
	}
	return true;
}

extern "C" void do_ri(pt_regs *regs)
{
	unsigned long old_epc = regs->c0_epc;
	unsigned long old31 = regs->regs[31];
	u32 opcode;

	if (notify_die(DIE_RI, "RI Fault", regs, 0, (regs->c0_cause >> 2) & 0x1f, SIGILL) ==
	    NOTIFY_STOP)
		return;
	die_if_kernel("Reserved instruction in kernel code", regs);

	unsigned long epc = fault_pc(regs);
	if (compute_return_epc(regs) < 0)
		return;
	if (old_epc & 1) {
		regs->c0_epc = old_epc;
		regs->regs[31] = old31;
		force_sig(SIGILL);
		return;
	}
	if (!read_insn(regs, epc, &opcode)) {
		regs->c0_epc = old_epc;
		regs->regs[31] = old31;
		force_sig(SIGSEGV);
		return;
	}
	if ((opcode & ~(0xfffffu << 6)) == 0x7c00003b) {
		simulate_rdhwr(regs, (opcode >> 11) & 0x1f, (opcode >> 16) & 0x1f);
		return;
	}
	if (opcode < 0x04000000 && (opcode & 0x3f) == 15)
		return;		// sync: done
	regs->c0_epc = old_epc;
	regs->regs[31] = old31;
	force_sig(SIGILL);
}

static int default_cu2_call(notifier_entry *, unsigned long action, void *data)
{
	pt_regs *regs = static_cast<pt_regs *>(data);

	die_if_kernel("COP2: Unhandled kernel unaligned access or invalid instruction", regs);
	force_sig(SIGILL);
	(void)action;
	return NOTIFY_OK;
}

notifier_entry default_cu2_notifier = {
	.callback = default_cu2_call,
	.next = nullptr,
	.priority = (int)0x80000000,
};

extern "C" void do_cpu(pt_regs *regs)
{
	unsigned int cpid = (regs->c0_cause >> 28) & 3;

	if (cpid == 2) {
		raw_notifier_call_chain(&cu2_chain, 0, regs);
		return;
	}
	die_if_kernel("do_cpu invoked from kernel context!", regs);
	if (cpid == 0) {
		unsigned long old_epc = regs->c0_epc;
		unsigned long old31 = regs->regs[31];
		unsigned long epc = fault_pc(regs);
		u32 opcode;

		if (compute_return_epc(regs) < 0)
			return;
		bool ok = read_insn(regs, epc, &opcode);
		regs->c0_epc = old_epc;
		regs->regs[31] = old31;
		force_sig(ok ? SIGILL : SIGSEGV);
		return;
	}
	force_sig(SIGILL);
}

extern "C" void do_msa_fpe(pt_regs *regs, unsigned int msacsr)
{
	if (notify_die(DIE_MSAFP, "MSA FP exception", regs, 0, (regs->c0_cause >> 2) & 0x1f,
		       SIGFPE) == NOTIFY_STOP)
		return;
	msacsr &= ~(0x3fu << 12);
	__asm__ __volatile__(".word 0x783e2819" :: "r"(msacsr));	// ctcmsa MSACSR, a1
	local_irq_enable();
	die_if_kernel("do_msa_fpe invoked from kernel context!", regs);
	force_sig(SIGFPE);
}

extern "C" void do_msa(pt_regs *regs)
{
	die_if_kernel("do_msa invoked from kernel context!", regs);
	force_sig(SIGILL);
}

extern "C" void do_mdmx(pt_regs *)
{
	force_sig(SIGILL);
}

extern "C" void do_dsp(pt_regs *)
{
	if (cpu_has_dsp)
		panic("Unexpected DSP exception");
	force_sig(SIGILL);
}

extern "C" void do_mt(pt_regs *regs)
{
	unsigned int subcode = (__read_c0(1, 1) >> 16) & 7;

	switch (subcode) {
	case 0: pr_debug("Thread Underflow\n"); break;
	case 1: pr_debug("Thread Overflow\n"); break;
	case 2: pr_debug("Invalid YIELD Qualifier\n"); break;
	case 3: pr_debug("Gating Storage Exception\n"); break;
	case 4: pr_debug("YIELD Scheduler Exception\n"); break;
	case 5: pr_debug("Gating Storage Scheduler Exception\n"); break;
	default: pr_debug("*** UNKNOWN THREAD EXCEPTION %d ***\n", subcode); break;
	}
	die_if_kernel("MIPS MT Thread exception in kernel", regs);
	force_sig(SIGILL);
}

extern "C" void do_watch(pt_regs *)
{
	// Clear WP so the exception does not repeat.
	__write_c0(13, 0, read_c0_cause() & ~(1u << 22));
	mips_clear_watch_registers();
	local_irq_enable();
}

extern "C" void do_mcheck(pt_regs *regs)
{
	bool multi_match = regs->c0_status & 0x00200000;

	printk("Got mcheck at %08lx\n", regs->c0_epc);
	show_regs(regs);
	show_code(regs->c0_epc, user_mode(regs));
	panic("Caught Machine Check exception - %scaused by multiple matching entries in the TLB.",
	      multi_match ? "" : "not ");
}

extern "C" void do_reserved(pt_regs *regs)
{
	printk("Got reserved at %08lx\n", regs->c0_epc);
	show_regs(regs);
	panic("Caught reserved exception %ld - should not happen.",
	      (long)((regs->c0_cause >> 2) & 0x1f));
}

extern "C" [[noreturn]] void nmi_exception_handler(pt_regs *regs)
{
	char str[100];

	bust_spinlocks(1);
	scnprintf(str, sizeof(str), "CPU%d NMI taken, CP0_EPC=%lx\n", smp_processor_id(),
		  regs->c0_epc);
	regs->c0_epc = __read_c0(30, 0);
	die(str, regs);
	panic("%s", str);
}

int register_cu2_notifier(notifier_entry *nb)
{
	return raw_notifier_chain_register(&cu2_chain, nb);
}

int (*board_be_handler)(pt_regs *regs, int is_fixup);

void mips_set_be_handler(int (*handler)(pt_regs *regs, int is_fixup))
{
	board_be_handler = handler;
}

const exception_table_entry *search_dbe_tables(unsigned long addr)
{
	// The kernel carries no bus-error table entries and there are no modules.
	(void)addr;
	return nullptr;
}

// Reached from the cache-error vector with the kernel segment uncached; the
// state is reported and the system stops.
extern "C" [[noreturn]] void cache_parity_error()
{
	const int field = 8;
	u32 reg_val = __read_c0(27, 0);
	bool mips_company = (read_c0_prid() & PRID_COMP_MASK) == PRID_COMP_MIPS;

	printk("Cache error exception:\n");
	printk("cp0_errorepc == %0*lx\n", field, static_cast<unsigned long>(__read_c0(30, 0)));
	printk("c0_cacheerr == %08x\n", reg_val);
	printk("Decoded c0_cacheerr: %s cache fault in %s reference.\n",
	       reg_val & (1u << 30) ? "secondary" : "primary",
	       reg_val & (1u << 31) ? "data" : "insn");
	if (mips_company)
		pr_err("Error bits: %s%s%s%s%s%s%s%s\n", reg_val & (1u << 29) ? "ED " : "",
		       reg_val & (1u << 28) ? "ET " : "", reg_val & (1u << 27) ? "ES " : "",
		       reg_val & (1u << 26) ? "EE " : "", reg_val & (1u << 25) ? "EB " : "",
		       reg_val & (1u << 24) ? "EI " : "", reg_val & (1u << 23) ? "E1 " : "",
		       reg_val & (1u << 22) ? "E0 " : "");
	else
		pr_err("Error bits: %s%s%s%s%s%s%s\n", reg_val & (1u << 29) ? "ED " : "",
		       reg_val & (1u << 28) ? "ET " : "", reg_val & (1u << 26) ? "EE " : "",
		       reg_val & (1u << 25) ? "EB " : "", reg_val & (1u << 24) ? "EI " : "",
		       reg_val & (1u << 23) ? "E1 " : "", reg_val & (1u << 22) ? "E0 " : "");
	pr_err("IDX: 0x%08x\n", reg_val & ((1u << 22) - 1));
	if (reg_val & (1u << 22))
		pr_err("DErrAddr0: 0x%0*lx\n", field, static_cast<unsigned long>(__read_c0(26, 1)));
	if (reg_val & (1u << 23))
		pr_err("DErrAddr1: 0x%0*lx\n", field, static_cast<unsigned long>(__read_c0(27, 1)));
	panic("Can't handle the cache error!");
}

void show_stack(task_struct *task, unsigned long *sp, const char *loglvl)
{
	pt_regs regs;

	memset(&regs, 0, sizeof(regs));
	if (sp) {
		regs.regs[29] = reinterpret_cast<unsigned long>(sp);
	} else if (task && task != get_current()) {
		// A task switched out: where resume left its stack and would return.
		regs.regs[29] = task->thread.saved_sp;
		regs.c0_epc = task->thread.saved_ra;
	} else {
		// The running task, here and now: the pc inside this function goes with
		// this function's sp, so the walk starts from this frame.
		__asm__ __volatile__("1:\tla %0, 1b\n\t"
				     "move %1, $29\n\t"
				     "move %2, $31"
				     : "=&r"(regs.c0_epc), "=&r"(regs.regs[29]), "=&r"(regs.regs[31]));
	}
	show_stacktrace(task, &regs, loglvl, false);
}
