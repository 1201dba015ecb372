// The micro-assembler: a table of instruction rows and a packer that fills their
// operand fields, plus labels and branch relocations.
#include <arch/uasm.h>
#include <vorna/panic.h>
#include <vorna/string.h>

namespace {

// Operand fields, in the order in which the packer hands out operands.
enum : u32 {
	RS = 1 << 0,	// 25..21
	RT = 1 << 1,	// 20..16
	RD = 1 << 2,	// 15..11
	RE = 1 << 3,	// 10..6, shift amount
	SIMM = 1 << 4,	// 15..0, signed
	UIMM = 1 << 5,	// 15..0, unsigned
	BIMM = 1 << 6,	// 15..0, branch byte offset
	JIMM = 1 << 7,	// 25..0, jump target
	SET = 1 << 8,	// 2..0, coprocessor register select
	SCIMM = 1 << 9,	// 25..6, break code
	FIELD_END = 1 << 10,
};

// One row per instruction: its fixed bits (opcode, function code and any fixed
// format fields) and the operand fields it takes. A row of zeros would be an
// instruction this build does not support.
#define INSN_TABLE \
	INSN(addiu, 0x24000000, RS | RT | SIMM) \
	INSN(addu, 0x00000021, RS | RT | RD) \
	INSN(and, 0x00000024, RS | RT | RD) \
	INSN(andi, 0x30000000, RS | RT | UIMM) \
	INSN(beq, 0x10000000, RS | RT | BIMM) \
	INSN(blez, 0x18000000, RS | BIMM) \
	INSN(bltz, 0x04000000, RS | BIMM) \
	INSN(bne, 0x14000000, RS | RT | BIMM) \
	INSN(break, 0x0000000d, SCIMM) \
	INSN(cache, 0xbc000000, RS | RT | SIMM) \
	INSN(divu, 0x0000001b, RS | RT) \
	INSN(divu_r6, 0x0000009b, RS | RT | RD) \
	INSN(dmfc0, 0x40200000, RT | RD | SET) \
	INSN(eret, 0x42000018, 0) \
	INSN(j, 0x08000000, JIMM) \
	INSN(jalr, 0x00000009, RS | RD) \
	INSN(jr, 0x00000008, RS) \
	INSN(lbu, 0x90000000, RS | RT | SIMM) \
	INSN(lddir, 0xc8000098, RS | RT | RD) \
	INSN(ldpte, 0xc80000d8, RS | RD) \
	INSN(lhu, 0x94000000, RS | RT | SIMM) \
	INSN(ll, 0xc0000000, RS | RT | SIMM) \
	INSN(lui, 0x3c000000, RT | SIMM) \
	INSN(lw, 0x8c000000, RS | RT | SIMM) \
	INSN(mfc0, 0x40000000, RT | RD | SET) \
	INSN(mfhi, 0x00000010, RD) \
	INSN(mflo, 0x00000012, RD) \
	INSN(modu, 0x000000db, RS | RT | RD) \
	INSN(movn, 0x0000000b, RS | RT | RD) \
	INSN(movz, 0x0000000a, RS | RT | RD) \
	INSN(mtc0, 0x40800000, RT | RD | SET) \
	INSN(muhu, 0x000000d9, RS | RT | RD) \
	INSN(mul, 0x70000002, RS | RT | RD) \
	INSN(mulu, 0x00000099, RS | RT | RD) \
	INSN(multu, 0x00000019, RS | RT) \
	INSN(nor, 0x00000027, RS | RT | RD) \
	INSN(or, 0x00000025, RS | RT | RD) \
	INSN(ori, 0x34000000, RS | RT | UIMM) \
	INSN(pref, 0xcc000000, RS | RT | SIMM) \
	INSN(rotr, 0x00200002, RT | RD | RE) \
	INSN(sb, 0xa0000000, RS | RT | SIMM) \
	INSN(sc, 0xe0000000, RS | RT | SIMM) \
	INSN(sd, 0xfc000000, RS | RT | SIMM) \
	INSN(seleqz, 0x00000035, RS | RT | RD) \
	INSN(selnez, 0x00000037, RS | RT | RD) \
	INSN(sh, 0xa4000000, RS | RT | SIMM) \
	INSN(sll, 0x00000000, RT | RD | RE) \
	INSN(sllv, 0x00000004, RS | RT | RD) \
	INSN(slt, 0x0000002a, RS | RT | RD) \
	INSN(slti, 0x28000000, RS | RT | SIMM) \
	INSN(sltiu, 0x2c000000, RS | RT | SIMM) \
	INSN(sltu, 0x0000002b, RS | RT | RD) \
	INSN(sra, 0x00000003, RT | RD | RE) \
	INSN(srav, 0x00000007, RS | RT | RD) \
	INSN(srl, 0x00000002, RT | RD | RE) \
	INSN(srlv, 0x00000006, RS | RT | RD) \
	INSN(subu, 0x00000023, RS | RT | RD) \
	INSN(sw, 0xac000000, RS | RT | SIMM) \
	INSN(tlbp, 0x42000008, 0) \
	INSN(tlbr, 0x42000001, 0) \
	INSN(tlbwi, 0x42000002, 0) \
	INSN(tlbwr, 0x42000006, 0) \
	INSN(wsbh, 0x7c0000a0, RT | RD) \
	INSN(xor, 0x00000026, RS | RT | RD) \
	INSN(xori, 0x38000000, RS | RT | UIMM)

enum opcode {
#define INSN(name, match, fields) insn_##name,
	INSN_TABLE
#undef INSN
	insn_count,
};

struct insn {
	u32 match;
	u32 fields;
};

constexpr insn insn_table[insn_count] = {
#define INSN(name, match, fields) {match, fields},
	INSN_TABLE
#undef INSN
};

void warn_overflow(bool cond)
{
	WARN(cond, "Micro-assembler field overflow\n");
}

u32 build_reg(u32 arg, unsigned int shift)
{
	warn_overflow(arg > 0x1f);
	return (arg & 0x1f) << shift;
}

u32 build_simm(s32 arg)
{
	warn_overflow(arg < -0x8000 || arg > 0x7fff);
	return arg & 0xffff;
}

u32 build_uimm(u32 arg)
{
	warn_overflow(arg > 0xffff);
	return arg & 0xffff;
}

// A byte offset from the word after the branch: sign in bit 15, offset bits 16..2
// below it. Wide enough for the distance between two host pointers.
u32 build_bimm(ptrdiff_t arg)
{
	warn_overflow(arg < -0x20000 || arg > 0x1ffff);
	WARN(arg & 3, "Invalid micro-assembler branch target\n");
	return (arg < 0 ? 0x8000 : 0) | ((arg >> 2) & 0x7fff);
}

u32 build_jimm(u32 arg)
{
	warn_overflow(arg & 0xf0000003);
	return (arg & 0x0fffffff) >> 2;
}

u32 build_set(u32 arg)
{
	warn_overflow(arg > 7);
	return arg & 7;
}

u32 build_scimm(u32 arg)
{
	warn_overflow(arg > 0xfffff);
	return (arg & 0xfffff) << 6;
}

u32 build_field(u32 field, u32 arg)
{
	switch (field) {
	case RS: return build_reg(arg, 21);
	case RT: return build_reg(arg, 16);
	case RD: return build_reg(arg, 11);
	case RE: return build_reg(arg, 6);
	case SIMM: return build_simm(static_cast<s32>(arg));
	case UIMM: return build_uimm(arg);
	case BIMM: return build_bimm(static_cast<s32>(arg));
	case JIMM: return build_jimm(arg);
	case SET: return build_set(arg);
	default: return build_scimm(arg);
	}
}

// Operands come in field order: the first field present takes a, the next b, ...
void build_insn(u32 *&buf, opcode opc, u32 a = 0, u32 b = 0, u32 c = 0)
{
	const insn &ip = insn_table[opc];
	const u32 args[] = {a, b, c};
	unsigned int n = 0;

	if (!ip.match && !ip.fields)
		panic("Unsupported Micro-assembler instruction %d", opc);

	u32 op = ip.match;
	for (u32 field = RS; field < FIELD_END; field <<= 1)
		if (ip.fields & field)
			op |= build_field(field, args[n++]);
	*buf++ = op;
}

void add_pc16_reloc(uasm_reloc_rec *&rel, u32 *addr, int lid)
{
	rel->addr = addr;
	rel->type = R_MIPS_PC16;
	rel->lab = lid;
	rel++;
}

bool in_range(const u32 *addr, const u32 *first, const u32 *end)
{
	auto a = reinterpret_cast<uintptr_t>(addr);

	return a >= reinterpret_cast<uintptr_t>(first) && a < reinterpret_cast<uintptr_t>(end);
}

u32 *moved(u32 *addr, uintptr_t delta)
{
	return reinterpret_cast<u32 *>(reinterpret_cast<uintptr_t>(addr) + delta);
}

} // namespace

