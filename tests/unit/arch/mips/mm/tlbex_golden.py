#!/usr/bin/env python3
"""Golden words of the generated TLB handlers, made by GNU as.

For every processor profile below, the expected code of each generated piece
(set-up routine, load, store and modify handlers, refill handler) is written
out as assembler text from the rules the handlers must follow, assembled by
mips-linux-gnu-as, and written as a C++ header that tlbex_test.cpp includes.
The addresses the code refers to are the ones the test fixture gives the
generator (tlbex_fixture.h).
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

CPU_PGD_TABLE = 0x8040f8a0	# lower half negative: the upper half rounds up
SAVE_SLOTS = 0x80412340
FAULT0 = 0x90101000	# bits 31..28 must not reach the jump
FAULT1 = 0x90101080

K0, K1, AT, V0 = '$26', '$27', '$1', '$2'


class Profile:
    def __init__(self, name, kscratch, ncpus, rixi=False, rixiex=False, htw=False,
                 hazard_free=False, m4kc=False):
        self.name = name
        self.ncpus = ncpus
        self.rixi, self.rixiex, self.htw = rixi, rixiex, htw
        self.hazard_free, self.m4kc = hazard_free, m4kc
        sels = [s for s in range(8) if kscratch & (1 << s)]
        self.scratch = sels[0] if sels else None
        self.pgd_reg = sels[1] if len(sels) > 1 else None


# Name, then what the C++ side sets up for it (tlbex_test.cpp keeps the same order).
PROFILES = [
    Profile('up_24kf', 0, 1),
    Profile('mt_34kf', 0, 2),
    Profile('gic_p5600', 0x1c, 2, rixi=True, rixiex=True, htw=True, hazard_free=True),
    Profile('p5600_one_kscratch_no_rixiex', 0x04, 2, rixi=True, hazard_free=True),
    Profile('m4kc', 0, 1, m4kc=True),
]


def hi(v):
    return ((v + 0x8000) >> 16) & 0xffff


def lo(v):
    v &= 0xffff
    return v - 0x10000 if v & 0x8000 else v


def ehb_unless_free(p):
    return [] if p.hazard_free else ['ehb']


def pgde32(p, tmp, ptr):
    if p.pgd_reg is not None:
        out = ['mfc0 %s,$31,%d' % (ptr, p.pgd_reg), 'mfc0 %s,$8' % tmp]
    else:
        out = ['mfc0 %s,$4' % ptr, 'lui %s,0x%x' % (tmp, hi(CPU_PGD_TABLE)),
               'srl %s,%s,23' % (ptr, ptr), 'addu %s,%s,%s' % (ptr, tmp, ptr),
               'mfc0 %s,$8' % tmp, 'lw %s,%d(%s)' % (ptr, lo(CPU_PGD_TABLE), ptr)]
    return out + ['srl %s,%s,22' % (tmp, tmp), 'sll %s,%s,2' % (tmp, tmp),
                  'addu %s,%s,%s' % (ptr, ptr, tmp)]


def convert(p, reg):
    if not p.rixi:
        return ['srl %s,%s,6' % (reg, reg)]
    # The fixture's EntryLo keeps no fill bits, so the software bits are dropped.
    return ['srl %s,%s,4' % (reg, reg), 'rotr %s,%s,2' % (reg, reg)]


def update_entries(p, tmp, ptep):
    return (['lw %s,0(%s)' % (tmp, ptep), 'lw %s,4(%s)' % (ptep, ptep)] + convert(p, tmp) +
            ['mtc0 %s,$2' % tmp] + convert(p, ptep) + ['mtc0 %s,$3' % ptep])


def setup_pgd(p):
    out = ['mfc0 $5,$4', 'srl $5,$5,23', 'lui $6,0x%x' % hi(CPU_PGD_TABLE), 'addu $6,$6,$5',
           'sw $4,%d($6)' % lo(CPU_PGD_TABLE)]
    if p.pgd_reg is not None:
        return out + ['mtc0 $4,$31,%d' % p.pgd_reg, 'jr $31', 'ehb']
    return out + ['jr $31', 'nop']


def refill(p):
    return (pgde32(p, K0, K1) +
            ['mfc0 %s,$4' % K0, 'lw %s,0(%s)' % (K1, K1), 'srl %s,%s,1' % (K0, K0),
             'andi %s,%s,0xff8' % (K0, K0), 'addu %s,%s,%s' % (K1, K1, K0)] +
            update_entries(p, K0, K1) + ehb_unless_free(p) + ['tlbwr', 'eret'])


def regs(p):
    return (K0, K1, AT) if p.scratch is not None else (K1, AT, V0)


def restore(p):
    if p.scratch is not None:
        return ['ehb', 'mfc0 $1,$31,%d' % p.scratch]
    return ['lw $1,0($26)', 'lw $2,4($26)']


def head(p):
    r1, r2, r3 = regs(p)
    if p.scratch is not None:
        out = ['mtc0 $1,$31,%d' % p.scratch]
    else:
        la = ['lui %s,0x%x', 'addiu %s,%s,%d']
        if p.ncpus > 1:
            out = ['mfc0 $26,$4', 'srl $26,$26,25', 'sll $26,$26,6',
                   'lui $27,0x%x' % hi(SAVE_SLOTS), 'addiu $27,$27,%d' % lo(SAVE_SLOTS),
                   'addu $26,$26,$27']
        else:
            out = ['lui $26,0x%x' % hi(SAVE_SLOTS), 'addiu $26,$26,%d' % lo(SAVE_SLOTS)]
        out += ['sw $1,0($26)', 'sw $2,4($26)']
    out += pgde32(p, r1, r2)
    out += ['mfc0 %s,$8' % r1, 'lw %s,0(%s)' % (r2, r2), 'srl %s,%s,10' % (r1, r1),
            'andi %s,%s,0xffc' % (r1, r1), 'addu %s,%s,%s' % (r2, r2, r1)]
    out += ['pte_retry:', 'll %s,0(%s)' % (r1, r2)]
    if not p.m4kc:
        out += ['tlbp']
        if p.htw:
            out += ['ehb', 'mfc0 %s,$0' % r3, 'bltz %s,leave' % r3, 'nop']
    return out


def tail(p):
    r1, r2, _ = regs(p)
    return (['ori %s,%s,4' % (r2, r2), 'xori %s,%s,4' % (r2, r2)] + update_entries(p, r1, r2) +
            ehb_unless_free(p) + ['tlbwi', 'leave:'] + restore(p) + ['eret'])


def slow(p, label, target):
    return [label + ':'] + restore(p) + ['j 0x%x' % (target & 0x0fffffff), 'nop']


def tlbl(p):
    r1, r2, r3 = regs(p)
    out = head(p)
    if p.rixi:
        out += ['andi %s,%s,0x1' % (r3, r1), 'beqz %s,nopage' % r3]
    else:
        out += ['andi %s,%s,0x21' % (r3, r1), 'xori %s,%s,0x1' % (r3, r3), 'bnez %s,nopage' % r3]
    if p.m4kc:
        out += ['tlbp']
    if p.rixi and not p.rixiex:
        out += ['andi %s,%s,0x80' % (r3, r1), 'beqz %s,rixi_skip' % r3, 'nop', 'tlbr']
        out += ehb_unless_free(p)
        out += ['andi %s,%s,4' % (r3, r2), 'beq %s,$0,1f' % r3, 'mfc0 %s,$2' % r3,
                'mfc0 %s,$3' % r3, '1: andi %s,%s,2' % (r3, r3), 'bnez %s,nopage' % r3, 'nop',
                'rixi_skip:']
    out += ['ori %s,%s,0x84' % (r1, r1), 'sc %s,0(%s)' % (r1, r2), 'beqz %s,pte_retry' % r1, 'nop']
    return out + tail(p) + slow(p, 'nopage', FAULT0)


def tlbs(p):
    r1, r2, r3 = regs(p)
    out = head(p) + ['andi %s,%s,0x3' % (r3, r1), 'xori %s,%s,0x3' % (r3, r3),
                     'bnez %s,nopage' % r3, 'nop']
    if p.m4kc:
        out += ['tlbp']
    out += ['ori %s,%s,0x18c' % (r1, r1), 'sc %s,0(%s)' % (r1, r2), 'beqz %s,pte_retry' % r1, 'nop']
    return out + tail(p) + slow(p, 'nopage', FAULT1)


def tlbm(p):
    r1, r2, r3 = regs(p)
    out = head(p) + ['srl %s,%s,1' % (r3, r1), 'andi %s,%s,1' % (r3, r3), 'beqz %s,nopage' % r3]
    if p.m4kc:
        out += ['tlbp']
    out += ['ori %s,%s,0x18c' % (r1, r1), 'sc %s,0(%s)' % (r1, r2), 'beqz %s,pte_retry' % r1, 'nop']
    return out + tail(p) + slow(p, 'nopage', FAULT1)


PIECES = [('setup_pgd', setup_pgd), ('tlbl', tlbl), ('tlbs', tlbs), ('tlbm', tlbm),
          ('refill', refill)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--out', required=True)
    args = ap.parse_args()

    src = ['\t.set noreorder', '\t.set noat', '\t.set nomacro', '\t.text']
    cases = []
    for p in PROFILES:
        for piece, fn in PIECES:
            name = '%s_%s' % (p.name, piece)
            cases.append(name)
            src.append('case_%s:' % name)
            # Labels are local to each case.
            for line in fn(p):
                for lab in ('pte_retry', 'leave', 'nopage', 'rixi_skip'):
                    line = line.replace(lab, '%s_%s' % (lab, name)) if lab in line else line
                src.append('\t' + line if not line.endswith(':') else line)
    src.append('case_end:')

    with tempfile.TemporaryDirectory() as tmp:
        s, o, b = (os.path.join(tmp, 'golden' + e) for e in ('.S', '.o', '.bin'))
        with open(s, 'w') as f:
            f.write('\n'.join(src) + '\n')
        subprocess.run(['mips-linux-gnu-as', '-march=mips32r2', '-EB', '-mno-pdr',
                        '--fatal-warnings', '-o', o, s], check=True)
        subprocess.run(['mips-linux-gnu-objcopy', '-O', 'binary', '-j', '.text', o, b],
                       check=True)
        syms = subprocess.run(['mips-linux-gnu-nm', o], check=True, capture_output=True,
                              text=True).stdout
        with open(b, 'rb') as f:
            text = f.read()

    addr = {}
    for line in syms.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2].startswith('case_'):
            addr[parts[2][5:]] = int(parts[0], 16)
    words = struct.unpack('>%dI' % (len(text) // 4), text)

    out = ['// Generated by tests/unit/arch/mips/mm/tlbex_golden.py from the output of',
           '// GNU as; do not edit.', '#pragma once', '',
           '#define TLBEX_CPU_PGD_TABLE 0x%08xu' % CPU_PGD_TABLE,
           '#define TLBEX_SAVE_SLOTS 0x%08xu' % SAVE_SLOTS,
           '#define TLBEX_FAULT0 0x%08xu' % FAULT0, '#define TLBEX_FAULT1 0x%08xu' % FAULT1, '']
    for n, name in enumerate(cases):
        start = addr[name] // 4
        end = addr[cases[n + 1] if n + 1 < len(cases) else 'end'] // 4
        out.append('static const u32 golden_%s[] = {' % name)
        out.append('\t' + ', '.join('0x%08x' % w for w in words[start:end]) + ',')
        out.append('};')
    tmp_out = args.out + '.tmp'
    with open(tmp_out, 'w') as f:
        f.write('\n'.join(out) + '\n')
    os.replace(tmp_out, args.out)


if __name__ == '__main__':
    sys.exit(main())
