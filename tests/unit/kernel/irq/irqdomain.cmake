# Interrupt domains over a small descriptor table of the tests' own.
vorna_host_test(irqdomain SOURCES tests/unit/kernel/irq/irqdomain_test.cpp tests/unit/kernel/irq/irq_fixture.cpp
  KERNEL kernel/irq/irqdomain.cpp kernel/irq/dummychip.cpp kernel/irq/debug.cpp arch/mips/kernel/irq.cpp lib/ratelimit.cpp lib/xarray.cpp lib/radix-tree.cpp
  kernel/locking/mutex.cpp lib/list_debug.cpp lib/string.cpp lib/kasprintf.cpp mm/util.cpp drivers/base/devres.cpp tests/unit/lib/xarray_env.cpp)
