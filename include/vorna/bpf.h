// BPF programs, as far as the rest of the kernel sees them as code.
#pragma once

struct exception_table_entry;

// Whether the address lies in a BPF program or trampoline.
bool is_bpf_text_address(unsigned long addr);
// The exception entry of the BPF program holding the address, or null.
const exception_table_entry *search_bpf_extables(unsigned long addr);
