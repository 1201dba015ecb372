# The formatter's pointer extensions, pointer hashing and packed-argument printf,
# with fixtures of the services they reach (vsprintf_ptr_env.cpp).
vorna_test(vsprintf_ptr
  SOURCES tests/unit/lib/vsprintf_ptr_test.cpp tests/unit/lib/vsprintf_ptr_hash_test.cpp tests/unit/lib/vsprintf_ptr_env.cpp tests/unit/lib/string_helpers_env.cpp
  LIBS k_kernel_time k_lib k_lib_string_helpers k_lib_math TARGET)
vorna_test(bprintf
  SOURCES tests/unit/lib/bprintf_test.cpp tests/unit/lib/vsprintf_ptr_env.cpp tests/unit/lib/string_helpers_env.cpp
  LIBS k_kernel_time k_lib k_lib_string_helpers k_lib_math TARGET)
# The host C library as the reference for addresses and calendar time.
vorna_test(vsprintf_ptr_libc
  SOURCES tests/unit/lib/vsprintf_ptr_libc_test.cpp tests/unit/lib/vsprintf_ptr_ref.cpp tests/unit/lib/vsprintf_ptr_env.cpp tests/unit/lib/string_helpers_env.cpp
  LIBS k_kernel_time k_lib k_lib_string_helpers k_lib_math)
