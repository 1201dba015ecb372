# The formatter's pointer extensions, pointer hashing and packed-argument printf,
# with fixtures of the services they reach (vsprintf_ptr_env.cpp).
VSPRINTF_PTR_KERNEL := lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/ctype.cpp lib/siphash.cpp \
	lib/errname.cpp lib/string_helpers.cpp lib/hexdump.cpp lib/cmdline.cpp lib/sscanf.cpp \
	lib/kstrtox.cpp lib/math/div64.cpp kernel/time/timeconv.cpp
VSPRINTF_PTR_ENV := tests/unit/lib/vsprintf_ptr_env.cpp tests/unit/lib/string_helpers_env.cpp \
	tests/unit/support/warn.cpp
$(eval $(call target_test,vsprintf_ptr,tests/unit/lib/vsprintf_ptr_test.cpp \
	tests/unit/lib/vsprintf_ptr_hash_test.cpp $(VSPRINTF_PTR_ENV),$(VSPRINTF_PTR_KERNEL)))
$(eval $(call target_test,bprintf,tests/unit/lib/bprintf_test.cpp $(VSPRINTF_PTR_ENV),$(VSPRINTF_PTR_KERNEL)))
