"""Boot-test cases: what each boot must print, in order, on each configuration."""
import re
import time
from dataclasses import dataclass, field

ALL_CONFIGS = ("up", "mt", "gic")


@dataclass
class Expect:
    text: str
    regex: bool = False
    stamped: bool = True

    def matches(self, line):
        if self.regex:
            return re.search(self.text, line) is not None
        return self.text in line


@dataclass
class Case:
    image: str = "vmvorna"
    append: str = ""
    memory: int = None
    initrd_size: int = None  # boot with a RAM disk image of this many zero bytes
    expect: tuple = ()
    per_config: dict = field(default_factory=dict)
    configs: tuple = ALL_CONFIGS
    ktest: bool = False
    allow: tuple = ()
    forbid: tuple = ()  # texts no console line may contain
    once: tuple = ()  # texts exactly one console line must contain (once-only messages)
    expect_exit: bool = False  # the run must end with QEMU exiting (a restart)
    icount: bool = False  # guest clocks count instructions (QEMU -icount shift=0)
    timeout: float = 60.0
    repeat: int = 1  # boots in a row, each with the whole check and time limit

    def expect_for(self, config):
        out = []
        for e in self.expect:
            if isinstance(e, str) and e.startswith("@"):
                out += self.per_config.get(config, {}).get(e[1:], [])
            else:
                out.append(e)
        return [e if isinstance(e, Expect) else Expect(e) for e in out]


# Warnings the in-kernel suites raise on purpose: parking a thread twice,
# dropping a static key at 0, refused work items, a sleepable domain cleaned
# up with a callback queued, a priority lent to an idle task that is not running.
KTEST_WARNINGS = ("kthread_park+0x", "static_key_dec_not_one+0x", "wq_refuse_work+0x", "wq_refuse_bh_flags+0x",
                  "queue_rcu_work+0x", "cleanup_srcu_struct+0x", "rt_mutex_setprio+0x")

CPU_LINE = {
    "up": "CPU0 revision is: 00019300 (MIPS 24Kc)",
    "mt": "CPU0 revision is: 00019500 (MIPS 34Kc)",
    "gic": "CPU0 revision is: 0001a800 (MIPS P5600)",
}

