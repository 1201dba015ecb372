// Exception vectors and per-CPU trap set-up.
#pragma once

#include <vorna/types.h>

// Board hooks run by trap_init: copy the NMI and EJTAG debug vectors into place.
extern void (*board_nmi_setup)();
extern void (*board_ejtag_setup)();

// Vector templates (0x80 bytes each) that the board hooks copy.
extern "C" char except_vec_nmi[];
extern "C" char except_vec_ejtag_debug[];

void reserve_exception_space(phys_addr_t addr, unsigned long size);
