vorna_host_test(crc SOURCES tests/unit/lib/crc_test.cpp KERNEL lib/crc32.cpp lib/crc16.cpp)
