// The random generator test's view of its environment (random_env.cpp).
#pragma once

#include <vorna/time64.h>
#include <vorna/types.h>

namespace env {

extern u32 cycles;		// the next cycle-counter reading
extern time64_t uptime;		// seconds, for the reseed interval
extern unsigned long reseed_delay;	// of the last queued reseed
extern int reseeds_queued;
extern int works_queued;
extern int notified;		// walks of the ready chain

}
