// The common clock framework.
#include <vorna/clk.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>

const char *__clk_get_name(const clk *clk)
{
	// Stand-in: no clocks are registered yet, so no handle names one.
	(void)clk;
	return nullptr;
}

clk *of_clk_get(device_node *np, int index)
{
	// Stand-in: no clock providers are registered yet, so no node's clock can
	// be found.
	(void)np;
	(void)index;
	return ERR_PTR<clk>(-ENOENT);
}

void clk_put(clk *clk)
{
	// Stand-in: of_clk_get hands out no handles yet, so none is ever released.
	(void)clk;
}

int clk_prepare(clk *clk)
{
	// Stand-in: no clocks exist yet, so none can be prepared.
	(void)clk;
	return -ENOSYS;
}

void clk_unprepare(clk *clk)
{
	// Stand-in: no clock is ever prepared yet, so there is nothing to undo.
	(void)clk;
}

int clk_enable(clk *clk)
{
	// Stand-in: no clocks exist yet, so none can be enabled.
	(void)clk;
	return -ENOSYS;
}

void clk_disable(clk *clk)
{
	// Stand-in: no clock is ever enabled yet, so there is nothing to undo.
	(void)clk;
}

unsigned long clk_get_rate(clk *clk)
{
	// Stand-in: no clocks exist yet; a missing clock's rate is 0.
	(void)clk;
	return 0;
}

int clk_notifier_register(clk *clk, notifier_entry *nb)
{
	// Stand-in: no clocks exist yet, so no rate can change to notify about.
	(void)clk;
	(void)nb;
	return -ENOSYS;
}
