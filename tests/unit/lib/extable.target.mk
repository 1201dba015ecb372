$(eval $(call target_test,extable,tests/unit/lib/extable_test.cpp,lib/extable.cpp lib/sort.cpp lib/bsearch.cpp))