CASES = {
    # The first lines of every boot, from the banner through processor identification.
    "banner": Case(
        expect=(
            "Vorna version ",
            "earlycon: uart8250 at I/O port 0x3f8 (options '38400n8')",
            "printk: legacy bootconsole [uart8250] enabled",
            "Config serial console: console=ttyS0,38400n8r",
            "@cpu",
        ),
        per_config={c: {"cpu": [CPU_LINE[c]]} for c in ALL_CONFIGS},
    ),
    # An early console named on the command line: the board starts none itself,
    # the early option pass does, and the log written before it is replayed.
    "earlycon_option": Case(
        append="earlycon=uart8250,io,0x3f8,115200",
        expect=(
            "Config serial console: console=ttyS0,38400n8r",
            # The early options run during architecture setup, before start-up
            # prints the saved line.
            "earlycon: uart8250 at I/O port 0x3f8 (options '115200')",
            "printk: legacy bootconsole [uart8250] enabled",
            "Kernel command line: earlycon=uart8250,io,0x3f8,115200 console=ttyS0,38400n8r",
        ),
    ),
    # A malformed early console option: refused, and the board's early console
    # starts in its place and replays the log from the banner on.
    "earlycon_malformed": Case(
        append="earlycon=uart8250,io,0xzz",
        expect=(
            "Vorna version ",
            "Config serial console: console=ttyS0,38400n8r",
            "Malformed early option 'earlycon'",
            "earlycon: uart8250 at I/O port 0x3f8 (options '38400n8')",
            "printk: legacy bootconsole [uart8250] enabled",
            "No early console from the command line, using uart8250,io,0x3f8,38400n8",
            "Kernel command line: earlycon=uart8250,io,0xzz console=ttyS0,38400n8r",
            # The console keeps running through the rest of the boot.
            Expect(r"Memory: \d+K/\d+K available", regex=True),
        ),
    ),
    # A console already named: the board adds no console option of its own.
    "console_given": Case(
        append="console=ttyS0,115200",
        expect=(
            "earlycon: uart8250 at I/O port 0x3f8 (options '38400n8')",
            Expect(r"Kernel command line: console=ttyS0,115200$", regex=True),
        ),
    ),
    # The inode hash: one bucket per 16 KiB of memory unless "ihash_entries=" sets it.
    "inode_hash": Case(
        expect=(
            Expect(r"Inode-cache hash table entries: \d+ \(order: \d+, \d+ bytes, linear\)$", regex=True),
        ),
    ),
    "inode_hash_option": Case(
        append="ihash_entries=100",
        expect=(
            "Inode-cache hash table entries: 128 (order: 0, 512 bytes, linear)",
        ),
    ),
    # The zones made from the boot memory map: DMA below 16 MiB, the rest of the
    # 256 MiB directly mapped as Normal, no high memory; then the hand-over.
    "zones": Case(
        expect=(
            "Zone ranges:",
            "  DMA      [mem 0x0000000000000000-0x0000000000ffffff]",
            Expect(r"  Normal   \[mem 0x0000000001000000-0x000000000fff[0-9a-f]{4}\]$", regex=True),
            "  HighMem  empty",
            "Early memory node ranges",
            Expect(r"  node   0: \[mem 0x0000000000000000-0x000000000fff[0-9a-f]{4}\]$", regex=True),
            Expect(r"Initmem setup node 0 \[mem 0x0000000000000000-0x000000000fff[0-9a-f]{4}\]$",
                   regex=True),
            Expect(r"Built 1 zonelists, mobility grouping on.  Total pages: \d+$", regex=True),
            "mem auto-init: stack:off, heap alloc:off, heap free:off",
            # The late report: all 256 MiB present, none of it high memory.
            Expect(r"Memory: \d+K/2621[0-9]{2}K available \(\d+K kernel code, \d+K rwdata, \d+K rodata, "
                   r"\d+K init, \d+K bss, \d+K reserved, 0K cma-reserved, 0K highmem\)$", regex=True),
        ),
    ),
    # 512 MiB: the second 256 MiB lies at 0x90000000, beyond the direct map. On
    # the 24K and 34K it is high memory, which the page allocator's and the
    # high-memory suites map; the P5600's data cache aliases, so it keeps only
    # the directly mapped memory and the suites map low frames.
    "highmem": Case(
        image="vmvorna-test",
        append="ktest=pages,highmem",
        memory=512,
        ktest=True,
        expect=(
            "@zone",
            "  node   0: [mem 0x0000000000000000-0x000000000fffffff]",
            Expect(r"  node   0: \[mem 0x0000000090000000-0x000000009fff[0-9a-f]{4}\]$", regex=True),
            "mem auto-init: stack:off, heap alloc:off, heap free:off",
            "@memory",
        ),
        per_config={
            **{c: {"zone": [Expect(r"  HighMem  \[mem 0x0000000020000000-0x000000009fff[0-9a-f]{4}\]$",
                                   regex=True)],
                   "memory": [Expect(r"Memory: \d+K/5242[0-9]{2}K available \(.*, 0K cma-reserved, "
                                     r"2621[0-9]{2}K highmem\)$", regex=True)]}
               for c in ("up", "mt")},
            "gic": {"zone": ["This processor doesn't support highmem. 2097148k highmem ignored",
                             "  HighMem  empty"],
                    "memory": [Expect(r"Memory: \d+K/2621[0-9]{2}K available \(.*, 0K cma-reserved, "
                                      r"0K highmem\)$", regex=True)]},
        },
    ),
    # Time: the counter measured against the RTC, the preset delay loop, the
    # switch to the counter once booting is over, and the time suite with the
    # host's time to hold the RTC's boot clock against.
    "time": Case(
        image="vmvorna-test",
        append=f"lpj=500000 ktest=time ktest_hosttime={int(time.time())}",
        ktest=True,
        expect=(
            Expect(r"CPU frequency \d+\.\d\d MHz$", regex=True),
            "@gic",
            "Calibrating delay loop (skipped) preset value.. 100.00 BogoMIPS (lpj=500000)",
            "@switch",
        ),
        # With a GIC its timer starts from the tree and its counter is the
        # best clock source; without one the processor's counter is.
        per_config={
            "up": {"switch": ["clocksource: Switched to clocksource MIPS"]},
            "mt": {"switch": ["clocksource: Switched to clocksource MIPS"]},
            "gic": {
                "gic": [Expect(r"GIC frequency \d+\.\d\d MHz$", regex=True),
                        Expect(r"clocksource: GIC: mask: 0x[0-9a-f]+ max_cycles: ", regex=True)],
                "switch": ["clocksource: Switched to clocksource GIC"],
            },
        },
    ),
    # Every in-kernel suite of the test image: about a minute of guest time
    # (the scheduling-policy cases alone spin for over 30 s), more on a loaded
    # host; ctest's limit follows the case's.
    "ktest": Case(image="vmvorna-test", append="ktest=all", ktest=True, allow=KTEST_WARNINGS, timeout=180.0),
    # Open files and descriptor tables alone: quicker to run than the whole set.
    "files": Case(image="vmvorna-test", append="ktest=files", ktest=True),
    # Kernel services: a non-blocking test console (no printer thread while the
    # boot console is registered; the suite takes it away for a while and puts
    # it back), relay channels, memremap and the ISA DMA channels.
    "services": Case(
        image="vmvorna-test",
        append="ktest=services",
        ktest=True,
        expect=(
            "Trying to free free DMA3",
            Expect(r"ok \d+ - services\.dma_channels_are_claimed_once$", regex=True),
            "printk: console [ktnb0] enabled",
            "printk: legacy bootconsole [uart8250] disabled",
            "printk: console [ktnb0] disabled",
            "printk: legacy bootconsole [uart8250] enabled",
            Expect(r"ok \d+ - services\.nbcon_console_prints_every_record$", regex=True),
        ),
    ),
    # The lock suite: a priority-inheritance chain walk that reaches
    # "max_lock_depth" reports it once per limit value, naming the task that
    # started the walk; the second walk at the same limit stays silent.
    "locking": Case(
        image="vmvorna-test",
        append="ktest=locking",
        ktest=True,
        expect=(
            Expect(r"Maximum lock depth 2 reached task: ktest-rtm-top \(\d+\)$", regex=True),
            Expect(r"Maximum lock depth 1 reached task: ktest-rtm-last \(\d+\)$", regex=True),
        ),
        forbid=("ktest-rtm-again",),
        timeout=120.0,
    ),
    # Processor hot-plug with CPU 1 left down at start-up: the suite brings it
    # up (a failed try rolled back first); one processor on up and gic.
    "cpuhp": Case(
        image="vmvorna-test",
        append="maxcpus=1 ktest=cpuhp",
        ktest=True,
        allow=KTEST_WARNINGS,
        expect=(
            "smp: Bringing up secondary CPUs ...",
            "smp: Brought up 1 node, 1 CPU",
            Expect(r"ok \d+ - cpuhp\.cpuhp_dynamic_and_fixed$", regex=True),
            Expect(r"ok \d+ - cpuhp\.cpuhp_bringup$", regex=True),
        ),
    ),
    # The processor-count options: no secondary processor is started.
    # The second VPE comes up as CPU 1, its Count in step, twenty boots in a
    # row; one CPU where the core has no MT, with no secondary at all.
    "smp_bringup": Case(
        configs=("mt",),
        repeat=20,
        timeout=30.0,
        expect=(
            "Detected 1 available secondary CPU(s)",
            "smp: Bringing up secondary CPUs ...",
            "CPU1 revision is: 00019500 (MIPS 34Kc)",
            "Counter synchronization [CPU#0 -> CPU#1]: passed",
            "smp: Brought up 1 node, 2 CPUs",
        ),
    ),
    # Both VPEs under -icount: QEMU runs the busy boot VPE right up to the
    # deadline the other one just wrote to Compare, so there every event is
    # already due when its write is checked; the end of booting (a
    # stop_machine on both) must still come.
    "smp_icount": Case(
        configs=("mt",),
        icount=True,
        timeout=60.0,
        expect=(
            "smp: Brought up 1 node, 2 CPUs",
            "clocksource: Switched to clocksource MIPS",
            "This architecture does not have kernel memory protection.",
        ),
    ),
    "smp_one_cpu": Case(
        configs=("up", "gic"),
        expect=("smp: Bringing up secondary CPUs ...", "smp: Brought up 1 node, 1 CPU"),
        forbid=("CPU1", "secondary CPU(s)", "Counter synchronization"),
    ),
    # "nosmt": only the boot VPE becomes a processor.
    "smp_nosmt": Case(
        configs=("mt",),
        append="nosmt",
        expect=("Detected 0 available secondary CPU(s)", "smp: Brought up 1 node, 1 CPU"),
        forbid=("CPU1",),
    ),
    # A panic with a thread spinning on CPU 1: the panic notifiers run after
    # the other CPU was stopped and find it offline and still.
    "smp_panic": Case(
        image="vmvorna-test",
        configs=("mt",),
        append="panic=1 ktest=smp_panic ktest_smp_panic",
        allow=("Kernel panic - not syncing: ktest_smp_panic requested",),
        expect=(
            "smp: Brought up 1 node, 2 CPUs",
            "Kernel panic - not syncing: ktest_smp_panic requested",
            "smp_panic: CPU1 stopped",
            "Rebooting in 1 seconds..",
        ),
        forbid=("smp_panic: CPU1 still running",),
        expect_exit=True,
        timeout=60.0,
    ),
    # The domain build with its debug output: on two processors each gets one
    # "PKG" domain of two single-processor groups, its own group first.
    "sched_verbose": Case(
        configs=("mt",),
        append="sched_verbose loglevel=8",
        expect=(
            "CPU0 attaching sched-domain(s):",
            Expect(r"\]  domain-0: span=0-1 level=PKG$", regex=True),
            Expect(r"\]   groups: 0:\{ span=0 \}, 1:\{ span=1 \}$", regex=True),
            "CPU1 attaching sched-domain(s):",
            Expect(r"\]  domain-0: span=0-1 level=PKG$", regex=True),
            Expect(r"\]   groups: 1:\{ span=1 \}, 0:\{ span=0 \}$", regex=True),
            "root domain span: 0-1",
        ),
        forbid=("ERROR: ", "BUG: arch topology", "NULL sched-domain"),
    ),
    # With one processor the level is degenerate and no domain remains.
    "sched_verbose_one_cpu": Case(
        configs=("up", "gic"),
        append="sched_verbose loglevel=8",
        expect=("CPU0 attaching NULL sched-domain.", "root domain span: 0"),
        forbid=("ERROR: ", "CPU1 attaching", "domain-0:"),
    ),
    "smp_nosmp": Case(append="nosmp", expect=("smp: Brought up 1 node, 1 CPU",)),
    "smp_maxcpus0": Case(append="maxcpus=0", expect=("smp: Brought up 1 node, 1 CPU",)),
    "smp_nr_cpus1": Case(append="nr_cpus=1", expect=("smp: Brought up 1 node, 1 CPU",)),
    # A restart from inside the kernel: the shut-down path, the other CPU
    # stopped before the restart handlers run, the board's handler ending QEMU.
    "restart": Case(
        image="vmvorna-test",
        append="ktest_restart",
        expect=(
            "reboot: Restarting system",
            "ktest_restart: other CPUs stopped, restarting on CPU0",
        ),
        forbid=("Restarting system with command", "CPUs still online", "Reboot failed"),
        expect_exit=True,
    ),
    "restart_command": Case(
        image="vmvorna-test",
        append="ktest_restart=vorna-test",
        expect=(
            "reboot: Restarting system with command 'vorna-test'",
            "ktest_restart: other CPUs stopped, restarting on CPU0",
        ),
        forbid=("CPUs still online", "Reboot failed"),
        expect_exit=True,
    ),
    # The scheduling policies and their accounting: the real-time suite's
    # runtime limit announces itself once, in the middle of its runs.
    "sched_policy": Case(
        image="vmvorna-test",
        append="ktest=sched_policy",
        ktest=True,
        allow=KTEST_WARNINGS,
        expect=("sched: RT throttling activated",),
    ),
    # Scheduling on two processors: moves, affinity, the stop class, domains,
    # balancing, push and pull, remote wake-ups and membarrier; on one processor
    # (up, gic) the same suite checks that none of it runs.
    "sched_smp": Case(image="vmvorna-test", append="ktest=sched_smp", ktest=True, allow=KTEST_WARNINGS,
                      timeout=120.0),
    # A static key switched by an early option before the jump table is set up:
    # the one warning names the operation and the key, the boot goes on, and
    # every site (the option's included) holds what its key asks for.
    "static_key_early": Case(
        image="vmvorna-test",
        append="threadirqs ktest=jump_label",
        ktest=True,
        allow=("static_key_enable+0x",),
        expect=(
            Expect(r"static_key_enable\(\): static key '.+' used before call to jump_label_init\(\)$",
                   regex=True),
            Expect(r"ok \d+ - jump_label.sites_follow_keys$", regex=True),
        ),
    ),
    # The RCU suites with sleepable domains sized on demand of the diagnostic
    # print: the sizing case grows its domain through every size state.
    "srcu_sizing": Case(
        image="vmvorna-test",
        append="srcutree.convert_to_big=2 ktest=rcu",
        ktest=True,
        allow=KTEST_WARNINGS,
        expect=(
            Expect(r"rcu: ktest-srcu Tree SRCU g-?\d+ state 0 \(SRCU_SIZE_SMALL\) per-CPU\(idx=0\):( \d\(0,0 \.\))+ T\(0,0\)$",
                   regex=True),
            Expect(r"rcu: ktest-srcu Tree SRCU g-?\d+ state 8 \(SRCU_SIZE_BIG\) per-CPU\(idx=[01]\):( \d\(0,0 \.\))+ T\(0,0\)$",
                   regex=True),
        ),
    ),
    # The RCU flavours announce themselves and the settings that differ from
    # the built-in shape (on up and gic, one processor of the two the build
    # supports; on mt both).
    "rcu_boot": Case(
        per_config={
            "up": {"restrict": ["rcu: \tRCU restricting CPUs from NR_CPUS=2 to nr_cpu_ids=1."]},
            "gic": {"restrict": ["rcu: \tRCU restricting CPUs from NR_CPUS=2 to nr_cpu_ids=1."]},
        },
        expect=(
            "rcu: Hierarchical RCU implementation.",
            "@restrict",
            "rcu: \tTracing variant of Tasks RCU enabled.",
            "rcu: RCU calculated value of scheduler-enlistment delay is 10 jiffies.",
            "rcu: Hierarchical SRCU implementation.",
            "rcu: \tMax phase no-delay instances is 1000.",
        ),
    ),
    # The grace-period thread's priority is clamped to 99.
    "rcu_kthread_prio": Case(
        image="vmvorna-test",
        append="rcutree.kthread_prio=150 ktest=rcu",
        ktest=True,
        allow=KTEST_WARNINGS,
        expect=("rcu: sanitize_kthread_prio: Limited prio to 99 from 150",),
    ),
    # The RCU core moved from the soft interrupt to "rcuc/%u" threads: the
    # suite's callbacks and barriers run there.
    "rcu_no_softirq": Case(
        image="vmvorna-test",
        append="rcutree.use_softirq=0 ktest=rcu",
        ktest=True,
        allow=KTEST_WARNINGS,
        expect=("rcu: \tRCU_SOFTIRQ processing moved to rcuc kthreads.",),
    ),
    # A thread holding its processor for 5 s inside a grace period, with a 3 s
    # stall timeout: reported from the tick (by the stalled processor, or by
    # the one that notices first), and the boot goes on.
    "rcu_stall": Case(
        image="vmvorna-test",
        append="rcupdate.rcu_cpu_stall_timeout=3 ktest=rcu_stall ktest_rcu_stall",
        ktest=True,
        expect=(
            "rcu: \tRCU CPU stall warnings timeout set to 3 (rcu_cpu_stall_timeout).",
            Expect(r"rcu: INFO: rcu_sched (self-detected stall on CPU|detected stalls on CPUs/tasks:)$",
                   regex=True),
            Expect(r"rcu: \t\((detected by \d+, )?t=\d+ jiffies", regex=True),
        ),
        timeout=120.0,
    ),
    # A tasks-trace stall time-out of 5 jiffies: the suite's reader, asleep
    # 200 ms inside its section and recorded as blocked there, is reported
    # with its nesting and need-qs state, and the grace period still ends;
    # then the thread summary and the state print after a barrier.
    "rcu_tasks_trace_stall": Case(
        image="vmvorna-test",
        append="rcupdate.rcu_task_stall_timeout=5 ktest=rcu",
        ktest=True,
        allow=KTEST_WARNINGS,
        expect=(
            "rcu: \tTasks-RCU CPU stall warnings timeout set to 5 (rcu_task_stall_timeout).",
            "rcu: INFO: rcu_tasks_trace detected stalls on tasks:",
            Expect(r"rcu: P\d+: \.\.\.B nesting: 2N  cpu: \d+$", regex=True),
            Expect(r"rcu: rcu_tasks_trace: RTGS_[A-Z_]+\(\d+\) since \d+ g:\d+ i:0/\d+ k[.C][.u][.U] l:\d+ "
                   r"N\d+ h:0/0/0$", regex=True),
            Expect(r"rcu: ktest-trc Tasks RCU g\d+ gp_start \d+ gp_jiffies \d+ gp_state \d+ \(RTGS_[A-Z_]+\)\.$",
                   regex=True),
            Expect(r"rcu: \tEnqueue shift \d+ limit 1 Dequeue limit 1 gpseq \d+\.$", regex=True),
            # The count of a list drops only after its callbacks ran, so the
            # barrier's own callback may still be counted.
            Expect(r"rcu: \tCallback counts:(( \d+:\d+)+| \(none\))\.$", regex=True),
            Expect(r"rcu: \tBarrier seq \d+ start \d+ count 0 holdout CPUs \(none\)\.$", regex=True),
        ),
    ),
    # The end of start-up in process 1: the late memory report after the early
    # initcalls, then boot memory goes.
    "kernel_init": Case(
        expect=(
            Expect(r"Memory: \d+K/\d+K available \(\d+K kernel code, \d+K rwdata, \d+K rodata, "
                   r"\d+K init, \d+K bss, \d+K reserved, 0K cma-reserved, \d+K highmem\)$", regex=True),
            "This architecture does not have kernel memory protection.",
        ),
    ),
    # "initcall_debug": the early level and the eight levels in order, each call
    # named with its caller, process 1.
    "initcall_debug": Case(
        append="loglevel=8 initcall_debug",
        expect=(
            "entering initcall level: early",
            Expect(r"calling  \w+\+0x0/0x[0-9a-f]+ @ 1$", regex=True),
            Expect(r"initcall \w+\+0x0/0x[0-9a-f]+ returned -?\d+ after \d+ usecs$", regex=True),
            *(f"entering initcall level: {level}"
              for level in ("pure", "core", "postcore", "arch", "subsys", "fs", "device", "late")),
            "calling  printk_late_init+0x0/",
            "This architecture does not have kernel memory protection.",
        ),
    ),
    # A blacklisted initcall does not run: the clock-source switch at the end
    # of booting never happens.
    "initcall_blacklist": Case(
        append="loglevel=8 initcall_blacklist=clocksource_done_booting",
        expect=(
            "initcall clocksource_done_booting blacklisted",
            "This architecture does not have kernel memory protection.",
        ),
        forbid=("Switched to clocksource",),
    ),
    # Without the wait instruction the interrupt vector has no idle-window skip
    # and the idle loop polls; the boot still completes and the suites run.
    "nowait": Case(
        image="vmvorna-test",
        append="nowait ktest=idle,time",
        ktest=True,
        expect=("Wait instruction disabled.",),
    ),
    # Two CPUs: cross-CPU calls, interrupt work and wake-ups reach the other
    # CPU, its TLB follows a remapped kernel page, locks and sub-word atomics
    # hold under contention from both, its Count agrees with this one's, and
    # the topology maps hold the sibling; on one CPU the one-CPU answers.
    "smp": Case(image="vmvorna-test", append="ktest=smp", ktest=True),
    # The file-system caches' hash tables, sized from memory at early start-up,
    # dentries first: one dentry bucket per 8 KiB of the 256 MiB.
    "vfs_caches": Case(
        expect=(
            "Dentry cache hash table entries: 32768 (order: 5, 131072 bytes, linear)",
            Expect(r"Inode-cache hash table entries: \d+ \(order: \d+, \d+ bytes, linear\)$", regex=True),
        ),
    ),
    # "dhash_entries=" fixes the dentry table's size instead.
    "dhash_entries": Case(
        append="dhash_entries=0x400",
        expect=("Dentry cache hash table entries: 1024 (order: 0, 4096 bytes, linear)",),
    ),
    "dcache": Case(image="vmvorna-test", append="ktest=dcache", ktest=True),
    # "nohz=off": processors still reach high-resolution mode, but an idle
    # processor keeps its tick and idle sleep time is not measured. The
    # scheduler's debug texts run in the same suite: a fair server disabled
    # through its file warns, and the console dump has its header.
    "nohz_off": Case(
        image="vmvorna-test",
        append="nohz=off ktest=sched_policy",
        ktest=True,
        allow=KTEST_WARNINGS,
        expect=(
            "Fair server disabled in CPU 0, system may crash due to starvation.",
            "Sched Debug Version: v0.11, ",
            Expect(r"nohz: idle CPU0: \d+ timer interrupts, \d+ jiffies in \d+ ms \(tick kept\)$", regex=True),
        ),
    ),
    # The work-queue suites alone, with the messages of the creation limits and
    # of an item refused while its queue drains.
    "workqueue": Case(
        image="vmvorna-test",
        append="ktest=workqueue",
        ktest=True,
        allow=KTEST_WARNINGS,
        expect=(
            "workqueue: cannot queue count_fn",
            "Showing busy workqueues and worker pools:",
            "workqueue ktest_dump: flags=0x100",
            Expect(r"  pwq \d+: cpus=0 node=0 flags=0x0 nice=0 active=1 refcnt=4$", regex=True),
            Expect(r"    in-flight: \d+:ord_fn$", regex=True),
            "    inactive: 2*ord_fn",
            Expect(r"pool \d+: cpus=0 node=0 flags=0x0 nice=0 hung=\d+s workers=\d+ idle: \d+", regex=True),
            "workqueue: max_active 5000 requested for ktest_clamp is out of range, clamping between 1 and 2048",
            "workqueue: max_active -3 requested for ktest_clamp is out of range, clamping between 1 and 2048",
            "workqueue: name exceeds WQ_NAME_LEN. Truncating to: ktest_a_name_of_forty_character",
        ),
    ),
    # The per-CPU first chunk laid out from boot memory with its layout dump, the
    # percpu_alloc option (embedding is the only layout), and the per-CPU suite.
    "percpu": Case(
        image="vmvorna-test",
        append="loglevel=8 ktest=percpu percpu_alloc percpu_alloc=embed",
        ktest=True,
        expect=(
            "Malformed early option 'percpu_alloc'",
            "percpu: unknown allocator embed specified",
            Expect(r"percpu: Embedded \d+ pages/cpu s\d+ r8192 d\d+ u\d+$", regex=True),
            Expect(r"pcpu-alloc: s\d+ r8192 d\d+ u\d+ alloc=\d+\*4096$", regex=True),
            Expect(r"pcpu-alloc: \[0\] 0(\s+\[0\] 1)?\s*$", regex=True),
        ),
    ),
    # The primary caches as each core's Config1 describes them.
    "caches": Case(
        expect=("@cpu", "@caches"),
        per_config={
            "up": {"cpu": [CPU_LINE["up"]], "caches": [
                "Primary instruction cache 2kB, VIPT, 2-way, linesize 16 bytes.",
                "Primary data cache 2kB, 2-way, VIPT, no aliases, linesize 16 bytes"]},
            "mt": {"cpu": [CPU_LINE["mt"]], "caches": [
                "Primary instruction cache 2kB, VIPT, 2-way, linesize 16 bytes.",
                "Primary data cache 2kB, 2-way, VIPT, no aliases, linesize 16 bytes"]},
            "gic": {"cpu": [CPU_LINE["gic"]], "caches": [
                "Primary instruction cache 32kB, VIPT, 4-way, linesize 32 bytes.",
                "Primary data cache 32kB, 4-way, VIPT, cache aliases, linesize 32 bytes"]},
        },
    ),
    # A panic on purpose: with "panic=1" the board restarts a second later, which
    # ends QEMU; with "panic=0" it prints the end marker and stays.
    "panic_restart": Case(
        image="vmvorna-test",
        append="panic=1 ktest_panic",
        allow=("Kernel panic - not syncing: ktest_panic requested",),
        expect=(
            "Kernel panic - not syncing: ktest_panic requested",
            "Rebooting in 1 seconds..",
        ),
        expect_exit=True,
        timeout=30.0,
    ),
    # A thread whose stack-end marker is overwritten calls the scheduler: the
    # scheduler refuses to run on and panics.
    "sched_stack_end": Case(
        image="vmvorna-test",
        append="panic=1 ktest=sched_stack_end ktest_sched_stack_end",
        allow=("Kernel panic - not syncing: corrupted stack end detected inside scheduler",),
        expect=(
            "Kernel panic - not syncing: corrupted stack end detected inside scheduler",
            "Rebooting in 1 seconds..",
        ),
        expect_exit=True,
        timeout=60.0,
    ),
    # A thread schedules with its preemption count raised: one report names it
    # with its count, the count is reset and the boot goes on.
    "sched_atomic": Case(
        image="vmvorna-test",
        append="ktest=sched_atomic ktest_sched_atomic",
        ktest=True,
        expect=(Expect(r"BUG: scheduling while atomic: ktest_atomic/\d+/0x00000001$", regex=True),),
    ),
    "panic_forever": Case(
        image="vmvorna-test",
        append="panic=0 ktest_panic",
        allow=("Kernel panic - not syncing: ktest_panic requested",),
        expect=(
            "Kernel panic - not syncing: ktest_panic requested",
            "---[ end Kernel panic - not syncing: ktest_panic requested ]---",
        ),
    ),
    # Words that are no option reach the first program; the report names them.
    # A malformed early option is reported during architecture setup and the
    # boot goes on.
    "cmdline_unknown": Case(
        append="foo bar=1 loglevel=x mod.p=2 -- after",
        expect=(
            "Malformed early option 'loglevel'",
            "Kernel command line: foo bar=1 loglevel=x mod.p=2 -- after console=ttyS0,38400n8r",
            'Unknown kernel command line parameters "foo bar=1", will be passed to user space.',
        ),
    ),
    # A kernel read through a null pointer: the TLB handlers reach the page-fault
    # path, no fixup covers it, and the oops report ends in the panic.
    "oops_null": Case(
        image="vmvorna-test",
        append="panic=1 ktest=traps_null ktest_oops",
        allow=("Kernel panic - not syncing: Fatal exception", "Unable to handle kernel paging request",
               "Oops[#1]:"),
        expect=(
            Expect(r"CPU 0 Unable to handle kernel paging request at virtual address 00000000, "
                   r"epc == [0-9a-f]{8}, ra == [0-9a-f]{8}$", regex=True),
            Expect(r"Oops\[#1\]:$", regex=True),
            Expect(r"Cause : [0-9a-f]{8} \(ExcCode 02\)$", regex=True),
            Expect(r"BadVA : 00000000$", regex=True),
            "Call Trace:",
            "Kernel panic - not syncing: Fatal exception",
            "Rebooting in 1 seconds..",
        ),
        expect_exit=True,
        timeout=30.0,
    ),
    # The cache-error vector entered on purpose: the cache error state, then the panic.
    "cache_error": Case(
        image="vmvorna-test",
        append="panic=1 ktest=traps_cache_error ktest_oops",
        allow=("Kernel panic - not syncing: Can't handle the cache error!",),
        expect=(
            "Cache error exception:",
            Expect(r"cp0_errorepc == [0-9a-f]{8}$", regex=True),
            Expect(r"c0_cacheerr == [0-9a-f]{8}$", regex=True),
            Expect(r"Decoded c0_cacheerr: (primary|secondary) cache fault in (data|insn) reference\.$",
                   regex=True),
            "Error bits: ",
            Expect(r"IDX: 0x[0-9a-f]{8}$", regex=True),
            "Kernel panic - not syncing: Can't handle the cache error!",
            "Rebooting in 1 seconds..",
        ),
        expect_exit=True,
        timeout=60.0,
    ),
    # A kernel fault that nothing fixes up: the oops report, then the panic, and
    # with "panic=1" the restart.
    "oops_report": Case(
        image="vmvorna-test",
        append="panic=1 ktest=traps_oops ktest_oops",
        allow=("Kernel panic - not syncing: Fatal exception",),
        expect=(
            Expect(r"Kernel unaligned instruction access\[#1\]:$", regex=True),
            # The suites run in process 1, named after the boot task until it
            # executes a program.
            "CPU: 0 UID: 0 PID: 1 Comm: swapper/0",
            Expect(r"\$ 0   : 00000000 [0-9a-f]{8} [0-9a-f]{8} [0-9a-f]{8}$", regex=True),
            Expect(r"\$24   : [0-9a-f]{8} [0-9a-f]{8} {18}$", regex=True),
            Expect(r"Hi    : [0-9a-f]{8}$", regex=True),
            Expect(r"epc   : [0-9a-f]{8} ", regex=True),
            Expect(r"Status: [0-9a-f]{8}\tKERNEL EXL ", regex=True),
            Expect(r"Cause : [0-9a-f]{8} \(ExcCode 04\)$", regex=True),
            Expect(r"BadVA : [0-9a-f]{8}$", regex=True),
            Expect(r"PrId  : [0-9a-f]{8} \(MIPS ", regex=True),
            "Process swapper/0 (pid: 1, ",
            "Stack : ",
            "Call Trace:",
            "Code: ",
            "Kernel panic - not syncing: Fatal exception",
            "Rebooting in 1 seconds..",
        ),
        expect_exit=True,
        timeout=30.0,
    ),
    # Architecture setup: the board's tree names the machine, DMA coherency is
    # decided, and without a RAM disk the initrd is disabled; then the saved line
    # and the report of the words passed to the first program.
    "setup_arch": Case(
        append="foo bar=1",
        expect=(
            "@cpu",
            "MIPS: machine is mti,malta",
            "Software DMA cache coherency enabled",
            "Initrd not found or empty - disabling initrd",
            Expect(r"Kernel command line: foo bar=1 console=ttyS0,38400n8r$", regex=True),
            'Unknown kernel command line parameters "foo bar=1", will be passed to user space.',
        ),
        per_config={c: {"cpu": [CPU_LINE[c]]} for c in ALL_CONFIGS},
    ),
    # QEMU hands a RAM disk over as sign-extended "rd_start=" and "rd_size=" words
    # in front of the -append text; the start is a 32-bit cached address.
    "initrd": Case(
        append="x",
        initrd_size=4096,
        expect=(
            Expect(r"Initial ramdisk at: 0x8[0-9a-f]{4}000 \(4096 bytes\)$", regex=True),
            Expect(r"Kernel command line: rd_start=0xffffffff8[0-9a-f]{4}000 rd_size=4096 x "
                   r"console=ttyS0,38400n8r$", regex=True),
        ),
    ),
    # "mem" replaces the memory the board reported.
    "mem_option": Case(
        append="mem=64M memblock=debug",
        expect=(
            "User-defined physical RAM map overwrite",
            " memory.cnt  = 0x1",
            " memory[0x0]\t[0x00000000-0x03ffffff], 0x04000000 bytes flags: 0x0",
            "Kernel command line: mem=64M memblock=debug console=ttyS0,38400n8r",
        ),
    ),
    # Early options given without a value: each handler copes with the missing
    # text, the malformed ones are reported, and the boot goes on.
    "bare_early_options": Case(
        append="mem memmap rd_start rd_size loglevel hostname oops panic_on_taint log_buf_len "
               "cca memblock coherentio",
        expect=(
            "mem parameter is empty, do nothing",
            "Malformed early option 'mem'",
            "Malformed early option 'memmap'",
            "Malformed early option 'rd_start'",
            "Malformed early option 'rd_size'",
            "Malformed early option 'loglevel'",
            "Hardware DMA cache coherency (command line)",
            "Kernel command line: mem memmap rd_start",
        ),
    ),
    # Interrupt controllers from the device tree: the processor's lines, then
    # (on the P5600) the GIC, then the i8259 pair, cascaded on processor line 2
    # (interrupt 18) or on the GIC's shared interrupt 3.
    "irq_controllers": Case(
        expect=("NR_IRQS: 256", "@cascade"),
        per_config={
            "up": {"cascade": ["i8259: cascaded on IRQ 18"]},
            "mt": {"cascade": ["i8259: cascaded on IRQ 18"]},
            "gic": {"cascade": [Expect(r"i8259: cascaded on IRQ (?!18$)\d+$", regex=True)]},
        },
    ),
    # QEMU's monitor hands over "rngseed": credited during architecture setup, it
    # makes the generator ready before the command line is even printed.
    "random_seeded": Case(
        expect=(
            "random: crng init done",
            "Kernel command line: ",
            "This architecture does not have kernel memory protection.",
        ),
    ),
    # A seed the boot loader gave is mixed but not credited: the generator is not
    # ready when booting ends.
    "random_untrusted": Case(
        append="random.trust_bootloader=0",
        expect=(
            "Kernel command line: random.trust_bootloader=0",
            "This architecture does not have kernel memory protection.",
        ),
        forbid=("random: crng init done",),
    ),
    # Then a caller that waits for the generator makes it ready by the jitter
    # it provokes, and the line comes.
    "random_wait": Case(
        image="vmvorna-test",
        append="random.trust_bootloader=0 ktest=random_wait ktest_random_wait",
        ktest=True,
        expect=("random: crng init done",),
    ),
    # The RTC's interrupt end to end through the cascade, with the debug-level
    # report of the spurious i8259 line the suite provokes.
    "irq_ktest": Case(
        image="vmvorna-test",
        append="loglevel=8 ktest=irq",
        ktest=True,
        expect=("i8259: cascaded on IRQ ", "spurious 8259A interrupt: IRQ15."),
    ),
    # The timer-migration hierarchy: built with two processors (mt), where a
    # global timer of idle CPU 1 fires from CPU 0's soft interrupt; absent with one.
    "timer_migration": Case(
        image="vmvorna-test",
        append="ktest=timer_migration",
        ktest=True,
        configs=("mt",),
        expect=(
            "Timer migration: 1 hierarchy levels; 8 children per group; 1 crossnode level",
            Expect(r"ok \d+ - timer_migration.global_timer_of_idle_cpu$", regex=True),
        ),
    ),
    "timer_migration_one_cpu": Case(
        image="vmvorna-test",
        append="ktest=timer_migration",
        ktest=True,
        configs=("up", "gic"),
        forbid=("Timer migration",),
        expect=(Expect(r"ok \d+ - timer_migration.global_timer_of_idle_cpu$", regex=True),),
    ),
    # A clock source that asks to be checked and runs 10 % fast: the watchdog
    # reports the skew against the board's counter and "kwatchdog" re-rates it.
    "clocksource_watchdog": Case(
        image="vmvorna-test",
        append="ktest=clocksource_watchdog",
        ktest=True,
        expect=(
            Expect(r"clocksource: timekeeping watchdog on CPU\d+: Marking clocksource 'ktest-skewed' as "
                   r"unstable because the skew is too large:$", regex=True),
            Expect(r"clocksource:\s+'(MIPS|GIC)' wd_nsec: \d+ wd_now: [0-9a-f]+ wd_last: [0-9a-f]+ mask: [0-9a-f]+$",
                   regex=True),
            Expect(r"clocksource:\s+'ktest-skewed' cs_nsec: \d+ cs_now: [0-9a-f]+ cs_last: [0-9a-f]+ "
                   r"mask: ffffffffffffffff$", regex=True),
            Expect(r"clocksource:\s+Clocksource 'ktest-skewed' skewed \d+ ns \(\d+ ms\) over watchdog "
                   r"'(MIPS|GIC)' interval of \d+ ns \(\d+ ms\)$", regex=True),
            Expect(r"clocksource:\s+'(MIPS|GIC)' \(not 'ktest-skewed'\) is current clocksource\.$", regex=True),
            Expect(r"ok \d+ - clocksource_watchdog.skewed_source_rerated$", regex=True),
        ),
    ),
}

