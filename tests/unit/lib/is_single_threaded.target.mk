$(eval $(call target_test,is_single_threaded,tests/unit/lib/is_single_threaded_test.cpp,lib/is_single_threaded.cpp lib/list_debug.cpp mm/util.cpp))
