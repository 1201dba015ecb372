// Backing devices.
#include <vorna/backing-dev.h>

backing_dev_info noop_backing_dev_info;
