#!/usr/bin/env python3
"""Checks the memory ordering of the lock entry points as built into the kernel
image: every release issues sync before the store or load-linked that gives the
lock up, every acquisition issues sync after the store-conditional that takes
it, before it returns (the priority-inheritance mutex's fast paths among
them), a wound-wait lock's context is published by sync before the waiters
flag is read, and a queued waiter's node is initialised and ordered by
sync before the tail exchange publishes it. Usage: lock_barriers_check.py VMVORNA"""
import re
import subprocess
import sys
import unittest

IMAGE = None

RELEASES = [
    "_raw_spin_unlock_bh(raw_spinlock_t*)",
    "_raw_spin_unlock_irqrestore(raw_spinlock_t*, unsigned long)",
    "_raw_read_unlock_bh(rwlock_t*)",
    "_raw_read_unlock_irqrestore(rwlock_t*, unsigned long)",
    "_raw_write_unlock_bh(rwlock_t*)",
    "_raw_write_unlock_irqrestore(rwlock_t*, unsigned long)",
    "rt_mutex_unlock(rt_mutex*)",
]

ACQUISITIONS = [
    "_raw_spin_lock(raw_spinlock_t*)",
    "_raw_spin_lock_irq(raw_spinlock_t*)",
    "_raw_spin_lock_irqsave(raw_spinlock_t*)",
    "_raw_spin_lock_bh(raw_spinlock_t*)",
    "_raw_read_lock(rwlock_t*)",
    "_raw_read_lock_irq(rwlock_t*)",
    "_raw_read_lock_irqsave(rwlock_t*)",
    "_raw_read_lock_bh(rwlock_t*)",
    "_raw_write_lock(rwlock_t*)",
    "_raw_write_lock_nested(rwlock_t*, int)",
    "_raw_write_lock_irq(rwlock_t*)",
    "_raw_write_lock_irqsave(rwlock_t*)",
    "_raw_write_lock_bh(rwlock_t*)",
    "rt_mutex_lock(rt_mutex*)",
    "rt_mutex_lock_interruptible(rt_mutex*)",
    "rt_mutex_lock_killable(rt_mutex*)",
    "rt_mutex_trylock(rt_mutex*)",
]


def functions():
    out = subprocess.run(["mips-linux-gnu-objdump", "-d", "-C", "--no-show-raw-insn", IMAGE],
                         capture_output=True, text=True, check=True).stdout
    funcs, name = {}, None
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if m:
            name = m.group(1)
            funcs[name] = []
            continue
        m = re.match(r"^\s*[0-9a-f]+:\s+(\S+)\s*(.*)$", line)
        if m and name:
            funcs[name].append((m.group(1), m.group(2)))
    return funcs


class LockBarriers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.funcs = functions()

    def body(self, name):
        self.assertIn(name, self.funcs, "entry point missing from the image")
        return [op for op, _ in self.funcs[name]]

    def test_releases_sync_before_giving_the_lock_up(self):
        for name in RELEASES:
            with self.subTest(name):
                ops = self.body(name)
                first = next(i for i, op in enumerate(ops) if op in ("sb", "ll"))
                self.assertIn("sync", ops[:first])

    def test_acquisitions_sync_after_taking_the_lock(self):
        for name in ACQUISITIONS:
            with self.subTest(name):
                ops = self.body(name)
                sc = ops.index("sc")
                ret = next(i for i in range(sc, len(ops)) if ops[i] == "jr")
                self.assertIn("sync", ops[sc:ret])

    def test_queue_node_initialised_before_it_is_published(self):
        insns = self.funcs.get("queued_spin_lock_slowpath(qspinlock*, unsigned int)")
        self.assertIsNotNone(insns)
        ops = [op for op, _ in insns]
        xchg = next(i for i, (op, args) in enumerate(insns)
                    if op == "jal" and "__xchg_small" in args)
        init = max(i for i in range(xchg) if ops[i] == "sw" and insns[i][1].startswith("zero,"))
        # Before anything else touches memory: the trylock between them orders nothing.
        nxt = next(i for i in range(init + 1, xchg + 1)
                   if ops[i] in ("lw", "ll", "lbu", "lhu", "sw", "sb", "sh", "jal"))
        self.assertIn("sync", ops[init:nxt])

    def test_ww_context_published_before_the_waiters_flag_is_read(self):
        # Store then load against the waiter's flag then context: a full
        # barrier between them, or a wound or die decision is lost.
        insns = self.funcs.get("ww_mutex_set_context_fastpath(ww_mutex*, ww_acquire_ctx*)")
        self.assertIsNotNone(insns)
        ops = [op for op, _ in insns]
        store = next(i for i, (op, args) in enumerate(insns)
                     if op == "sw" and not args.endswith("(sp)"))
        load = next(i for i in range(store + 1, len(insns))
                    if ops[i] in ("lw", "ll") and not insns[i][1].endswith("(sp)"))
        self.assertIn("sync", ops[store:load])


if __name__ == "__main__":
    IMAGE = sys.argv.pop(1)
    unittest.main()
