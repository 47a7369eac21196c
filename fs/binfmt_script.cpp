/* The format handler for interpreter scripts: a file that starts with
 * "#!", an interpreter path and at most one argument runs as that
 * interpreter with the script's path among its arguments. */
#include <kovra/kernel.h>
#include <kovra/binfmts.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/moduleparam.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static inline bool spacetab(char c)
{
	return c == ' ' || c == '\t';
}

static int load_script(struct kovra_binprm *bprm)
{
	const char *i_arg, *i_name;
	char *cp;
	struct file *file;
	int retval;

	if (bprm->buf[0] != '#' || bprm->buf[1] != '!')
		return -ENOEXEC;

	/* Named through a close-on-exec descriptor: the interpreter could not
	 * open the "/dev/fd" path once the exec has closed it. */
	if (bprm->interp_flags & BINPRM_FLAGS_PATH_INACCESSIBLE)
		return -ENOENT;

	/* From here an ENOEXEC reaches the caller: no other handler sees the
	 * file. */
	allow_write_access(bprm->file);
	fput(bprm->file);
	bprm->file = nullptr;

	bprm->buf[BINPRM_BUF_SIZE - 1] = '\0';
	cp = strchr(bprm->buf, '\n');
	if (!cp)
		cp = bprm->buf + BINPRM_BUF_SIZE - 1;
	*cp = '\0';
	while (cp > bprm->buf) {
		cp--;
		if (spacetab(*cp))
			*cp = '\0';
		else
			break;
	}
	for (cp = bprm->buf + 2; spacetab(*cp); cp++)
		;
	if (*cp == '\0')
		return -ENOEXEC;
	i_name = cp;
	i_arg = nullptr;
	for (; *cp && !spacetab(*cp); cp++)
		;
	while (spacetab(*cp))
		*cp++ = '\0';
	if (*cp)
		i_arg = cp;

	/* The strings are pushed in reverse: interpreter, its argument, the
	 * script's path, then the old arguments from the second on. */
	retval = remove_arg_zero(bprm);
	if (retval)
		return retval;
	retval = copy_strings_kernel(1, &bprm->interp, bprm);
	if (retval < 0)
		return retval;
	bprm->argc++;
	if (i_arg) {
		retval = copy_strings_kernel(1, &i_arg, bprm);
		if (retval < 0)
			return retval;
		bprm->argc++;
	}
	retval = copy_strings_kernel(1, &i_name, bprm);
	if (retval)
		return retval;
	bprm->argc++;
	retval = bprm_change_interp(i_name, bprm);
	if (retval < 0)
		return retval;

	/* The credentials come from the interpreter: set-id bits of the
	 * script itself have no effect. */
	file = open_exec(i_name);
	if (IS_ERR(file))
		return (int)PTR_ERR(file);
	bprm->file = file;
	retval = prepare_binprm(bprm);
	if (retval < 0)
		return retval;
	return search_binary_handler(bprm);
}

static struct kovra_binfmt script_format = {
	.lh = {},
	.module = THIS_MODULE,
	.load_binary = load_script,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_coredump = 0,
};

static int __init init_script_binfmt(void)
{
	register_binfmt(&script_format);
	return 0;
}

[[maybe_unused]] static void exit_script_binfmt(void)
{
	unregister_binfmt(&script_format);
}

core_initcall(init_script_binfmt);

KOVRA_END_DECLS
