$(eval $(call target_test,glob,tests/unit/lib/glob_test.cpp,lib/glob.cpp lib/bsearch.cpp))
