/* Self-tests of the a.out loader: small 32-bit programs in each layout
 * are assembled here, written to a ramfs and executed in a child; the
 * exit status sums what the program found on its stack, in its data and
 * in its bss, so a misplaced segment or table shows as a wrong status.
 * Files refused before the point of no return are executed by the test
 * task itself, which gets the error. */
#include <kovra/kernel.h>
#include <kovra/binfmts.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kselftest.h>
#include <kovra/namei.h>
#include <kovra/read_write.h>
#include <kovra/resource.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/signal.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>
#include <uapi/kovra/a_out.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/resource.h>
#include <uapi/kovra/sched.h>
#include <asm/apic.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"
#include "user_mode.h"

namespace {

/* What a fixture looks like; the sizes are those in its header. */
struct kaout_file {
	u32 magic;
	u32 text, data, bss;
	u32 trsize, drsize;
	u32 data_word;		/* the first word of the data */
	long file_len;		/* 0: exactly what the header asks for */
};

void put32(u8 *p, u32 v)
{
	memcpy(p, &v, 4);
}

/* exit(argc + data word + [bss] + argv[0][0] + envp[0][0]), after a write
 * to the bss, in i386 code; the three words at kaout_data_at and
 * kaout_bss_at are the absolute addresses of the data and the bss. */
const u8 kaout_code[] = {
	0x8b, 0x1c, 0x24,			/* mov ebx, [esp]: argc */
	0x03, 0x1d, 0, 0, 0, 0,			/* add ebx, [data] */
	0x03, 0x1d, 0, 0, 0, 0,			/* add ebx, [bss] */
	0x89, 0x1d, 0, 0, 0, 0,			/* mov [bss], ebx */
	0x8b, 0x44, 0x24, 0x04,			/* mov eax, [esp + 4]: argv */
	0x8b, 0x00,				/* mov eax, [eax] */
	0x0f, 0xb6, 0x08,			/* movzx ecx, byte [eax] */
	0x01, 0xcb,				/* add ebx, ecx */
	0x8b, 0x44, 0x24, 0x08,			/* mov eax, [esp + 8]: envp */
	0x8b, 0x00,				/* mov eax, [eax] */
	0x0f, 0xb6, 0x08,			/* movzx ecx, byte [eax] */
	0x01, 0xcb,				/* add ebx, ecx */
	0xb8, 0x01, 0x00, 0x00, 0x00,		/* mov eax, 1: exit */
	0xcd, 0x80,				/* int 0x80 */
};
constexpr size_t kaout_data_at = 5;
constexpr size_t kaout_bss_at[] = { 11, 17 };

bool kaout_make(const char *name, const struct kaout_file *f)
{
	struct exec ex = {};
	unsigned long len, off;
	u8 *b;
	bool ok;
	int fd;

	ex.a_info = f->magic | (100u << 16);	/* machine type: i386 */
	ex.a_text = f->text;
	ex.a_data = f->data;
	ex.a_bss = f->bss;
	ex.a_entry = N_TXTADDR(ex) + (f->magic == QMAGIC ? sizeof(ex) : 0);
	ex.a_trsize = f->trsize;
	ex.a_drsize = f->drsize;
	off = N_TXTOFF(ex);
	len = f->file_len ? (unsigned long)f->file_len : off + f->text + f->data;
	b = (u8 *)vmalloc(len + PAGE_SIZE);
	if (!b)
		return false;
	memset(b, 0, len + PAGE_SIZE);
	memcpy(b, &ex, sizeof(ex));
	if (off + f->text + f->data <= len && f->text >= 96) {
		/* QMAGIC's text starts with the header itself. */
		unsigned long code = off + (f->magic == QMAGIC ? sizeof(ex) : 0);

		memcpy(b + code, kaout_code, sizeof(kaout_code));
		put32(b + code + kaout_data_at, N_DATADDR(ex));
		for (size_t at : kaout_bss_at)
			put32(b + code + at, N_BSSADDR(ex));
		put32(b + off + f->text, f->data_word);
	}
	fd = (int)SyS_open(kt_user(name), O_CREAT | O_WRONLY | O_TRUNC, 0755);
	ok = fd >= 0 && sys_write((unsigned)fd, kt_user((const char *)b), len) == (long)len;
	if (fd >= 0)
		SyS_close((unsigned)fd);
	flush_delayed_fput();
	vfree(b);
	return ok;
}

const char *const kaout_argv[] = { "/prog", "x", nullptr };
const char *const kaout_envp[] = { "K=V", nullptr };

int kaout_exec(void *arg)
{
	long ret = do_execve(getname_kernel((const char *)arg),
			     (const char __user *const __user *)kaout_argv,
			     (const char __user *const __user *)kaout_envp);

	if (ret) {
		if (sigismember(&current->pending.signal, SIGSEGV))
			do_group_exit(SIGSEGV);
		do_group_exit((int)((-ret) & 0xff) << 8);
	}
	return 0;
}

/* Runs path in a child: the wait status, or -1. */
int kaout_run(const char *path)
{
	int status = -1;
	int pid = kernel_thread(kaout_exec, (void *)path, SIGCHLD);

	if (pid < 0 || kernel_wait4(pid, &status, __WALL, nullptr) != pid)
		return -1;
	return status;
}

/* The exit code the program computes: argc 2, '/' and 'K', the data word. */
constexpr int kaout_status(u32 data_word)
{
	return (int)((2 + '/' + 'K' + data_word) & 0xff) << 8;
}

KST_IN_TASK(aout_programs_run)
{
	struct vfx_ramfs fs;
	const unsigned long saved_min_addr = mmap_min_addr;
	static const struct kaout_file cases[] = {
		/* Unaligned data right behind a short text, bss in the same page. */
		{ .magic = OMAGIC, .text = 96, .data = 8, .bss = 100, .data_word = 3 },
		{ .magic = NMAGIC, .text = 4096, .data = 4096, .bss = 4096, .data_word = 5 },
		{ .magic = ZMAGIC, .text = 4096, .data = 4096, .bss = 8192, .data_word = 7 },
		{ .magic = QMAGIC, .text = 4096, .data = 4096, .bss = 4096, .data_word = 9 },
		/* bss starting inside the last data page. */
		{ .magic = QMAGIC, .text = 4096, .data = 100, .bss = 8192, .data_word = 11 },
	};

	if (!KT_EXPECT(vfx_ramfs_enter(&fs)))
		return;
	kst_set_sig_handler(SIGCHLD, SIG_DFL);
	/* The fixed addresses lie in the lowest pages, which the protection
	 * of low memory refuses: the exec fails past its point of no return
	 * and the task dies. */
	KT_EXPECT(kaout_make("/prog", &cases[3]));
	KT_EXPECT_EQ(kaout_run("/prog"), SIGSEGV);
	/* As on any system that runs such programs, the protection is off. */
	mmap_min_addr = 0;
	for (const auto &c : cases) {
		int status;

		KT_EXPECT(kaout_make("/prog", &c));
		status = kaout_run("/prog");
		kselftest_checkf(__kst_ctx, status == kaout_status(c.data_word), __FILE__, __LINE__,
				 "magic %o text %u data %u: status %#x, want %#x", c.magic, c.text,
				 c.data, status, kaout_status(c.data_word));
	}
	mmap_min_addr = saved_min_addr;
	vfx_ramfs_leave(&fs);
}

/* Files refused before the point of no return: the caller keeps running. */
KST_IN_TASK(aout_refused_files)
{
	struct vfx_ramfs fs;
	struct rlimit *data_lim = &current->signal->rlim[RLIMIT_DATA];
	const struct rlimit saved = *data_lim;
	static const struct {
		const char *what;
		struct kaout_file f;
		long want;
	} cases[] = {
		{ "text relocations", { .magic = ZMAGIC, .text = 4096, .data = 4096, .trsize = 8 },
		  -ENOEXEC },
		{ "data relocations", { .magic = QMAGIC, .text = 4096, .data = 4096, .drsize = 8 },
		  -ENOEXEC },
		{ "unknown magic", { .magic = 0x10c, .text = 4096, .data = 4096 }, -ENOEXEC },
		{ "truncated", { .magic = ZMAGIC, .text = 4096, .data = 4096, .file_len = 5000 },
		  -ENOEXEC },
		{ "truncated by the header alone", { .magic = QMAGIC, .text = 4096, .data = 4096,
						    .file_len = 32 }, -ENOEXEC },
		/* Sizes whose 32-bit sum wraps to what the file holds. */
		{ "wrapping sizes", { .magic = NMAGIC, .text = 0xfffff000, .data = 0x2000,
				      .file_len = 0x1100 }, -ENOEXEC },
		{ "over the data limit", { .magic = QMAGIC, .text = 4096, .data = 4096,
					   .bss = 0x200000 }, -ENOMEM },
		{ "wrapping over the data limit", { .magic = QMAGIC, .text = 4096, .data = 4096,
						    .bss = 0xfffff000 }, -ENOMEM },
	};

	if (!KT_EXPECT(vfx_ramfs_enter(&fs)))
		return;
	data_lim->rlim_cur = 0x100000;
	for (const auto &c : cases) {
		const char *argv[] = { "/f", nullptr };
		long got;

		KT_EXPECT(kaout_make("/f", &c.f));
		got = sys_execve(kt_user("/f"), (__force const char __user *const __user *)argv,
				 nullptr);
		kselftest_checkf(__kst_ctx, got == c.want, __FILE__, __LINE__, "%s: %ld, want %ld",
				 c.what, got, c.want);
	}
	*data_lim = saved;
	vfx_ramfs_leave(&fs);
}

} // namespace
