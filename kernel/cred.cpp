#include <vorna/cred.h>

void cred_init()
{
	// Stand-in: no credential cache yet.
}

// The initial credentials: root in the initial user namespace.
static const cred init_cred = {0, 0, 0, 0};

const cred *current_cred()
{
	// Stand-in: no per-task credentials yet; every task runs with the initial ones.
	return &init_cred;
}
