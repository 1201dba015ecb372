// The micro-assembler: writes MIPS32 instruction words into a caller's buffer at
// run time, for every piece of code the kernel generates for itself.
//
// It keeps no state: the caller owns the code buffer, the label array and the
// relocation array, and sizes and bounds-checks them itself. Every emitter stores
// one word at the cursor, in the processor's byte order, and advances the cursor.
// Operands come in assembler order. A branch or jump is followed by whatever the
// caller emits next: delay slots are neither filled nor reordered here.
//
// An operand out of its field's range warns and is still masked and emitted;
// callers that need a guaranteed range check it before they emit.
#pragma once

#include <vorna/types.h>

// A place in generated code that branches may refer to by id; arrays of labels
// end with a record whose id is 0, so 0 is never a label.
struct uasm_label_rec {
	u32 *addr;
	int lab;
};

// A branch word whose offset is filled in once its label is known; arrays end
// with a record whose label id is 0.
struct uasm_reloc_rec {
	u32 *addr;
	unsigned int type;
	int lab;
};

// The one relocation type: a 16-bit PC-relative branch offset.
constexpr unsigned int R_MIPS_PC16 = 10;

// rd, rs, rt
void uasm_i_addu(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_and(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_divu_r6(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_modu(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_movn(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_movz(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_mul(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_mulu(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_muhu(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_nor(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_or(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_seleqz(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_selnez(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_slt(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_sltu(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_subu(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);
void uasm_i_xor(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt);

// rd, rt, rs: shifts by a register
void uasm_i_sllv(u32 *&buf, unsigned int rd, unsigned int rt, unsigned int rs);
void uasm_i_srav(u32 *&buf, unsigned int rd, unsigned int rt, unsigned int rs);
void uasm_i_srlv(u32 *&buf, unsigned int rd, unsigned int rt, unsigned int rs);

// rd, rt, shift amount; sll 0, 0, 0 is the no-operation word
void uasm_i_sll(u32 *&buf, unsigned int rd, unsigned int rt, unsigned int sa);
void uasm_i_sra(u32 *&buf, unsigned int rd, unsigned int rt, unsigned int sa);
void uasm_i_srl(u32 *&buf, unsigned int rd, unsigned int rt, unsigned int sa);
void uasm_i_rotr(u32 *&buf, unsigned int rd, unsigned int rt, unsigned int sa);

// rt, rs, immediate
void uasm_i_addiu(u32 *&buf, unsigned int rt, unsigned int rs, int imm);
void uasm_i_slti(u32 *&buf, unsigned int rt, unsigned int rs, int imm);
void uasm_i_sltiu(u32 *&buf, unsigned int rt, unsigned int rs, int imm);
void uasm_i_andi(u32 *&buf, unsigned int rt, unsigned int rs, unsigned int imm);
void uasm_i_ori(u32 *&buf, unsigned int rt, unsigned int rs, unsigned int imm);
void uasm_i_xori(u32 *&buf, unsigned int rt, unsigned int rs, unsigned int imm);

// rt, signed upper half (see uasm_rel_hi)
void uasm_i_lui(u32 *&buf, unsigned int rt, int imm);

// rt, offset, base
void uasm_i_lbu(u32 *&buf, unsigned int rt, int off, unsigned int base);
void uasm_i_lhu(u32 *&buf, unsigned int rt, int off, unsigned int base);
void uasm_i_lw(u32 *&buf, unsigned int rt, int off, unsigned int base);
void uasm_i_ll(u32 *&buf, unsigned int rt, int off, unsigned int base);
void uasm_i_sb(u32 *&buf, unsigned int rt, int off, unsigned int base);
void uasm_i_sh(u32 *&buf, unsigned int rt, int off, unsigned int base);
void uasm_i_sw(u32 *&buf, unsigned int rt, int off, unsigned int base);
void uasm_i_sc(u32 *&buf, unsigned int rt, int off, unsigned int base);
void uasm_i_sd(u32 *&buf, unsigned int rt, int off, unsigned int base);

// cache operation or prefetch hint, offset, base
void uasm_i_cache(u32 *&buf, unsigned int op, int off, unsigned int base);
void uasm_i_pref(u32 *&buf, unsigned int hint, int off, unsigned int base);

// Branches with a byte offset from the word after the branch.
void uasm_i_beq(u32 *&buf, unsigned int rs, unsigned int rt, unsigned int off);
void uasm_i_bne(u32 *&buf, unsigned int rs, unsigned int rt, unsigned int off);
void uasm_i_blez(u32 *&buf, unsigned int rs, unsigned int off);

// Jump within the 256 MB region of the delay slot; target bits 31..28 must be 0.
void uasm_i_j(u32 *&buf, unsigned int target);
void uasm_i_jr(u32 *&buf, unsigned int rs);
void uasm_i_jalr(u32 *&buf, unsigned int rd, unsigned int rs);

// HI/LO
void uasm_i_divu(u32 *&buf, unsigned int rs, unsigned int rt);
void uasm_i_multu(u32 *&buf, unsigned int rs, unsigned int rt);
void uasm_i_mfhi(u32 *&buf, unsigned int rd);
void uasm_i_mflo(u32 *&buf, unsigned int rd);

// Coprocessor 0: general register, CP0 register, select
void uasm_i_mfc0(u32 *&buf, unsigned int rt, unsigned int rd, unsigned int sel);
void uasm_i_mtc0(u32 *&buf, unsigned int rt, unsigned int rd, unsigned int sel);
void uasm_i_dmfc0(u32 *&buf, unsigned int rt, unsigned int rd, unsigned int sel);

void uasm_i_eret(u32 *&buf);
void uasm_i_tlbp(u32 *&buf);
void uasm_i_tlbr(u32 *&buf);
void uasm_i_tlbwi(u32 *&buf);
void uasm_i_tlbwr(u32 *&buf);
void uasm_i_break(u32 *&buf, unsigned int code);
void uasm_i_wsbh(u32 *&buf, unsigned int rd, unsigned int rt);

// Loongson page-table walk
void uasm_i_lddir(u32 *&buf, unsigned int rt, unsigned int rs, unsigned int rd);
void uasm_i_ldpte(u32 *&buf, unsigned int rs, unsigned int rd);

// Branches to a label: record a relocation, then emit the branch with offset 0.
void uasm_il_bltz(u32 *&buf, uasm_reloc_rec *&rel, unsigned int rs, int lid);
void uasm_il_beqz(u32 *&buf, uasm_reloc_rec *&rel, unsigned int rs, int lid);
void uasm_il_bnez(u32 *&buf, uasm_reloc_rec *&rel, unsigned int rs, int lid);
void uasm_il_bne(u32 *&buf, uasm_reloc_rec *&rel, unsigned int rs, unsigned int rt, int lid);

// Records label lid at addr and advances the label cursor.
void uasm_build_label(uasm_label_rec *&lab, u32 *addr, int lid);

// Patches every branch of rel with the offset of its label in lab.
void uasm_resolve_relocs(uasm_reloc_rec *rel, uasm_label_rec *lab);

// Copies the words [first, end) to target and moves the relocations and labels
// that lie in [first, end) along with them.
void uasm_copy_handler(uasm_reloc_rec *rel, uasm_label_rec *lab, u32 *first, u32 *end, u32 *target);

// Halves of a 32-bit value for lui plus a signed 16-bit addition: the upper half
// is rounded so that adding the signed lower half gives the value back.
int uasm_rel_hi(u32 val);
int uasm_rel_lo(u32 val);

// Loads addr into reg: lui of the upper half, leaving the lower half for the
// caller to fold into the offset of a following load or addition ...
void UASM_i_LA_mostly(u32 *&buf, unsigned int reg, u32 addr);
// ... or lui followed by addiu of the lower half, unless that is 0.
void UASM_i_LA(u32 *&buf, unsigned int reg, u32 addr);
