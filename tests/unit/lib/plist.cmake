vorna_host_test(plist SOURCES tests/unit/lib/plist_test.cpp tests/unit/support/warn.cpp
  KERNEL lib/plist.cpp lib/list_debug.cpp mm/util.cpp)
