// What an instruction that raised an address error asks for, read from its encoding.
#include <arch/inst.h>
#include <arch/unaligned.h>

unaligned_op decode_unaligned_insn(u32 insn)
{
	unaligned_op op = { UNALIGNED_ILLEGAL, 0, false, insn_rt(insn) };

	switch (insn_op(insn)) {
	case lh_op: op = { UNALIGNED_LOAD, 2, true, insn_rt(insn) }; break;
	case lhu_op: op = { UNALIGNED_LOAD, 2, false, insn_rt(insn) }; break;
	case lw_op: op = { UNALIGNED_LOAD, 4, true, insn_rt(insn) }; break;
	case sh_op: op = { UNALIGNED_STORE, 2, false, insn_rt(insn) }; break;
	case sw_op: op = { UNALIGNED_STORE, 4, false, insn_rt(insn) }; break;
	case spec3_op:
		// lx: lwx (op field 0) and lhx (4) into rd; every other SPECIAL3 is
		// illegal, so the instruction is never retried unchanged.
		if (insn_func(insn) == 10) {
			unsigned int sel = (insn >> 6) & 0x1f;
			if (sel == 0)
				op = { UNALIGNED_LOAD, 4, true, insn_rd(insn) };
			else if (sel == 4)
				op = { UNALIGNED_LOAD, 2, true, insn_rd(insn) };
		}
		break;
	case lwc2_op: op.kind = UNALIGNED_COP2; op.size = 1; break;
	case ldc2_op: op.kind = UNALIGNED_COP2; op.size = 2; break;
	case swc2_op: op.kind = UNALIGNED_COP2; op.size = 3; break;
	case sdc2_op: op.kind = UNALIGNED_COP2; op.size = 4; break;
	case 26: case 27: case lb_op: case lwl_op: case lbu_op: case lwr_op: case sb_op:
	case swl_op: case 44: case 45: case swr_op: case ll_op: case 52: case sc_op: case 60:
		op.kind = UNALIGNED_BUSERR;
		break;
	default:
		break;
	}
	return op;
}
