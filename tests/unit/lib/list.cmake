vorna_test(list
  SOURCES tests/unit/lib/list_test.cpp tests/unit/lib/llist_test.cpp tests/unit/lib/report_capture.cpp
  LIBS k_lib TARGET)