# Neighbours of "earlycon_malformed", which silenced the boot the same way: each
# is refused (an unknown driver name quietly, as a "console=" word naming no
# early driver is) and the board's early console serves the whole boot.
EARLYCON_REFUSED = {
    "junk_after_address": ("uart8250,io,0x3fz", True),
    "port_beyond_window": ("uart8250,io,0x10000000", True),
    "no_address": ("uart8250,io", True),
    "empty": ("", True),
    "unknown_name": ("foo", False),
}
for _name, (_value, _malformed) in EARLYCON_REFUSED.items():
    CASES[f"earlycon_refused_{_name}"] = Case(
        append=f"earlycon={_value}",
        expect=(
            "Vorna version ",
            *(["Malformed early option 'earlycon'"] if _malformed else []),
            "earlycon: uart8250 at I/O port 0x3f8 (options '38400n8')",
            "No early console from the command line, using uart8250,io,0x3f8,38400n8",
            f"Kernel command line: earlycon={_value} console=ttyS0,38400n8r",
            Expect(r"Memory: \d+K/\d+K available", regex=True),
        ),
    )


# User programs: tests/system/<name>.cpp, built with the user-space runtime and
# carried by the test image at "/test/<name>". Each boots as init ("init=/test/
# <name>"); its cases report like an in-kernel suite's (a failing case, then one
# "N passed, N failed" line), and init's exit ends the run: the kernel's
# "Attempted to kill init!" panic must carry status 0, any other fails. Every
# program also runs under qemu-mips (tests/system/CMakeLists.txt), with
# VORNA_PEER=qemu-mips in its environment: a case that cannot run there says so
# with GTEST_SKIP. Init cannot be killed, so cases that end a process by a
# signal's default action run it in a child. A program boots here once its
# entry below is added.
@dataclass
class Program:
    append: str = ""  # more command-line words
    expect: tuple = ()  # console lines before the summary, in order
    configs: tuple = ALL_CONFIGS
    allow: tuple = ()
    timeout: float = 120.0
    once: tuple = ()  # lines the program provokes more than once, logged once


