// The part of the GoogleTest interface that portable tests use, for programs
// built with the user-space runtime: TEST, EXPECT_/ASSERT_ {EQ, NE, LT, LE, GT,
// GE, TRUE, FALSE, STREQ, STRNE} and "<< message" after any of them, and
// GTEST_SKIP() << "why" to leave a case that cannot run here (it counts as
// skipped, neither passed nor failed).
//
// TEST leaves a pointer to a constant case record in the ".gtest.cases"
// section; the runner (usr/lib/gtest.cpp, which holds main) walks the section,
// so no global constructor is involved.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace testing {

// Text streamed after an assertion; what does not fit is cut off.
class Message {
public:
	Message() { buf_[0] = '\0'; }

	Message &operator<<(const char *s);
	Message &operator<<(char *s) { return *this << static_cast<const char *>(s); }
	Message &operator<<(char c);
	Message &operator<<(bool b);
	Message &operator<<(signed char v) { return *this << static_cast<long long>(v); }
	Message &operator<<(unsigned char v) { return *this << static_cast<unsigned long long>(v); }
	Message &operator<<(short v) { return *this << static_cast<long long>(v); }
	Message &operator<<(unsigned short v) { return *this << static_cast<unsigned long long>(v); }
	Message &operator<<(int v) { return *this << static_cast<long long>(v); }
	Message &operator<<(unsigned int v) { return *this << static_cast<unsigned long long>(v); }
	Message &operator<<(long v) { return *this << static_cast<long long>(v); }
	Message &operator<<(unsigned long v) { return *this << static_cast<unsigned long long>(v); }
	Message &operator<<(long long v);
	Message &operator<<(unsigned long long v);
	Message &operator<<(const void *p);
	Message &operator<<(decltype(nullptr)) { return *this << "(null)"; }
	template <typename T>
	Message &operator<<(T *p) { return *this << static_cast<const void *>(p); }

	const char *c_str() const { return buf_; }
	bool empty() const { return !len_; }

private:
	void append(const char *s, size_t n);

	char buf_[512];
	size_t len_ = 0;
};

namespace internal {

struct TestCase {
	const char *suite;
	const char *name;
	void (*body)();
};

// The outcome of one check: success, or the failure's description.
class AssertionResult {
public:
	explicit AssertionResult(bool ok) : ok_(ok) {}
	explicit operator bool() const { return ok_; }
	Message &text() { return text_; }
	const Message &text() const { return text_; }

private:
	bool ok_;
	Message text_;
};

// Reports a failed check, with the streamed message, and marks the running test failed.
class AssertHelper {
public:
	AssertHelper(const char *file, int line, const AssertionResult &result)
		: file_(file), line_(line), result_(result) {}
	void operator=(const Message &message) const;

private:
	const char *file_;
	int line_;
	const AssertionResult &result_;
};

// Marks the running test skipped and prints the streamed reason.
class SkipHelper {
public:
	void operator=(const Message &message) const;
};

void print_string(Message &m, const char *s);

// Renders a checked value: integers, characters, booleans, enums, pointers and
// C strings as such, anything else by its size.
template <typename T>
void print_value(Message &m, const T &v)
{
	if constexpr (__is_same(T, char))
		m << '\'' << v << "' (" << static_cast<int>(v) << ")";
	else if constexpr (__is_same(T, bool) || __is_same(T, decltype(nullptr)))
		m << v;
	else if constexpr (__is_enum(T))
		m << static_cast<__underlying_type(T)>(v);
	else if constexpr (__is_integral(T))
		m << v;
	else if constexpr (__is_same(T, const char *) || __is_same(T, char *))
		print_string(m, v);
	else if constexpr (__is_pointer(T))
		m << static_cast<const void *>(v);
	else if constexpr (__is_array(T))
		print_value(m, &v[0]);
	else
		m << "<" << static_cast<unsigned int>(sizeof(T)) << "-byte object>";
}

template <typename T1, typename T2>
AssertionResult eq_failure(const char *e1, const char *e2, const T1 &v1, const T2 &v2)
{
	AssertionResult r(false);
	r.text() << "Expected equality of these values:\n  " << e1 << "\n    Which is: ";
	print_value(r.text(), v1);
	r.text() << "\n  " << e2 << "\n    Which is: ";
	print_value(r.text(), v2);
	return r;
}

template <typename T1, typename T2>
AssertionResult op_failure(const char *op, const char *e1, const char *e2, const T1 &v1, const T2 &v2)
{
	AssertionResult r(false);
	r.text() << "Expected: (" << e1 << ") " << op << " (" << e2 << "), actual: ";
	print_value(r.text(), v1);
	r.text() << " vs ";
	print_value(r.text(), v2);
	return r;
}

// Mixed signedness compares as the language does, as GoogleTest's own checks do.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wsign-compare"

template <typename T1, typename T2>
AssertionResult cmp_eq(const char *e1, const char *e2, const T1 &v1, const T2 &v2)
{
	return v1 == v2 ? AssertionResult(true) : eq_failure(e1, e2, v1, v2);
}

#define GTEST_CMP_HELPER_(fn, op)                                                          \
	template <typename T1, typename T2>                                                \
	AssertionResult fn(const char *e1, const char *e2, const T1 &v1, const T2 &v2)     \
	{                                                                                  \
		return v1 op v2 ? AssertionResult(true) : op_failure(#op, e1, e2, v1, v2); \
	}

GTEST_CMP_HELPER_(cmp_ne, !=)
GTEST_CMP_HELPER_(cmp_lt, <)
GTEST_CMP_HELPER_(cmp_le, <=)
GTEST_CMP_HELPER_(cmp_gt, >)
GTEST_CMP_HELPER_(cmp_ge, >=)
#undef GTEST_CMP_HELPER_

#pragma clang diagnostic pop

AssertionResult cmp_bool(const char *expr, bool value, bool expected);
AssertionResult cmp_streq(const char *e1, const char *e2, const char *s1, const char *s2);
AssertionResult cmp_strne(const char *e1, const char *e2, const char *s1, const char *s2);

}  // namespace internal
}  // namespace testing

