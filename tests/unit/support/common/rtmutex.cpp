// Priority inheritance, for tests of scheduler code that does not link the
// locks: no task there is blocked on an rt_mutex, so a changed priority has no
// chain to travel.
#include <vorna/compiler.h>
#include <vorna/rtmutex.h>

__weak void rt_mutex_adjust_pi(task_struct *) {}