def init_exit(status):
    """The panic that ends every boot whose init program exits with `status`."""
    return f"Attempted to kill init! exitcode=0x{status:08x}"


PROGRAMS = {
    # Descriptors 1 and 2 reach the console; bad descriptors and buffers fail.
    "smoke": Program(),
    # The system-call ABI: numbers, the v0/a3 encoding, stack arguments, the
    # indirect call, sysmips, the thread pointer, mmap offsets.
    "entry_abi": Program(),
    # Anonymous faults, copy on write, protection faults; a child reading
    # address 0 is logged.
    "fault_test": Program(expect=(
        "do_page_fault(): sending SIGSEGV to fault_test for invalid read access from 00000000",)),
    # Fork, exit statuses, waiting, vfork, the clone tables, the child-tid words, orphans.
    "proc_process": Program(),
    # mmap, munmap, brk and stack growth.
    "vma_mmap": Program(),
    # Senders, restarts, handler flags, queueing, forced and fatal signals, the
    # signal calls' rules; children killed by reading address 0 are logged.
    "signal_test": Program(expect=(
        "do_page_fault(): sending SIGSEGV to signal_test for invalid read access from 00000000",)),
    # Signal frames: registers through sigreturn, the handler's frame and
    # stack, bad frames on the way back.
    "sigframe_test": Program(),
    # The vDSO, its clock data pages and the GIC's user page.
    "vdso_test": Program(),
    # mremap's growth, moves and refusals, msync's flags and holes,
    # remap_file_pages on a private mapping; the refusals' warnings come once
    # however often they are provoked.
    "mremap_test": Program(once=(
        "mremap_test (1): attempted to duplicate a private mapping with mremap.  This is not supported.",
        "mmap: mremap_test (1) uses deprecated remap_file_pages() syscall. "
        "See Documentation/mm/remap_file_pages.rst.")),
}

