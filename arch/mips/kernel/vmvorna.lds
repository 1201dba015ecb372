/* Layout of the vmvorna image: linked and loaded at 0x80100000. */
OUTPUT_ARCH(mips)
ENTRY(kernel_entry)

PHDRS
{
	text PT_LOAD FLAGS(7);
}

SECTIONS
{
	. = 0x80100000;
	_text_start = .;
	.text : {
		KEEP(*(.head.text))
		__lock_text_start = .;
		*(.spinlock.text)
		__lock_text_end = .;
		__irqentry_text_start = .;
		*(.irqentry.text)
		__irqentry_text_end = .;
		__noinstr_text_start = .;
		*(.noinstr.text)
		__cpuidle_text_start = .;
		*(.cpuidle.text)
		__cpuidle_text_end = .;
		__noinstr_text_end = .;
		__sched_text_start = .;
		*(.sched.text)
		__sched_text_end = .;
		*(.text .text.*)
	} :text
	_etext = .;

	. = ALIGN(16);
	__start_rodata = .;
	__ex_table : {
		__start___ex_table = .;
		KEEP(*(__ex_table))
		__stop___ex_table = .;
	}

	.rodata : {
		/* The scheduling classes, highest first: the core compares their
		 * addresses to order them. */
		. = ALIGN(8);
		KEEP(*(.sched_class.stop))
		KEEP(*(.sched_class.deadline))
		KEEP(*(.sched_class.realtime))
		KEEP(*(.sched_class.fair))
		KEEP(*(.sched_class.idle))
		*(.rodata .rodata.*)
		. = ALIGN(4);
		__ktest_suites_start = .;
		KEEP(*(.ktest.suites))
		__ktest_suites_end = .;
		. = ALIGN(4);
		__start___param = .;
		KEEP(*(__param))
		__stop___param = .;
	}
	__end_rodata = .;

	/* The static per-CPU section: the image every CPU's unit is copied from.
	 * Before .data, whose .data.* pattern would otherwise take it. */
	. = ALIGN(4096);
	_sdata = .;
	.data..percpu : {
		__per_cpu_start = .;
		*(.data..percpu .data..percpu.*)
		. = ALIGN(4);
		__per_cpu_end = .;
	}

	. = ALIGN(8192);
	.data : {
		KEEP(*(.data..init_task))
		/* Static-branch sites: sorted and flagged at boot, so writable. */
		. = ALIGN(4);
		__start___jump_table = .;
		KEEP(*(__jump_table))
		__stop___jump_table = .;
		*(.data .data.*)
		*(.sdata .sdata.*)
	}
	_edata = .;

	. = ALIGN(4096);
	__init_begin = .;
	.init.text : {
		_sinittext = .;
		*(.init.text .init.text.*)
		_einittext = .;
	}
	.init.data : {
		*(.init.data .init.data.*)
		*(.init.rodata .init.rodata.*)
		. = ALIGN(4);
		__setup_start = .;
		KEEP(*(.init.setup))
		__setup_end = .;
		. = ALIGN(4);
		__initcall_start = .;
		KEEP(*(.initcallearly.init))
		__initcall0_start = .;
		KEEP(*(.initcall0.init))
		__initcall1_start = .;
		KEEP(*(.initcall1.init))
		__initcall2_start = .;
		KEEP(*(.initcall2.init))
		__initcall3_start = .;
		KEEP(*(.initcall3.init))
		__initcall4_start = .;
		KEEP(*(.initcall4.init))
		__initcall5_start = .;
		KEEP(*(.initcall5.init))
		__initcall6_start = .;
		KEEP(*(.initcall6.init))
		__initcall7_start = .;
		KEEP(*(.initcall7.init))
		__initcall_end = .;
		__con_initcall_start = .;
		KEEP(*(.initcallcon.init))
		__con_initcall_end = .;
	}
	. = ALIGN(4096);
	__init_end = .;

	. = ALIGN(16);
	__bss_start = .;
	.bss : {
		*(.sbss .sbss.*)
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(4);
	}
	__bss_stop = .;
	_end = .;

	/* Nothing walks a constructor table before start_kernel: a global
	 * constructor would silently never run. Statics are constant-initialised. */
	.init_array : { *(.preinit_array .init_array .init_array.* .ctors .ctors.*) }
	ASSERT(SIZEOF(.init_array) == 0, "vmvorna: .init_array is not empty (a global constructor; make the object constinit)")

	/DISCARD/ : {
		*(.MIPS.abiflags) *(.MIPS.options) *(.note.*) *(.comment)
		*(.eh_frame) *(.eh_frame_hdr) *(.gnu.attributes) *(.reginfo)
	}
}
