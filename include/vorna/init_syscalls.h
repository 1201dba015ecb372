// Path operations for start-up code: kernel-space names resolved from the
// caller's current directory and root; each returns 0 or a negative error.
#pragma once

// Resolves name, following symbolic links, and checks access as the access
// call does.
int init_eaccess(const char *name);
