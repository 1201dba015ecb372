// Faults in user mappings.
#include <vorna/mm.h>

// Stand-in: the setting at its default, without its sysctl file and the
// "norandmaps" option yet.
int randomize_va_space = 2;

vm_fault_t handle_mm_fault(vm_area_struct *vma, unsigned long address, unsigned int flags,
			   pt_regs *regs)
{
	// Stand-in: no user page tables can be populated yet; the fault is an error.
	(void)vma;
	(void)address;
	(void)flags;
	(void)regs;
	return VM_FAULT_SIGSEGV;
}

void print_vma_addr(const char *prefix, unsigned long ip)
{
	// Stand-in: no mappings exist yet that could hold ip; nothing is printed.
	(void)prefix;
	(void)ip;
}

int access_process_vm(task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	// Stand-in: no user page tables can be populated yet, so nothing of another
	// task's memory can be read.
	(void)tsk;
	(void)addr;
	(void)buf;
	(void)len;
	(void)gup_flags;
	return 0;
}
