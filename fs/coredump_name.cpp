/* The name of a core file, or the command line of a core-dump helper,
 * expanded from kernel.core_pattern.  A pipe pattern is split into its
 * arguments at white space before anything is expanded, so no value a
 * process controls (its name, its host name, its program's path) can add
 * an argument to the helper. */
#include <stdarg.h>
#include <kovra/coredump.h>
#include <kovra/ctype.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

int core_name_size = 128;

/* Makes room for at least size bytes; the starting size of later dumps
 * follows the largest ever needed. */
static int expand_corename(struct core_name *cn, int size)
{
	char *corename = (char *)krealloc(cn->corename, (size_t)size, GFP_KERNEL);

	if (!corename)
		return -ENOMEM;
	if (size > core_name_size)
		core_name_size = size;
	cn->size = (int)ksize(corename);
	cn->corename = corename;
	return 0;
}

static __printf(2, 0) int cn_vprintf(struct core_name *cn, const char *fmt, va_list arg)
{
	int free, need;
	va_list arg_copy;

again:
	free = cn->size - cn->used;
	va_copy(arg_copy, arg);
	need = vsnprintf(cn->corename + cn->used, (size_t)free, fmt, arg_copy);
	va_end(arg_copy);
	if (need < free) {
		cn->used += need;
		return 0;
	}
	if (!expand_corename(cn, cn->size + need - free + 1))
		goto again;
	return -ENOMEM;
}

static __printf(2, 3) int cn_printf(struct core_name *cn, const char *fmt, ...)
{
	va_list arg;
	int ret;

	va_start(arg, fmt);
	ret = cn_vprintf(cn, fmt, arg);
	va_end(arg);
	return ret;
}

/* An expansion that cannot leave its directory: "/" becomes "!", and "."
 * or ".." (or nothing) cannot name a directory. */
static __printf(2, 3) int cn_esc_printf(struct core_name *cn, const char *fmt, ...)
{
	int cur = cn->used;
	va_list arg;
	int ret;

	va_start(arg, fmt);
	ret = cn_vprintf(cn, fmt, arg);
	va_end(arg);
	if (ret)
		return ret;
	if (cn->used == cur ||
	    (cn->used - cur <= 2 && (strcmp(cn->corename + cur, ".") == 0 ||
				     strcmp(cn->corename + cur, "..") == 0))) {
		if (cn->used == cur)
			return cn_printf(cn, "!");
		cn->corename[cur] = '!';
	}
	for (char *s = cn->corename + cur; *s; s++)
		if (*s == '/')
			*s = '!';
	return 0;
}

/* Records where the next argument starts (its offset in the buffer). */
static int cn_new_arg(struct core_name *cn, int **argv, int *argc, int *argv_size)
{
	if (*argc == *argv_size) {
		int n = *argv_size ? *argv_size * 2 : 8;
		int *grown = (int *)krealloc(*argv, (size_t)n * sizeof(int), GFP_KERNEL);

		if (!grown)
			return -ENOMEM;
		*argv = grown;
		*argv_size = n;
	}
	(*argv)[(*argc)++] = cn->used;
	return 0;
}

static int cn_specifier(struct core_name *cn, char spec, const struct core_name_values *v,
			bool *pid_in_pattern)
{
	switch (spec) {
	case '%':
		return cn_printf(cn, "%c", '%');
	case 'p':
		*pid_in_pattern = true;
		return cn_printf(cn, "%d", v->tgid);
	case 'P':
		return cn_printf(cn, "%d", v->tgid_init);
	case 'i':
		return cn_printf(cn, "%d", v->tid);
	case 'I':
		return cn_printf(cn, "%d", v->tid_init);
	case 'u':
		return cn_printf(cn, "%u", v->uid);
	case 'g':
		return cn_printf(cn, "%u", v->gid);
	case 'd':
		return cn_printf(cn, "%d", v->dumpable);
	case 's':
		return cn_printf(cn, "%d", v->signr);
	case 't':
		return cn_printf(cn, "%lld", v->time);
	case 'h':
		return cn_esc_printf(cn, "%s", v->hostname);
	case 'e':
		return cn_esc_printf(cn, "%s", v->comm);
	case 'E':
		if (!v->exe_path)
			return cn_esc_printf(cn, "%s (path unknown)", v->comm);
		return cn_esc_printf(cn, "%s", v->exe_path);
	case 'c':
		return cn_printf(cn, "%lu", v->rlim_core);
	default:
		return 0;
	}
}

int format_corename(struct core_name *cn, const char *pattern, const struct core_name_values *v,
		    int uses_pid, int **argv, int *argc)
{
	const char *pat_ptr = pattern;
	bool ispipe = *pattern == '|';
	bool was_space = false;
	bool pid_in_pattern = false;
	int argv_size = 0;
	int err = 0;

	*argv = nullptr;
	*argc = 0;
	cn->used = 0;
	cn->corename = nullptr;
	if (expand_corename(cn, core_name_size))
		return -ENOMEM;
	cn->corename[0] = '\0';

	if (ispipe) {
		pat_ptr++;
		/* The program's path is the first argument. */
		while (isspace(*pat_ptr))
			pat_ptr++;
		err = cn_new_arg(cn, argv, argc, &argv_size);
	}

	while (!err && *pat_ptr) {
		/* Each stretch of white space ends an argument; the next
		 * character starts one. */
		if (ispipe) {
			if (isspace(*pat_ptr)) {
				if (!was_space)
					err = cn_printf(cn, "%c", '\0');
				was_space = true;
				pat_ptr++;
				continue;
			}
			if (was_space) {
				was_space = false;
				err = cn_new_arg(cn, argv, argc, &argv_size);
				if (err)
					break;
			}
		}
		if (*pat_ptr != '%') {
			err = cn_printf(cn, "%c", *pat_ptr++);
		} else if (!*++pat_ptr) {
			/* A "%" that ends the pattern ends it. */
			break;
		} else {
			err = cn_specifier(cn, *pat_ptr++, v, &pid_in_pattern);
		}
	}

	/* A file name without %p gets the process's id when asked to, so
	 * that the processes of one program do not share a core. */
	if (!err && !ispipe && !pid_in_pattern && uses_pid)
		err = cn_printf(cn, ".%d", v->tgid);
	if (err) {
		kfree(*argv);
		*argv = nullptr;
		*argc = 0;
		return err;
	}
	return ispipe;
}

KOVRA_END_DECLS
