$(eval $(call target_test,prandom,tests/unit/lib/prandom_test.cpp,lib/random32.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp))
