// Static-branch sites: writing a site as a j to its target or as the no-op.
#include <arch/cacheflush.h>
#include <arch/jump_label.h>
#include <arch/r4kcache.h>
#include <vorna/extable.h>
#include <vorna/jump_label.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>

void arch_jump_label_transform(jump_entry *entry, jump_label_type type)
{
	u32 code = jump_entry_code(entry);
	u32 target = jump_entry_target(entry);
	u32 insn;

	// Only a damaged table has a misaligned target.
	BUG_ON(target & 3);
	// A j cannot leave the 256 MiB region of its delay slot: a jump there
	// would land elsewhere, so the site keeps what it has.
	if (WARN_ON(!jump_label_insn(code, target, type == JUMP_LABEL_JMP, &insn)))
		return;

	u32 *site = reinterpret_cast<u32 *>(static_cast<uintptr_t>(code));
	mutex_guard guard(&kernel_text_mutex);
	WRITE_ONCE(*site, insn);
	flush_icache_range(code, code + sizeof(insn));
}

void arch_jump_label_sync_cpu(void *info)
{
	instruction_hazard();
}
