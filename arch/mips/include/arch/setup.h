// Architecture setup: firmware words, memory boundaries and the board hooks.
#pragma once

#include <arch/io.h>
#include <vorna/types.h>

constexpr unsigned int COMMAND_LINE_SIZE = 4096;

// The boot monitor's four entry words, saved by kernel_entry.
extern unsigned long fw_arg_words[4];
// Kernel stack pointer per processor, loaded by exception entry from user mode.
extern unsigned long kernel_sp_table[2];

extern unsigned long low_mem_start_pfn, low_mem_end_pfn, mem_end_pfn;
extern unsigned long high_mem_start_pfn, high_mem_end_pfn;

void setup_arch(char **cmdline_p);
void arch_cpu_finalize_init();
// The board's name, the "system type" of /proc/cpuinfo.
const char *get_system_type();

// Set when "mem" or "memmap" changed the memory map.
extern bool user_mem_map;
// Set by the first "mem" word, which drops the memory found before it.
extern bool usermem;
int early_parse_mem(char *p);
int early_parse_memmap(char *p);
int rd_start_early(char *p);
int rd_size_early(char *p);
int setcoherentio(char *p);
int setnocoherentio(char *p);
// Reserves the kernel image [kernel_start, kernel_end) and the RAM disk, and
// sets the low and high memory boundaries from boot memory.
void bootmem_init(phys_addr_t kernel_start, phys_addr_t kernel_end);

// The machine's name from the device tree, "Unknown" until then.
extern char machine_name[64];
const char *mips_get_machine_name();
void mips_set_machine_name(const char *name);
void __dt_setup_arch(void *bph);
void device_tree_init();

// Boot monitor interface.
void fw_init_cmdline();
char *fw_getcmdline();
char *fw_getenv(const char *name);
extern char fw_cmdline[COMMAND_LINE_SIZE];

// Board start-up.
void prom_init();
// After the early options: starts the board's early console when the command
// line named one that did not start.
void plat_earlycon_fallback();
void fw_meminit();
void plat_mem_setup();
// Device DMA is coherent with the caches in hardware.
extern bool hw_dma_coherent;
// When set, releases the boot-only image section [start, end) instead of the generic code.
extern void (*board_free_init_pages_hook)(unsigned long start, unsigned long end);
