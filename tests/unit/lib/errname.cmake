vorna_test(errname
  SOURCES tests/unit/lib/errname_test.cpp
  LIBS k_lib TARGET)
add_test(NAME host.errnotbl
  COMMAND ${Python3_EXECUTABLE} ${VORNA_ROOT}/tests/unit/scripts/errnotbl_test.py)
