// An inclusive range of 64-bit addresses.
#pragma once

#include <vorna/types.h>

struct range {
	u64 start;
	u64 end;
};
