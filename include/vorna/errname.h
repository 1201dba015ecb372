// Symbolic names of error numbers, as the formatter's "%pe" prints them.
#pragma once

// "-ENAME" for a negative err, "ENAME" for a positive one; NULL for 0 and for
// numbers without a name.
const char *errname(int err);
