# User test programs: every tests/system/<name>.cpp is one static program built
# with the user-space runtime (its runner when it includes <gtest/gtest.h>), at
# $(UBUILD)/test/<name>. ctest runs each under qemu-mips (tests/system/CMakeLists.txt);
# the test image carries them, with the runtime's crt_check, in a table of ELF
# images at "/test/<name>", which the program loader of the test image reads
# (boot with "init=/test/<name>"; the boot cases are in tests/system/cases.py).
TPROG_SRCS := $(sort $(wildcard tests/system/*.cpp))
TPROG_DIR := $(UBUILD)/test
TPROGS := $(patsubst tests/system/%.cpp,$(TPROG_DIR)/%,$(TPROG_SRCS))
TPROG_OBJS := $(patsubst tests/system/%.cpp,$(TPROG_DIR)/obj/%.cpp.o,$(TPROG_SRCS))
LLVM_OBJCOPY ?= llvm-objcopy-14

$(TPROG_OBJS): $(TPROG_DIR)/obj/%.cpp.o: tests/system/%.cpp | $(USR_SYSCALL_H) $(USR_ERRNO_H)
	@mkdir -p $(@D)
	@echo "  CXX     $< (usr)"
	@$(CLANG) $(USR_CXXFLAGS) -Itests/system -c $< -o $@

$(TPROGS): $(TPROG_DIR)/%: $(TPROG_DIR)/obj/%.cpp.o $(USR_CRT0) $(USR_GTEST) $(USR_LIB) $(USR_LDS)
	$(call usr_link,$@,$< $(USR_GTEST) $(USR_LIB))
	$(call check_headers,$(<:.o=.d))

# The table holds the programs without their symbols and debug sections, and
# one file that is no program (the loader must refuse it).
EXEC_IMAGE_FILES := $(TPROGS) $(TBUILD)/check/crt_check
EXEC_IMAGE_STRIPPED := $(patsubst $(BUILD)/%,$(KBUILD)/exec_images/%,$(EXEC_IMAGE_FILES))
EXEC_IMAGE_DATA := tests/system/not_elf.txt
EXEC_IMAGES_S := $(KBUILD)/generated/exec_images.S

$(EXEC_IMAGE_STRIPPED): $(KBUILD)/exec_images/%: $(BUILD)/%
	@mkdir -p $(@D)
	@$(LLVM_OBJCOPY) --strip-all $< $@

# Regenerated when a program is added or removed, not only when one changes.
EXEC_IMAGE_LIST := $(KBUILD)/exec_images.list
$(shell mkdir -p $(KBUILD); echo '$(EXEC_IMAGE_STRIPPED) $(EXEC_IMAGE_DATA)' | cmp -s - $(EXEC_IMAGE_LIST) || \
	echo '$(EXEC_IMAGE_STRIPPED) $(EXEC_IMAGE_DATA)' > $(EXEC_IMAGE_LIST))

$(EXEC_IMAGES_S): $(EXEC_IMAGE_LIST) scripts/exec_images.py
	@mkdir -p $(@D)
	@echo "  GEN     $@"
	@python3 scripts/exec_images.py $@ $(foreach f,$(EXEC_IMAGE_STRIPPED),/test/$(notdir $(f))=$(abspath $(f))) \
		$(foreach f,$(EXEC_IMAGE_DATA),/test/$(basename $(notdir $(f)))=$(abspath $(f)))

$(EXEC_IMAGES_S).o: $(EXEC_IMAGES_S) $(EXEC_IMAGE_STRIPPED) $(EXEC_IMAGE_DATA)
	@echo "  AS      $<"
	@$(CLANG) $(KASFLAGS) -c $< -o $@

KTEST_EXTRA_OBJS += $(EXEC_IMAGES_S).o
$(BUILD)/vmvorna-test: $(EXEC_IMAGES_S).o

.PHONY: test-programs
test-programs: $(TPROGS)
ALL_TARGETS += test-programs

-include $(TPROG_OBJS:.o=.d)
