// Floating-point affinity of MT processors: the threshold option.
#include <arch/mips-mt.h>
#include <vorna/cmdline.h>
#include <vorna/init.h>

long fpu_affinity_threshold = -1;

static int __init fpaff_thresh(char *str)
{
	int threshold = -1;

	get_option(&str, &threshold);
	fpu_affinity_threshold = threshold;
	return 1;
}
__setup("fpaff=", fpaff_thresh);
