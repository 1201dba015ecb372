// Clocks of the common clock framework.
#pragma once

#include <vorna/types.h>

struct clk;
struct device_node;
struct notifier_entry;

// Rate-change events a clock's notifiers receive.
constexpr unsigned long PRE_RATE_CHANGE = 0x1;
constexpr unsigned long POST_RATE_CHANGE = 0x2;
constexpr unsigned long ABORT_RATE_CHANGE = 0x4;

// What a rate-change notifier gets with the event.
struct clk_notifier_data {
	::clk *clk;
	unsigned long old_rate;
	unsigned long new_rate;
};

// The clock's name.
const char *__clk_get_name(const clk *clk);

// A handle on entry `index` of the node's "clocks", or an error pointer.
clk *of_clk_get(device_node *np, int index);
void clk_put(clk *clk);
int clk_prepare(clk *clk);
void clk_unprepare(clk *clk);
int clk_enable(clk *clk);
void clk_disable(clk *clk);
unsigned long clk_get_rate(clk *clk);
[[nodiscard]] int clk_notifier_register(clk *clk, notifier_entry *nb);

static inline int clk_prepare_enable(clk *clk)
{
	int ret = clk_prepare(clk);

	if (ret)
		return ret;
	ret = clk_enable(clk);
	if (ret)
		clk_unprepare(clk);
	return ret;
}
