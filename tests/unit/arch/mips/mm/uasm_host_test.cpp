// The micro-assembler's fatal paths, which end the process: host only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <arch/uasm.h>

namespace {

// The kernel log goes to standard output; the death test reads standard error.
void resolve_logging_to_stderr(uasm_reloc_rec *rel, uasm_label_rec *lab)
{
	dup2(2, 1);
	uasm_resolve_relocs(rel, lab);
}

TEST(UasmDeath, UnknownRelocationTypePanics)
{
	u32 code[2] = {0x10400000, 0};
	uasm_label_rec lab[] = {{code + 1, 1}, {nullptr, 0}};
	uasm_reloc_rec rel[] = {{code, 4, 1}, {nullptr, 0, 0}};

	EXPECT_EXIT(resolve_logging_to_stderr(rel, lab), testing::ExitedWithCode(2),
		    "Kernel panic - not syncing: Unsupported Micro-assembler relocation 4");
}

} // namespace
