vorna_host_test(errname SOURCES tests/unit/lib/errname_test.cpp KERNEL lib/errname.cpp)
add_test(NAME host.errnotbl
  COMMAND ${Python3_EXECUTABLE} ${VORNA_ROOT}/tests/unit/scripts/errnotbl_test.py)
