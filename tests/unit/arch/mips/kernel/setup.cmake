# Architecture setup's boot options and memory map, run through the real early
# and ordinary option passes on the real boot memory map.
vorna_host_test(arch_setup SOURCES tests/unit/arch/mips/kernel/setup_mem_test.cpp
  tests/unit/arch/mips/kernel/mt_options_test.cpp
  KERNEL arch/mips/kernel/setup-mem.cpp arch/mips/kernel/idle.cpp arch/mips/kernel/mips-mt.cpp
  arch/mips/kernel/mips-mt-fpaff.cpp arch/mips/kernel/smp-mt.cpp mm/memblock.cpp
  init/cmdline.cpp init/do_mounts.cpp init/initramfs.cpp kernel/params.cpp kernel/utsname.cpp
  fs/proc/proc_sysctl.cpp tests/unit/support/dump_stack.cpp kernel/locking/mutex.cpp
  lib/cmdline.cpp lib/kstrtox.cpp lib/sscanf.cpp lib/vsprintf.cpp lib/ctype.cpp lib/string.cpp
  lib/list_debug.cpp mm/util.cpp)
# Host replacements first, then the architecture headers they do not replace; the
# tree's root for init/internals.h (the start-up vectors the passes fill).
target_include_directories(arch_setup PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include ${VORNA_ROOT})
