// Architecture setup: the processor and board, the command line, the memory
// map with its resources, the possible processors, caches and paging.
#include <arch/setup.h>
#include <arch/cacheflush.h>
#include <arch/cpu-probe.h>
#include <arch/mips-cm.h>
#include <arch/pgtable.h>
#include <arch/smp-ops.h>
#include <vorna/cpumask.h>
#include <vorna/hex.h>
#include <vorna/init.h>
#include <vorna/ioport.h>
#include <vorna/kernel.h>
#include <vorna/memblock.h>
#include <vorna/mm.h>
#include <vorna/of_fdt.h>
#include <vorna/printk.h>
#include <vorna/random.h>
#include <vorna/start.h>
#include <vorna/string.h>

unsigned long fw_arg_words[4];
unsigned long kernel_sp_table[2];

static char arch_cmdline[COMMAND_LINE_SIZE];

extern "C" char _text_start[], _etext[], _edata[], __bss_start[], __bss_stop[], _end[];

static resource code_resource = { .name = "Kernel code", .flags = 0 };
static resource data_resource = { .name = "Kernel data", .flags = 0 };
static resource bss_resource = { .name = "Kernel bss", .flags = 0 };

static phys_addr_t kphys(const char *sym)
{
	return CPHYSADDR(reinterpret_cast<uintptr_t>(sym));
}

// The boot line is the firmware's; nothing is built in, and whatever the
// device tree's chosen node offered is dropped.
static void __init arch_mem_init(char **cmdline_p)
{
	boot_cmdline[0] = '\0';
	strlcat(boot_cmdline, fw_getcmdline(), COMMAND_LINE_SIZE);
	strscpy(arch_cmdline, boot_cmdline);
	*cmdline_p = arch_cmdline;
	parse_early_param();
	plat_earlycon_fallback();

	if (user_mem_map)
		pr_info("User-defined physical RAM map overwrite\n");

	phys_addr_t kstart = kphys(_text_start);
	phys_addr_t kend = kphys(_end);
	if (!memblock_is_region_memory(kstart, kend - kstart)) {
		pr_info("Kernel sections are not in the memory maps\n");
		memblock_add(kstart, kend - kstart);
	}

	early_init_fdt_reserve_self();
	early_init_fdt_scan_reserved_mem();
	memblock_set_node(0, ~phys_addr_t(0), &memblock.memory, 0);

	bootmem_init(kstart, kend);

	memblock_set_current_limit(phys_addr_t(low_mem_end_pfn) << PAGE_SHIFT);
	device_tree_init();
	memblock_set_bottom_up(true);
}

// One "System RAM" resource per memory region; the image's three parts nest in
// the region that holds them.
static void __init resource_init()
{
	code_resource.start = kphys(_text_start);
	code_resource.end = kphys(_etext) - 1;
	data_resource.start = kphys(_etext);
	data_resource.end = kphys(_edata) - 1;
	bss_resource.start = kphys(__bss_start);
	bss_resource.end = kphys(__bss_stop) - 1;

	for (unsigned long i = 0; i < memblock.memory.cnt; i++) {
		const memblock_range *r = &memblock.memory.regions[i];
		auto *res = static_cast<resource *>(
			__memblock_alloc_or_panic(sizeof(resource), 64, "resource_init"));

		res->start = u32(r->base);
		res->end = u32(r->base + r->size - 1);
		res->flags = RES_SYSTEM_RAM | RES_BUSY;
		res->name = "System RAM";
		// A refusal leaves the region out of the tree; nothing else depends on it.
		(void)request_resource(&iomem_resource, res);

		// Each part is accepted only by the region that contains it.
		(void)request_resource(res, &code_resource);
		(void)request_resource(res, &data_resource);
		(void)request_resource(res, &bss_resource);
	}
}

static void __init prefill_possible_map()
{
	unsigned int possible = min(num_possible_cpus(), nr_cpu_ids);
	unsigned int i;

	for (i = 0; i < possible; i++)
		cpumask_set_cpu(i, &__cpu_possible_mask);
	for (; i < NR_CPUS; i++)
		cpumask_clear_cpu(i, &__cpu_possible_mask);
	nr_cpu_ids = possible;
}

// The monitor's "rngseed" is credited once, then wiped so that it cannot be
// read back from memory.
static void __init setup_rng_seed()
{
	char *rng_seed_hex = fw_getenv("rngseed");
	u8 rng_seed[512];
	size_t len;

	if (!rng_seed_hex)
		return;
	len = min(sizeof(rng_seed), strlen(rng_seed_hex) / 2);
	if (hex2bin(rng_seed, rng_seed_hex, len))
		return;

	add_bootloader_randomness(rng_seed, len);
	memzero_explicit(rng_seed, len);
	memzero_explicit(rng_seed_hex, len * 2);
}

void __init setup_arch(char **cmdline_p)
{
	cpu_probe();
	mips_cm_probe();
	prom_init();
	cpu_report();

	plat_mem_setup();
	memblock_set_bottom_up(true);

	arch_mem_init(cmdline_p);
	resource_init();
	mp_ops->smp_setup();
	prefill_possible_map();

	cpu_cache_init();
	paging_init();
	memblock_dump_all();

	setup_rng_seed();
}

int __init setcoherentio(char *)
{
	hw_dma_coherent = true;
	pr_info("Hardware DMA cache coherency (command line)\n");
	return 0;
}
early_param("coherentio", setcoherentio);

int __init setnocoherentio(char *)
{
	hw_dma_coherent = false;
	pr_info("Software DMA cache coherency (command line)\n");
	return 0;
}
early_param("nocoherentio", setnocoherentio);

void arch_cpu_finalize_init()
{
	// Stand-in: no delay calibration or errata checks yet.
}
