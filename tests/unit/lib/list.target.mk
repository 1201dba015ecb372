$(eval $(call target_test,list,tests/unit/lib/list_test.cpp tests/unit/lib/llist_test.cpp tests/unit/lib/report_capture.cpp,lib/list_debug.cpp lib/list_sort.cpp lib/llist.cpp lib/lwq.cpp))
