# I/O iterators: vector import limits, copies of every memory kind with a user
# fault part way, direction checks, advance, revert and restore.
vorna_test(iov_iter
  SOURCES tests/unit/lib/iov_iter_test.cpp
  LIBS k_lib k_mm TARGET)
