# Static keys over a jump table of the test's own, with recording doubles of
# the patcher, the cross-processor call and the work queue (32-bit entries:
# the target only).
vorna_test(static_key
  SOURCES tests/unit/kernel/jump_label_test.cpp kernel/jump_label.cpp
  LIBS k_kernel_locking k_lib k_mm TARGET_ONLY)
