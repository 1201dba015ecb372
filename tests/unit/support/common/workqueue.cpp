// The system work queues, for code under test that queues work on them: two
// distinct handles, so that a test's own queue_work_on can tell them apart. What
// queueing does is the test's to say (kernel/workqueue.cpp has the real queues).
#include <vorna/compiler.h>
#include <vorna/workqueue.h>

namespace {

char queues[2];	// only the addresses count: a handle is never followed

}

__weak workqueue *system_unbound_wq = reinterpret_cast<workqueue *>(&queues[0]);
__weak workqueue *system_percpu_wq = reinterpret_cast<workqueue *>(&queues[1]);
