$(eval $(call target_test,string_helpers,tests/unit/lib/string_helpers_test.cpp \
	tests/unit/lib/string_helpers_env.cpp tests/unit/support/warn.cpp,lib/string_helpers.cpp \
	lib/hexdump.cpp lib/cmdline.cpp lib/sscanf.cpp lib/kstrtox.cpp lib/math/div64.cpp))
