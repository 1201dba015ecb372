# Parsing: formatted input, command lines and option patterns, hex, identifiers, bitmap text.
# The formatter, the character classes and the string routines come with the runtime.
$(eval $(call target_test,sscanf,tests/unit/lib/sscanf_test.cpp,lib/sscanf.cpp lib/kstrtox.cpp))
$(eval $(call target_test,cmdline,tests/unit/lib/cmdline_test.cpp,lib/cmdline.cpp lib/sscanf.cpp lib/kstrtox.cpp mm/util.cpp))
$(eval $(call target_test,parser,tests/unit/lib/parser_test.cpp,lib/parser.cpp lib/sscanf.cpp lib/kstrtox.cpp mm/util.cpp))
$(eval $(call target_test,hexdump,tests/unit/lib/hexdump_test.cpp,lib/hexdump.cpp))
$(eval $(call target_test,uuid,tests/unit/lib/uuid_test.cpp,lib/uuid.cpp lib/hexdump.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp))
$(eval $(call target_test,base64,tests/unit/lib/base64_test.cpp,lib/base64.cpp))
$(eval $(call target_test,net_utils,tests/unit/lib/net_utils_test.cpp,lib/net_utils.cpp lib/hexdump.cpp))
$(eval $(call target_test,bitmap_str,tests/unit/lib/bitmap_str_test.cpp,lib/bitmap_str.cpp lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp lib/kstrtox.cpp lib/hexdump.cpp lib/kasprintf.cpp fs/libfs.cpp mm/util.cpp drivers/base/devres.cpp lib/vsprintf.cpp lib/vsprintf_pointer.cpp))
