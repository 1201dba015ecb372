# Parsing: formatted input, command lines and option patterns, hex, identifiers, bitmap text.
vorna_host_test(sscanf SOURCES tests/unit/lib/sscanf_test.cpp tests/unit/lib/sscanf_libc_test.cpp
  tests/unit/lib/sscanf_ref.cpp KERNEL lib/sscanf.cpp lib/kstrtox.cpp)
vorna_host_test(cmdline SOURCES tests/unit/lib/cmdline_test.cpp
  KERNEL lib/cmdline.cpp lib/sscanf.cpp lib/kstrtox.cpp mm/util.cpp)
vorna_host_test(parser SOURCES tests/unit/lib/parser_test.cpp
  KERNEL lib/parser.cpp lib/sscanf.cpp lib/kstrtox.cpp mm/util.cpp)
vorna_host_test(hexdump SOURCES tests/unit/lib/hexdump_test.cpp KERNEL lib/hexdump.cpp)
vorna_host_test(uuid SOURCES tests/unit/lib/uuid_test.cpp KERNEL lib/uuid.cpp lib/hexdump.cpp)
vorna_host_test(base64 SOURCES tests/unit/lib/base64_test.cpp KERNEL lib/base64.cpp)
vorna_host_test(net_utils SOURCES tests/unit/lib/net_utils_test.cpp KERNEL lib/net_utils.cpp lib/hexdump.cpp)
vorna_host_test(bitmap_str SOURCES tests/unit/lib/bitmap_str_test.cpp
  KERNEL lib/bitmap_str.cpp lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp lib/kstrtox.cpp lib/hexdump.cpp
  lib/kasprintf.cpp fs/libfs.cpp mm/util.cpp drivers/base/devres.cpp)
