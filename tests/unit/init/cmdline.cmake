vorna_test(boot_cmdline
  SOURCES tests/unit/init/cmdline_test.cpp tests/unit/init/params_test.cpp tests/unit/init/cmdline_env.cpp
  LIBS k_fs_proc k_init k_kernel k_lib k_mm)
vorna_test(initcall
  SOURCES tests/unit/init/initcall_test.cpp tests/unit/init/cmdline_env.cpp
  LIBS k_fs_proc k_init k_kernel k_lib k_lib_string_helpers k_mm)
