vorna_host_test(resource SOURCES tests/unit/kernel/resource_test.cpp tests/unit/kernel/resource_host_test.cpp
  KERNEL kernel/resource.cpp lib/cmdline.cpp tests/unit/support/dump_stack.cpp
  lib/string.cpp lib/kstrtox.cpp lib/sscanf.cpp lib/list_debug.cpp mm/util.cpp)
