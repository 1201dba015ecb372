// Exception fixups: a faulting kernel access listed in the exception table
// continues at its fixup address.
#include <arch/ptrace.h>
#include <arch/traps.h>
#include <vorna/extable.h>

bool fixup_exception(pt_regs *regs)
{
	const exception_table_entry *e = search_exception_tables(exception_epc(regs));
	if (!e)
		return false;
	regs->c0_epc = e->fixup;
	return true;
}
