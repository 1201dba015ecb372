// Architecture setup: firmware words, memory boundaries and the board hooks.
#pragma once

#include <arch/io.h>
#include <vorna/types.h>

constexpr unsigned int PAGE_SHIFT = 12;
constexpr unsigned long PAGE_SIZE = 1ul << PAGE_SHIFT;
constexpr unsigned int COMMAND_LINE_SIZE = 4096;

// The boot monitor's four entry words, saved by kernel_entry.
extern unsigned long fw_arg_words[4];
// Kernel stack pointer per processor, loaded by exception entry from user mode.
extern unsigned long kernel_sp_table[2];

extern unsigned long low_mem_start_pfn, low_mem_end_pfn, mem_end_pfn;
extern unsigned long high_mem_start_pfn, high_mem_end_pfn;

void setup_arch(char **cmdline_p);
void arch_cpu_finalize_init();

// Boot monitor interface.
void fw_init_cmdline();
char *fw_getcmdline();
char *fw_getenv(const char *name);
extern char fw_cmdline[COMMAND_LINE_SIZE];

// Board start-up.
void prom_init();
void fw_meminit();
// When set, releases the boot-only image section [start, end) instead of the generic code.
extern void (*board_free_init_pages_hook)(unsigned long start, unsigned long end);
