// MT options applied to each core's MT controls.
#include <arch/mips-mt.h>
#include <vorna/cmdline.h>
#include <vorna/init.h>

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
