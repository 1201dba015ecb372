// The kernel's own exception table, and which addresses are kernel code.
#include <vorna/bpf.h>
#include <vorna/context_tracking.h>
#include <vorna/extable.h>
#include <vorna/init.h>
#include <vorna/module.h>
#include <vorna/mutex.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/start.h>

// Bounds of the table and of the text, from the linker script.
extern "C" exception_table_entry __start___ex_table[], __stop___ex_table[];
extern "C" char _stext[], _etext[], __init_begin[], _einittext[];

// The build leaves the table in link order, so start-up sorts it.
static constexpr bool extable_unsorted = true;

DEFINE_MUTEX(kernel_text_mutex);

// Through integers: the compiler may not reason about the distance between
// two distinct arrays.
static size_t main_extable_size()
{
	return (reinterpret_cast<uintptr_t>(__stop___ex_table) -
		reinterpret_cast<uintptr_t>(__start___ex_table)) / sizeof(exception_table_entry);
}

void __init sort_main_extable()
{
	size_t n = main_extable_size();

	if (extable_unsorted && n) {
		pr_notice("Sorting __ex_table...\n");
		sort_extable(__start___ex_table, __start___ex_table + n);
	}
}

const exception_table_entry *search_exception_tables(unsigned long addr)
{
	const exception_table_entry *e = search_extable(__start___ex_table, main_extable_size(), addr);

	if (!e)
		e = search_module_extables(addr);
	if (!e)
		e = search_bpf_extables(addr);
	return e;
}

static bool in_range(unsigned long addr, const char *start, const char *end)
{
	return addr >= reinterpret_cast<uintptr_t>(start) && addr < reinterpret_cast<uintptr_t>(end);
}

bool core_kernel_text(unsigned long addr)
{
	if (in_range(addr, _stext, _etext))
		return true;
	// Boot-time text counts until its memory is released.
	return system_state < SYSTEM_FREEING_INITMEM && in_range(addr, __init_begin, _einittext);
}

// Whether RCU watches this processor (not in the idle sleep or before it is
// tracked); the module and program lists are read under RCU.
static bool rcu_watching_here()
{
	preempt_disable();
	bool watching = atomic_read(&this_cpu_ptr(&context_tracking)->state) & CT_WATCHING;
	preempt_enable();
	return watching;
}

bool kernel_text_address(unsigned long addr)
{
	if (core_kernel_text(addr))
		return true;

	bool no_rcu = !rcu_watching_here();
	if (no_rcu)
		ct_nmi_enter();
	bool ret = is_module_text_address(addr) || is_bpf_text_address(addr);
	if (no_rcu)
		ct_nmi_exit();
	return ret;
}

bool __kernel_text_address(unsigned long addr)
{
	if (kernel_text_address(addr))
		return true;
	// Stack traces saved during boot keep naming boot-time code after its
	// memory is gone.
	return in_range(addr, __init_begin, _einittext);
}
