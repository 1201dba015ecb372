// Runner of the in-kernel test suites (test images only). "ktest=all" or
// "ktest=name,name" on the command line selects suites; each case reports one
// "ok N - suite.case" or "not ok N - suite.case" line, then a summary line, and
// the board restarts so that an emulator run ends by itself.
#include <vorna/init.h>
#include <vorna/ktest.h>
#include <vorna/printk.h>
#include <vorna/reboot.h>
#include <vorna/string.h>

extern const ktest_suite *const __ktest_suites_start[], *const __ktest_suites_end[];

namespace {

unsigned int case_failures;

// Is `name` one of the comma-separated names in `list` (which ends at a blank)?
bool selected(const char *list, const char *name)
{
	size_t n = strlen(name);

	while (*list && *list != ' ') {
		const char *end = list;
		while (*end && *end != ',' && *end != ' ')
			end++;
		if ((static_cast<size_t>(end - list) == n && !strncmp(list, name, n)) ||
		    (end - list == 3 && !strncmp(list, "all", 3)))
			return true;
		list = *end == ',' ? end + 1 : end;
	}
	return false;
}

const char *find_selection(const char *command_line)
{
	for (const char *p = command_line; p && *p; p++) {
		if ((p == command_line || p[-1] == ' ') && !strncmp(p, "ktest=", 6))
			return p + 6;
	}
	return nullptr;
}

// The selection is read from the whole command line when the suites run; the
// option is claimed here only so that it is not passed on to user space.
int __init ktest_setup(char *)
{
	return 1;
}
__setup("ktest=", ktest_setup);

}

void ktest_fail(const char *file, int line, const char *expr)
{
	case_failures++;
	pr_info("    # %s:%d: expected %s\n", file, line, expr);
}

void ktest_bench_report(const char *name, unsigned long cycles, unsigned int ops)
{
	pr_info("bench: %s: %lu cycles per %u\n", name, cycles, ops);
}

void ktest_main(const char *command_line)
{
	const char *list = find_selection(command_line);
	unsigned int n = 0, passed = 0, failed = 0;

	if (!list)
		return;
	for (auto *s = __ktest_suites_start; s < __ktest_suites_end; s++) {
		const ktest_suite *suite = *s;
		if (!selected(list, suite->name))
			continue;
		for (unsigned int i = 0; i < suite->count; i++) {
			case_failures = 0;
			suite->cases[i].run();
			n++;
			if (case_failures) {
				failed++;
				pr_info("not ok %u - %s.%s\n", n, suite->name, suite->cases[i].name);
			} else {
				passed++;
				pr_info("ok %u - %s.%s\n", n, suite->name, suite->cases[i].name);
			}
		}
	}
	pr_info("%u passed, %u failed\n", passed, failed);
	machine_restart(nullptr);
}
