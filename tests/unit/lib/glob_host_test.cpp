// Wildcard matching against the C library's fnmatch on many generated patterns
// and names over a small alphabet rich in the special characters.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <vorna/glob.h>

namespace {

// fnmatch knows named classes ("[[:alpha:]]"), reads '\' inside a class as an
// escape, and treats a final lone '\', reversed ranges and a '[' without its ']'
// its own way; patterns that could hold these are left out.
bool comparable(const std::string &pat)
{
	for (size_t i = pat.find('['); i != std::string::npos; i = pat.find('[', i + 1)) {
		size_t first = i + 1 + (i + 1 < pat.size() && pat[i + 1] == '!');
		if (pat.find(']', first + 1) == std::string::npos)
			return false;
	}
	size_t open = pat.find('[');
	if (open != std::string::npos && pat.find('\\', open) != std::string::npos)
		return false;
	if (!pat.empty() && pat.back() == '\\') {
		size_t run = 0;
		for (size_t i = pat.size(); i > 0 && pat[i - 1] == '\\'; i--)
			run++;
		if (run % 2)
			return false;
	}
	for (size_t i = 0; i + 2 < pat.size(); i++)
		if (pat[i + 1] == '-' && pat[i + 2] != ']' && static_cast<unsigned char>(pat[i]) >
		    static_cast<unsigned char>(pat[i + 2]))
			return false;
	return pat.find("[[") == std::string::npos && pat.find("[![") == std::string::npos;
}

}

TEST(GlobHost, AgreesWithFnmatch)
{
	std::mt19937 rng(7);
	const char pat_chars[] = "ab*?[]!-\\";
	const char str_chars[] = "ab-]!*[\\";
	int compared = 0;

	for (int i = 0; i < 300000; i++) {
		std::string pat, str;
		for (int n = rng() % 8; n > 0; n--)
			pat += pat_chars[rng() % (sizeof(pat_chars) - 1)];
		for (int n = rng() % 8; n > 0; n--)
			str += str_chars[rng() % (sizeof(str_chars) - 1)];
		if (!comparable(pat))
			continue;
		compared++;
		bool want = fnmatch(pat.c_str(), str.c_str(), 0) == 0;
		ASSERT_EQ(glob_match(pat.c_str(), str.c_str()), want) << '"' << pat << "\" ~ \"" << str << '"';
		// The length limit is the same as cutting the string there.
		size_t cut = rng() % (str.size() + 2);
		std::string head = str.substr(0, cut);
		ASSERT_EQ(glob_match_len(pat.c_str(), str.c_str(), cut), glob_match(pat.c_str(), head.c_str()))
			<< '"' << pat << "\" ~ \"" << str << "\" " << cut;
	}
	EXPECT_GT(compared, 100000);
}
