# The cipher library, against RFC vectors and golden data from Python's hashlib
# and the models of crypto_model.py, made at build time.
set(CRYPTO_GOLDEN_DIR ${CMAKE_CURRENT_BINARY_DIR}/crypto_golden)
add_custom_command(OUTPUT ${CRYPTO_GOLDEN_DIR}/crypto_golden.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CRYPTO_GOLDEN_DIR}
  COMMAND ${Python3_EXECUTABLE} ${VORNA_ROOT}/tests/unit/lib/crypto/crypto_golden.py
    --out ${CRYPTO_GOLDEN_DIR}/crypto_golden.h
  DEPENDS ${VORNA_ROOT}/tests/unit/lib/crypto/crypto_golden.py ${VORNA_ROOT}/tests/unit/lib/crypto/crypto_model.py
  COMMENT "Hashing the cipher tests' golden data")
add_custom_target(crypto_golden DEPENDS ${CRYPTO_GOLDEN_DIR}/crypto_golden.h)
vorna_test(crypto
  SOURCES tests/unit/lib/crypto/blake2s_test.cpp tests/unit/lib/crypto/chacha_test.cpp
    tests/unit/lib/crypto/arc4_test.cpp tests/unit/lib/crypto/utils_test.cpp
  LIBS k_lib_crypto TARGET)
add_dependencies(crypto crypto_golden)
target_include_directories(crypto PRIVATE ${CRYPTO_GOLDEN_DIR})
