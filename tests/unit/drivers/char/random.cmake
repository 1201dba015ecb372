# The random generator against a model on Python's hashlib.blake2s, made at
# build time.
set(RANDOM_GOLDEN_DIR ${CMAKE_CURRENT_BINARY_DIR}/random_golden)
add_custom_command(OUTPUT ${RANDOM_GOLDEN_DIR}/random_golden.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${RANDOM_GOLDEN_DIR}
  COMMAND ${Python3_EXECUTABLE} ${VORNA_ROOT}/tests/unit/drivers/char/random_golden.py
    --out ${RANDOM_GOLDEN_DIR}/random_golden.h
  DEPENDS ${VORNA_ROOT}/tests/unit/drivers/char/random_golden.py ${VORNA_ROOT}/tests/unit/lib/crypto/crypto_model.py
  COMMENT "Running the random generator's model")
add_custom_target(random_golden DEPENDS ${RANDOM_GOLDEN_DIR}/random_golden.h)
vorna_test(random
  SOURCES tests/unit/drivers/char/random_test.cpp tests/unit/drivers/char/random_env.cpp
  LIBS k_drivers_char k_lib_crypto)
add_dependencies(random random_golden)
target_include_directories(random PRIVATE ${RANDOM_GOLDEN_DIR})
