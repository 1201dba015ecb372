// Architecture setup.
#include <arch/setup.h>
#include <arch/cacheflush.h>
#include <arch/cpu-probe.h>
#include <vorna/initrd.h>
#include <vorna/kernel.h>
#include <vorna/start.h>
#include <vorna/string.h>

unsigned long fw_arg_words[4];
unsigned long kernel_sp_table[2];

unsigned long low_mem_start_pfn, low_mem_end_pfn, mem_end_pfn;
unsigned long high_mem_start_pfn, high_mem_end_pfn;

unsigned long initrd_start_va, initrd_end_va;
bool initrd_below_ok;

static char arch_cmdline[COMMAND_LINE_SIZE];

static void bounded_append(char *dst, const char *src, size_t size)
{
	size_t len = strlen(dst);
	size_t n = strlen(src);

	if (len + n > size - 1)
		n = size - 1 - len;
	memcpy(dst + len, src, n);
	dst[len + n] = '\0';
}

void setup_arch(char **cmdline_p)
{
	cpu_probe();
	mips_cm_probe();
	prom_init();
	cpu_report();

	// Stand-in: the board memory set-up, boot memory, device tree and paging steps
	// come with their owners; only the command line is built here.
	boot_cmdline[0] = '\0';
	bounded_append(boot_cmdline, fw_getcmdline(), COMMAND_LINE_SIZE);
	arch_cmdline[0] = '\0';
	bounded_append(arch_cmdline, boot_cmdline, sizeof(arch_cmdline));
	*cmdline_p = arch_cmdline;
	parse_early_param();
	cpu_cache_init();
}

void arch_cpu_finalize_init()
{
	// Stand-in: no delay calibration or errata checks yet.
}
