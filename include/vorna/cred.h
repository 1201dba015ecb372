#pragma once

#include <vorna/types.h>

void cred_init();

// Stand-in: only the ids the formatter compares; the credentials code owns the rest.
struct cred {
	u32 uid;	// real user id
	u32 gid;	// real group id
	u32 euid;	// effective user id
	u32 egid;	// effective group id
};

// The running task's own (subjective) credentials.
const cred *current_cred();
