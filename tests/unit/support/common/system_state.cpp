// How far start-up has come, for code under test that behaves differently while
// the kernel boots: booting, as the kernel starts (init/main.cpp has the real
// one), until a test moves it on.
#include <vorna/compiler.h>
#include <vorna/start.h>

__weak int system_state = SYSTEM_BOOTING;
