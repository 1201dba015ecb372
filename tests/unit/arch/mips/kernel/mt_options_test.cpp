// The processor options of the boot command line: the early SMT limit and the
// ordinary MT and idle options, each consumed by its own table entry.
#include <gtest/gtest.h>

#include <string>

#include <arch/cpu-info.h>
#include <arch/cacheflush.h>
#include <arch/idle.h>
#include <arch/mips-gic.h>
#include <arch/mipsmtregs.h>
#include <arch/smp.h>
#include <arch/time.h>
#include <arch/mips-mt.h>
#include <arch/page.h>
#include <arch/setup.h>
#include <arch/smp-ops.h>
#include <vorna/delay.h>
#include <vorna/memblock.h>
#include <vorna/start.h>
#include <vorna/string.h>

#include "init/internals.h"

// The MT bring-up table names the IPI senders; nothing sends one here.
void mips_smp_send_ipi_single(int, unsigned int) {}
void mips_smp_send_ipi_mask(const cpumask *, unsigned int) {}
// Nor is a VPE taken or started, nor Config7 changed: the MT hardware side of
// the files that parse the options has nothing to reach here.
void cpu_set_vpe_id(cpu_info_record *, unsigned int) {}
void host_write_c0(unsigned int, unsigned int, u32) {}
u32 host_read_tc_c0(unsigned int, unsigned int) { return 0; }
void host_write_tc_c0(unsigned int, unsigned int, u32) {}
void host_write_tc_gpr(unsigned int, u32) {}
u32 dvpe() { return 0; }
u32 dmt() { return 0; }
void evpe(u32) {}
void host_cache_op(unsigned int, unsigned long, bool) {}
void host_instruction_hazard() {}
extern "C" void smp_bootstrap() {}
void (*flush_icache_range)(unsigned long, unsigned long);
volatile void *mips_gic_base;
unsigned int mips_hpt_frequency;
unsigned long loops_per_jiffy;

namespace {

// Boot memory for the command-line copies.
alignas(4096) u8 boot_ram[64 << 10];

void boot(std::string text)
{
	static std::string line;

	test_phys_base = boot_ram;
	memblock_remove(0, ~phys_addr_t(0));
	memblock_phys_free(0, ~phys_addr_t(0));
	memblock_set_current_limit(~phys_addr_t(0));
	memblock_add(0x1000, sizeof(boot_ram) - 0x1000);
	for (auto &p : init_argv)
		p = nullptr;
	for (auto &p : init_envp)
		p = nullptr;
	init_argv[0] = "init";
	init_envp[0] = "HOME=/";
	init_envp[1] = "TERM=vorna";
	line = text;
	strscpy(boot_cmdline, text.c_str(), COMMAND_LINE_SIZE);
	std::string early = text;
	parse_early_options(early.data());
	setup_command_line(line.data());
	parse_boot_args();
}

TEST(MtOptions, OptionsSetTheirValuesAndAreConsumed)
{
	boot("nowait smt=0 maxvpes=2 maxtcs=3 rpsctl=1 nblsu=0 config7=0x10 itcbase=0x1000 fpaff=5 word");
	EXPECT_TRUE(wait_disabled);
	EXPECT_EQ(smt_limit, 1);
	EXPECT_EQ(vpe_limit, 2);
	EXPECT_EQ(tc_limit, 3);
	EXPECT_EQ(rps_override, 1);
	EXPECT_EQ(nblsu_override, 0);
	EXPECT_EQ(config7_override, 0x10);
	EXPECT_TRUE(config7_given);
	EXPECT_EQ(itc_base, 0x1000ul);
	EXPECT_EQ(fpu_affinity_threshold, 5);
	EXPECT_STREQ(init_argv[1], "word");
	EXPECT_EQ(init_argv[2], nullptr);
	EXPECT_EQ(init_envp[2], nullptr);

	boot("smt=2");
	EXPECT_EQ(smt_limit, 2);
	boot("smt nosmt");
	EXPECT_EQ(smt_limit, 1);
	EXPECT_EQ(init_argv[1], nullptr);
}

} // namespace
