$(eval $(call target_test,errname,tests/unit/lib/errname_test.cpp,lib/errname.cpp))
