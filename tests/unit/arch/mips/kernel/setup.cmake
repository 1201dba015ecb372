# Architecture setup's boot options and memory map, run through the real early
# and ordinary option passes on the real boot memory map; the wait routine the
# idle loop gets.
vorna_test(arch_setup
  SOURCES tests/unit/arch/mips/kernel/setup_mem_test.cpp tests/unit/arch/mips/kernel/mt_options_test.cpp
    tests/unit/arch/mips/kernel/wait_select_test.cpp
  LIBS k_arch_mips_kernel k_fs_proc k_init k_kernel k_kernel_locking k_lib k_mm)
