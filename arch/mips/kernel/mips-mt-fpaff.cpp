// Floating-point affinity of MT processors: the threshold option.
#include <arch/mips-mt.h>
#include <vorna/cmdline.h>
#include <vorna/delay.h>
#include <vorna/init.h>
#include <vorna/printk.h>

long fpu_affinity_threshold = -1;

static int __init fpaff_thresh(char *str)
{
	int threshold = -1;

	get_option(&str, &threshold);
	fpu_affinity_threshold = threshold;
	return 1;
}
__setup("fpaff=", fpaff_thresh);

// Nothing here emulates floating point, so the threshold is only reported.
static int __init mt_fp_affinity_init()
{
	long fpu_emulation_threshold;

	if (fpu_affinity_threshold >= 0)
		fpu_emulation_threshold = fpu_affinity_threshold;
	else
		fpu_emulation_threshold = static_cast<long>((loops_per_jiffy / 5000) * 20);
	printk(KERN_DEBUG "FPU Affinity set after %ld emulations\n", fpu_emulation_threshold);
	return 0;
}
arch_initcall(mt_fp_affinity_init);
