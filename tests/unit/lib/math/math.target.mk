VORNA_MATH_SRCS := lib/math/div64.cpp lib/math/gcd.cpp lib/math/lcm.cpp lib/math/int_pow.cpp \
	lib/math/int_sqrt.cpp lib/math/int_log.cpp lib/math/reciprocal_div.cpp lib/math/rational.cpp
$(eval $(call target_test,math64,tests/unit/lib/math/math64_test.cpp tests/unit/support/warn.cpp,$(VORNA_MATH_SRCS)))
