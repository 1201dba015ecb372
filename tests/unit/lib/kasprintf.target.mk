$(eval $(call target_test,kasprintf,tests/unit/lib/kasprintf_test.cpp tests/unit/support/warn.cpp,lib/kasprintf.cpp))
