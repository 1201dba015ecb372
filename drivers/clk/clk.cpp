// The common clock framework.
#include <vorna/clk.h>

const char *__clk_get_name(const clk *clk)
{
	// Stand-in: no clocks are registered yet, so no handle names one.
	(void)clk;
	return nullptr;
}