// A failed EXPECT_ reports and goes on; a failed ASSERT_ reports and returns
// from the (void) function it is in. The switch keeps a trailing else of the
// caller's from binding to the if inside.
#define GTEST_CHECK_(result, on_failure)                                               \
	switch (0)                                                                     \
	case 0:                                                                        \
	default:                                                                       \
		if (const ::testing::internal::AssertionResult gtest_ar = (result))    \
			;                                                              \
		else                                                                   \
			on_failure ::testing::internal::AssertHelper(__FILE__, __LINE__, gtest_ar) = \
				::testing::Message()

#define GTEST_NONFATAL_
#define GTEST_FATAL_ return

#define EXPECT_EQ(a, b) GTEST_CHECK_(::testing::internal::cmp_eq(#a, #b, a, b), GTEST_NONFATAL_)
#define EXPECT_NE(a, b) GTEST_CHECK_(::testing::internal::cmp_ne(#a, #b, a, b), GTEST_NONFATAL_)
#define EXPECT_LT(a, b) GTEST_CHECK_(::testing::internal::cmp_lt(#a, #b, a, b), GTEST_NONFATAL_)
#define EXPECT_LE(a, b) GTEST_CHECK_(::testing::internal::cmp_le(#a, #b, a, b), GTEST_NONFATAL_)
#define EXPECT_GT(a, b) GTEST_CHECK_(::testing::internal::cmp_gt(#a, #b, a, b), GTEST_NONFATAL_)
#define EXPECT_GE(a, b) GTEST_CHECK_(::testing::internal::cmp_ge(#a, #b, a, b), GTEST_NONFATAL_)
#define EXPECT_TRUE(c) GTEST_CHECK_(::testing::internal::cmp_bool(#c, static_cast<bool>(c), true), GTEST_NONFATAL_)
#define EXPECT_FALSE(c) GTEST_CHECK_(::testing::internal::cmp_bool(#c, static_cast<bool>(c), false), GTEST_NONFATAL_)
#define EXPECT_STREQ(a, b) GTEST_CHECK_(::testing::internal::cmp_streq(#a, #b, a, b), GTEST_NONFATAL_)
#define EXPECT_STRNE(a, b) GTEST_CHECK_(::testing::internal::cmp_strne(#a, #b, a, b), GTEST_NONFATAL_)

#define ASSERT_EQ(a, b) GTEST_CHECK_(::testing::internal::cmp_eq(#a, #b, a, b), GTEST_FATAL_)
#define ASSERT_NE(a, b) GTEST_CHECK_(::testing::internal::cmp_ne(#a, #b, a, b), GTEST_FATAL_)
#define ASSERT_LT(a, b) GTEST_CHECK_(::testing::internal::cmp_lt(#a, #b, a, b), GTEST_FATAL_)
#define ASSERT_LE(a, b) GTEST_CHECK_(::testing::internal::cmp_le(#a, #b, a, b), GTEST_FATAL_)
#define ASSERT_GT(a, b) GTEST_CHECK_(::testing::internal::cmp_gt(#a, #b, a, b), GTEST_FATAL_)
#define ASSERT_GE(a, b) GTEST_CHECK_(::testing::internal::cmp_ge(#a, #b, a, b), GTEST_FATAL_)
#define ASSERT_TRUE(c) GTEST_CHECK_(::testing::internal::cmp_bool(#c, static_cast<bool>(c), true), GTEST_FATAL_)
#define ASSERT_FALSE(c) GTEST_CHECK_(::testing::internal::cmp_bool(#c, static_cast<bool>(c), false), GTEST_FATAL_)
#define ASSERT_STREQ(a, b) GTEST_CHECK_(::testing::internal::cmp_streq(#a, #b, a, b), GTEST_FATAL_)
#define ASSERT_STRNE(a, b) GTEST_CHECK_(::testing::internal::cmp_strne(#a, #b, a, b), GTEST_FATAL_)

#define GTEST_SKIP() return ::testing::internal::SkipHelper() = ::testing::Message()

#define GTEST_CASE_(suite, name, part) suite##_##name##_##part

#define TEST(suite, name)                                                                    \
	static void GTEST_CASE_(suite, name, Test)();                                        \
	static const ::testing::internal::TestCase GTEST_CASE_(suite, name, record) = {      \
		#suite, #name, GTEST_CASE_(suite, name, Test)};                              \
	[[gnu::used, gnu::section(".gtest.cases")]] static const ::testing::internal::TestCase \
		*const GTEST_CASE_(suite, name, entry) = &GTEST_CASE_(suite, name, record);  \
	static void GTEST_CASE_(suite, name, Test)()
