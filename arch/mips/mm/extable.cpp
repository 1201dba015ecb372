// Exception fixups: a faulting kernel access listed in the exception table
// continues at its fixup address.
#include <arch/ptrace.h>
#include <arch/traps.h>
#include <vorna/extable.h>

extern "C" exception_table_entry __start___ex_table[], __stop___ex_table[];

bool fixup_exception(pt_regs *regs)
{
	const exception_table_entry *e =
		search_extable(__start___ex_table, __stop___ex_table - __start___ex_table,
			       exception_epc(regs));
	if (!e)
		return false;
	regs->c0_epc = e->fixup;
	return true;
}
