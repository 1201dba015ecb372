// Clocks of the common clock framework.
#pragma once

struct clk;

// The clock's name.
const char *__clk_get_name(const clk *clk);
