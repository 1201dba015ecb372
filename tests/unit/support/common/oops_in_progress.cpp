// Whether an oops is being reported, for code under test that prints or locks
// differently meanwhile: not until a test says so (kernel/panic.cpp has the real
// one).
#include <vorna/compiler.h>
#include <vorna/panic.h>

__weak int oops_in_progress;
