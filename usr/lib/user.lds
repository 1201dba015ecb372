/* Static user programs: linked at 0x00400000 and entered at _start. */
OUTPUT_ARCH(mips)
ENTRY(_start)

/* Two segments that never share a page: code with the read-only data, and the
 * writable data. (Segments with different rights on one page get one right.) */
PHDRS
{
	text PT_LOAD FILEHDR PHDRS FLAGS(5);
	data PT_LOAD FLAGS(6);
}

SECTIONS
{
	. = 0x00400000 + SIZEOF_HEADERS;
	.text : {
		*(.text .text.*)
	} :text

	.rodata : {
		*(.rodata .rodata.*)
		/* The test runner's case records (pointers), in link order. */
		. = ALIGN(4);
		__gtest_cases_start = .;
		KEEP(*(.gtest.cases))
		__gtest_cases_end = .;
	}

	/* Nothing here runs constructors; a program that needs them must not link. */
	.init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
	ASSERT(SIZEOF(.init_array) == 0, "user programs have no global constructors")

	. = ALIGN(4096);
	.data : {
		*(.data .data.*)
		*(.sdata .sdata.*)
	} :data

	.bss : {
		*(.sbss .sbss.*)
		*(.bss .bss.*)
		*(COMMON)
	}
	_end = .;

	/DISCARD/ : {
		*(.comment) *(.note.*) *(.eh_frame) *(.eh_frame_hdr)
	}
}
