#pragma once

#include <vorna/atomic.h>
#include <vorna/types.h>

struct ucounts;

void cred_init();

// Stand-in: the count and the ids the formatter compares; the credentials
// code owns the rest.
struct cred {
	atomic_t usage;	// references; the record goes at 0
	u32 uid;	// real user id
	u32 gid;	// real group id
	u32 euid;	// effective user id
	u32 egid;	// effective group id
	::ucounts *ucounts;	// the user's resource counts
};

// The initial credentials: root in the initial user namespace.
extern cred init_cred;

// The running task's own (subjective) credentials.
const cred *current_cred();

// The ids the running task acts with on files.
kuid_t current_fsuid();
kgid_t current_fsgid();
// Whether the running task is in the group (its file-system group or a
// supplementary one).
bool in_group_p(kgid_t gid);

static inline const cred *get_cred(const cred *c)
{
	atomic_inc(&const_cast<cred *>(c)->usage);
	return c;
}
void put_cred(const cred *c);
