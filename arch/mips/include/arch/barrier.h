// Memory barriers. Full barriers are the processor's sync; acquire and release
// orderings stay explicit in the code even where a single core would not need them.
#pragma once

#define mb() __asm__ __volatile__("sync" ::: "memory")
#define rmb() mb()
#define wmb() mb()
#define smp_mb() mb()
#define smp_rmb() mb()
#define smp_wmb() mb()
#define iob() mb()
