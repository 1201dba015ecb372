$(eval $(call target_test,siphash,tests/unit/lib/siphash_test.cpp,lib/siphash.cpp))
