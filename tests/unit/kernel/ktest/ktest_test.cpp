// The in-kernel test macros and their runner: comparisons by value whatever the
// integer types, a failed comparison printed with both expressions and both
// values, KTEST_ASSERT ending its case, and the runner's per-case report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <test_support.h>
#include <vorna/reboot.h>

#include "kernel/ktest/internals.h"

// ktest_main's section bounds and restart: the tests run suites through ktest_run.
extern const ktest_suite *const __ktest_suites_start[], *const __ktest_suites_end[];
const ktest_suite *const __ktest_suites_start[1] = {};
const ktest_suite *const __ktest_suites_end[1] = {};
void machine_restart(char *) { abort(); }

namespace {

enum colour : unsigned char { RED = 1, GREEN = 200 };
enum class level : int { LOW = -3, HIGH = 3 };

TEST(ktest, integers_compare_by_value)
{
	EXPECT_TRUE(ktest_equal(-1, -1ll));
	EXPECT_TRUE(ktest_equal(static_cast<s8>(-1), -1));
	EXPECT_TRUE(ktest_equal(static_cast<u8>(255), 255));
	EXPECT_TRUE(ktest_equal(3, 3ull));
	EXPECT_TRUE(ktest_equal(0xffffffffu, 0xffffffffull));
	// Where the language would convert the negative side to unsigned.
	EXPECT_FALSE(ktest_equal(-1, 0xffffffffu));
	EXPECT_FALSE(ktest_equal(0xffffffffffffffffull, -1ll));
	EXPECT_FALSE(ktest_equal(static_cast<u8>(255), static_cast<s8>(-1)));
	EXPECT_FALSE(ktest_equal(0x100000000ull, 0u));
	EXPECT_TRUE(ktest_equal(GREEN, GREEN));
	EXPECT_FALSE(ktest_equal(level::LOW, level::HIGH));
	int x = 0;
	EXPECT_TRUE(ktest_equal(&x, &x));
	EXPECT_FALSE(ktest_equal(&x, nullptr));
}

int calls;
int counted(int v) { calls++; return v; }
const char *no_name;
const int *seen_address;
int assert_line;
bool reached_after_assert, reached_after_helper, reached_after_check;

void comparisons_fail()
{
	unsigned int err = -22u;
	int *p = nullptr;
	int v = 7;

	seen_address = &v;
	KTEST_EXPECT_EQ(counted(2) + 1, 4);
	KTEST_EXPECT_EQ(err, 0u);
	KTEST_EXPECT_EQ(counted(-5), v);
	KTEST_EXPECT_EQ(no_name == nullptr, false);
	KTEST_EXPECT_EQ(p, &v);
	KTEST_EXPECT_EQ(level::LOW, level::HIGH);
	KTEST_EXPECT_EQ(static_cast<colour>(GREEN), RED);
}

void comparisons_pass()
{
	int v = 7;

	KTEST_EXPECT_EQ(counted(7), v);
	KTEST_EXPECT_EQ(&v, &v);
	KTEST_EXPECT_EQ(no_name, nullptr);
	KTEST_ASSERT_EQ(counted(-1), -1);
	KTEST_ASSERT(v == 7);
}

void assert_ends_case()
{
	assert_line = __LINE__ + 1;
	KTEST_ASSERT(no_name);
	reached_after_assert = true;
}

void helper_asserts()
{
	KTEST_ASSERT_EQ(counted(1), 2);
}

// A void helper's assertion ends the helper; the case asks whether to go on.
void assert_in_helper()
{
	helper_asserts();
	reached_after_helper = true;
	KTEST_ASSERT(!ktest_failed());
	reached_after_check = true;
}

const ktest_case cases[] = {
	{"comparisons_fail", comparisons_fail},
	{"comparisons_pass", comparisons_pass},
	{"assert_ends_case", assert_ends_case},
	{"assert_in_helper", assert_in_helper},
};
const ktest_suite macros = {"macros", cases, 4};
const ktest_suite other = {"other", cases, 1};
const ktest_suite *const suites[] = {&other, &macros};

// The log's lines, each check's file and line number cut to "FILE:N".
std::vector<std::string> log_lines()
{
	std::vector<std::string> lines;
	std::string text = test_log_text();
	size_t at = 0, end;

	while ((end = text.find('\n', at)) != std::string::npos) {
		std::string line = text.substr(at, end - at);
		size_t file = line.find("ktest_test.cpp:");
		if (file != std::string::npos) {
			size_t colon = line.find(':', file + 15);
			line = line.substr(0, 6) + "FILE:N" + line.substr(colon);
		}
		lines.push_back(line);
		at = end + 1;
	}
	return lines;
}

TEST(ktest, runner_reports_each_case)
{
	calls = 0;
	test_log_clear();
	EXPECT_EQ(ktest_run("macros", suites, suites + 2), 3u);
	// Each side once: two calls in the failing case, two in the passing one,
	// one in the helper.
	EXPECT_EQ(calls, 5);
	EXPECT_FALSE(reached_after_assert);
	EXPECT_TRUE(reached_after_helper);
	EXPECT_FALSE(reached_after_check);

	char address[32];
	snprintf(address, sizeof(address), "%#lx", reinterpret_cast<unsigned long>(seen_address));
	std::vector<std::string> want = {
		"    # FILE:N: expected counted(2) + 1 == 4",
		"    #   counted(2) + 1 = 3",
		"    # FILE:N: expected err == 0u",
		"    #   err = 4294967274 (0xffffffea)",
		"    #   0u = 0",
		"    # FILE:N: expected counted(-5) == v",
		"    #   counted(-5) = -5",
		"    #   v = 7",
		"    # FILE:N: expected no_name == nullptr == false",
		"    #   no_name == nullptr = true",
		"    # FILE:N: expected p == &v",
		"    #   p = nullptr",
		std::string("    #   &v = ") + address,
		"    # FILE:N: expected level::LOW == level::HIGH",
		"    #   level::LOW = -3",
		"    #   level::HIGH = 3",
		"    # FILE:N: expected static_cast<colour>(GREEN) == RED",
		"    #   static_cast<colour>(GREEN) = 200 (0xc8)",
		"    #   RED = 1",
		"not ok 1 - macros.comparisons_fail",
		"ok 2 - macros.comparisons_pass",
		"    # FILE:N: expected no_name",
		"not ok 3 - macros.assert_ends_case",
		"    # FILE:N: expected counted(1) == 2",
		"    #   counted(1) = 1",
		"    # FILE:N: expected !ktest_failed()",
		"not ok 4 - macros.assert_in_helper",
		"1 passed, 3 failed",
	};
	EXPECT_EQ(log_lines(), want);
	// The file and line are those of the check.
	std::string line = ":" + std::to_string(assert_line) + ": expected no_name\n";
	EXPECT_NE(strstr(test_log_text(), ("ktest_test.cpp" + line).c_str()), nullptr);
}

}
