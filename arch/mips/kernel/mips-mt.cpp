// MT options, parsed once here and applied to the core's controls by
// mips_mt_set_cpuoptions.
#include <arch/barrier.h>
#include <arch/cacheops.h>
#include <arch/mips-mt.h>
#include <arch/mipsregs.h>
#include <arch/r4kcache.h>
#include <vorna/cmdline.h>
#include <vorna/init.h>
#include <vorna/printk.h>

int rps_override = -1;
int nblsu_override = -1;
int config7_override = -1;
bool config7_given;
unsigned long itc_base;

static int __init rpsctl_set(char *str)
{
	get_option(&str, &rps_override);
	return 1;
}
__setup("rpsctl=", rpsctl_set);

static int __init nblsu_set(char *str)
{
	get_option(&str, &nblsu_override);
	return 1;
}
__setup("nblsu=", nblsu_set);

static int __init config7_set(char *str)
{
	get_option(&str, &config7_override);
	config7_given = true;
	return 1;
}
__setup("config7=", config7_set);

static int __init set_itc_base(char *str)
{
	int base = 0;

	get_option(&str, &base);
	itc_base = static_cast<unsigned int>(base);
	return 1;
}
__setup("itcbase=", set_itc_base);

namespace {

constexpr u32 CONF7_RPS = 1u << 2;	// return-prediction stack
constexpr u32 CONF7_NBLSU = 1u << 5;	// ALU/LSU synchronisation
constexpr u32 ERRCTL_ITC = 1u << 26;	// cache tags reach the ITC storage
// The data cache line whose tags configure the ITC storage.
constexpr unsigned long ITC_TAG_LINE = 0x80000000;

}

void mips_mt_set_cpuoptions()
{
	u32 oconfig7 = read_c0_config7();
	u32 nconfig7 = oconfig7;

	if (rps_override >= 0) {
		printk("34K return prediction stack override set to %d.\n", rps_override);
		if (rps_override)
			nconfig7 |= CONF7_RPS;
		else
			nconfig7 &= ~CONF7_RPS;
	}
	if (nblsu_override >= 0) {
		printk("34K ALU/LSU sync override set to %d.\n", nblsu_override);
		if (nblsu_override)
			nconfig7 |= CONF7_NBLSU;
		else
			nconfig7 &= ~CONF7_NBLSU;
	}
	if (config7_given) {
		printk("CP0.Config7 forced to 0x%08x.\n", config7_override);
		nconfig7 = static_cast<u32>(config7_override);
	}
	if (oconfig7 != nconfig7) {
		mb();
		write_c0_config7(nconfig7);
		printk("Config7: 0x%08x\n", read_c0_config7());
	}

	if (itc_base) {
		u32 ectlval = read_c0_errctl();

		write_c0_errctl(ectlval | ERRCTL_ITC);
		cache_op(Index_Load_Tag_D, ITC_TAG_LINE + 8);
		instruction_hazard();
		u32 itcblkgrn = (read_c0_dtaglo() & 0xfffe0000) | 0xc00;
		write_c0_dtaglo(itcblkgrn);
		cache_op(Index_Store_Tag_D, ITC_TAG_LINE + 8);
		// Enable the cells at the requested base.
		write_c0_dtaglo((itc_base & 0xfffffc00) | 1);
		cache_op(Index_Store_Tag_D, ITC_TAG_LINE);
		write_c0_errctl(ectlval);
		printk("Mapped %ld ITC cells starting at 0x%08x\n", static_cast<long>((itcblkgrn >> 20) & 0x7fe),
		       static_cast<unsigned int>(itc_base));
	}
}
