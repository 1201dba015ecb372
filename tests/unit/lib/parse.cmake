# Parsing: formatted input, command lines and option patterns, hex, identifiers, bitmap text.
vorna_test(sscanf
  SOURCES tests/unit/lib/sscanf_test.cpp
  HOST_SOURCES tests/unit/lib/sscanf_libc_test.cpp tests/unit/lib/sscanf_ref.cpp
  LIBS k_lib TARGET)
vorna_test(cmdline
  SOURCES tests/unit/lib/cmdline_test.cpp
  LIBS k_lib k_mm TARGET)
vorna_test(parser
  SOURCES tests/unit/lib/parser_test.cpp
  LIBS k_lib k_mm TARGET)
vorna_test(hexdump
  SOURCES tests/unit/lib/hexdump_test.cpp
  LIBS k_lib TARGET)
vorna_test(uuid
  SOURCES tests/unit/lib/uuid_test.cpp
  LIBS k_lib TARGET)
vorna_test(base64
  SOURCES tests/unit/lib/base64_test.cpp
  LIBS k_lib TARGET)
vorna_test(net_utils
  SOURCES tests/unit/lib/net_utils_test.cpp
  LIBS k_lib TARGET)
vorna_test(bitmap_str
  SOURCES tests/unit/lib/bitmap_str_test.cpp
  LIBS k_drivers_base k_fs k_lib k_mm TARGET)
