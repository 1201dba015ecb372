# The cipher library under qemu-mips (big-endian), against the same golden data.
CRYPTO_GOLDEN := $(BUILD)/gen/crypto/crypto_golden.h

$(CRYPTO_GOLDEN): tests/unit/lib/crypto/crypto_golden.py tests/unit/lib/crypto/crypto_model.py
	@mkdir -p $(@D)
	@echo "  GEN     $@"
	@python3 $< --out $@

CRYPTO_TEST_OBJS := $(patsubst %,$(TBUILD)/obj/tests/unit/lib/crypto/%.cpp.o,blake2s_test chacha_test arc4_test)
$(CRYPTO_TEST_OBJS): $(CRYPTO_GOLDEN)
$(CRYPTO_TEST_OBJS): TT_CXXFLAGS += -I$(dir $(CRYPTO_GOLDEN))