for _name, _p in PROGRAMS.items():
    CASES[f"user_{_name}"] = Case(
        image="vmvorna-test",
        append=f"init=/test/{_name} {_p.append}".strip(),
        ktest=True,
        expect=(f"Run /test/{_name} as init process", *_p.expect,
                Expect(init_exit(0), stamped=False)),
        configs=_p.configs,
        allow=(init_exit(0), *_p.allow),
        timeout=_p.timeout,
        once=_p.once,
    )

# Process entry as the runtime's crt_check sees it when started as init: the
# words after "--" are its arguments, an unknown word with "=" its environment,
# and main's result 40 + argc its exit status. The board appends its console
# word to a command line that names none, after any "--": named first, it
# stays out of the arguments (argc 3); left to the board, it is the last one.
def _crt_check(append, args):
    return Case(
        image="vmvorna-test",
        append=append,
        expect=(
            "Run /test/crt_check as init process",
            *(Expect(f"^{re.escape(line)}$", regex=True, stamped=False)
              for line in (str(1 + len(args)), "/test/crt_check", *args, "VORNA_CHECK=yes")),
            Expect(init_exit((41 + len(args)) << 8), stamped=False),
        ),
        allow=(init_exit((41 + len(args)) << 8),),
    )


CASES["user_crt_check"] = _crt_check("console=ttyS0,38400n8r init=/test/crt_check VORNA_CHECK=yes -- a b",
                                     ("a", "b"))
