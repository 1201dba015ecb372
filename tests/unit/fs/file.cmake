# Open-file reference counts: last put, close fast path, released and saturated zones.
vorna_test(file_ref
  SOURCES tests/unit/fs/file_ref_test.cpp
  LIBS k_fs k_lib TARGET)
