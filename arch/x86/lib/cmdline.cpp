/* Boolean search of the command line for code that runs before the option
 * parser: the option must stand as a whole word. */
#include <kovra/types.h>
#include <asm/setup.h>
#include <asm/bootparam.h>


KOVRA_BEGIN_DECLS

static inline bool myisspace(u8 c)
{
	return c <= ' ';
}

/* Returns the 1-based position of the word, 0 when absent, -1 without a
 * command line. */
static int __cmdline_find_option_bool(const char *cmdline, int max_cmdline_size, const char *option)
{
	enum { st_wordstart, st_wordcmp, st_wordskip } state = st_wordstart;
	const char *opptr = nullptr;
	int pos = 0, wstart = 0;
	char c;

	if (!cmdline)
		return -1;

	while (pos < max_cmdline_size) {
		c = *(const char *)cmdline++;
		pos++;

		switch (state) {
		case st_wordstart:
			if (!c)
				return 0;
			if (myisspace(c))
				break;
			state = st_wordcmp;
			opptr = option;
			wstart = pos;
			/* fall through */
		case st_wordcmp:
			if (!*opptr) {
				if (!c || myisspace(c))
					return wstart;
				state = st_wordskip;
			} else if (!c) {
				return 0;
			} else if (c != *opptr++) {
				state = st_wordskip;
			}
			break;
		case st_wordskip:
			if (!c)
				return 0;
			if (myisspace(c))
				state = st_wordstart;
			break;
		}
	}
	return 0;
}

int cmdline_find_option_bool(const char *cmdline, const char *option)
{
	return __cmdline_find_option_bool(cmdline, COMMAND_LINE_SIZE, option);
}

KOVRA_END_DECLS
