# Target unit tests (tier 2): portable tests built freestanding for MIPS with the
# user-space runtime and its GoogleTest-style runner (usr/include/gtest/gtest.h),
# run under qemu-mips by ctest (every file in build/target/tests is one test).
#
# Register a test with one line at the end of this file:
#   $(eval $(call target_test,NAME,TEST SOURCES,KERNEL SOURCES))
# for example
#   $(eval $(call target_test,string,tests/unit/lib/string_test.cpp,lib/string.cpp))
# which builds build/target/tests/NAME. Both kinds of source see
# tests/unit/support/target/include (replacements for arch/ headers; kernel code
# under test never touches CP0), then include/, then the runtime's headers; there is
# no VORNA_HOSTED. The stand-ins of tests/unit/support/common (log, panic, allocation,
# spin locks, RCU; controlled through test_support.h) are linked in; printk, panic and warnings
# (usr/lib/warn.cpp) print to standard output; a panic ends the test with status 2. Tests may use TEST and EXPECT_/ASSERT_ {EQ, NE, LT, LE,
# GT, GE, TRUE, FALSE, STREQ, STRNE} with "<<" messages; no std:: containers.
# An area may keep its registrations in its own fragment, tests/unit/**/*.target.mk.
# Run one by hand: qemu-mips build/target/tests/NAME (exit status 0 when all pass).
TBUILD := $(BUILD)/target
TT_CPPFLAGS := -Itests/unit/support/target/include -Itests/unit/support/common/include -Iinclude -I$(BUILD)/include $(USR_CPPFLAGS)
TT_CXXFLAGS := $(FREESTANDING_FLAGS) $(CXXSTD) $(TT_CPPFLAGS)
TT_SUPPORT_SRCS := $(wildcard tests/unit/support/common/*.cpp)
TT_SUPPORT_OBJS := $(patsubst %,$(TBUILD)/obj/%.o,$(TT_SUPPORT_SRCS))
TT_SUPPORT := $(TBUILD)/lib/libsupport.a
TT_RUNTIME := $(USR_CRT0) $(TT_SUPPORT) $(USR_GTEST) $(USR_LIB) $(USR_LDS)
TARGET_TESTS :=

$(TBUILD)/obj/%.cpp.o: %.cpp | $(USR_SYSCALL_H) $(GENERATED_HEADERS)
	@mkdir -p $(@D)
	@echo "  CXX     $< (target)"
	@$(CLANG) $(TT_CXXFLAGS) -c $< -o $@

$(TT_SUPPORT): $(TT_SUPPORT_OBJS)
	@mkdir -p $(@D)
	@rm -f $@
	@$(USR_AR) rcs $@ $^
	$(call check_headers,$(patsubst %.o,%.d,$^))

# target_program(OUTPUT, SOURCES): a program of test and kernel sources with the
# runtime, the runner and the support code.
define target_program
$(1): $(patsubst %,$(TBUILD)/obj/%.o,$(2)) $(TT_RUNTIME)
	$$(call usr_link,$$@,$$(filter-out $(USR_CRT0),$$(filter %.o,$$^)) $(TT_SUPPORT) $(USR_GTEST) $(USR_LIB))
	$$(call check_headers,$$(patsubst %.o,%.d,$$(filter %.o,$$^)))
-include $(patsubst %,$(TBUILD)/obj/%.d,$(2))
endef

# target_test(NAME, TEST SOURCES, KERNEL SOURCES)
define target_test
TARGET_TESTS += $(TBUILD)/tests/$(1)
target-tests: $(TBUILD)/tests/$(1)
$(call target_program,$(TBUILD)/tests/$(1),$(2) $(3))
endef

# Runtime checks (tests/unit/usr/runtime_check.py): the runner's own failure path,
# whose failures are on purpose, and process entry; they stay out of build/target/tests.
TT_CHECKS := $(TBUILD)/check/runner_selftest $(TBUILD)/check/crt_check
$(eval $(call target_program,$(TBUILD)/check/runner_selftest,tests/unit/usr/runner_selftest.cpp))
$(eval $(call target_program,$(TBUILD)/check/crt_check,tests/unit/usr/crt_check.cpp))

.PHONY: target-tests
target-tests: $(TT_CHECKS)
ALL_TARGETS += target-tests

# Registered target tests.
$(eval $(call target_test,libgcc,tests/unit/lib/math/libgcc_test.cpp,lib/math/libgcc.cpp))
$(eval $(call target_test,string,tests/unit/lib/string_test.cpp,lib/string.cpp))
$(eval $(call target_test,usr_runtime,tests/unit/usr/runtime_test.cpp,))
$(eval $(call target_test,kstrtox,tests/unit/lib/kstrtox_test.cpp,lib/kstrtox.cpp lib/sscanf.cpp))
$(eval $(call target_test,vsprintf,tests/unit/lib/vsprintf_test.cpp tests/unit/support/warn.cpp,lib/vsprintf.cpp lib/vsprintf_pointer.cpp lib/ctype.cpp))
$(eval $(call target_test,printk_ringbuffer,tests/unit/kernel/printk/printk_ringbuffer_test.cpp tests/unit/kernel/printk/printk_ringbuffer_env.cpp,kernel/printk/printk_ringbuffer.cpp))

# Registrations kept beside the tests of each area.
include $(sort $(shell find tests/unit -name '*.target.mk'))
