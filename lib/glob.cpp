/* Shell glob matching over whole strings: "?", "*", bracketed classes with
 * ranges and "!" inversion, and backslash escapes.  "/" is an ordinary
 * character.  Backtracking goes to the last "*" only: with whole-string
 * matching one level is enough, so the time stays O(pattern * string). */
#include <kovra/glob.h>

KOVRA_BEGIN_DECLS

bool glob_match(char const *pat, char const *str)
{
	char const *back_pat = nullptr, *back_str = nullptr;

	for (;;) {
		unsigned char c = *str++;
		unsigned char d = *pat++;

		switch (d) {
		case '?': /* anything but the end */
			if (c == '\0')
				return false;
			break;
		case '*':
			if (*pat == '\0') /* a trailing star matches the rest */
				return true;
			back_pat = pat;
			back_str = --str; /* a star may match nothing */
			break;
		case '[': {
			bool match = false, inverted = (*pat == '!');
			char const *cls = pat + inverted;
			unsigned char a = *cls++;

			/* Spans are single characters or ranges a-b; the first
			 * may be ']', and a '-' before the closing ']' is
			 * literal.  An unclosed class is literal text. */
			do {
				unsigned char b = a;

				if (a == '\0')
					goto literal;
				if (cls[0] == '-' && cls[1] != ']') {
					b = cls[1];
					if (b == '\0')
						goto literal;
					cls += 2;
				}
				match |= (a <= c && c <= b);
			} while ((a = *cls++) != ']');

			if (match == inverted)
				goto backtrack;
			pat = cls;
			break;
		}
		case '\\':
			d = *pat++;
			[[fallthrough]];
		default:
		literal:
			if (c == d) {
				if (d == '\0')
					return true;
				break;
			}
		backtrack:
			if (c == '\0' || !back_pat)
				return false;
			/* Retry from the last star, one character further. */
			pat = back_pat;
			str = ++back_str;
			break;
		}
	}
}

KOVRA_END_DECLS
