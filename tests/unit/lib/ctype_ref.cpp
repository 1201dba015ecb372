// The host C library's classifiers in the C locale, the reference for ASCII.
// Kept apart: the kernel's classifiers have the same names.
#include <cctype>

#include "ctype_ref.h"

unsigned int ref_classes(int c)
{
	return (std::isupper(c) ? REF_UPPER : 0) | (std::islower(c) ? REF_LOWER : 0) |
	       (std::isdigit(c) ? REF_DIGIT : 0) | (std::iscntrl(c) ? REF_CNTRL : 0) |
	       (std::ispunct(c) ? REF_PUNCT : 0) | (std::isspace(c) ? REF_SPACE : 0) |
	       (std::isxdigit(c) ? REF_XDIGIT : 0) | (std::isprint(c) ? REF_PRINT : 0) |
	       (std::isalnum(c) ? REF_ALNUM : 0) | (std::isalpha(c) ? REF_ALPHA : 0) |
	       (std::isgraph(c) ? REF_GRAPH : 0);
}
