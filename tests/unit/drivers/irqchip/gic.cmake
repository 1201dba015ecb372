# The GIC driver on a register file of the test's own, under the real interrupt
# core and domains.
vorna_host_test(mips_gic SOURCES tests/unit/drivers/irqchip/gic_test.cpp tests/unit/drivers/irqchip/gic_env.cpp
  KERNEL drivers/irqchip/irq-mips-gic.cpp kernel/irq/irqdomain.cpp kernel/irq/irqdesc.cpp kernel/irq/chip.cpp
  kernel/irq/handle.cpp kernel/irq/manage.cpp kernel/irq/affinity.cpp kernel/irq/spurious.cpp kernel/irq/resend.cpp
  kernel/irq/dummychip.cpp kernel/irq/debug.cpp arch/mips/kernel/irq.cpp kernel/sched/wait.cpp kernel/locking/mutex.cpp
  drivers/of/base.cpp drivers/of/kobj.cpp drivers/base/property.cpp lib/xarray.cpp lib/radix-tree.cpp
  lib/ratelimit.cpp lib/hweight.cpp lib/hexdump.cpp lib/refcount.cpp lib/bitmap.cpp lib/bitmap_str.cpp
  lib/find_bit.cpp lib/cpumask.cpp lib/kstrtox.cpp lib/kasprintf.cpp drivers/base/devres.cpp lib/list_debug.cpp lib/string.cpp mm/util.cpp
  tests/unit/support/dump_stack.cpp)
# Host replacements first, then the architecture headers they do not replace.
target_include_directories(mips_gic PRIVATE ${VORNA_ROOT}/tests/unit/support/include ${VORNA_ROOT}/arch/mips/include)