CASES["user_crt_check_board_console"] = _crt_check("init=/test/crt_check VORNA_CHECK=yes -- a b",
                                                   ("a", "b", "console=ttyS0,38400n8r"))
# "rdinit=" naming a program that exists: it runs from the initial file
# system, and no root is prepared.
CASES["user_rdinit"] = Case(
    image="vmvorna-test",
    append="rdinit=/test/smoke",
    ktest=True,
    expect=("Run /test/smoke as init process", Expect(init_exit(0), stamped=False)),
    allow=(init_exit(0),),
    forbid=("check access for rdinit",),
)

# Choosing the init program. Without a file system only the test image's
# programs exist: "init=" naming anything else panics with -2 and tries no
# default, and without "init=" the four defaults are tried in order (each
# missing, so quietly) before the panic.
CASES["init_missing"] = Case(
    image="vmvorna-test",
    append="init=/nonexistent",
    expect=(
        "check access for rdinit=/init failed: -2, ignoring",
        "Run /nonexistent as init process",
        "Kernel panic - not syncing: Requested init /nonexistent failed (error -2).",
    ),
    allow=("Requested init /nonexistent failed (error -2).",),
    forbid=("/sbin/init", "Starting init:"),
)
CASES["init_none"] = Case(
    expect=(
        "check access for rdinit=/init failed: -2, ignoring",
        *(f"Run {p} as init process" for p in ("/sbin/init", "/etc/init", "/bin/init", "/bin/sh")),
        "Kernel panic - not syncing: No working init found.  Try passing init= option to kernel. "
        "See Vorna Documentation/admin-guide/init.rst for guidance.",
    ),
    allow=("No working init found.",),
    forbid=("Starting init:",),
)
# A file that is no program: "init=" naming it panics with -ENOEXEC; named by
# "rdinit=", it fails, start-up says so and goes on to "init=".
CASES["init_not_elf"] = Case(
    image="vmvorna-test",
    append="init=/test/not_elf",
    expect=(
        "Run /test/not_elf as init process",
        "Kernel panic - not syncing: Requested init /test/not_elf failed (error -8).",
    ),
    allow=("Requested init /test/not_elf failed (error -8).",),
)
CASES["user_rdinit_not_elf"] = Case(
    image="vmvorna-test",
    append="rdinit=/test/not_elf init=/test/smoke",
    ktest=True,
    expect=(
        "Run /test/not_elf as init process",
        "Failed to execute /test/not_elf (error -8)",
        "Run /test/smoke as init process",
        Expect(init_exit(0), stamped=False),
    ),
    allow=(init_exit(0),),
    forbid=("check access for rdinit",),
)
