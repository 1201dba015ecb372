vorna_host_test(string_helpers SOURCES tests/unit/lib/string_helpers_test.cpp
  tests/unit/lib/string_helpers_env.cpp tests/unit/support/warn.cpp
  KERNEL lib/string_helpers.cpp lib/hexdump.cpp lib/cmdline.cpp lib/sscanf.cpp lib/kstrtox.cpp
  lib/math/div64.cpp lib/string.cpp)
