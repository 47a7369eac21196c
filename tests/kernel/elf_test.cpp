/* Self-tests of the ELF loader: real programs (static, static-PIE and
 * dynamic musl programs, a freestanding 32-bit one) and hand-made ELF
 * files are written to a fresh ramfs and executed in forked tasks; the
 * exit status and what the program reports about its initial stack are
 * checked.  Files that must be refused before the point of no return are
 * executed by the test task itself, which keeps running. */
#include <kovra/kernel.h>
#include <kovra/binfmts.h>
#include <kovra/elf.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kselftest.h>
#include <kovra/kstrtox.h>
#include <kovra/mm.h>
#include <kovra/namei.h>
#include <kovra/personality.h>
#include <kovra/printk.h>
#include <kovra/read_write.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/signal.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>
#include <uapi/kovra/auxvec.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/sched.h>
#include <asm/apic.h>
#include <asm/syscall.h>
#include <asm/vdso.h>
#include "elf/fixtures.h"
#include "sched_tasks.h"
#include "vfs_fixture.h"
#include "user_mode.h"

namespace {

/* A program the build could not make (no musl) is an empty blob: the
 * test did not run. */
bool kelf_built(struct kselftest_ctx *ctx, const u8 *start, const u8 *end)
{
	if (end > start)
		return true;
	kselftest_skip(ctx, "its program was not built (no musl-gcc)");
	return false;
}

bool kelf_write(const char *name, const void *data, size_t len, umode_t mode = 0755)
{
	int fd = (int)SyS_open(kt_user(name), O_CREAT | O_WRONLY | O_TRUNC, mode);
	bool ok;

	if (fd < 0)
		return false;
	ok = sys_write((unsigned)fd, kt_user((const char *)data), len) == (long)len;
	SyS_close((unsigned)fd);
	/* The writer's last reference goes later: until then the file would
	 * count as open for writing. */
	flush_delayed_fput();
	return ok;
}

bool kelf_write_blob(const char *name, const u8 *start, const u8 *end)
{
	return end > start && kelf_write(name, start, (size_t)(end - start));
}

/* One program run in a child: the exec's own result if it returned, the
 * wait status, and the pid the test expects the program to have. */
struct kelf_run {
	const char *path;
	const char *argv[5];
	const char *envp[3];
	unsigned int personality;	/* ORed in before the exec */
	bool from_thread;		/* exec from a second thread */
	long ret;
	int leader_pid;
};

__noreturn void kelf_failed(struct kelf_run *r, long ret)
{
	r->ret = ret;
	/* After the point of no return the task is to die of SIGSEGV. */
	if (sigismember(&current->pending.signal, SIGSEGV))
		do_group_exit(SIGSEGV);
	do_group_exit((int)((-ret) & 0xff) << 8);
}

int kelf_exec(void *arg)
{
	struct kelf_run *r = (struct kelf_run *)arg;
	long ret;

	current->personality |= r->personality;
	ret = do_execve(getname_kernel(r->path), (const char __user *const __user *)r->argv,
			(const char __user *const __user *)r->envp);
	if (ret)
		kelf_failed(r, ret);
	/* Returning takes the task to the new program. */
	return 0;
}

/* The leader of a two-thread process: it starts the thread that executes
 * and waits to be killed by that exec.  It dies the way a user thread
 * takes a fatal signal, through the group exit, which must leave the
 * exec'ing thread alone. */
int kelf_leader(void *arg)
{
	struct kelf_run *r = (struct kelf_run *)arg;

	r->leader_pid = current->tgid;
	if (kernel_thread(kelf_exec, r, CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND |
					       CLONE_THREAD) < 0)
		do_exit(1 << 8);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (fatal_signal_pending(current))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	do_group_exit(SIGKILL);
}

/* Runs r in a child and reaps it: the wait status, or -1. */
int kelf_run(struct kelf_run *r)
{
	int status = -1;
	int pid;

	r->ret = 0;
	r->leader_pid = 0;
	pid = kernel_thread(r->from_thread ? kelf_leader : kelf_exec, r, SIGCHLD);
	if (pid < 0)
		return -1;
	if (kernel_wait4(pid, &status, __WALL, nullptr) != pid)
		return -1;
	return status;
}

/* The value of key in the program's report, or null. */
const char *kelf_find(const char *report, const char *key)
{
	size_t klen = strlen(key);
	const char *p = report;

	while (p && *p) {
		if (!strncmp(p, key, klen) && p[klen] == '=')
			return p + klen + 1;
		p = strchr(p, '\n');
		if (p)
			p++;
	}
	return nullptr;
}

bool kelf_value(const char *report, const char *key, unsigned long *val)
{
	const char *v = kelf_find(report, key);

	char *end;

	if (!v)
		return false;
	*val = simple_strtoul(v, &end, 0);
	return end != v && *end == '\n';
}

bool kelf_is(const char *report, const char *key, const char *want)
{
	const char *v = kelf_find(report, key);
	size_t n = strlen(want);

	return v && !strncmp(v, want, n) && v[n] == '\n';
}

/* The program's report, null-terminated (vfree it), or null. */
char *kelf_report(const char *path)
{
	void *buf = nullptr;
	loff_t size = 0;
	char *text;

	if (kernel_read_file_from_path(path, &buf, &size, 0, READING_UNKNOWN))
		return nullptr;
	text = (char *)vmalloc((unsigned long)size + 1);
	if (text) {
		memcpy(text, buf, (size_t)size);
		text[size] = '\0';
	}
	vfree(buf);
	return text;
}

/* Where the program's headers lie relative to its load bias. */
struct kelf_image {
	unsigned long entry, phoff, phnum, first_vaddr, first_offset;
	bool dyn;
};

bool kelf_parse(const u8 *blob, struct kelf_image *im)
{
	const Elf64_Ehdr *eh = (const Elf64_Ehdr *)blob;
	const Elf64_Phdr *ph = (const Elf64_Phdr *)(blob + eh->e_phoff);

	im->entry = eh->e_entry;
	im->phoff = eh->e_phoff;
	im->phnum = eh->e_phnum;
	im->dyn = eh->e_type == ET_DYN;
	for (int i = 0; i < eh->e_phnum; i++) {
		if (ph[i].p_type == PT_LOAD) {
			im->first_vaddr = ph[i].p_vaddr;
			im->first_offset = ph[i].p_offset;
			return true;
		}
	}
	return false;
}

/* Checks a probe's report: its arguments and environment, the layout of
 * its stack, and the auxiliary vector against the image loaded at bias. */
void kelf_check_report(struct kselftest_ctx *__kst_ctx, const char *rep, const char *path,
		       const struct kelf_image *im, unsigned long bias, bool interp)
{
	unsigned long v;

	KT_EXPECT(kelf_is(rep, "end", "1"));
	KT_EXPECT(kelf_is(rep, "argc", "3"));
	KT_EXPECT(kelf_is(rep, "argv0", path));
	KT_EXPECT(kelf_is(rep, "argv1", "/out"));
	KT_EXPECT(kelf_is(rep, "argv2", "two words"));
	KT_EXPECT(kelf_is(rep, "env", "K=V"));
	KT_EXPECT(kelf_is(rep, "sp_aligned", "1"));
	KT_EXPECT(kelf_is(rep, "env_follows", "1"));
	KT_EXPECT(kelf_is(rep, "str15", "x86_64"));
	KT_EXPECT(kelf_is(rep, "str31", path));
	KT_EXPECT(kelf_find(rep, "random") && !kelf_is(rep, "random", "00000000000000000000000000000000"));
	KT_EXPECT(kelf_value(rep, "at6", &v) && v == 4096);
	KT_EXPECT(kelf_value(rep, "at17", &v) && v == 100);
	KT_EXPECT(kelf_value(rep, "at4", &v) && v == sizeof(Elf64_Phdr));
	KT_EXPECT(kelf_value(rep, "at5", &v) && v == im->phnum);
	KT_EXPECT(kelf_value(rep, "at9", &v) && v == bias + im->entry);
	KT_EXPECT(kelf_value(rep, "at3", &v) &&
		  v == bias + im->first_vaddr - im->first_offset + im->phoff);
	KT_EXPECT(kelf_value(rep, "at16", &v) && v == boot_cpu_data.x86_capability[0]);
	KT_EXPECT(kelf_value(rep, "at11", &v) && v == 0);
	KT_EXPECT(kelf_value(rep, "at23", &v) && v == 0);
	KT_EXPECT(kelf_value(rep, "at7", &v) && (interp ? v != 0 : v == 0));
	/* The vDSO's address leads the vector; without one the vector starts
	 * with the processor features. */
	if (vdso64_enabled)
		KT_EXPECT(kelf_value(rep, "at33", &v) && v && !(v & 4095) &&
			  !strncmp(strstr(rep, "\nat") + 1, "at33=", 5));
	else
		KT_EXPECT(!kelf_find(rep, "at33") && strstr(rep, "\nat16=") &&
			  !strncmp(strstr(rep, "\nat") + 1, "at16=", 5));
}

const char *const kelf_env[] = { "K=V", "E2=x", nullptr };

struct kelf_env_ctx {
	struct vfx_ramfs fs;
};

bool kelf_begin(struct kselftest_ctx *__kst_ctx, struct kelf_env_ctx *e)
{
	if (!KT_EXPECT(vfx_ramfs_enter(&e->fs)))
		return false;
	/* The children are this task's to reap. */
	kst_set_sig_handler(SIGCHLD, SIG_DFL);
	return true;
}

/* Runs the probe at path with the standard arguments: the wait status;
 * *report gets its report (vfree it). */
int kelf_probe(const char *path, unsigned int personality, bool from_thread, char **report,
	       int *leader_pid = nullptr)
{
	struct kelf_run r = {};
	int status;

	sys_unlink(kt_user("/out"));
	r.path = path;
	r.argv[0] = path;
	r.argv[1] = "/out";
	r.argv[2] = "two words";
	r.envp[0] = kelf_env[0];
	r.envp[1] = kelf_env[1];
	r.personality = personality;
	r.from_thread = from_thread;
	status = kelf_run(&r);
	if (leader_pid)
		*leader_pid = r.leader_pid;
	*report = kelf_report("/out");
	return status;
}

void elf_static_program_body(struct kselftest_ctx *__kst_ctx)
{
	struct kelf_env_ctx e;
	struct kelf_image im;
	char *rep = nullptr;

	if (!kelf_built(__kst_ctx, kelf_static, kelf_static_end))
		return;
	if (!kelf_begin(__kst_ctx, &e))
		return;
	KT_EXPECT(kelf_parse(kelf_static, &im) && !im.dyn);
	KT_EXPECT(kelf_write_blob("/static", kelf_static, kelf_static_end));
	KT_EXPECT_EQ(kelf_probe("/static", 0, false, &rep), 7 << 8);
	if (KT_EXPECT(rep)) {
		kelf_check_report(__kst_ctx, rep, "/static", &im, 0, false);
		vfree(rep);
	}
	vfx_ramfs_leave(&e.fs);
}

/* Without randomisation a position-independent program lands two thirds
 * up the address space, less its first address, on a page boundary. */
void elf_static_pie_body(struct kselftest_ctx *__kst_ctx)
{
	struct kelf_env_ctx e;
	struct kelf_image im;
	char *rep = nullptr;
	unsigned long v;

	if (!kelf_built(__kst_ctx, kelf_pie, kelf_pie_end))
		return;
	if (!kelf_begin(__kst_ctx, &e))
		return;
	KT_EXPECT(kelf_parse(kelf_pie, &im) && im.dyn);
	KT_EXPECT(kelf_write_blob("/pie", kelf_pie, kelf_pie_end));
	KT_EXPECT_EQ(kelf_probe("/pie", ADDR_NO_RANDOMIZE, false, &rep), 7 << 8);
	if (KT_EXPECT(rep)) {
		unsigned long bias = (0x555555554aaaUL - im.first_vaddr) & PAGE_MASK;

		kelf_check_report(__kst_ctx, rep, "/pie", &im, bias, false);
		vfree(rep);
	}
	/* With randomisation the image moves, and still runs. */
	KT_EXPECT_EQ(kelf_probe("/pie", 0, false, &rep), 7 << 8);
	if (KT_EXPECT(rep)) {
		KT_EXPECT(kelf_is(rep, "end", "1"));
		KT_EXPECT(kelf_value(rep, "at9", &v) && v < TASK_SIZE_MAX);
		vfree(rep);
	}
	vfx_ramfs_leave(&e.fs);
}

/* A dynamic program through musl's loader, copied where the program names
 * it. */
void elf_dynamic_program_body(struct kselftest_ctx *__kst_ctx)
{
	struct kelf_env_ctx e;
	struct kelf_image im;
	char *rep = nullptr;
	unsigned long base, entry;

	if (!kelf_built(__kst_ctx, kelf_dynamic, kelf_dynamic_end) ||
	    !kelf_built(__kst_ctx, kelf_loader, kelf_loader_end))
		return;
	if (!kelf_begin(__kst_ctx, &e))
		return;
	KT_EXPECT(kelf_parse(kelf_dynamic, &im));
	KT_EXPECT_EQ(sys_mkdir(kt_user("/lib"), 0755), 0);
	KT_EXPECT(kelf_write_blob("/lib/ld-musl-x86_64.so.1", kelf_loader, kelf_loader_end));
	KT_EXPECT(kelf_write_blob("/dyn", kelf_dynamic, kelf_dynamic_end));
	KT_EXPECT_EQ(kelf_probe("/dyn", ADDR_NO_RANDOMIZE, false, &rep), 7 << 8);
	if (KT_EXPECT(rep)) {
		unsigned long bias = im.dyn ? (0x555555554aaaUL - im.first_vaddr) & PAGE_MASK : 0;

		kelf_check_report(__kst_ctx, rep, "/dyn", &im, bias, true);
		/* The loader went where the mapping code put it, below the
		 * program's entry and clear of it. */
		KT_EXPECT(kelf_value(rep, "at7", &base) && kelf_value(rep, "at9", &entry) &&
			  base != entry && !(base & ~PAGE_MASK) && base < TASK_SIZE_MAX);
		vfree(rep);
	}
	/* Without its loader the program is refused before it is lost. */
	KT_EXPECT_EQ(sys_unlink(kt_user("/lib/ld-musl-x86_64.so.1")), 0);
	{
		const char *argv[] = { "/dyn", nullptr };

		KT_EXPECT_EQ(sys_execve(kt_user("/dyn"), (__force const char __user *const __user *)argv,
					 nullptr),
			     -ENOENT);
	}
	vfx_ramfs_leave(&e.fs);
}

/* Hand-made files: where their code and its segment lie. */
#define KELF_BASE	0x400000UL
#define KELF_CODE	0x1000UL	/* file offset of the code */
#define KELF_SIZE	0x2000UL

/* An old-style 32-bit library for uselib: one segment at 0x700000 with
 * 0x5a at 0x700020 and memory to 0x703000 beyond its 0x100 bytes of file. */
bool kelf_make_library32(const char *name)
{
	u8 *b = (u8 *)vzalloc(KELF_SIZE);
	Elf32_Ehdr *eh = (Elf32_Ehdr *)b;
	Elf32_Phdr *ph = (Elf32_Phdr *)(b + sizeof(*eh));
	bool ok;

	if (!b)
		return false;
	memcpy(eh->e_ident, ELFMAG, SELFMAG);
	eh->e_ident[EI_CLASS] = ELFCLASS32;
	eh->e_type = ET_EXEC;
	eh->e_machine = EM_386;
	eh->e_phoff = sizeof(*eh);
	eh->e_phentsize = sizeof(*ph);
	eh->e_phnum = 1;
	ph->p_type = PT_LOAD;
	ph->p_flags = PF_R | PF_W;
	ph->p_offset = 0x1000;
	ph->p_vaddr = 0x700000;
	ph->p_filesz = 0x100;
	ph->p_memsz = 0x3000;
	b[0x1020] = 0x5a;
	memset(b + 0x1100, 0xaa, 0x100);	/* beyond the file part: cleared */
	ok = kelf_write(name, b, KELF_SIZE);
	vfree(b);
	return ok;
}

void elf_ia32_program_body(struct kselftest_ctx *__kst_ctx)
{
	struct kelf_env_ctx e;
	struct kelf_run r = {};

	if (!kelf_begin(__kst_ctx, &e))
		return;
	KT_EXPECT(kelf_write_blob("/ia32", kelf_ia32, kelf_ia32_end));
	r.path = "/ia32";
	r.argv[0] = "/ia32";
	r.argv[1] = "x32check";
	r.envp[0] = "K=V";
	KT_EXPECT_EQ(kelf_run(&r), 42 << 8);
	KT_EXPECT_EQ(r.ret, 0);
	/* The same program executed again through the 32-bit execve. */
	r.argv[1] = "chain";
	KT_EXPECT_EQ(kelf_run(&r), 42 << 8);
	/* uselib maps the library's segment and its memory beyond the file. */
	KT_EXPECT(kelf_make_library32("/lib32"));
	r.argv[1] = "uselib";
	KT_EXPECT_EQ(kelf_run(&r), 0x5a << 8);

	/* An x32 program (32-bit layout, x86-64 machine) needs its ABI. */
	if (!x32_enabled) {
		u8 *x32 = (u8 *)vmalloc((unsigned long)(kelf_ia32_end - kelf_ia32));

		if (KT_EXPECT(x32)) {
			memcpy(x32, kelf_ia32, (size_t)(kelf_ia32_end - kelf_ia32));
			((Elf32_Ehdr *)x32)->e_machine = EM_X86_64;
			KT_EXPECT(kelf_write("/x32", x32, (size_t)(kelf_ia32_end - kelf_ia32)));
			vfree(x32);
			const char *argv[] = { "/x32", nullptr };

			KT_EXPECT_EQ(sys_execve(kt_user("/x32"), (__force const char __user *const __user *)argv,
						 nullptr),
				     -ENOEXEC);
		}
	}
	vfx_ramfs_leave(&e.fs);
}

/* A second thread executes: the other thread dies, and the program runs
 * with the process's pid, reaped as the process. */
void elf_exec_from_thread_body(struct kselftest_ctx *__kst_ctx)
{
	struct kelf_env_ctx e;
	char *rep = nullptr;
	int leader = 0;
	unsigned long pid;

	if (!kelf_built(__kst_ctx, kelf_static, kelf_static_end))
		return;
	if (!kelf_begin(__kst_ctx, &e))
		return;
	KT_EXPECT(kelf_write_blob("/static", kelf_static, kelf_static_end));
	KT_EXPECT_EQ(kelf_probe("/static", 0, true, &rep, &leader), 7 << 8);
	KT_EXPECT(leader > 0);
	if (KT_EXPECT(rep)) {
		KT_EXPECT(kelf_value(rep, "pid", &pid) && pid == (unsigned long)leader);
		KT_EXPECT(kelf_is(rep, "end", "1"));
		vfree(rep);
	}
	vfx_ramfs_leave(&e.fs);
}

/* ------------------------------------------------ hand-made ELF files */


struct kelf_seg {
	u32 type, flags;
	u64 offset, vaddr, filesz, memsz;
};

struct kelf_file {
	u16 type, machine, phentsize, phnum;	/* 0: the ordinary value */
	unsigned long entry;			/* 0: the code */
	struct kelf_seg segs[4];
	int nseg;
	const char *interp;			/* PT_INTERP's contents */
	unsigned long interp_len;		/* its p_filesz (0: strlen + 1) */
	int exit_code;				/* what the code exits with... */
	unsigned long load_byte;		/* ...or the byte at this address... */
	bool read_implies_exec;			/* ...or that personality bit */
};

/* The file in a fresh vmalloc buffer of KELF_SIZE + interp bytes. */
u8 *kelf_build(const struct kelf_file *f, unsigned long *len)
{
	unsigned long ilen = f->interp ? (f->interp_len ? f->interp_len : strlen(f->interp) + 1) : 0;
	u8 *b = (u8 *)vzalloc(KELF_SIZE + ilen);
	Elf64_Ehdr *eh = (Elf64_Ehdr *)b;
	Elf64_Phdr *ph = (Elf64_Phdr *)(b + sizeof(*eh));
	u8 *code = b + KELF_CODE;
	int n = 0;

	if (!b)
		return nullptr;
	memcpy(eh->e_ident, ELFMAG, SELFMAG);
	eh->e_ident[EI_CLASS] = ELFCLASS64;
	eh->e_ident[5] = 1;	/* little-endian */
	eh->e_ident[6] = 1;	/* version */
	eh->e_type = f->type ? f->type : ET_EXEC;
	eh->e_machine = f->machine ? f->machine : EM_X86_64;
	eh->e_version = 1;
	eh->e_entry = f->entry ? f->entry : KELF_BASE + KELF_CODE;
	eh->e_phoff = sizeof(*eh);
	eh->e_ehsize = sizeof(*eh);
	eh->e_phentsize = f->phentsize ? f->phentsize : sizeof(Elf64_Phdr);
	if (f->interp) {
		ph[n].p_type = PT_INTERP;
		ph[n].p_offset = KELF_SIZE;
		ph[n].p_filesz = ilen;
		memcpy(b + KELF_SIZE, f->interp, strlen(f->interp) + 1 < ilen ? strlen(f->interp) + 1 : ilen);
		n++;
	}
	for (int i = 0; i < f->nseg; i++, n++) {
		ph[n].p_type = f->segs[i].type;
		ph[n].p_flags = f->segs[i].flags;
		ph[n].p_offset = f->segs[i].offset;
		ph[n].p_vaddr = ph[n].p_paddr = f->segs[i].vaddr;
		ph[n].p_filesz = f->segs[i].filesz;
		ph[n].p_memsz = f->segs[i].memsz;
		ph[n].p_align = PAGE_SIZE;
	}
	eh->e_phnum = f->phnum ? f->phnum : (u16)n;

	if (f->read_implies_exec) {
		static const u8 pers[] = {
			0xb8, 0x87, 0, 0, 0,		/* mov $135, %eax (personality) */
			0xbf, 0xff, 0xff, 0xff, 0xff,	/* mov $0xffffffff, %edi (ask) */
			0x0f, 0x05,			/* syscall */
			0xc1, 0xe8, 0x16,		/* shr $22, %eax */
			0x83, 0xe0, 0x01,		/* and $1, %eax */
			0x89, 0xc7,			/* mov %eax, %edi */
		};

		memcpy(code, pers, sizeof(pers));
		code += sizeof(pers);
		*code++ = 0xb8;
		*code++ = 60;
		code += 3;
		goto done;
	}
	/* mov $60, %eax; then the exit code into %edi; syscall */
	*code++ = 0xb8;
	*code++ = 60;
	code += 3;
	if (f->load_byte) {
		/* movzbl addr, %edi */
		*code++ = 0x0f;
		*code++ = 0xb6;
		*code++ = 0x3c;
		*code++ = 0x25;
		memcpy(code, &f->load_byte, 4);
		code += 4;
	} else {
		*code++ = 0xbf;
		memcpy(code, &f->exit_code, 4);
		code += 4;
	}
done:
	*code++ = 0x0f;
	*code++ = 0x05;
	/* What lies after the code in the file is not zero. */
	memset(b + KELF_CODE + 0x800, 0xaa, 0x800);
	*len = KELF_SIZE + ilen;
	return b;
}

/* One loadable segment with the whole file, readable and executable. */
#define KELF_TEXT { PT_LOAD, PF_R | PF_X, 0, KELF_BASE, KELF_SIZE, KELF_SIZE }

bool kelf_make(const char *name, const struct kelf_file *f)
{
	unsigned long len;
	u8 *b = kelf_build(f, &len);
	bool ok = b && kelf_write(name, b, len);

	vfree(b);
	return ok;
}

/* Files refused before the point of no return: the caller keeps running
 * and gets the error. */
void elf_refused_files_body(struct kselftest_ctx *__kst_ctx)
{
	struct vfx_ramfs fs;
	static const struct kelf_file good = { .segs = { KELF_TEXT }, .nseg = 1, .exit_code = 33 };
	static const struct {
		const char *what;
		struct kelf_file f;
		long want;
	} cases[] = {
		{ "74 headers", { .phnum = 74, .segs = { KELF_TEXT }, .nseg = 1 }, -ENOEXEC },
		{ "65535 headers", { .phnum = 0xffff, .segs = { KELF_TEXT }, .nseg = 1 }, -ENOEXEC },
		{ "no headers", {}, -ENOEXEC },
		{ "header size 55", { .phentsize = 55, .segs = { KELF_TEXT }, .nseg = 1 }, -ENOEXEC },
		{ "relocatable", { .type = 1, .segs = { KELF_TEXT }, .nseg = 1 }, -ENOEXEC },
		{ "i386 machine", { .machine = EM_386, .segs = { KELF_TEXT }, .nseg = 1 }, -ENOEXEC },
		{ "interpreter 4097", { .segs = { KELF_TEXT }, .nseg = 1, .interp = "/missing",
					.interp_len = 4097 }, -ENOEXEC },
		{ "interpreter 1", { .segs = { KELF_TEXT }, .nseg = 1, .interp = "/",
				     .interp_len = 1 }, -ENOEXEC },
		{ "interpreter unterminated", { .segs = { KELF_TEXT }, .nseg = 1, .interp = "/good",
						.interp_len = 5 }, -ENOEXEC },
		{ "interpreter 4096", { .segs = { KELF_TEXT }, .nseg = 1, .interp = "/missing",
					.interp_len = 4096 }, -ENOENT },
		{ "interpreter missing", { .segs = { KELF_TEXT }, .nseg = 1, .interp = "/missing" },
		  -ENOENT },
		{ "interpreter text", { .segs = { KELF_TEXT }, .nseg = 1, .interp = "/text" }, -ELIBBAD },
		{ "interpreter short", { .segs = { KELF_TEXT }, .nseg = 1, .interp = "/short" }, -EIO },
		{ "interpreter i386", { .segs = { KELF_TEXT }, .nseg = 1, .interp = "/i386" },
		  -ELIBBAD },
	};

	if (!KT_EXPECT(vfx_ramfs_enter(&fs)))
		return;
	KT_EXPECT(kelf_make("/good", &good));
	KT_EXPECT(kelf_write("/short", "hello, world\n", 13));
	/* Longer than an ELF header, but none. */
	KT_EXPECT(kelf_write("/text", "#!/bin/sh\n# a script, long enough to hold an ELF header's bytes\n", 64));
	{
		struct kelf_file i386 = good;

		i386.machine = EM_386;
		KT_EXPECT(kelf_make("/i386", &i386));
	}
	for (const auto &c : cases) {
		const char *argv[] = { "/f", nullptr };
		long got;

		KT_EXPECT(kelf_make("/f", &c.f));
		got = sys_execve(kt_user("/f"), (__force const char __user *const __user *)argv,
				 nullptr);
		kselftest_checkf(__kst_ctx, got == c.want, __FILE__, __LINE__, "%s: %ld, want %ld",
				 c.what, got, c.want);
	}
	vfx_ramfs_leave(&fs);
}

/* Files that pass the checks and then run, or kill the task that tried:
 * after the point of no return there is no program to go back to. */
void elf_loaded_files_body(struct kselftest_ctx *__kst_ctx)
{
	struct kelf_env_ctx e;
	static const struct {
		const char *what;
		struct kelf_file f;
		int status;
	} cases[] = {
		{ "one segment", { .segs = { KELF_TEXT }, .nseg = 1, .exit_code = 33 }, 33 << 8 },
		{ "overlapping segments", { .segs = { KELF_TEXT, KELF_TEXT }, .nseg = 2, .exit_code = 34 },
		  34 << 8 },
		/* The first segment's memory beyond its file contents is zeroed
		 * before the second is mapped: the byte there reads 0, not the
		 * file's 0xaa. */
		{ "bss before another segment",
		  { .segs = { { PT_LOAD, PF_R | PF_W | PF_X, 0, KELF_BASE, 0x1800, 0x1900 },
			      { PT_LOAD, PF_R, 0, 0x600000, 0x1000, 0x1000 } },
		    .nseg = 2, .load_byte = KELF_BASE + 0x1800 }, 0 },
		/* Without a stack header the program's readable memory is
		 * executable; a non-executable stack header turns that off. */
		{ "no stack header", { .segs = { KELF_TEXT }, .nseg = 1, .read_implies_exec = true },
		  1 << 8 },
		{ "non-executable stack",
		  { .segs = { KELF_TEXT, { PT_GNU_STACK, PF_R | PF_W, 0, 0, 0, 0 } }, .nseg = 2,
		    .read_implies_exec = true }, 0 },
		{ "executable stack",
		  { .segs = { KELF_TEXT, { PT_GNU_STACK, PF_R | PF_W | PF_X, 0, 0, 0, 0 } }, .nseg = 2,
		    .read_implies_exec = true }, 1 << 8 },
		{ "file size above memory size",
		  { .segs = { { PT_LOAD, PF_R | PF_X, 0, KELF_BASE, KELF_SIZE, 0x1000 } }, .nseg = 1 },
		  SIGSEGV },
		{ "segment beyond the task",
		  { .segs = { KELF_TEXT, { PT_LOAD, PF_R, 0, 0x7ffffffff000UL, 0x1000, 0x1000 } },
		    .nseg = 2 }, SIGSEGV },
		{ "segment larger than the task",
		  { .segs = { KELF_TEXT, { PT_LOAD, PF_R, 0, 0x600000, 0, ~0UL - 0x1000 } },
		    .nseg = 2 }, SIGSEGV },
		{ "segment ending beyond the task",
		  { .segs = { KELF_TEXT, { PT_LOAD, PF_R, 0, 0x600000, 0, TASK_SIZE_MAX - 0x1000 } },
		    .nseg = 2 }, SIGSEGV },
		{ "entry beyond the task",
		  { .entry = 0x800000000000UL, .segs = { KELF_TEXT }, .nseg = 1 }, SIGSEGV },
	};

	if (!kelf_begin(__kst_ctx, &e))
		return;
	for (const auto &c : cases) {
		struct kelf_run r = {};
		int status;

		KT_EXPECT(kelf_make("/f", &c.f));
		r.path = "/f";
		r.argv[0] = "/f";
		status = kelf_run(&r);
		kselftest_checkf(__kst_ctx, status == c.status, __FILE__, __LINE__,
				 "%s: status %#x (exec %ld), want %#x", c.what, status, r.ret, c.status);
	}
	vfx_ramfs_leave(&e.fs);
}

} // namespace

KSELFTEST(elf_static_program)
{
	KT_EXPECT(kst_run_in_task(elf_static_program_body, __kst_ctx));
}

KSELFTEST(elf_static_pie)
{
	KT_EXPECT(kst_run_in_task(elf_static_pie_body, __kst_ctx));
}

KSELFTEST(elf_dynamic_program)
{
	KT_EXPECT(kst_run_in_task(elf_dynamic_program_body, __kst_ctx));
}

KSELFTEST(elf_ia32_program)
{
	KT_EXPECT(kst_run_in_task(elf_ia32_program_body, __kst_ctx));
}

KSELFTEST(elf_exec_from_thread)
{
	KT_EXPECT(kst_run_in_task(elf_exec_from_thread_body, __kst_ctx));
}

KSELFTEST(elf_refused_files)
{
	KT_EXPECT(kst_run_in_task(elf_refused_files_body, __kst_ctx));
}

KSELFTEST(elf_loaded_files)
{
	KT_EXPECT(kst_run_in_task(elf_loaded_files_body, __kst_ctx));
}
