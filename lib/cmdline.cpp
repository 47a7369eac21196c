/* Values of boot options: one integer, lists of integers with ranges,
 * memory sizes with binary suffixes and comma-separated flag words. */
#include <kovra/cmdline.h>
#include <kovra/kstrtox.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

/*
 * Reads one integer at *str (any base prefix).  Returns 0 when there is
 * nothing to read, 1 after a number that ends the list, 2 after a number
 * followed by a comma (which is consumed), 3 when a hyphen follows (left
 * in place for the range reader).
 */
int get_option(char **str, int *pint)
{
	char *cur = *str;

	if (!cur || !(*cur))
		return 0;
	*pint = (int)simple_strtol(cur, str, 0);
	/* A lone minus sign is consumed by the reader but is no number. */
	if (*str == cur || (*cur == '-' && *str == cur + 1)) {
		*str = cur;
		return 0;
	}
	if (**str == ',') {
		(*str)++;
		return 2;
	}
	if (**str == '-')
		return 3;
	return 1;
}

/*
 * Fills ints[1..nints-1] from a comma-separated list in which "a-b" stands
 * for a, a+1, ..., b; ints[0] receives the count.  Never more than
 * nints - 1 values are stored, however long the list or its ranges.
 */
char *get_options(const char *str, int nints, int *ints)
{
	char *cur = (char *)str;
	int i = 1;

	while (i < nints) {
		int res = get_option(&cur, ints + i);

		if (res == 0)
			break;
		if (res == 3) {
			int lower = ints[i];
			int upper;
			int x;

			cur++; /* the hyphen */
			upper = (int)simple_strtol(cur, nullptr, 0);
			/* A backwards range ends the list; its lower bound,
			 * already stored, is not counted. */
			if (upper < lower)
				break;
			/* Store a .. b-1; b itself is read as the next element. */
			for (x = lower; x < upper && i < nints; x++)
				ints[i++] = x;
			continue;
		}
		i++;
		if (res == 1)
			break;
	}
	ints[0] = i - 1;
	return cur;
}

/* A size in bytes with an optional binary suffix (K, M, G, T, P, E; either
 * case), which is consumed. */
unsigned long long memparse(const char *ptr, char **retptr)
{
	char *endptr;
	unsigned long long ret = simple_strtoull(ptr, &endptr, 0);

	switch (*endptr) {
	case 'E':
	case 'e':
		ret <<= 10;
		[[fallthrough]];
	case 'P':
	case 'p':
		ret <<= 10;
		[[fallthrough]];
	case 'T':
	case 't':
		ret <<= 10;
		[[fallthrough]];
	case 'G':
	case 'g':
		ret <<= 10;
		[[fallthrough]];
	case 'M':
	case 'm':
		ret <<= 10;
		[[fallthrough]];
	case 'K':
	case 'k':
		ret <<= 10;
		endptr++;
		[[fallthrough]];
	default:
		break;
	}

	if (retptr)
		*retptr = endptr;
	return ret;
}

/* Whether option is one whole element of the comma-separated list str. */
bool parse_option_str(const char *str, const char *option)
{
	size_t len = strlen(option);

	while (*str) {
		if (!strncmp(str, option, len)) {
			str += len;
			if (!*str || *str == ',')
				return true;
		}
		while (*str && *str != ',')
			str++;
		if (*str == ',')
			str++;
	}
	return false;
}

KOVRA_END_DECLS
