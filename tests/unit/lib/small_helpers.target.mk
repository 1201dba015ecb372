$(eval $(call target_test,bcd,tests/unit/lib/bcd_test.cpp,lib/bcd.cpp))
$(eval $(call target_test,union_find,tests/unit/lib/union_find_test.cpp,lib/union_find.cpp))
$(eval $(call target_test,memcat_p,tests/unit/lib/memcat_p_test.cpp,lib/memcat_p.cpp))
