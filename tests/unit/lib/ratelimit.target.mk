$(eval $(call target_test,ratelimit,tests/unit/lib/ratelimit_test.cpp tests/unit/support/warn.cpp,lib/ratelimit.cpp))
