/* Old 32-bit a.out programs and libraries: the four layouts are placed at
 * their fixed addresses and the program starts in compatibility mode with
 * the classic argc/argv/envp stack. */
#include <kovra/kernel.h>
#include <kovra/binfmts.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/personality.h>
#include <kovra/resource.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <uapi/kovra/a_out.h>
#include <uapi/kovra/mman.h>
#include <uapi/kovra/personality.h>
#include <uapi/kovra/resource.h>
#include <asm/desc.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/uaccess.h>

namespace {

/* The loader names this record (set_binfmt) and the record names the
 * loaders: it gets them at registration. */
struct kovra_binfmt aout_format = {
	.lh = {},
	.module = nullptr,
	.load_binary = nullptr,
	.load_shlib = nullptr,
	/* No writer: cores are not produced for any format yet. */
	.core_dump = nullptr,
	.min_coredump = PAGE_SIZE,
};

/* The sizes are added in full width: a 32-bit sum that wraps would let a
 * file far shorter than its header claims through. */
bool aout_file_holds(const struct exec *ex, struct file *file)
{
	unsigned long need = (unsigned long)ex->a_text + ex->a_data + ex->a_syms + N_TXTOFF(*ex);

	return (unsigned long)i_size_read(file_inode(file)) >= need;
}

void zero_high_regs(struct pt_regs *regs)
{
	regs->r8 = regs->r9 = regs->r10 = regs->r11 = 0;
	regs->r12 = regs->r13 = regs->r14 = regs->r15 = 0;
}

/* Stores the 32-bit pointers to the strings that start at p into vec,
 * ending it with 0; returns the address past the last string.  A fault
 * leaves the table as far as it got: the program sees what is there. */
unsigned long aout_string_table(u32 __user *vec, unsigned long p, int count)
{
	for (int i = 0; i < count; i++) {
		u8 c;

		if (put_user((u32)p, vec + i))
			return p;
		do {
			if (get_user(c, (const u8 __user *)p))
				return p;
			p++;
		} while (c);
	}
	(void)put_user(0U, vec + count);
	return p;
}

/* argc, argv and envp as the old start-up code expects them: the counts
 * and the two vector addresses on top of the stack, the vectors below the
 * strings. */
u32 __user *create_aout_tables(struct kovra_binprm *bprm)
{
	struct mm_struct *mm = current->mm;
	unsigned long p = bprm->p;
	u32 __user *sp = (u32 __user *)(p & ~3UL);
	u32 __user *envp = sp - (bprm->envc + 1);
	u32 __user *argv = envp - (bprm->argc + 1);

	(void)put_user((u32)(unsigned long)envp, argv - 1);
	(void)put_user((u32)(unsigned long)argv, argv - 2);
	(void)put_user((u32)bprm->argc, argv - 3);
	mm->arg_start = p;
	p = aout_string_table(argv, p, bprm->argc);
	mm->arg_end = mm->env_start = p;
	p = aout_string_table(envp, p, bprm->envc);
	mm->env_end = p;
	return argv - 3;
}

int load_aout_binary(struct kovra_binprm *bprm)
{
	struct exec ex;
	struct pt_regs *regs = current_pt_regs();
	struct mm_struct *mm;
	unsigned long text_addr, data_addr, bss_addr, image, rlim, top;
	u32 magic;
	int retval;

	memcpy(&ex, bprm->buf, sizeof(ex));
	magic = N_MAGIC(ex);
	if ((magic != ZMAGIC && magic != OMAGIC && magic != QMAGIC && magic != NMAGIC) ||
	    ex.a_trsize || ex.a_drsize || !aout_file_holds(&ex, bprm->file))
		return -ENOEXEC;
	rlim = rlimit(RLIMIT_DATA);
	if (rlim != RLIM_INFINITY && (unsigned long)ex.a_data + ex.a_bss > rlim)
		return -ENOMEM;

	retval = flush_old_exec(bprm);
	if (retval)
		return retval;

	/* The old program is gone: a failure from here on kills the task. */
	set_personality(PER_KOVRA);
	set_personality_ia32(false);
	/* The format predates no-execute pages and says nothing about them:
	 * the text loaded into plain anonymous memory must stay runnable, as
	 * for an ELF program that carries no stack marking. */
	current->personality |= READ_IMPLIES_EXEC;
	setup_new_exec(bprm);
	regs->cs = __USER32_CS;
	zero_high_regs(regs);

	text_addr = N_TXTADDR(ex);
	data_addr = text_addr + (magic == OMAGIC ? ex.a_text : PAGE_ALIGN((unsigned long)ex.a_text));
	bss_addr = data_addr + ex.a_data;
	image = (unsigned long)ex.a_text + ex.a_data;
	mm = current->mm;
	mm->start_code = text_addr;
	mm->end_code = text_addr + ex.a_text;
	mm->start_data = data_addr;
	mm->end_data = data_addr + ex.a_data;
	mm->start_brk = bss_addr;
	mm->brk = bss_addr + ex.a_bss;

	top = (current->personality & ADDR_LIMIT_3GB) ? IA32_PAGE_OFFSET_3GB : IA32_PAGE_OFFSET;
	retval = setup_arg_pages(bprm, top, EXSTACK_DEFAULT);
	if (retval < 0)
		return retval;
	install_exec_creds(bprm);

	if (magic == OMAGIC) {
		long got;

		retval = vm_brk(text_addr, image);
		if (retval)
			return retval;
		got = read_code(bprm->file, text_addr, N_TXTOFF(ex), image);
		if (got < 0)
			return (int)got;
	} else if (!bprm->file->f_op->mmap || N_TXTOFF(ex) != 0) {
		retval = vm_brk(text_addr, image);
		if (retval)
			return retval;
		/* A short image runs with what arrived. */
		(void)read_code(bprm->file, text_addr, N_TXTOFF(ex), image);
	} else {
		const unsigned long flags = MAP_PRIVATE | MAP_FIXED | MAP_DENYWRITE | MAP_EXECUTABLE |
					    MAP_32BIT;
		unsigned long got;

		got = vm_mmap(bprm->file, text_addr, ex.a_text, PROT_READ | PROT_EXEC, flags, 0);
		if (got != text_addr)
			return (int)(long)got;
		got = vm_mmap(bprm->file, data_addr, ex.a_data, PROT_READ | PROT_WRITE | PROT_EXEC,
			      flags, ex.a_text);
		if (got != data_addr)
			return (int)(long)got;
	}

	mm->start_brk = PAGE_ALIGN(mm->start_brk);
	mm->brk = PAGE_ALIGN(mm->brk);
	if (mm->brk > mm->start_brk) {
		retval = vm_brk(mm->start_brk, mm->brk - mm->start_brk);
		if (retval)
			return retval;
	}

	set_binfmt(&aout_format);

	mm->start_stack = (unsigned long)create_aout_tables(bprm);
	compat_start_thread(regs, ex.a_entry, (u32)mm->start_stack);
	regs->cs = __USER32_CS;
	zero_high_regs(regs);
	set_fs(USER_DS);
	return 0;
}

int load_aout_library(struct file *file)
{
	struct exec ex;
	unsigned long start, len, bss, image, got;
	u32 magic;

	if (kernel_read(file, 0, (char *)&ex, sizeof(ex)) != (ssize_t)sizeof(ex))
		return -ENOEXEC;
	magic = N_MAGIC(ex);
	if ((magic != ZMAGIC && magic != QMAGIC) || ex.a_trsize || ex.a_drsize ||
	    (magic == ZMAGIC && (ex.a_entry & ~PAGE_MASK)) || !aout_file_holds(&ex, file) ||
	    N_FLAGS(ex))
		return -ENOEXEC;

	/* A QMAGIC entry lies just past the header in the first page. */
	start = ex.a_entry & 0xfffff000UL;
	image = (unsigned long)ex.a_text + ex.a_data;
	if (N_TXTOFF(ex) & ~PAGE_MASK) {
		int retval = vm_brk(start, image + ex.a_bss);

		if (retval)
			return retval;
		(void)read_code(file, start, N_TXTOFF(ex), image);
		return 0;
	}
	got = vm_mmap(file, start, image, PROT_READ | PROT_WRITE | PROT_EXEC,
		      MAP_PRIVATE | MAP_FIXED | MAP_DENYWRITE | MAP_32BIT, 0);
	if (got != start)
		return (int)(long)got;
	len = PAGE_ALIGN(image);
	bss = image + ex.a_bss;
	if (bss > len)
		return vm_brk(start + len, bss - len);
	return 0;
}

} // namespace

static int __init init_aout_binfmt(void)
{
	aout_format.load_binary = load_aout_binary;
	aout_format.load_shlib = load_aout_library;
	register_binfmt(&aout_format);
	return 0;
}

[[maybe_unused]] static void exit_aout_binfmt(void)
{
	unregister_binfmt(&aout_format);
}

device_initcall(init_aout_binfmt);
