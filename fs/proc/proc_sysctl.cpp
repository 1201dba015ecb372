#include <vorna/sysctl.h>

bool sysctl_is_alias(char *)
{
	// Stand-in: no sysctl table yet, so no word is an alias of a setting.
	return false;
}
