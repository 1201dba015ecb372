/* The vDSO: a position-independent shared object of exactly two pages. The
 * signal-return trampolines sit at fixed offsets (0x1220 real-time, 0x1228
 * plain) that the kernel's frame builder relies on. */
OUTPUT_ARCH(mips)

PHDRS
{
	text PT_LOAD FLAGS(5) FILEHDR PHDRS;
	dynamic PT_DYNAMIC FLAGS(4);
}

SECTIONS
{
	. = SIZEOF_HEADERS;
	.hash : { *(.hash) } :text
	.gnu.hash : { *(.gnu.hash) } :text
	.dynsym : { *(.dynsym) } :text
	.dynstr : { *(.dynstr) } :text
	.dynamic : { *(.dynamic) } :text :dynamic
	.rodata : { *(.rodata .rodata.*) } :text
	.got : { *(.got) } :text

	. = 0x1000;
	.text : { *(.text .text.*) } :text

	. = 0x1220;
	.sigreturn.text : { KEEP(*(.sigreturn.text)) } :text

	/DISCARD/ : {
		*(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.pdr) *(.comment)
		*(.note.GNU-stack) *(.data .data.* .bss .bss.*)
	}
}
