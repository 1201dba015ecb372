# Secondary bring-up: the VPE set-up and start on a simulated MT register file,
# the topology maps; the count synchronisation's handshake on two threads, each
# with a Count of its own.
vorna_test(smp_vsmp
  SOURCES tests/unit/arch/mips/kernel/smp_vsmp_test.cpp tests/unit/arch/mips/cpu_fixture.cpp
  LIBS k_arch_mips_kernel k_lib)
vorna_test(sync_r4k
  SOURCES tests/unit/arch/mips/kernel/sync_r4k_test.cpp
  LIBS k_arch_mips_kernel k_kernel_locking k_lib)
