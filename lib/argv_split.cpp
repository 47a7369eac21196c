/* Splitting of a command line into an argument vector at white space. */
#include <kovra/cmdline.h>
#include <kovra/ctype.h>
#include <kovra/slab.h>

KOVRA_BEGIN_DECLS

/* The largest allocation, less one byte for the terminator. */
static const size_t ARGV_STR_MAX = (4UL << 20) - 1;

static int count_argc(const char *str)
{
	int count = 0;
	bool was_space;

	for (was_space = true; *str; str++) {
		if (isspace(*str)) {
			was_space = true;
		} else if (was_space) {
			was_space = false;
			count++;
		}
	}
	return count;
}

/* Frees a vector from argv_split: the slot before it holds the copy of the
 * string that every argument points into. */
void argv_free(char **argv)
{
	if (!argv)
		return;
	argv--;
	kfree(argv[0]);
	kfree(argv);
}

/*
 * Returns argc + 1 argument pointers ending with a null one, all pointing
 * into one private copy of str whose white space has been overwritten
 * with NULs; null on allocation failure.  Free with argv_free().
 */
char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	char *argv_str;
	bool was_space;
	char **argv, **argv_ret;
	int argc;

	argv_str = kstrndup(str, ARGV_STR_MAX, gfp);
	if (!argv_str)
		return nullptr;

	argc = count_argc(argv_str);
	argv = (char **)kmalloc(sizeof(*argv) * (argc + 2), gfp);
	if (!argv) {
		kfree(argv_str);
		return nullptr;
	}

	*argv = argv_str;
	argv_ret = ++argv;
	for (was_space = true; *argv_str; argv_str++) {
		if (isspace(*argv_str)) {
			was_space = true;
			*argv_str = 0;
		} else if (was_space) {
			was_space = false;
			*argv++ = argv_str;
		}
	}
	*argv = nullptr;

	if (argcp)
		*argcp = argc;
	return argv_ret;
}

KOVRA_END_DECLS
