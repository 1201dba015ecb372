# The generic interrupt layer over the real descriptor table, with handler
# threads on host threads. Lines have no domain: activation only marks them.
vorna_host_test(irqcore SOURCES tests/unit/kernel/irq/irqcore_test.cpp tests/unit/kernel/irq/irqcore_env.cpp
  KERNEL kernel/irq/irqdesc.cpp kernel/irq/chip.cpp kernel/irq/handle.cpp kernel/irq/manage.cpp
  kernel/irq/affinity.cpp kernel/irq/spurious.cpp kernel/irq/resend.cpp kernel/irq/dummychip.cpp
  kernel/irq/debug.cpp arch/mips/kernel/irq.cpp kernel/sched/wait.cpp kernel/locking/mutex.cpp
  lib/ratelimit.cpp lib/hweight.cpp lib/hexdump.cpp lib/refcount.cpp lib/bitmap.cpp lib/bitmap_str.cpp
  lib/find_bit.cpp lib/kstrtox.cpp lib/kasprintf.cpp drivers/base/devres.cpp lib/list_debug.cpp lib/string.cpp mm/util.cpp
  tests/unit/support/dump_stack.cpp)
# The board glue that reports stray interrupts includes its own header; host
# replacements first, then the architecture headers they do not replace; the
# tree's root for kernel/irq/internals.h.
target_include_directories(irqcore PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include ${VORNA_ROOT})
