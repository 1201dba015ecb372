// Boot-only sections and the initcall tables.
#pragma once

#include <vorna/compiler.h>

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
