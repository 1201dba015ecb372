# Open-file reference counts: last put, close fast path, released and saturated zones.
vorna_test(file_ref
  SOURCES tests/unit/fs/file_ref_test.cpp
  LIBS k_fs k_lib TARGET)
# Descriptor tables over counted stand-in files: allocation order, full-word
# bits, growth and limits, dup onto reserved slots, copies, close-on-exec. The
# tables count in 32-bit words, as the kernel's: the target tier only.
vorna_test(fdtable
  SOURCES tests/unit/fs/fdtable_test.cpp
  LIBS k_fs k_kernel_sched k_kernel_locking k_lib k_mm TARGET_ONLY)
