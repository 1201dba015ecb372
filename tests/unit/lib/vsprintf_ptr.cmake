# The formatter's pointer extensions, pointer hashing and packed-argument printf,
# with fixtures of the services they reach (vsprintf_ptr_env.cpp).
set(VSPRINTF_PTR_KERNEL lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/ctype.cpp lib/siphash.cpp
  lib/errname.cpp lib/string_helpers.cpp lib/hexdump.cpp lib/cmdline.cpp lib/sscanf.cpp
  lib/kstrtox.cpp lib/math/div64.cpp kernel/time/timeconv.cpp)
vorna_host_test(vsprintf_ptr SOURCES tests/unit/lib/vsprintf_ptr_test.cpp
  tests/unit/lib/vsprintf_ptr_hash_test.cpp tests/unit/lib/vsprintf_ptr_env.cpp
  tests/unit/lib/string_helpers_env.cpp tests/unit/support/warn.cpp
  KERNEL ${VSPRINTF_PTR_KERNEL})
vorna_host_test(bprintf SOURCES tests/unit/lib/bprintf_test.cpp tests/unit/lib/vsprintf_ptr_env.cpp
  tests/unit/lib/string_helpers_env.cpp tests/unit/support/warn.cpp
  KERNEL ${VSPRINTF_PTR_KERNEL})
# The host C library as the reference for addresses and calendar time.
vorna_host_test(vsprintf_ptr_libc SOURCES tests/unit/lib/vsprintf_ptr_libc_test.cpp
  tests/unit/lib/vsprintf_ptr_ref.cpp tests/unit/lib/vsprintf_ptr_env.cpp
  tests/unit/lib/string_helpers_env.cpp tests/unit/support/warn.cpp
  KERNEL ${VSPRINTF_PTR_KERNEL})
