# Target unit tests (tier 2): portable tests built freestanding for MIPS with the
# user-space runtime and its GoogleTest-style runner (usr/include/gtest/gtest.h),
# run under qemu-mips by ctest (every file in build/target/tests is one test).
#
# Tests are registered once for both tiers, with vorna_test in tests/unit/**/*.cmake
# (the top-level CMakeLists.txt says how); scripts/unittests.py turns those marked
# TARGET or TARGET_ONLY, and the kernel libraries of tests/unit/libraries.cmake, into
# the target_library and target_test calls of $(TT_REGISTRY). Both kinds of source see
# tests/unit/support/target/include (replacements for arch/ headers; kernel code
# under test never touches CP0), then include/, then the runtime's headers, then the
# architecture's headers the replacements leave, then the tree's root (for a folder's
# internals.h); there is no VORNA_HOSTED. The
# stand-ins of tests/unit/support (log, panic, warnings, allocation, spin locks,
# RCU; controlled through test_support.h) are linked in, after the test's kernel
# libraries and before the helper libraries every test may call, as on the host;
# printk, panic and warnings print to standard output; a panic ends the test with
# status 2. Tests may use TEST and EXPECT_/ASSERT_ {EQ, NE, LT, LE, GT, GE, TRUE,
# FALSE, STREQ, STRNE} with "<<" messages; no std:: containers.
# An area may keep rules of its own (generated headers, extra flags for one object)
# in a fragment beside its tests, tests/unit/**/*.target.mk.
# Run one by hand: qemu-mips build/target/tests/NAME (exit status 0 when all pass).
TBUILD := $(BUILD)/target
TT_CPPFLAGS := -Itests/unit/support/target/include -Itests/unit/support/common/include -Iinclude \
	-I$(BUILD)/include $(USR_CPPFLAGS) -Iarch/mips/include -I.
TT_CXXFLAGS := $(FREESTANDING_FLAGS) $(CXXSTD) $(TT_CPPFLAGS)
TT_SUPPORT_SRCS := $(wildcard tests/unit/support/common/*.cpp) tests/unit/support/warn.cpp \
	tests/unit/support/dump_stack.cpp
TT_SUPPORT_OBJS := $(patsubst %,$(TBUILD)/obj/%.o,$(TT_SUPPORT_SRCS))
TT_SUPPORT := $(TBUILD)/lib/libsupport.a
TT_RUNTIME := $(USR_CRT0) $(TT_SUPPORT) $(USR_GTEST) $(USR_LIB) $(USR_LDS)
# The helper libraries every test may call where no stand-in stands for them.
TT_BASE_LIBS := $(patsubst %,$(TBUILD)/lib/%.a,k_lib k_lib_math k_mm)
TT_REGISTRY := $(TBUILD)/registry.mk
TT_REGISTRATIONS := tests/unit/CMakeLists.txt $(shell find tests/unit -name '*.cmake')
TARGET_TESTS :=

$(TBUILD)/obj/%.cpp.o: %.cpp | $(USR_SYSCALL_H) $(GENERATED_HEADERS)
	@mkdir -p $(@D)
	@echo "  CXX     $< (target)"
	@$(CLANG) $(TT_CXXFLAGS) -c $< -o $@

# The architecture's assembly routines, assembled as for the kernel.
$(TBUILD)/obj/%.S.o: %.S | $(GENERATED_HEADERS)
	@mkdir -p $(@D)
	@echo "  AS      $< (target)"
	@$(CLANG) $(KASFLAGS) -c $< -o $@

$(TT_SUPPORT): $(TT_SUPPORT_OBJS)
	@mkdir -p $(@D)
	@rm -f $@
	@$(USR_AR) rcs $@ $^
	$(call check_headers,$(patsubst %.o,%.d,$^))
# The stand-ins are rebuilt when a kernel header they include changes (the task
# record's layout, for one).
-include $(TT_SUPPORT_OBJS:.o=.d)

# target_library(NAME, SOURCES): a kernel library's archive.
define target_library
$(TBUILD)/lib/$(1).a: $(patsubst %,$(TBUILD)/obj/%.o,$(2))
	@mkdir -p $$(@D)
	@rm -f $$@
	@$$(USR_AR) rcs $$@ $$^
	$$(call check_headers,$$(patsubst %.o,%.d,$$^))
-include $(patsubst %,$(TBUILD)/obj/%.d,$(2))
endef

# target_program(OUTPUT, SOURCES[, LIBRARIES]): a program of test sources with the
# kernel libraries it names, the support, the helper libraries, the runner and the
# runtime; its own objects come first and win, as on the host.
define target_program
$(1): $(patsubst %,$(TBUILD)/obj/%.o,$(2)) $(patsubst %,$(TBUILD)/lib/%.a,$(3)) $(TT_BASE_LIBS) $(TT_RUNTIME)
	$$(call usr_link,$$@,$(patsubst %,$(TBUILD)/obj/%.o,$(2)) $(patsubst %,$(TBUILD)/lib/%.a,$(3)) \
		$(TT_SUPPORT) $(TT_BASE_LIBS) $(USR_GTEST) $(USR_LIB))
	$$(call check_headers,$$(patsubst %.o,%.d,$$(filter %.o,$$^)))
-include $(patsubst %,$(TBUILD)/obj/%.d,$(2))
endef

# target_test(NAME, SOURCES, LIBRARIES)
define target_test
TARGET_TESTS += $(TBUILD)/tests/$(1)
target-tests: $(TBUILD)/tests/$(1)
$(call target_program,$(TBUILD)/tests/$(1),$(2),$(3))
endef

# Runtime checks (tests/unit/usr/runtime_check.py): the runner's own failure path,
# whose failures are on purpose, and process entry; they stay out of build/target/tests.
TT_CHECKS := $(TBUILD)/check/runner_selftest $(TBUILD)/check/crt_check
$(eval $(call target_program,$(TBUILD)/check/runner_selftest,tests/unit/usr/runner_selftest.cpp))
$(eval $(call target_program,$(TBUILD)/check/crt_check,tests/unit/usr/crt_check.cpp))

.PHONY: target-tests
target-tests: $(TT_CHECKS)
ALL_TARGETS += target-tests

# The registrations, read from the same files as the host tier's.
$(TT_REGISTRY): $(TT_REGISTRATIONS) scripts/unittests.py
	@mkdir -p $(@D)
	@echo "  GEN     $@"
	@python3 scripts/unittests.py . $@
-include $(TT_REGISTRY)

# Rules of single areas (generated headers, flags of one object).
include $(sort $(shell find tests/unit -name '*.target.mk'))
