vorna_host_test(list SOURCES tests/unit/lib/list_test.cpp tests/unit/lib/llist_test.cpp
  tests/unit/lib/report_capture.cpp
  KERNEL lib/list_debug.cpp lib/list_sort.cpp lib/llist.cpp lib/lwq.cpp)
