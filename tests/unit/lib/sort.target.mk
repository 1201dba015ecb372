$(eval $(call target_test,sort,tests/unit/lib/sort_test.cpp,lib/sort.cpp))
