// Memory barriers for portable kernel code in target test programs: user mode
// may issue sync as well, so the barriers stay real.
#pragma once

#define mb() __asm__ __volatile__("sync" ::: "memory")
#define rmb() mb()
#define wmb() mb()
#define smp_mb() mb()
#define smp_rmb() mb()
#define smp_wmb() mb()
#define iob() mb()
