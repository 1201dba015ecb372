// The test runner behind <gtest/gtest.h>: runs every case that TEST placed in
// the ".gtest.cases" section, in link order, and exits non-zero on any failure.
// Values are rendered here rather than by the kernel's formatter, so that the
// formatter's own tests do not report through the code they test.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

using testing::internal::TestCase;

extern const TestCase *const __gtest_cases_start[];
extern const TestCase *const __gtest_cases_end[];

namespace {

bool current_failed;
bool current_skipped;

void put(const char *s)
{
	size_t n = strlen(s);
	while (n) {
		ssize_t r = write(1, s, n);
		if (r <= 0)
			return;
		s += r;
		n -= static_cast<size_t>(r);
	}
}

// Digits of v in `base`, written backwards from the end of buf.
char *digits(char *end, unsigned long long v, unsigned int base)
{
	*--end = '\0';
	do {
		*--end = "0123456789abcdef"[v % base];
		v /= base;
	} while (v);
	return end;
}

void put_case(const char *tag, const TestCase *tc)
{
	put(tag);
	put(tc->suite);
	put(".");
	put(tc->name);
	put("\n");
}

}

namespace testing {

void Message::append(const char *s, size_t n)
{
	size_t room = sizeof(buf_) - 1 - len_;
	if (n > room)
		n = room;
	memcpy(buf_ + len_, s, n);
	len_ += n;
	buf_[len_] = '\0';
}

Message &Message::operator<<(const char *s)
{
	if (!s)
		s = "(null)";
	append(s, strlen(s));
	return *this;
}

Message &Message::operator<<(char c)
{
	append(&c, 1);
	return *this;
}

Message &Message::operator<<(bool b)
{
	return *this << (b ? "true" : "false");
}

Message &Message::operator<<(long long v)
{
	char buf[24];
	unsigned long long mag = v < 0 ? 0 - static_cast<unsigned long long>(v) : v;
	char *p = digits(buf + sizeof(buf), mag, 10);
	if (v < 0)
		*--p = '-';
	return *this << p;
}

Message &Message::operator<<(unsigned long long v)
{
	char buf[24];
	*this << digits(buf + sizeof(buf), v, 10);
	if (v >= 10)
		*this << " (0x" << digits(buf + sizeof(buf), v, 16) << ")";
	return *this;
}

Message &Message::operator<<(const void *p)
{
	char buf[12];
	char *d = digits(buf + sizeof(buf), reinterpret_cast<uintptr_t>(p), 16);
	*this << "0x";
	for (size_t n = strlen(d); n < 2 * sizeof(p); n++)
		*this << '0';
	return *this << d;
}

namespace internal {

void print_string(Message &m, const char *s)
{
	if (!s) {
		m << "NULL";
		return;
	}
	m << '"';
	for (; *s; s++) {
		auto c = static_cast<unsigned char>(*s);
		if (c == '"' || c == '\\') {
			m << '\\' << static_cast<char>(c);
		} else if (c >= 0x20 && c < 0x7f) {
			m << static_cast<char>(c);
		} else {
			char buf[4];
			m << "\\x" << digits(buf + sizeof(buf), c, 16);
		}
	}
	m << '"';
}

void AssertHelper::operator=(const Message &message) const
{
	char buf[12];

	current_failed = true;
	put(file_);
	put(":");
	put(digits(buf + sizeof(buf), static_cast<unsigned int>(line_), 10));
	put(": Failure\n");
	put(result_.text().c_str());
	put("\n");
	if (!message.empty()) {
		put(message.c_str());
		put("\n");
	}
}

void SkipHelper::operator=(const Message &message) const
{
	current_skipped = true;
	if (!message.empty()) {
		put(message.c_str());
		put("\n");
	}
}

AssertionResult cmp_bool(const char *expr, bool value, bool expected)
{
	AssertionResult r(value == expected);
	if (!r)
		r.text() << "Value of: " << expr << "\n  Actual: " << value
			 << "\nExpected: " << expected;
	return r;
}

AssertionResult cmp_streq(const char *e1, const char *e2, const char *s1, const char *s2)
{
	if (s1 == s2 || (s1 && s2 && !strcmp(s1, s2)))
		return AssertionResult(true);
	return eq_failure(e1, e2, s1, s2);
}

AssertionResult cmp_strne(const char *e1, const char *e2, const char *s1, const char *s2)
{
	if (s1 == s2 || (s1 && s2 && !strcmp(s1, s2)))
		return op_failure("!=", e1, e2, s1, s2);
	return AssertionResult(true);
}

}  // namespace internal
}  // namespace testing

int main(int argc, char **argv)
{
	unsigned int passed = 0, failed = 0, skipped = 0;
	char buf[12];

	for (const TestCase *const *tc = __gtest_cases_start; tc < __gtest_cases_end; tc++) {
		put_case("[ RUN      ] ", *tc);
		current_failed = false;
		current_skipped = false;
		(*tc)->body();
		if (current_failed) {
			failed++;
			put_case("[  FAILED  ] ", *tc);
		} else if (current_skipped) {
			skipped++;
			put_case("[  SKIPPED ] ", *tc);
		} else {
			passed++;
			put_case("[       OK ] ", *tc);
		}
	}
	put(digits(buf + sizeof(buf), passed, 10));
	put(" passed, ");
	put(digits(buf + sizeof(buf), failed, 10));
	put(" failed");
	if (skipped) {
		put(", ");
		put(digits(buf + sizeof(buf), skipped, 10));
		put(" skipped");
	}
	put("\n");
	if (!passed && !failed && !skipped) {
		// A test program without cases lost them on the way: fail it.
		put("no test cases linked in\n");
		return 1;
	}
	return failed ? 1 : 0;
}
