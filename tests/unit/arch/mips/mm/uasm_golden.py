#!/usr/bin/env python3
"""Golden words for the micro-assembler tests, made by GNU as.

Every case below is a short piece of code written twice: as calls of the
micro-assembler (C++) and as assembler source for mips-linux-gnu-as. The script
assembles all cases into one object, reads each case's words back from .text
(cases are delimited by symbols, so the assembler alone decides how many words a
case has), and writes a C++ header with one function per case and its expected
words. uasm_test.cpp includes it.

Steps of a case:
  ('i', name, args...)         uasm_i_<name>(p, args...)
  ('alias', gnu, name, args)   the same, assembled from the mnemonic gnu
  ('label', id)                uasm_build_label at the cursor
  ('il', name, args..., id)    uasm_il_<name>(p, r, args..., id)
  ('fill', n)                  n no-operation words
  ('LA', reg, addr), ('LA_mostly', reg, addr)
  ('lo', name, rt, addr, base) a load or store whose offset is uasm_rel_lo(addr)
  ('j_abs', addr)              uasm_i_j with bits 31..28 of addr cleared; as gets addr
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

# Operand forms: how each emitter's operands (in assembler order) are written
# for GNU as, and which of them are unsigned.
R3 = 'rd,rs,rt'
VSHIFT = 'rd,rt,rs'
SHIFT = 'rd,rt,sa'
SIMM = 'rt,rs,simm'
UIMM = 'rt,rs,uimm'
LUI = 'rt,simm'
MEM = 'rt,off(base)'
OPMEM = 'op,off(base)'
BR2 = 'rs,rt,off'
BR1 = 'rs,off'
JUMP = 'target'
JR = 'rs'
JALR = 'rd,rs'
HILO2 = 'rs,rt'
HILO1 = 'rd'
COP0 = 'rt,rd,sel'
NONE = ''
BREAK = 'code'
RD_RT = 'rd,rt'

# name: (form, GNU mnemonic, ISA level the assembler needs for it)
EMITTERS = {
    'addu': (R3, 'addu', None), 'and': (R3, 'and', None),
    'divu_r6': (R3, 'divu', 'mips32r6'), 'modu': (R3, 'modu', 'mips32r6'),
    'movn': (R3, 'movn', None), 'movz': (R3, 'movz', None),
    'mul': (R3, 'mul', None), 'mulu': (R3, 'mulu', 'mips32r6'),
    'muhu': (R3, 'muhu', 'mips32r6'), 'nor': (R3, 'nor', None), 'or': (R3, 'or', None),
    'seleqz': (R3, 'seleqz', 'mips32r6'), 'selnez': (R3, 'selnez', 'mips32r6'),
    'slt': (R3, 'slt', None), 'sltu': (R3, 'sltu', None), 'subu': (R3, 'subu', None),
    'xor': (R3, 'xor', None),
    'sllv': (VSHIFT, 'sllv', None), 'srav': (VSHIFT, 'srav', None), 'srlv': (VSHIFT, 'srlv', None),
    'sll': (SHIFT, 'sll', None), 'sra': (SHIFT, 'sra', None), 'srl': (SHIFT, 'srl', None),
    'rotr': (SHIFT, 'rotr', None),
    'addiu': (SIMM, 'addiu', None), 'slti': (SIMM, 'slti', None), 'sltiu': (SIMM, 'sltiu', None),
    'andi': (UIMM, 'andi', None), 'ori': (UIMM, 'ori', None), 'xori': (UIMM, 'xori', None),
    'lui': (LUI, 'lui', None),
    'lbu': (MEM, 'lbu', None), 'lhu': (MEM, 'lhu', None), 'lw': (MEM, 'lw', None),
    'll': (MEM, 'll', None), 'sb': (MEM, 'sb', None), 'sh': (MEM, 'sh', None),
    'sw': (MEM, 'sw', None), 'sc': (MEM, 'sc', None), 'sd': (MEM, 'sd', 'mips64r2'),
    'cache': (OPMEM, 'cache', None), 'pref': (OPMEM, 'pref', None),
    'beq': (BR2, 'beq', None), 'bne': (BR2, 'bne', None), 'blez': (BR1, 'blez', None),
    'j': (JUMP, 'j', None), 'jr': (JR, 'jr', None), 'jalr': (JALR, 'jalr', None),
    'divu': (HILO2, 'divu $zero,', None), 'multu': (HILO2, 'multu', None),
    'mfhi': (HILO1, 'mfhi', None), 'mflo': (HILO1, 'mflo', None),
    'mfc0': (COP0, 'mfc0', None), 'mtc0': (COP0, 'mtc0', None),
    'dmfc0': (COP0, 'dmfc0', 'mips64r2'),
    'eret': (NONE, 'eret', None), 'tlbp': (NONE, 'tlbp', None), 'tlbr': (NONE, 'tlbr', None),
    'tlbwi': (NONE, 'tlbwi', None), 'tlbwr': (NONE, 'tlbwr', None),
    'break': (BREAK, 'break', None), 'wsbh': (RD_RT, 'wsbh', None),
}

# Operand tuples per form: every register field at 0 and 31 on its own, some
# ordinary values, and the boundaries of every immediate.
REGS3 = [(0, 0, 0), (31, 0, 0), (0, 31, 0), (0, 0, 31), (3, 4, 5), (26, 27, 1)]
OPERANDS = {
    R3: REGS3,
    VSHIFT: REGS3,
    SHIFT: [(0, 0, 0), (31, 0, 0), (0, 31, 0), (0, 0, 31), (2, 3, 1), (26, 27, 16)],
    SIMM: [(31, 0, 0), (0, 31, 0), (4, 5, -32768), (4, 5, -1), (4, 5, 1), (4, 5, 32767)],
    UIMM: [(31, 0, 0), (0, 31, 0), (4, 5, 1), (4, 5, 0x7fff), (4, 5, 0x8000), (4, 5, 0xffff)],
    LUI: [(31, 0), (4, -32768), (4, -24523), (4, -1), (4, 1), (4, 32767)],
    MEM: [(31, 0, 0), (0, 0, 31), (4, -32768, 5), (4, -4, 5), (4, 32767, 29)],
    OPMEM: [(31, 0, 0), (0, 0, 31), (0x14, -32768, 5), (4, -4, 5), (30, 32767, 4)],
    BR2: [(31, 0, 0), (0, 31, 0), (3, 4, -131072), (3, 4, -4), (3, 4, 4), (3, 4, 131068)],
    BR1: [(31, 0), (3, -131072), (3, -4), (3, 4), (3, 131068)],
    JUMP: [(0,), (4,), (0x00123454,), (0x0ffffffc,)],
    JR: [(0,), (31,), (4,)],
    JALR: [(31, 0), (0, 31), (31, 25), (2, 3)],
    HILO2: [(31, 0), (0, 31), (4, 5)],
    HILO1: [(0,), (31,), (7,)],
    COP0: [(31, 0, 0), (0, 31, 0), (0, 0, 7), (4, 12, 0), (26, 31, 2), (1, 9, 7)],
    NONE: [()],
    BREAK: [(0,), (1,), (0x3ff,), (0x400,), (0x12345,), (0xfffff,)],
    RD_RT: [(31, 0), (0, 31), (3, 4)],
}

# Forms whose operands include unsigned parameters in the C++ interface, by position.
UNSIGNED = {BR2: {2}, BR1: {1}, JUMP: {0}, UIMM: {2}, BREAK: {0}}

# Fix-up cases: labels, branches to labels, address loads, jumps.
LA_ADDRS = [0xa0348000, 0xa0340000, 0x80007fff, 0x8000ffff, 0xffff8000, 0x00001234,
            0xffffffff, 0x7fff8000]
SEQUENCES = [
    ('forward bnez', [('il', 'bnez', 4, 1), ('i', 'sll', 0, 0, 0), ('i', 'addiu', 4, 4, 1),
                      ('label', 1), ('i', 'jr', 31), ('i', 'sll', 0, 0, 0)]),
    ('backward bne', [('label', 1), ('i', 'addiu', 4, 4, -1), ('i', 'addiu', 5, 5, 1),
                      ('il', 'bne', 4, 5, 1), ('i', 'sll', 0, 0, 0)]),
    ('branch to itself', [('label', 7), ('il', 'beqz', 3, 7), ('i', 'sll', 0, 0, 0)]),
    ('branch to its delay slot', [('il', 'bltz', 3, 2), ('label', 2), ('i', 'sll', 0, 0, 0)]),
    ('bltz backward with a useful delay slot',
     [('label', 3), ('i', 'lw', 2, 0, 4), ('il', 'bltz', 2, 3), ('i', 'addiu', 4, 4, 4)]),
    ('several branches, several labels',
     [('label', 1), ('il', 'beqz', 2, 2), ('i', 'sll', 0, 0, 0), ('il', 'bnez', 3, 1),
      ('i', 'sll', 0, 0, 0), ('il', 'bne', 4, 5, 2), ('i', 'sll', 0, 0, 0), ('label', 2),
      ('il', 'bltz', 6, 1), ('i', 'sll', 0, 0, 0)]),
    ('farthest backward branch', [('label', 1), ('fill', 32767), ('il', 'beqz', 3, 1),
                                  ('i', 'sll', 0, 0, 0)]),
    ('farthest forward branch', [('il', 'bnez', 3, 1), ('fill', 32767), ('label', 1),
                                 ('i', 'sll', 0, 0, 0)]),
    ('lui/lw with the lower half folded in',
     [('LA_mostly', 4, 0x12347fff), ('lo', 'lw', 4, 0x12347fff, 4),
      ('LA_mostly', 5, 0x1234ffff), ('lo', 'sw', 6, 0x1234ffff, 5),
      ('LA_mostly', 2, 0xa0348000), ('lo', 'lbu', 3, 0xa0348000, 2)]),
    ('jump to a kernel address', [('j_abs', 0x80123454), ('i', 'sll', 0, 0, 0),
                                  ('j_abs', 0x8ffffffc), ('i', 'sll', 0, 0, 0)]),
    ('no-operation and execution-hazard barrier',
     [('alias', 'nop', 'sll', 0, 0, 0), ('alias', 'ehb', 'sll', 0, 0, 3)]),
] + [('load address 0x%08x' % a, [('LA', 26, a)]) for a in LA_ADDRS]

IL_GNU = {'bltz': 'bltz $%d,%s', 'beqz': 'beq $%d,$0,%s', 'bnez': 'bne $%d,$0,%s',
          'bne': 'bne $%d,$%d,%s'}


def gnu_operands(form, args):
    """The operand text of one instruction for GNU as."""
    a = list(args)
    if form in (R3, VSHIFT, RD_RT, HILO2, JALR):
        return ','.join('$%d' % r for r in a)
    if form in (JR, HILO1):
        return '$%d' % a[0]
    if form == SHIFT:
        return '$%d,$%d,%d' % tuple(a)
    if form in (SIMM, UIMM):
        return '$%d,$%d,%d' % tuple(a)
    if form == LUI:
        return '$%d,%d' % (a[0], a[1] & 0xffff)
    if form == MEM:
        return '$%d,%d($%d)' % tuple(a)
    if form == OPMEM:
        return '%d,%d($%d)' % tuple(a)
    if form == BR2:
        return '$%d,$%d,.+4%+d' % tuple(a)
    if form == BR1:
        return '$%d,.+4%+d' % tuple(a)
    if form == JUMP:
        return '0x%x' % a[0]
    if form == COP0:
        return '$%d,$%d,%d' % tuple(a)
    if form == BREAK:
        return '%d,%d' % (a[0] >> 10, a[0] & 0x3ff)
    return ''


def cpp_arg(form, i, v):
    if v < 0 and i in UNSIGNED.get(form, ()):
        return 'static_cast<unsigned int>(%d)' % v
    return ('0x%xu' % v) if i in UNSIGNED.get(form, ()) else str(v)


def insn_lines(name, args, mnemonic=None):
    form, gnu, isa = EMITTERS[name]
    text = mnemonic or ('%s %s' % (gnu, gnu_operands(form, args))).rstrip()
    if isa:
        return ['.set push', '.set ' + isa, text, '.set pop']
    return [text]


def render(n, steps):
    """GNU lines and C++ statements of case n."""
    gnu, cpp = [], []
    lab = lambda i: '.Lc%d_%d' % (n, i)
    for s in steps:
        kind = s[0]
        if kind in ('i', 'alias'):
            mnemonic = s[1] if kind == 'alias' else None
            name, args = (s[2], s[3:]) if kind == 'alias' else (s[1], s[2:])
            form = EMITTERS[name][0]
            gnu += insn_lines(name, args, mnemonic)
            cpp.append('uasm_i_%s(c.p%s);' % (name, ''.join(
                ', ' + cpp_arg(form, i, v) for i, v in enumerate(args))))
        elif kind == 'label':
            gnu.append(lab(s[1]) + ':')
            cpp.append('uasm_build_label(c.l, c.p, %d);' % s[1])
        elif kind == 'il':
            name, regs, lid = s[1], s[2:-1], s[-1]
            gnu.append(IL_GNU[name] % (tuple(regs) + (lab(lid),)))
            cpp.append('uasm_il_%s(c.p, c.r, %s, %d);' % (name, ', '.join(map(str, regs)), lid))
        elif kind == 'fill':
            gnu.append('.fill %d,4,0' % s[1])
            cpp.append('for (int i = 0; i < %d; i++) uasm_i_sll(c.p, 0, 0, 0);' % s[1])
        elif kind in ('LA', 'LA_mostly'):
            reg, addr = s[1], s[2]
            gnu.append('lui $%d,%%hi(0x%x)' % (reg, addr))
            # The lower half costs a word only when it is not 0.
            if kind == 'LA' and addr & 0xffff:
                gnu.append('addiu $%d,$%d,%%lo(0x%x)' % (reg, reg, addr))
            cpp.append('UASM_i_%s(c.p, %d, 0x%xu);' % (kind, reg, addr))
        elif kind == 'lo':
            name, rt, addr, base = s[1:]
            gnu.append('%s $%d,%%lo(0x%x)($%d)' % (name, rt, addr, base))
            cpp.append('uasm_i_%s(c.p, %d, uasm_rel_lo(0x%xu), %d);' % (name, rt, addr, base))
        elif kind == 'j_abs':
            gnu.append('j 0x%x' % s[1])
            cpp.append('uasm_i_j(c.p, 0x%xu & 0x0fffffffu);' % s[1])
        else:
            raise ValueError(kind)
    return gnu, cpp


def all_cases():
    cases = []
    for name, (form, gnu, isa) in EMITTERS.items():
        for args in OPERANDS[form]:
            cases.append(('uasm_i_' + name, [('i', name) + tuple(args)]))
    return cases + SEQUENCES


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--out', required=True)
    ap.add_argument('--as', dest='as_', default='mips-linux-gnu-as')
    ap.add_argument('--objcopy', default='mips-linux-gnu-objcopy')
    ap.add_argument('--nm', default='mips-linux-gnu-nm')
    args = ap.parse_args()

    cases = all_cases()
    rendered = [render(n, steps) for n, (_, steps) in enumerate(cases)]
    src = ['\t.set noreorder', '\t.set noat', '\t.set nomacro', '\t.text']
    for n, (gnu, _) in enumerate(rendered):
        src.append('case_%d:' % n)
        src += ['\t' + line for line in gnu]
    src.append('case_end:')

    with tempfile.TemporaryDirectory() as tmp:
        s, o, b = (os.path.join(tmp, 'golden' + e) for e in ('.S', '.o', '.bin'))
        with open(s, 'w') as f:
            f.write('\n'.join(src) + '\n')
        subprocess.run([args.as_, '-march=mips32r2', '-EB', '-mno-pdr', '--fatal-warnings',
                        '-o', o, s], check=True)
        subprocess.run([args.objcopy, '-O', 'binary', '-j', '.text', o, b], check=True)
        syms = subprocess.run([args.nm, o], check=True, capture_output=True, text=True).stdout
        with open(b, 'rb') as f:
            text = f.read()

    addr = {}
    for line in syms.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2].startswith('case_'):
            addr[parts[2]] = int(parts[0], 16)
    words = struct.unpack('>%dI' % (len(text) // 4), text)

    out = ['// Generated by tests/unit/arch/mips/mm/uasm_golden.py from the output of',
           '// GNU as; do not edit.', '#pragma once', '']
    runs, table = [], []
    for n, (title, _) in enumerate(cases):
        lo = addr['case_%d' % n] // 4
        hi = addr['case_%d' % (n + 1) if n + 1 < len(cases) else 'case_end'] // 4
        gnu, cpp = rendered[n]
        first = len(runs)
        for w in words[lo:hi]:	# runs of equal words keep the long fills small
            if runs and len(runs) > first and runs[-1][1] == w:
                runs[-1][0] += 1
            else:
                runs.append([1, w])
        out.append('static void uasm_case_%d(uasm_ctx &c) { %s }' % (n, ' '.join(cpp)))
        what = title
        if title.startswith('uasm_i_'):
            what += ': ' + '; '.join(l for l in gnu if not l.startswith('.set'))
        table.append('\t{"%s", uasm_case_%d, %d, %d, %d},' % (
            what.replace('"', '\\"'), n, first, len(runs) - first, hi - lo))
    out.append('')
    out.append('static const uasm_golden_run uasm_golden_runs[] = {')
    out += ['\t{%d, 0x%08x},' % (c, w) for c, w in runs]
    out.append('};')
    out.append('')
    out.append('static const uasm_golden_case uasm_golden_cases[] = {')
    out += table
    out.append('};')
    tmp_out = args.out + '.tmp'
    with open(tmp_out, 'w') as f:
        f.write('\n'.join(out) + '\n')
    os.replace(tmp_out, args.out)


if __name__ == '__main__':
    sys.exit(main())
