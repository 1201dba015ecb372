vorna_host_test(boot_cmdline SOURCES tests/unit/init/cmdline_test.cpp tests/unit/init/params_test.cpp
  tests/unit/init/cmdline_env.cpp
  KERNEL init/cmdline.cpp init/do_mounts.cpp init/initramfs.cpp kernel/params.cpp kernel/utsname.cpp fs/proc/proc_sysctl.cpp
  lib/cmdline.cpp lib/kstrtox.cpp lib/sscanf.cpp lib/vsprintf.cpp lib/ctype.cpp lib/string.cpp
  lib/list_debug.cpp mm/util.cpp)
# Host replacements first, then the architecture headers they do not replace; the
# tree's root for init/internals.h.
target_include_directories(boot_cmdline PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include ${VORNA_ROOT})
