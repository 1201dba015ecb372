// Wildcard matching with single-level backtracking: a mismatch goes back to just
// after the most recent '*' and lets that '*' take one more character. A '*'
// can stand for any run, so this finds a match whenever one exists.
#include <vorna/glob.h>

namespace {

// The class that starts at pat ('['): on success *match says whether c is a
// member and *end points past the closing ']'. False when the pattern ends
// inside the class; the '[' is then an ordinary character.
bool parse_class(const char *pat, u8 c, bool *match, const char **end)
{
	const char *p = pat + 1;
	bool inverted = *p == '!';
	bool found = false;

	if (inverted)
		p++;
	// The first span may begin with ']', which then is a member.
	for (bool first = true;; first = false) {
		u8 a = static_cast<u8>(*p);
		if (a == '\0')
			return false;
		if (a == ']' && !first)
			break;
		u8 b = a;
		// A range a-b, unless the '-' stands right before the closing ']'.
		if (p[1] == '-' && p[2] != ']') {
			if (p[2] == '\0')
				return false;
			b = static_cast<u8>(p[2]);
			p += 3;
		} else {
			p += 1;
		}
		if (a <= c && c <= b)
			found = true;
	}
	*match = found != inverted;
	*end = p + 1;
	return true;
}

bool glob_match_str(const char *pat, const char *str, size_t len)
{
	const char *back_pat = nullptr;	// just after the most recent '*'
	size_t back_pos = 0;		// where that '*' last let the rest start
	size_t pos = 0;

	for (;;) {
		// The limit ends the string as a NUL would; nothing past a NUL is read.
		u8 c = pos < len ? static_cast<u8>(str[pos]) : '\0';
		u8 d = static_cast<u8>(*pat);
		const char *next = pat + 1;
		bool matched;

		if (d == '*') {
			if (*next == '\0')
				return true;		// a final '*' takes the rest at once
			back_pat = next;
			back_pos = pos;
			pat = next;
			continue;
		}
		if (d == '?') {
			matched = c != '\0';
		} else if (d == '[' && parse_class(pat, c, &matched, &next)) {
			// A class never matches the end of the string.
			matched = matched && c != '\0';
		} else {
			if (d == '\\') {
				d = static_cast<u8>(pat[1]);
				if (d != '\0')
					next = pat + 2;
			}
			// The pattern's end (or a final lone '\') matches only the string's end.
			if (d == '\0' && c == '\0')
				return true;
			matched = d != '\0' && c == d;
		}
		if (matched) {
			pat = next;
			pos++;
			continue;
		}
		if (c == '\0' || !back_pat)
			return false;
		pat = back_pat;
		pos = ++back_pos;
	}
}

}

bool glob_match(const char *pat, const char *str)
{
	return glob_match_str(pat, str, SIZE_MAX);
}

bool glob_match_len(const char *pat, const char *str, size_t len)
{
	return glob_match_str(pat, str, len);
}
