/* Self-tests of program execution up to the choice of a format handler:
 * the file checks, the argument limits and the script loader's nesting.
 * The files live on a fresh ramfs instance that is the task's root, and
 * the calls take kernel buffers as user ones.  Every exec here fails
 * before the point of no return, so the runner's task is left as it was. */
#include <kovra/kernel.h>
#include <kovra/binfmts.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kselftest.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/ramfs.h>
#include <kovra/read_write.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>
#include <uapi/kovra/openflags.h>
#include <asm/uaccess.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"

namespace {

/* A file with text as its contents and the given mode. */
bool kex_make(const char *name, const char *text, umode_t mode = 0755)
{
	int fd = (int)SyS_open(kt_user(name), O_CREAT | O_WRONLY | O_TRUNC, mode);
	size_t len = strlen(text);
	bool ok;

	if (fd < 0)
		return false;
	ok = sys_write((unsigned)fd, kt_user(text), len) == (long)len;
	SyS_close((unsigned)fd);
	/* A kernel task's last reference is dropped later: until then the
	 * file still counts as open for writing. */
	flush_delayed_fput();
	return ok;
}

long kex_exec(const char *name, const char *arg1 = nullptr)
{
	const char *argv[] = { name, arg1, nullptr };
	const char *envp[] = { "HOME=/", nullptr };

	return sys_execve(kt_user(name), (__force const char __user *const __user *)argv,
			  (__force const char __user *const __user *)envp);
}

/* A printable file no handler knows stands for the program that would
 * run: reaching it with ENOEXEC means every check before it passed. */
void exec_file_checks_body(struct kselftest_ctx *__kst_ctx)
{
	struct vfx_ramfs e;

	if (!KT_EXPECT(vfx_ramfs_enter(&e)))
		return;
	KT_EXPECT(kex_make("/text", "hello, world\n"));
	KT_EXPECT(kex_make("/plain", "hello, world\n", 0644));
	KT_EXPECT(kex_make("/busy", "hello, world\n"));
	KT_EXPECT_EQ(sys_mkdir(kt_user("/dir"), 0755), 0);
	KT_EXPECT(kex_make("/elfish", "\177ELF\2\1\1"));

	int wfd = (int)SyS_open(kt_user("/busy"), O_WRONLY, 0);

	KT_EXPECT(wfd >= 0);
	static const struct {
		const char *name;
		long want;
	} cases[] = {
		{ "/text", -ENOEXEC },	/* printable: no module to ask for */
		{ "/elfish", -ENOEXEC },	/* binary, and no handler claims it */
		{ "/plain", -EACCES },	/* no execute permission */
		{ "/dir", -EACCES },	/* not a regular file */
		{ "/busy", -ETXTBSY },	/* open for writing */
		{ "/missing", -ENOENT },
		{ "", -ENOENT },
	};
	for (const auto &c : cases) {
		long got = kex_exec(c.name);

		kselftest_checkf(__kst_ctx, got == c.want, __FILE__, __LINE__, "%s: %ld, want %ld",
				 c.name, got, c.want);
	}
	SyS_close((unsigned)wfd);
	flush_delayed_fput();
	/* Closed again, the file is executable as before. */
	KT_EXPECT_EQ(kex_exec("/busy"), -ENOEXEC);
	vfx_ramfs_leave(&e);
}

/* One string may take 32 pages with its terminating zero, no more. */
void exec_argument_length_limit_body(struct kselftest_ctx *__kst_ctx)
{
	struct vfx_ramfs e;
	char *arg = (char *)vmalloc(MAX_ARG_STRLEN + 1);

	if (!KT_EXPECT(arg))
		return;
	if (!KT_EXPECT(vfx_ramfs_enter(&e))) {
		vfree(arg);
		return;
	}
	KT_EXPECT(kex_make("/text", "hello, world\n"));
	memset(arg, 'a', MAX_ARG_STRLEN);
	arg[MAX_ARG_STRLEN - 1] = '\0';
	KT_EXPECT_EQ(kex_exec("/text", arg), -ENOEXEC);
	arg[MAX_ARG_STRLEN - 1] = 'a';
	arg[MAX_ARG_STRLEN] = '\0';
	KT_EXPECT_EQ(kex_exec("/text", arg), -E2BIG);
	vfx_ramfs_leave(&e);
	vfree(arg);
}

/* "#!" lines: the interpreter is looked up by the name on the line (an
 * argument and blanks around it do not become part of it), and scripts
 * may name scripts five deep. */
void exec_script_loader_body(struct kselftest_ctx *__kst_ctx)
{
	struct vfx_ramfs e;
	char name[16], line[32];

	if (!KT_EXPECT(vfx_ramfs_enter(&e)))
		return;
	KT_EXPECT(kex_make("/text", "hello, world\n"));
	static const struct {
		const char *body;
		long want;
	} cases[] = {
		{ "#!/text\n", -ENOEXEC },
		{ "#! \t/text  -x  \necho\n", -ENOEXEC },	/* with an argument */
		{ "#!/text -x -y\n", -ENOEXEC },		/* one argument "-x -y" */
		{ "#!/missing -x\n", -ENOENT },
		{ "#!\n", -ENOEXEC },			/* no interpreter named */
		{ "#!/dir/text\n", -ENOENT },
		{ "#!/s\n", -ELOOP },				/* names itself */
	};
	for (const auto &c : cases) {
		KT_EXPECT(kex_make("/s", c.body));
		long got = kex_exec("/s", "arg");

		kselftest_checkf(__kst_ctx, got == c.want, __FILE__, __LINE__, "%s: %ld, want %ld",
				 c.body, got, c.want);
	}

	/* /l1 runs /text, /l2 runs /l1, ...: five levels reach the program,
	 * the sixth is refused. */
	for (int i = 1; i <= 6; i++) {
		snprintf(name, sizeof(name), "/l%d", i);
		if (i == 1)
			snprintf(line, sizeof(line), "#!/text\n");
		else
			snprintf(line, sizeof(line), "#!/l%d\n", i - 1);
		KT_EXPECT(kex_make(name, line));
	}
	KT_EXPECT_EQ(kex_exec("/l5"), -ENOEXEC);
	KT_EXPECT_EQ(kex_exec("/l6"), -ELOOP);
	vfx_ramfs_leave(&e);
}


/* Whole-file reads: the contents and size, the size limit, an empty file,
 * and a file open for writing. */
void exec_kernel_read_file_body(struct kselftest_ctx *__kst_ctx)
{
	struct vfx_ramfs e;
	void *buf = nullptr;
	loff_t size = 0;

	if (!KT_EXPECT(vfx_ramfs_enter(&e)))
		return;
	KT_EXPECT(kex_make("/text", "hello, world\n"));
	KT_EXPECT(kex_make("/empty", ""));
	KT_EXPECT_EQ(kernel_read_file_from_path("/text", &buf, &size, 0, READING_UNKNOWN), 0);
	KT_EXPECT_EQ(size, 13);
	KT_EXPECT(buf && memcmp(buf, "hello, world\n", 13) == 0);
	vfree(buf);
	buf = nullptr;
	KT_EXPECT_EQ(kernel_read_file_from_path("/text", &buf, &size, 12, READING_UNKNOWN), -EFBIG);
	KT_EXPECT(!buf);
	KT_EXPECT_EQ(kernel_read_file_from_path("/empty", &buf, &size, 0, READING_UNKNOWN), -EINVAL);
	int wfd = (int)SyS_open(kt_user("/text"), O_WRONLY, 0);

	KT_EXPECT_EQ(kernel_read_file_from_path("/text", &buf, &size, 0, READING_UNKNOWN), -ETXTBSY);
	SyS_close((unsigned)wfd);
	flush_delayed_fput();
	vfx_ramfs_leave(&e);
}

} // namespace

KSELFTEST(exec_file_checks)
{
	KT_EXPECT(kst_run_in_task(exec_file_checks_body, __kst_ctx));
}

KSELFTEST(exec_argument_length_limit)
{
	KT_EXPECT(kst_run_in_task(exec_argument_length_limit_body, __kst_ctx));
}

KSELFTEST(exec_script_loader)
{
	KT_EXPECT(kst_run_in_task(exec_script_loader_body, __kst_ctx));
}

KSELFTEST(exec_kernel_read_file)
{
	KT_EXPECT(kst_run_in_task(exec_kernel_read_file_body, __kst_ctx));
}
