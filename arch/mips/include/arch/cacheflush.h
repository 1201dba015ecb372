// Cache maintenance. The routines are installed by the cache probe.
#pragma once

// Makes code written at [start, end) visible to instruction fetch on every processor.
extern void (*flush_icache_range)(unsigned long start, unsigned long end);
