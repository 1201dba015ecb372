// Error numbers, in the processor family's own numbering; they reach user space
// unchanged. The numbers live in include/vorna/errno.tbl; the build generates
// the definitions from it.
#pragma once

#ifdef VORNA_HOSTED
// Host test builds: pull the host's definitions in first so that ours replace them for good.
#include <errno.h>
#endif

#include <generated/errno.h>
