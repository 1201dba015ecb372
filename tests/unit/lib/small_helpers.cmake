vorna_test(bcd
  SOURCES tests/unit/lib/bcd_test.cpp
  LIBS k_lib TARGET)
vorna_test(union_find
  SOURCES tests/unit/lib/union_find_test.cpp
  LIBS k_lib TARGET)
vorna_test(memcat_p
  SOURCES tests/unit/lib/memcat_p_test.cpp
  LIBS k_lib TARGET)
