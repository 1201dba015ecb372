$(eval $(call target_test,crc,tests/unit/lib/crc_test.cpp,lib/crc32.cpp lib/crc16.cpp))
