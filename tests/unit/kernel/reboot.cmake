# Host only: the restart paths never return, so the test leaves them by longjmp.
vorna_test(reboot
  SOURCES tests/unit/kernel/reboot_test.cpp
  LIBS k_kernel_reboot k_kernel k_kernel_locking k_kernel_rcu k_lib k_lib_string_helpers k_mm)
