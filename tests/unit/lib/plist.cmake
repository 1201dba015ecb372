vorna_test(plist
  SOURCES tests/unit/lib/plist_test.cpp
  LIBS k_lib k_mm TARGET)
