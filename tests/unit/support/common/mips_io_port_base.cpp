// The board's I/O-port window, for drivers under test that reach ports through
// it: a test puts its own window here (arch/mips/mti-malta/malta-init.cpp sets the
// real one).
#include <arch/io.h>
#include <vorna/compiler.h>

__weak unsigned long mips_io_port_base;
