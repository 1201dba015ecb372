// Boot-only sections and the initcall tables.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

// Boot-only text and data; released once start-up is over.
#define __init __section(".init.text") __attribute__((cold))
#define __initdata __section(".init.data")
#define __initconst __section(".init.rodata")

using initcall_t = int (*)();

// Initcall levels, run in this order by the start-up sequence.
#define __define_initcall(fn, level) \
	static initcall_t __initcall_##fn##level __used __section(".initcall" #level ".init") = fn

#define early_initcall(fn) __define_initcall(fn, early)
#define pure_initcall(fn) __define_initcall(fn, 0)
#define core_initcall(fn) __define_initcall(fn, 1)
#define postcore_initcall(fn) __define_initcall(fn, 2)
#define arch_initcall(fn) __define_initcall(fn, 3)
#define subsys_initcall(fn) __define_initcall(fn, 4)
#define fs_initcall(fn) __define_initcall(fn, 5)
#define device_initcall(fn) __define_initcall(fn, 6)
#define late_initcall(fn) __define_initcall(fn, 7)
#define console_initcall(fn) __define_initcall(fn, con)

extern initcall_t __con_initcall_start[], __con_initcall_end[];

// Releases the boot-only text and data once start-up is over.
void free_initmem();

// Boot options: a name ("root=", "quiet") and the handler that takes the text after it.
// The early ones run in the early pass during architecture setup; their handler gets
// null for a word without "=". A nonzero result means "consumed" for ordinary
// options and "malformed" for early ones.
struct boot_option {
	const char *name;
	int (*handler)(char *value);
	u32 early;
};

// Host test programs have no linker script: a section named like an identifier
// gets its bounds from the linker there.
#ifdef VORNA_HOSTED
#define BOOT_OPTION_SECTION "vorna_setup"
#define __setup_start __start_vorna_setup
#define __setup_end __stop_vorna_setup
#else
#define BOOT_OPTION_SECTION ".init.setup"
#endif

#define __setup_option(str, fn, is_early)                                         \
	static const char __setup_str_##fn[] __initconst = str;                    \
	static const boot_option __setup_##fn __used __section(BOOT_OPTION_SECTION) \
		__aligned(4) = { __setup_str_##fn, fn, is_early }

#define __setup(str, fn) __setup_option(str, fn, 0)
#define early_param(str, fn) __setup_option(str, fn, 1)

extern const boot_option __setup_start[], __setup_end[];

// The options of start-up itself.
extern int reset_devices;
// Loops per jiffy given with "lpj=", used instead of measuring; 0 when not given.
extern unsigned long lpj_preset;
