#pragma once

#include <vorna/types.h>

constexpr size_t __NEW_UTS_LEN = 64;

struct new_utsname {
	char sysname[__NEW_UTS_LEN + 1];
	char nodename[__NEW_UTS_LEN + 1];
	char release[__NEW_UTS_LEN + 1];
	char version[__NEW_UTS_LEN + 1];
	char machine[__NEW_UTS_LEN + 1];
	char domainname[__NEW_UTS_LEN + 1];
};
static_assert(sizeof(new_utsname) == 390);

struct uts_namespace {
	new_utsname name;
};

// The initial UTS namespace; "hostname=" sets its node name at boot.
extern uts_namespace init_uts_ns;

void uts_ns_init();
