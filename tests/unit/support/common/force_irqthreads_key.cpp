// Whether interrupt handlers run in threads, for code under test that asks: not
// until a test flips the key (kernel/irq/manage.cpp has the real one).
#include <vorna/compiler.h>
#include <vorna/softirq.h>

__weak DEFINE_STATIC_KEY_FALSE(force_irqthreads_key);
