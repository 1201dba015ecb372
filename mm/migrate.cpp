// Page migration.
#include "internal.h"

void migration_entry_wait(mm_struct *mm, pgd_t *dir_entry, unsigned long address)
{
	// Stand-in: no page migration yet, so no migration entry is ever written
	// and there is nothing to wait for; the access faults again.
	(void)mm;
	(void)dir_entry;
	(void)address;
}
