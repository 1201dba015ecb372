// Runner of the in-kernel test suites (test images only). "ktest=all" or
// "ktest=name,name" on the command line selects suites; each case reports one
// "ok N - suite.case" or "not ok N - suite.case" line, then a summary line, and
// the board restarts so that an emulator run ends by itself.
#include <vorna/cpumask.h>
#include <vorna/init.h>
#include <vorna/ktest.h>
#include <vorna/printk.h>
#include <vorna/reboot.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

#include "internals.h"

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

bool ktest_failed()
{
	return case_failures != 0;
}

namespace {

void format_value(char *buf, size_t size, ktest_value v)
{
	unsigned long long bits = v.bits;

	switch (v.kind) {
	case ktest_value::SIGNED:
		snprintf(buf, size, "%lld", static_cast<long long>(bits));
		break;
	case ktest_value::UNSIGNED:
		if (bits > 9)
			snprintf(buf, size, "%llu (%#llx)", bits, bits);
		else
			snprintf(buf, size, "%llu", bits);
		break;
	case ktest_value::BOOL:
		snprintf(buf, size, "%s", bits ? "true" : "false");
		break;
	case ktest_value::POINTER:
		if (bits)
			snprintf(buf, size, "%#llx", bits);
		else
			snprintf(buf, size, "nullptr");
		break;
	}
}

// One side of a failed comparison; a literal, whose value is its text, is not repeated.
void print_side(const char *expr, ktest_value v)
{
	char text[48];

	format_value(text, sizeof(text), v);
	if (strcmp(text, expr))
		pr_info("    #   %s = %s\n", expr, text);
}

}

void ktest_fail_eq(const char *file, int line, const char *expr_a, const char *expr_b,
		   ktest_value a, ktest_value b)
{
	case_failures++;
	pr_info("    # %s:%d: expected %s == %s\n", file, line, expr_a, expr_b);
	print_side(expr_a, a);
	print_side(expr_b, b);
}

void ktest_bench_report(const char *name, unsigned long cycles, unsigned int ops)
{
	pr_info("bench: %s: %lu cycles per %u\n", name, cycles, ops);
}

unsigned int ktest_run(const char *list, const ktest_suite *const *first,
		       const ktest_suite *const *last)
{
	unsigned int n = 0, passed = 0, failed = 0;

	for (auto *s = first; s < last; s++) {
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
	return failed;
}

void ktest_main(const char *command_line)
{
	const char *list = find_selection(command_line);

	if (!list)
		return;
	// Suites bind their threads to the runner's processor and measure them
	// against it: keep the runner on the boot processor, where the board's
	// interrupts arrive, or wake-up placement and balancing would move it
	// between a case's steps.
	set_cpus_allowed_ptr(get_current(), cpumask_of(0));
	ktest_run(list, __ktest_suites_start, __ktest_suites_end);
	machine_restart(nullptr);
}
