$(eval $(call target_test,plist,tests/unit/lib/plist_test.cpp tests/unit/support/warn.cpp,lib/plist.cpp lib/list_debug.cpp mm/util.cpp))