#define I_R3(name) \
	void uasm_i_##name(u32 *&buf, unsigned int rd, unsigned int rs, unsigned int rt) \
	{ build_insn(buf, insn_##name, rs, rt, rd); }
#define I_VSHIFT(name) \
	void uasm_i_##name(u32 *&buf, unsigned int rd, unsigned int rt, unsigned int rs) \
	{ build_insn(buf, insn_##name, rs, rt, rd); }
#define I_SHIFT(name) \
	void uasm_i_##name(u32 *&buf, unsigned int rd, unsigned int rt, unsigned int sa) \
	{ build_insn(buf, insn_##name, rt, rd, sa); }
#define I_SIMM(name) \
	void uasm_i_##name(u32 *&buf, unsigned int rt, unsigned int rs, int imm) \
	{ build_insn(buf, insn_##name, rs, rt, imm); }
#define I_UIMM(name) \
	void uasm_i_##name(u32 *&buf, unsigned int rt, unsigned int rs, unsigned int imm) \
	{ build_insn(buf, insn_##name, rs, rt, imm); }
#define I_MEM(name) \
	void uasm_i_##name(u32 *&buf, unsigned int rt, int off, unsigned int base) \
	{ build_insn(buf, insn_##name, base, rt, off); }
#define I_COP0(name) \
	void uasm_i_##name(u32 *&buf, unsigned int rt, unsigned int rd, unsigned int sel) \
	{ build_insn(buf, insn_##name, rt, rd, sel); }
#define I_NONE(name) \
	void uasm_i_##name(u32 *&buf) { build_insn(buf, insn_##name); }

I_R3(addu)
I_R3(and)
I_R3(divu_r6)
I_R3(modu)
I_R3(movn)
I_R3(movz)
I_R3(mul)
I_R3(mulu)
I_R3(muhu)
I_R3(nor)
I_R3(or)
I_R3(seleqz)
I_R3(selnez)
I_R3(slt)
I_R3(sltu)
I_R3(subu)
I_R3(xor)
I_VSHIFT(sllv)
I_VSHIFT(srav)
I_VSHIFT(srlv)
I_SHIFT(sll)
I_SHIFT(sra)
I_SHIFT(srl)
I_SHIFT(rotr)
I_SIMM(addiu)
I_SIMM(slti)
I_SIMM(sltiu)
I_UIMM(andi)
I_UIMM(ori)
I_UIMM(xori)
I_MEM(lbu)
I_MEM(lhu)
I_MEM(lw)
I_MEM(ll)
I_MEM(sb)
I_MEM(sh)
I_MEM(sw)
I_MEM(sc)
I_MEM(sd)
I_MEM(cache)
I_MEM(pref)
I_COP0(mfc0)
I_COP0(mtc0)
I_COP0(dmfc0)
I_NONE(eret)
I_NONE(tlbp)
I_NONE(tlbr)
I_NONE(tlbwi)
I_NONE(tlbwr)

void uasm_i_lui(u32 *&buf, unsigned int rt, int imm) { build_insn(buf, insn_lui, rt, imm); }

void uasm_i_beq(u32 *&buf, unsigned int rs, unsigned int rt, unsigned int off)
{
	build_insn(buf, insn_beq, rs, rt, off);
}

void uasm_i_bne(u32 *&buf, unsigned int rs, unsigned int rt, unsigned int off)
{
	build_insn(buf, insn_bne, rs, rt, off);
}

void uasm_i_blez(u32 *&buf, unsigned int rs, unsigned int off) { build_insn(buf, insn_blez, rs, off); }
void uasm_i_j(u32 *&buf, unsigned int target) { build_insn(buf, insn_j, target); }
void uasm_i_jr(u32 *&buf, unsigned int rs) { build_insn(buf, insn_jr, rs); }
void uasm_i_jalr(u32 *&buf, unsigned int rd, unsigned int rs) { build_insn(buf, insn_jalr, rs, rd); }
void uasm_i_divu(u32 *&buf, unsigned int rs, unsigned int rt) { build_insn(buf, insn_divu, rs, rt); }
void uasm_i_multu(u32 *&buf, unsigned int rs, unsigned int rt) { build_insn(buf, insn_multu, rs, rt); }
void uasm_i_mfhi(u32 *&buf, unsigned int rd) { build_insn(buf, insn_mfhi, rd); }
void uasm_i_mflo(u32 *&buf, unsigned int rd) { build_insn(buf, insn_mflo, rd); }
void uasm_i_break(u32 *&buf, unsigned int code) { build_insn(buf, insn_break, code); }
void uasm_i_wsbh(u32 *&buf, unsigned int rd, unsigned int rt) { build_insn(buf, insn_wsbh, rt, rd); }

void uasm_i_lddir(u32 *&buf, unsigned int rt, unsigned int rs, unsigned int rd)
{
	build_insn(buf, insn_lddir, rs, rt, rd);
}

void uasm_i_ldpte(u32 *&buf, unsigned int rs, unsigned int rd) { build_insn(buf, insn_ldpte, rs, rd); }

void uasm_il_bltz(u32 *&buf, uasm_reloc_rec *&rel, unsigned int rs, int lid)
{
	add_pc16_reloc(rel, buf, lid);
	build_insn(buf, insn_bltz, rs, 0);
}

void uasm_il_beqz(u32 *&buf, uasm_reloc_rec *&rel, unsigned int rs, int lid)
{
	add_pc16_reloc(rel, buf, lid);
	uasm_i_beq(buf, rs, 0, 0);
}

void uasm_il_bnez(u32 *&buf, uasm_reloc_rec *&rel, unsigned int rs, int lid)
{
	add_pc16_reloc(rel, buf, lid);
	uasm_i_bne(buf, rs, 0, 0);
}

void uasm_il_bne(u32 *&buf, uasm_reloc_rec *&rel, unsigned int rs, unsigned int rt, int lid)
{
	add_pc16_reloc(rel, buf, lid);
	uasm_i_bne(buf, rs, rt, 0);
}

void uasm_build_label(uasm_label_rec *&lab, u32 *addr, int lid)
{
	lab->addr = addr;
	lab->lab = lid;
	lab++;
}

void uasm_resolve_relocs(uasm_reloc_rec *rel, uasm_label_rec *lab)
{
	for (; rel->lab; rel++) {
		if (rel->type != R_MIPS_PC16)
			panic("Unsupported Micro-assembler relocation %d", static_cast<int>(rel->type));
		// Every record of the id counts: a label is defined once per array.
		for (uasm_label_rec *l = lab; l->lab; l++) {
			if (l->lab != rel->lab)
				continue;
			ptrdiff_t off = reinterpret_cast<intptr_t>(l->addr) -
					reinterpret_cast<intptr_t>(rel->addr + 1);
			*rel->addr |= build_bimm(off);
		}
	}
}

void uasm_copy_handler(uasm_reloc_rec *rel, uasm_label_rec *lab, u32 *first, u32 *end, u32 *target)
{
	uintptr_t delta = reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(first);

	if (end > first)
		memmove(target, first, (end - first) * sizeof(*first));
	for (; rel->lab; rel++)
		if (in_range(rel->addr, first, end))
			rel->addr = moved(rel->addr, delta);
	for (; lab->lab; lab++)
		if (in_range(lab->addr, first, end))
			lab->addr = moved(lab->addr, delta);
}

int uasm_rel_hi(u32 val)
{
	return static_cast<s16>((val + 0x8000) >> 16);
}

int uasm_rel_lo(u32 val)
{
	return static_cast<s16>(val & 0xffff);
}

void UASM_i_LA_mostly(u32 *&buf, unsigned int reg, u32 addr)
{
	uasm_i_lui(buf, reg, uasm_rel_hi(addr));
}

void UASM_i_LA(u32 *&buf, unsigned int reg, u32 addr)
{
	UASM_i_LA_mostly(buf, reg, addr);
	if (uasm_rel_lo(addr))
		uasm_i_addiu(buf, reg, reg, uasm_rel_lo(addr));
}
