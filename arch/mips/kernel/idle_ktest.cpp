// The idle wait on the running board: the interrupt vectors fit the chosen wait
// routine, and an interrupt that arrives in r4k_wait's window resumes after
// the wait instead of putting the processor to sleep with its wake-up handled.
#include <arch/cpu-features.h>
#include <arch/idle.h>
#include <arch/irq.h>
#include <arch/irqflags.h>
#include <arch/mipsregs.h>
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <arch/traps.h>
#include <vorna/interrupt.h>
#include <vorna/ktest.h>

extern "C" {
void handle_int();
void skipover_handle_int();
extern char except_vec_vi[], skipover_except_vec_vi[];
}

namespace {

constexpr u32 CAUSE_IP0 = 1u << 8;

// The entry stubs with the idle-window skip exactly when r4k_wait is the routine.
void vectors_fit_wait_routine()
{
	bool skip = cpu_wait == r4k_wait;
	unsigned long stub = reinterpret_cast<unsigned long>(skip ? skipover_handle_int : handle_int);

	KTEST_EXPECT_EQ(exception_handler_table[0], stub);
	if (cpu_has_vint || cpu_has_veic) {
		// Vector 0 holds a copy of the template; the skip starts with a read of EPC.
		const u32 *slot = reinterpret_cast<const u32 *>(ebase + 0x200);
		const u32 *tmpl = reinterpret_cast<const u32 *>(skip ? skipover_except_vec_vi : except_vec_vi);
		KTEST_EXPECT_EQ(slot[0], tmpl[0]);
		KTEST_EXPECT_EQ(slot[1], tmpl[1]);
	} else {
		// A jump within the same 256 MiB region.
		const u32 *v = reinterpret_cast<const u32 *>(ebase + 0x200);
		KTEST_EXPECT_EQ(v[0], 0x08000000u | ((stub >> 2) & 0x03ffffffu));
	}
	// The skip test covers exactly the enable and the barrier.
	if (skip) {
		KTEST_EXPECT_EQ(reinterpret_cast<unsigned long>(r4k_wait) & 31, 0ul);
		KTEST_EXPECT_EQ(reinterpret_cast<unsigned long>(r4k_wait_exit),
				reinterpret_cast<unsigned long>(r4k_wait) + 12);
	}
}

volatile unsigned long interrupted_epc;
int soft_cookie;

irqreturn_t soft_interrupt(int, void *)
{
	interrupted_epc = current_thread_info()->ti_regs->c0_epc;
	__write_c0(13, 0, read_c0_cause() & ~CAUSE_IP0);
	return IRQ_CLAIMED;
}

// A software interrupt already pending when r4k_wait enables interrupts is
// taken on the barrier after the enable: it must come back at r4k_wait_exit.
// Without the skip it would return to the barrier and sleep until the next
// interrupt. Line 0 is free to use unless an MT core's IPIs or an external
// interrupt controller own it.
void window_interrupt_resumes_after_wait()
{
	unsigned long flags;

	if (cpu_wait != r4k_wait || cpu_has_mipsmt || cpu_has_veic)
		return;
	KTEST_ASSERT_EQ(request_irq(MIPS_CPU_IRQ_BASE, soft_interrupt, IRQR_NO_THREAD, "idle-ktest",
				    &soft_cookie), 0);
	for (int i = 0; i < 3; i++) {
		interrupted_epc = 0;
		local_irq_save(flags);
		__write_c0(13, 0, read_c0_cause() | CAUSE_IP0);
		r4k_wait();
		KTEST_EXPECT(irqs_disabled());
		local_irq_restore(flags);
		KTEST_EXPECT_EQ(interrupted_epc, reinterpret_cast<unsigned long>(r4k_wait_exit));
	}
	free_irq(MIPS_CPU_IRQ_BASE, &soft_cookie);
}

} // namespace

KTEST_SUITE(idle, "idle",
	{ "vectors_fit_wait_routine", vectors_fit_wait_routine },
	{ "window_interrupt_resumes_after_wait", window_interrupt_resumes_after_wait },
);
