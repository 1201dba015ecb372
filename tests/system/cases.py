"""Boot-test cases: what each boot must print, in order, on each configuration."""
import re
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
    expect: tuple = ()
    per_config: dict = field(default_factory=dict)
    configs: tuple = ALL_CONFIGS
    ktest: bool = False
    allow: tuple = ()
    timeout: float = 60.0

    def expect_for(self, config):
        out = []
        for e in self.expect:
            if isinstance(e, str) and e.startswith("@"):
                out += self.per_config.get(config, {}).get(e[1:], [])
            else:
                out.append(e)
        return [e if isinstance(e, Expect) else Expect(e) for e in out]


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
            "Kernel command line: earlycon=uart8250,io,0x3f8,115200 console=ttyS0,38400n8r",
            "earlycon: uart8250 at I/O port 0x3f8 (options '115200')",
            "printk: legacy bootconsole [uart8250] enabled",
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
    # Every in-kernel suite of the test image.
    "ktest": Case(image="vmvorna-test", append="ktest=all", ktest=True),
}
