// BPF programs as kernel code: their text and exception tables.
#include <vorna/bpf.h>

bool is_bpf_text_address(unsigned long addr)
{
	// Stand-in: no BPF programs yet, so no program text.
	return false;
}

const exception_table_entry *search_bpf_extables(unsigned long addr)
{
	// Stand-in: no BPF programs yet, so no program exception tables.
	return nullptr;
}
