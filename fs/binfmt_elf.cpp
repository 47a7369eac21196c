/* The format handlers for ELF programs: 64-bit programs (`elf_format`)
 * and 32-bit ones, ia32 and x32 (`compat_elf_format`).  Both run one
 * algorithm over the two header layouts: check the headers, open the
 * interpreter a program names, map the loadable segments (at their own
 * addresses, or at a bias for position-independent images), set up the
 * break and build the initial stack with the auxiliary vector. */
#include <kovra/kernel.h>
#include <kovra/binfmts.h>
#include <kovra/coredump.h>
#include <kovra/cred.h>
#include <kovra/elf.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mman.h>
#include <kovra/module.h>
#include <kovra/moduleparam.h>
#include <kovra/namei.h>
#include <kovra/personality.h>
#include <kovra/random.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/user_namespace.h>
#include <uapi/kovra/auxvec.h>
#include <uapi/kovra/mman.h>
#include <uapi/kovra/personality.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/desc.h>
#include <asm/syscall.h>
#include <asm/uaccess.h>
#include <asm/vdso.h>

#define ELF_MIN_ALIGN		PAGE_SIZE
#define ELF_PAGESTART(v)	((v) & ~(unsigned long)(ELF_MIN_ALIGN - 1))
#define ELF_PAGEOFFSET(v)	((v) & (ELF_MIN_ALIGN - 1))
#define ELF_PAGEALIGN(v)	(((v) + ELF_MIN_ALIGN - 1) & ~(ELF_MIN_ALIGN - 1))

/* An address that is no user address: beyond the task or an error. */
#define BAD_ADDR(x)		((unsigned long)(x) >= TASK_SIZE)

KOVRA_BEGIN_DECLS

extern "C++" {
namespace {

/* Clears from elf_bss to the end of its page (the part of the file's last
 * page that lies beyond the segment's file contents). */
int padzero(unsigned long elf_bss)
{
	unsigned long nbyte = ELF_PAGEOFFSET(elf_bss);

	if (nbyte) {
		nbyte = ELF_MIN_ALIGN - nbyte;
		if (clear_user((void __user *)elf_bss, nbyte))
			return -EFAULT;
	}
	return 0;
}

int set_brk(unsigned long start, unsigned long end)
{
	start = ELF_PAGEALIGN(start);
	end = ELF_PAGEALIGN(end);
	if (end > start) {
		int error = vm_brk(start, end - start);

		if (error)
			return error;
	}
	current->mm->start_brk = current->mm->brk = end;
	return 0;
}

int make_prot(u32 p_flags)
{
	int prot = 0;

	if (p_flags & PF_R)
		prot |= PROT_READ;
	if (p_flags & PF_W)
		prot |= PROT_WRITE;
	if (p_flags & PF_X)
		prot |= PROT_EXEC;
	return prot;
}

/* The general registers start cleared, except the return value that the
 * exec call itself leaves (0); the segment state is the new mode's. */
void elf_common_init(struct thread_struct *t, struct pt_regs *regs, unsigned short ds)
{
	regs->bx = regs->cx = regs->dx = 0;
	regs->si = regs->di = regs->bp = 0;
	regs->r8 = regs->r9 = regs->r10 = regs->r11 = 0;
	regs->r12 = regs->r13 = regs->r14 = regs->r15 = 0;
	t->fsbase = t->gsbase = 0;
	t->fsindex = t->gsindex = 0;
	t->ds = t->es = ds;
}

/* What differs between the 64-bit handler and the 32-bit one. */
struct elf64_class {
	typedef Elf64_Ehdr ehdr;
	typedef Elf64_Phdr phdr;
	typedef u64 word;		/* a stack and auxiliary-vector word */
	static constexpr const char *platform = "x86_64";
	static constexpr unsigned long stack_rnd_mask = 0x3fffff;

	static bool check_arch(const ehdr *ex)
	{
		return ex->e_machine == EM_X86_64;
	}
	static void personality_for(const ehdr *ex)
	{
		set_personality_64bit();
	}
	static unsigned long stack_top()
	{
		return TASK_SIZE_MAX;
	}
	static int setup_additional_pages(struct kovra_binprm *bprm, int uses_interp)
	{
		return arch_setup_additional_pages(bprm, uses_interp);
	}
	/* The vDSO's entries at the head of the vector. */
	static unsigned int arch_dlinfo(word *info)
	{
		unsigned long base = (unsigned long)current->mm->context.vdso;

		if (!vdso64_enabled || !base)
			return 0;
		info[0] = AT_SYSINFO_EHDR;
		info[1] = base;
		return 2;
	}
	static struct kovra_binfmt *format();
	static void start(struct pt_regs *regs, unsigned long entry, unsigned long sp)
	{
		elf_common_init(&current->thread, regs, 0);
		start_thread(regs, entry, sp);
	}
};

struct elf32_class {
	typedef Elf32_Ehdr ehdr;
	typedef Elf32_Phdr phdr;
	typedef u32 word;
	static constexpr const char *platform = "i686";
	static constexpr unsigned long stack_rnd_mask = 0x7ff;

	static bool check_arch(const ehdr *ex)
	{
		return ex->e_machine == EM_386 || ex->e_machine == EM_486 ||
		       (x32_enabled && ex->e_machine == EM_X86_64);
	}
	static void personality_for(const ehdr *ex)
	{
		set_personality_ia32(ex->e_machine == EM_X86_64);
	}
	static unsigned long stack_top()
	{
		return TASK_SIZE;
	}
	static int setup_additional_pages(struct kovra_binprm *bprm, int uses_interp)
	{
		return compat_arch_setup_additional_pages(bprm, uses_interp);
	}
	static unsigned int arch_dlinfo(word *info)
	{
		unsigned long base = (unsigned long)current->mm->context.vdso;
		unsigned int n = 0;

		if (!base)
			return 0;
		if (test_ti_thread_flag(&current->thread_info, TIF_X32)) {
			if (!vdso64_enabled)
				return 0;
		} else {
			if (vdso32_enabled != 1)
				return 0;
			info[n++] = AT_SYSINFO;
			info[n++] = (word)(base + vdso_image_32.sym___kernel_vsyscall);
		}
		info[n++] = AT_SYSINFO_EHDR;
		info[n++] = (word)base;
		return n;
	}
	static struct kovra_binfmt *format();
	static void start(struct pt_regs *regs, unsigned long entry, unsigned long sp)
	{
		elf_common_init(&current->thread, regs, __USER_DS);
		compat_start_thread(regs, (u32)entry, (u32)sp);
	}
};

/* The program-header table: null unless it has the expected entry size
 * and fits one page. */
template <class E>
typename E::phdr *load_elf_phdrs(const typename E::ehdr *elf_ex, struct file *file)
{
	typedef typename E::phdr phdr;
	unsigned int size;
	phdr *elf_phdata;

	if (elf_ex->e_phentsize != sizeof(phdr))
		return nullptr;
	if (elf_ex->e_phnum < 1 || elf_ex->e_phnum > 65536U / sizeof(phdr))
		return nullptr;
	size = (unsigned int)(sizeof(phdr) * elf_ex->e_phnum);
	if (size > ELF_MIN_ALIGN)
		return nullptr;
	elf_phdata = (phdr *)kmalloc(size, GFP_KERNEL);
	if (!elf_phdata)
		return nullptr;
	if (kernel_read(file, (loff_t)elf_ex->e_phoff, (char *)elf_phdata, size) != (ssize_t)size) {
		kfree(elf_phdata);
		return nullptr;
	}
	return elf_phdata;
}

/* From the page start of the first loadable segment to the memory end of
 * the last: the room a position-independent image needs, 0 without any. */
template <class E>
unsigned long total_mapping_size(const typename E::phdr *cmds, int nr)
{
	int i, first_idx = -1, last_idx = -1;

	for (i = 0; i < nr; i++) {
		if (cmds[i].p_type == PT_LOAD) {
			last_idx = i;
			if (first_idx == -1)
				first_idx = i;
		}
	}
	if (first_idx == -1)
		return 0;
	return (unsigned long)cmds[last_idx].p_vaddr + cmds[last_idx].p_memsz -
	       ELF_PAGESTART((unsigned long)cmds[first_idx].p_vaddr);
}

template <class E>
unsigned long elf_map(struct file *filep, unsigned long addr, const typename E::phdr *eppnt,
		      int prot, int type, unsigned long total_size)
{
	unsigned long map_addr;
	unsigned long size = eppnt->p_filesz + ELF_PAGEOFFSET((unsigned long)eppnt->p_vaddr);
	unsigned long off = eppnt->p_offset - ELF_PAGEOFFSET((unsigned long)eppnt->p_vaddr);

	addr = ELF_PAGESTART(addr);
	size = ELF_PAGEALIGN(size);
	if (!size)
		return addr;

	if (total_size) {
		/* The whole image at once, so that it finds room as one; then
		 * the part beyond this segment goes again. */
		total_size = ELF_PAGEALIGN(total_size);
		map_addr = vm_mmap(filep, addr, total_size, (unsigned long)prot,
				   (unsigned long)type, off);
		if (!BAD_ADDR(map_addr))
			vm_munmap(map_addr + size, total_size - size);
	} else {
		map_addr = vm_mmap(filep, addr, size, (unsigned long)prot, (unsigned long)type, off);
	}
	return map_addr;
}

unsigned long randomize_stack_top(unsigned long stack_top, unsigned long mask)
{
	unsigned long random_variable = 0;

	if ((current->flags & PF_RANDOMIZE) && !(current->personality & ADDR_NO_RANDOMIZE)) {
		random_variable = get_random_long() & mask;
		random_variable <<= PAGE_SHIFT;
	}
	return PAGE_ALIGN(stack_top) - random_variable;
}

/* Maps the interpreter: its load address, or an error value (all ones
 * when it is not an ELF file for this processor). */
template <class E>
unsigned long load_elf_interp(const typename E::ehdr *interp_elf_ex, struct file *interpreter,
			      unsigned long no_base, const typename E::phdr *interp_elf_phdata)
{
	const typename E::phdr *eppnt;
	unsigned long load_addr = 0;
	int load_addr_set = 0;
	unsigned long last_bss = 0, elf_bss = 0;
	unsigned long error = ~0UL;
	unsigned long total_size;
	int i;

	if (interp_elf_ex->e_type != ET_EXEC && interp_elf_ex->e_type != ET_DYN)
		goto out;
	if (!E::check_arch(interp_elf_ex))
		goto out;
	if (!interpreter->f_op->mmap)
		goto out;

	total_size = total_mapping_size<E>(interp_elf_phdata, interp_elf_ex->e_phnum);
	if (!total_size) {
		error = (unsigned long)-EINVAL;
		goto out;
	}

	eppnt = interp_elf_phdata;
	for (i = 0; i < interp_elf_ex->e_phnum; i++, eppnt++) {
		int elf_type = MAP_PRIVATE | MAP_DENYWRITE;
		int elf_prot;
		unsigned long vaddr, map_addr, k;

		if (eppnt->p_type != PT_LOAD)
			continue;
		elf_prot = make_prot(eppnt->p_flags);
		vaddr = eppnt->p_vaddr;
		if (interp_elf_ex->e_type == ET_EXEC || load_addr_set)
			elf_type |= MAP_FIXED;
		else if (no_base && interp_elf_ex->e_type == ET_DYN)
			load_addr = -vaddr;

		map_addr = elf_map<E>(interpreter, load_addr + vaddr, eppnt, elf_prot, elf_type,
				      total_size);
		total_size = 0;
		error = map_addr;
		if (BAD_ADDR(map_addr))
			goto out;

		if (!load_addr_set && interp_elf_ex->e_type == ET_DYN) {
			load_addr = map_addr - ELF_PAGESTART(vaddr);
			load_addr_set = 1;
		}

		/* Nothing may reach beyond the task, nor wrap around. */
		k = load_addr + eppnt->p_vaddr;
		if (BAD_ADDR(k) || eppnt->p_filesz > eppnt->p_memsz || eppnt->p_memsz > TASK_SIZE ||
		    TASK_SIZE - eppnt->p_memsz < k) {
			error = (unsigned long)-ENOMEM;
			goto out;
		}
		k = load_addr + eppnt->p_vaddr + eppnt->p_filesz;
		if (k > elf_bss)
			elf_bss = k;
		k = load_addr + eppnt->p_memsz + eppnt->p_vaddr;
		if (k > last_bss)
			last_bss = k;
	}

	if (padzero(elf_bss)) {
		error = (unsigned long)-EFAULT;
		goto out;
	}
	elf_bss = ELF_PAGEALIGN(elf_bss);
	last_bss = ELF_PAGEALIGN(last_bss);
	if (last_bss > elf_bss) {
		int err = vm_brk(elf_bss, last_bss - elf_bss);

		if (err) {
			error = (unsigned long)(long)err;
			goto out;
		}
	}
	error = load_addr;
out:
	return error;
}

template <class E>
int put_word(typename E::word val, typename E::word __user *p)
{
	return copy_to_user(p, &val, sizeof(val)) ? -EFAULT : 0;
}

/* A string of the new stack: its length with the zero, or 0 when it is
 * missing or longer than an argument may be. */
long stack_string_len(unsigned long p)
{
	long len = strnlen_user((const char __user *)p, MAX_ARG_STRLEN);

	if (!len || len > (long)MAX_ARG_STRLEN)
		return 0;
	return len;
}

/* The initial stack, from bprm->p downwards: the platform string, the
 * random bytes, then argc, the argument and environment pointers and the
 * auxiliary vector (also kept in saved_auxv). */
template <class E>
int create_elf_tables(struct kovra_binprm *bprm, const typename E::ehdr *exec,
		      unsigned long load_addr, unsigned long interp_load_addr)
{
	typedef typename E::word word;
	constexpr unsigned int info_words = AT_VECTOR_SIZE * sizeof(unsigned long) / sizeof(word);
	unsigned long p = bprm->p;
	int argc = bprm->argc;
	int envc = bprm->envc;
	word __user *argv, *envp, *sp;
	word *elf_info;
	unsigned long u_platform, u_rand_bytes, vp;
	unsigned char k_rand_bytes[16];
	size_t len;
	int items;
	unsigned int ei_index;
	const struct cred *cred = current_cred();
	struct vm_area_struct *vma;

	p = arch_align_stack(p);

	len = strlen(E::platform) + 1;
	u_platform = p - len;
	p = u_platform;
	if (copy_to_user((void __user *)u_platform, E::platform, len))
		return -EFAULT;

	get_random_bytes(k_rand_bytes, sizeof(k_rand_bytes));
	u_rand_bytes = p - sizeof(k_rand_bytes);
	p = u_rand_bytes;
	if (copy_to_user((void __user *)u_rand_bytes, k_rand_bytes, sizeof(k_rand_bytes)))
		return -EFAULT;

	elf_info = (word *)current->mm->saved_auxv;
	ei_index = E::arch_dlinfo(elf_info);
#define NEW_AUX_ENT(id, val)                              \
	do {                                              \
		elf_info[ei_index++] = (word)(id);        \
		elf_info[ei_index++] = (word)(val);       \
	} while (0)
	NEW_AUX_ENT(AT_HWCAP, boot_cpu_data.x86_capability[0]);
	NEW_AUX_ENT(AT_PAGESZ, ELF_MIN_ALIGN);
	NEW_AUX_ENT(AT_CLKTCK, USER_HZ);
	NEW_AUX_ENT(AT_PHDR, load_addr + exec->e_phoff);
	NEW_AUX_ENT(AT_PHENT, sizeof(typename E::phdr));
	NEW_AUX_ENT(AT_PHNUM, exec->e_phnum);
	NEW_AUX_ENT(AT_BASE, interp_load_addr);
	NEW_AUX_ENT(AT_FLAGS, 0);
	NEW_AUX_ENT(AT_ENTRY, exec->e_entry);
	NEW_AUX_ENT(AT_UID, from_kuid_munged(cred->user_ns, cred->uid));
	NEW_AUX_ENT(AT_EUID, from_kuid_munged(cred->user_ns, cred->euid));
	NEW_AUX_ENT(AT_GID, from_kgid_munged(cred->user_ns, cred->gid));
	NEW_AUX_ENT(AT_EGID, from_kgid_munged(cred->user_ns, cred->egid));
	NEW_AUX_ENT(AT_SECURE, security_bprm_secureexec(bprm));
	NEW_AUX_ENT(AT_RANDOM, u_rand_bytes);
	NEW_AUX_ENT(AT_EXECFN, bprm->exec);
	NEW_AUX_ENT(AT_PLATFORM, u_platform);
	if (bprm->interp_flags & BINPRM_FLAGS_EXECFD)
		NEW_AUX_ENT(AT_EXECFD, bprm->interp_data);
#undef NEW_AUX_ENT
	/* The terminating pair and every word after it. */
	memset(&elf_info[ei_index], 0, (info_words - ei_index) * sizeof(word));
	ei_index += 2;

	sp = (word __user *)u_rand_bytes - ei_index;
	items = (argc + 1) + (envc + 1) + 1;
	bprm->p = ((unsigned long)(sp - items)) & ~15UL;
	sp = (word __user *)bprm->p;

	/* The stack area may have to grow down to the new pointer. */
	vma = find_extend_vma(current->mm, bprm->p);
	if (!vma)
		return -EFAULT;

	if (put_word<E>((word)argc, sp++))
		return -EFAULT;
	argv = sp;
	envp = argv + argc + 1;

	vp = current->mm->arg_end = current->mm->arg_start;
	while (argc-- > 0) {
		long l;

		if (put_word<E>((word)vp, argv++))
			return -EFAULT;
		l = stack_string_len(vp);
		if (!l)
			return -EINVAL;
		vp += (unsigned long)l;
	}
	if (put_word<E>(0, argv))
		return -EFAULT;
	current->mm->arg_end = current->mm->env_start = vp;
	while (envc-- > 0) {
		long l;

		if (put_word<E>((word)vp, envp++))
			return -EFAULT;
		l = stack_string_len(vp);
		if (!l)
			return -EINVAL;
		vp += (unsigned long)l;
	}
	if (put_word<E>(0, envp))
		return -EFAULT;
	current->mm->env_end = vp;

	sp = envp + 1;
	if (copy_to_user(sp, elf_info, ei_index * sizeof(word)))
		return -EFAULT;
	return 0;
}

template <class E>
int load_binary(struct kovra_binprm *bprm)
{
	typedef typename E::ehdr ehdr;
	typedef typename E::phdr phdr;
	struct file *interpreter = nullptr;
	unsigned long load_addr = 0, load_bias = 0;
	int load_addr_set = 0;
	char *elf_interpreter = nullptr;
	bool has_interp = false;
	unsigned long error;
	phdr *elf_ppnt, *elf_phdata, *interp_elf_phdata = nullptr;
	unsigned long elf_bss, elf_brk;
	int retval, i;
	unsigned long elf_entry;
	unsigned long interp_load_addr = 0;
	unsigned long start_code, end_code, start_data, end_data;
	int executable_stack = EXSTACK_DEFAULT;
	struct pt_regs *regs = current_pt_regs();
	struct {
		ehdr elf_ex;
		ehdr interp_elf_ex;
	} *loc;

	loc = (decltype(loc))kmalloc(sizeof(*loc), GFP_KERNEL);
	if (!loc)
		return -ENOMEM;
	memcpy(&loc->elf_ex, bprm->buf, sizeof(loc->elf_ex));

	retval = -ENOEXEC;
	if (memcmp(loc->elf_ex.e_ident, ELFMAG, SELFMAG) != 0)
		goto out;
	if (loc->elf_ex.e_type != ET_EXEC && loc->elf_ex.e_type != ET_DYN)
		goto out;
	if (!E::check_arch(&loc->elf_ex))
		goto out;
	if (!bprm->file->f_op->mmap)
		goto out;
	elf_phdata = load_elf_phdrs<E>(&loc->elf_ex, bprm->file);
	if (!elf_phdata)
		goto out;

	elf_ppnt = elf_phdata;
	elf_bss = 0;
	elf_brk = 0;
	start_code = ~0UL;
	end_code = 0;
	start_data = 0;
	end_data = 0;

	/* Only the first interpreter named counts. */
	for (i = 0; i < loc->elf_ex.e_phnum; i++, elf_ppnt++) {
		if (elf_ppnt->p_type != PT_INTERP)
			continue;
		retval = -ENOEXEC;
		if (elf_ppnt->p_filesz > PATH_MAX || elf_ppnt->p_filesz < 2)
			goto out_free_ph;
		retval = -ENOMEM;
		elf_interpreter = (char *)kmalloc(elf_ppnt->p_filesz, GFP_KERNEL);
		if (!elf_interpreter)
			goto out_free_ph;
		{
			ssize_t n = kernel_read(bprm->file, (loff_t)elf_ppnt->p_offset,
						elf_interpreter, elf_ppnt->p_filesz);

			if (n != (ssize_t)elf_ppnt->p_filesz) {
				retval = n < 0 ? (int)n : -EIO;
				goto out_free_interp;
			}
		}
		retval = -ENOEXEC;
		if (elf_interpreter[elf_ppnt->p_filesz - 1] != '\0')
			goto out_free_interp;

		interpreter = open_exec(elf_interpreter);
		retval = (int)PTR_ERR(interpreter);
		if (IS_ERR(interpreter)) {
			interpreter = nullptr;
			goto out_free_interp;
		}
		/* An interpreter the caller may not read makes the program
		 * as undumpable as an unreadable program. */
		would_dump(bprm, interpreter);
		{
			ssize_t n = kernel_read(interpreter, 0, (char *)&loc->interp_elf_ex,
						sizeof(loc->interp_elf_ex));

			if (n != (ssize_t)sizeof(loc->interp_elf_ex)) {
				retval = n < 0 ? (int)n : -EIO;
				goto out_free_dentry;
			}
		}
		break;
	}

	elf_ppnt = elf_phdata;
	for (i = 0; i < loc->elf_ex.e_phnum; i++, elf_ppnt++) {
		if (elf_ppnt->p_type == PT_GNU_STACK)
			executable_stack = (elf_ppnt->p_flags & PF_X) ? EXSTACK_ENABLE_X :
									 EXSTACK_DISABLE_X;
	}

	if (elf_interpreter) {
		retval = -ELIBBAD;
		if (memcmp(loc->interp_elf_ex.e_ident, ELFMAG, SELFMAG) != 0)
			goto out_free_dentry;
		if (!E::check_arch(&loc->interp_elf_ex))
			goto out_free_dentry;
		interp_elf_phdata = load_elf_phdrs<E>(&loc->interp_elf_ex, interpreter);
		if (!interp_elf_phdata)
			goto out_free_dentry;
	}

	retval = flush_old_exec(bprm);
	if (retval)
		goto out_free_dentry;

	/* From here on a failure kills the task. */
	E::personality_for(&loc->elf_ex);
	if (executable_stack != EXSTACK_DISABLE_X)
		current->personality |= READ_IMPLIES_EXEC;
	if (!(current->personality & ADDR_NO_RANDOMIZE) && randomize_va_space)
		current->flags |= PF_RANDOMIZE;

	setup_new_exec(bprm);
	install_exec_creds(bprm);

	retval = setup_arg_pages(bprm, randomize_stack_top(E::stack_top(), E::stack_rnd_mask),
				 executable_stack);
	if (retval < 0)
		goto out_free_dentry;
	current->mm->start_stack = bprm->p;

	for (i = 0, elf_ppnt = elf_phdata; i < loc->elf_ex.e_phnum; i++, elf_ppnt++) {
		int elf_prot, elf_flags;
		unsigned long k, vaddr;
		unsigned long total_size = 0;

		if (elf_ppnt->p_type != PT_LOAD)
			continue;

		if (unlikely(elf_brk > elf_bss)) {
			unsigned long nbyte;

			/* The memory beyond an earlier segment's file contents
			 * exists before the next segment is mapped. */
			retval = set_brk(elf_bss + load_bias, elf_brk + load_bias);
			if (retval)
				goto out_free_dentry;
			nbyte = ELF_PAGEOFFSET(elf_bss);
			if (nbyte) {
				nbyte = ELF_MIN_ALIGN - nbyte;
				if (nbyte > elf_brk - elf_bss)
					nbyte = elf_brk - elf_bss;
				/* Odd protections may make this fail: the
				 * page stays as the file has it. */
				(void)clear_user((void __user *)(elf_bss + load_bias), nbyte);
			}
		}

		elf_prot = make_prot(elf_ppnt->p_flags);
		elf_flags = MAP_PRIVATE | MAP_DENYWRITE | MAP_EXECUTABLE;
		vaddr = elf_ppnt->p_vaddr;
		if (loc->elf_ex.e_type == ET_EXEC || load_addr_set) {
			elf_flags |= MAP_FIXED;
		} else if (loc->elf_ex.e_type == ET_DYN) {
			/* Two thirds up the task, moved by the random mapping
			 * offset when the layout is randomised. */
			load_bias = TASK_SIZE / 3 * 2 - vaddr;
			if (current->flags & PF_RANDOMIZE)
				load_bias += arch_mmap_rnd();
			load_bias = ELF_PAGESTART(load_bias);
			total_size = total_mapping_size<E>(elf_phdata, loc->elf_ex.e_phnum);
			if (!total_size) {
				retval = -EINVAL;
				goto out_free_dentry;
			}
		}

		error = elf_map<E>(bprm->file, load_bias + vaddr, elf_ppnt, elf_prot, elf_flags,
				   total_size);
		if (BAD_ADDR(error)) {
			retval = IS_ERR((void *)error) ? (int)PTR_ERR((void *)error) : -EINVAL;
			goto out_free_dentry;
		}

		if (!load_addr_set) {
			load_addr_set = 1;
			load_addr = elf_ppnt->p_vaddr - elf_ppnt->p_offset;
			if (loc->elf_ex.e_type == ET_DYN) {
				load_bias += error - ELF_PAGESTART(load_bias + vaddr);
				load_addr += load_bias;
			}
		}
		k = elf_ppnt->p_vaddr;
		if (k < start_code)
			start_code = k;
		if (start_data < k)
			start_data = k;

		/* Nothing may reach beyond the task, nor wrap around. */
		if (BAD_ADDR(k) || elf_ppnt->p_filesz > elf_ppnt->p_memsz ||
		    elf_ppnt->p_memsz > TASK_SIZE || TASK_SIZE - elf_ppnt->p_memsz < k) {
			retval = -EINVAL;
			goto out_free_dentry;
		}

		k = elf_ppnt->p_vaddr + elf_ppnt->p_filesz;
		if (k > elf_bss)
			elf_bss = k;
		if ((elf_ppnt->p_flags & PF_X) && end_code < k)
			end_code = k;
		if (end_data < k)
			end_data = k;
		k = elf_ppnt->p_vaddr + elf_ppnt->p_memsz;
		if (k > elf_brk)
			elf_brk = k;
	}

	loc->elf_ex.e_entry += load_bias;
	elf_bss += load_bias;
	elf_brk += load_bias;
	start_code += load_bias;
	end_code += load_bias;
	start_data += load_bias;
	end_data += load_bias;

	retval = set_brk(elf_bss, elf_brk);
	if (retval)
		goto out_free_dentry;
	if (likely(elf_bss != elf_brk) && unlikely(padzero(elf_bss))) {
		retval = -EFAULT;
		goto out_free_dentry;
	}

	if (elf_interpreter) {
		elf_entry = load_elf_interp<E>(&loc->interp_elf_ex, interpreter, load_bias,
					       interp_elf_phdata);
		if (!IS_ERR((void *)elf_entry)) {
			interp_load_addr = elf_entry;
			elf_entry += loc->interp_elf_ex.e_entry;
		}
		if (BAD_ADDR(elf_entry)) {
			retval = IS_ERR((void *)elf_entry) ? (int)elf_entry : -EINVAL;
			goto out_free_dentry;
		}
		allow_write_access(interpreter);
		fput(interpreter);
		interpreter = nullptr;
		kfree(elf_interpreter);
		elf_interpreter = nullptr;
		has_interp = true;
	} else {
		elf_entry = loc->elf_ex.e_entry;
		if (BAD_ADDR(elf_entry)) {
			retval = -EINVAL;
			goto out_free_dentry;
		}
	}

	kfree(interp_elf_phdata);
	kfree(elf_phdata);

	set_binfmt(E::format());

	retval = E::setup_additional_pages(bprm, has_interp);
	if (retval < 0)
		goto out;

	retval = create_elf_tables<E>(bprm, &loc->elf_ex, load_addr, interp_load_addr);
	if (retval < 0)
		goto out;
	current->mm->end_code = end_code;
	current->mm->start_code = start_code;
	current->mm->start_data = start_data;
	current->mm->end_data = end_data;
	current->mm->start_stack = bprm->p;

	if ((current->flags & PF_RANDOMIZE) && randomize_va_space > 1)
		current->mm->brk = current->mm->start_brk = arch_randomize_brk(current->mm);

	/* Some old programs expect a readable page at address 0. */
	if (current->personality & MMAP_PAGE_ZERO)
		(void)vm_mmap(nullptr, 0, PAGE_SIZE, PROT_READ | PROT_EXEC,
			      MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, 0);

	E::start(regs, elf_entry, bprm->p);
	retval = 0;
out:
	kfree(loc);
	return retval;

out_free_dentry:
	kfree(interp_elf_phdata);
	if (interpreter) {
		allow_write_access(interpreter);
		fput(interpreter);
	}
out_free_interp:
	kfree(elf_interpreter);
out_free_ph:
	kfree(elf_phdata);
	goto out;
}

/* uselib: maps the one loadable segment of a library of the old kind at
 * its own address. */
template <class E>
int load_library(struct file *file)
{
	typedef typename E::phdr phdr;
	typename E::ehdr elf_ex;
	phdr *elf_phdata, *eppnt;
	unsigned long elf_bss, bss, len, map;
	int retval, error, i, j;
	unsigned int size;

	error = -ENOEXEC;
	if (kernel_read(file, 0, (char *)&elf_ex, sizeof(elf_ex)) != (ssize_t)sizeof(elf_ex))
		goto out;
	if (memcmp(elf_ex.e_ident, ELFMAG, SELFMAG) != 0)
		goto out;
	if (elf_ex.e_type != ET_EXEC || elf_ex.e_phnum > 2 || elf_ex.e_phnum < 1 ||
	    !E::check_arch(&elf_ex) || !file->f_op->mmap)
		goto out;

	size = (unsigned int)(sizeof(phdr) * elf_ex.e_phnum);
	error = -ENOMEM;
	elf_phdata = (phdr *)kmalloc(size, GFP_KERNEL);
	if (!elf_phdata)
		goto out;
	eppnt = elf_phdata;
	error = -ENOEXEC;
	retval = (int)kernel_read(file, (loff_t)elf_ex.e_phoff, (char *)eppnt, size);
	if (retval != (int)size)
		goto out_free_ph;

	for (j = 0, i = 0; i < elf_ex.e_phnum; i++)
		if (elf_phdata[i].p_type == PT_LOAD)
			j++;
	if (j != 1)
		goto out_free_ph;
	while (eppnt->p_type != PT_LOAD)
		eppnt++;

	map = vm_mmap(file, ELF_PAGESTART((unsigned long)eppnt->p_vaddr),
		      eppnt->p_filesz + ELF_PAGEOFFSET((unsigned long)eppnt->p_vaddr),
		      PROT_READ | PROT_WRITE | PROT_EXEC, MAP_FIXED | MAP_PRIVATE | MAP_DENYWRITE,
		      eppnt->p_offset - ELF_PAGEOFFSET((unsigned long)eppnt->p_vaddr));
	if (map != ELF_PAGESTART((unsigned long)eppnt->p_vaddr)) {
		error = IS_ERR((void *)map) ? (int)PTR_ERR((void *)map) : -ENOEXEC;
		goto out_free_ph;
	}

	elf_bss = eppnt->p_vaddr + eppnt->p_filesz;
	if (padzero(elf_bss)) {
		error = -EFAULT;
		goto out_free_ph;
	}
	len = ELF_PAGEALIGN((unsigned long)eppnt->p_filesz + eppnt->p_vaddr);
	bss = (unsigned long)eppnt->p_memsz + eppnt->p_vaddr;
	if (bss > len) {
		error = vm_brk(len, bss - len);
		if (error)
			goto out_free_ph;
	}
	error = 0;
out_free_ph:
	kfree(elf_phdata);
out:
	return error;
}

int load_elf_binary(struct kovra_binprm *bprm)
{
	return load_binary<elf64_class>(bprm);
}

int load_elf_library(struct file *file)
{
	return load_library<elf64_class>(file);
}

int compat_load_elf_binary(struct kovra_binprm *bprm)
{
	return load_binary<elf32_class>(bprm);
}

int compat_load_elf_library(struct file *file)
{
	return load_library<elf32_class>(file);
}

} // namespace
} /* extern "C++" */

static struct kovra_binfmt elf_format = {
	.lh = {},
	.module = THIS_MODULE,
	.load_binary = load_elf_binary,
	.load_shlib = load_elf_library,
	.core_dump = elf_core_dump,
	.min_coredump = ELF_MIN_ALIGN,
};

static struct kovra_binfmt compat_elf_format = {
	.lh = {},
	.module = THIS_MODULE,
	.load_binary = compat_load_elf_binary,
	.load_shlib = compat_load_elf_library,
	.core_dump = compat_elf_core_dump,
	.min_coredump = ELF_MIN_ALIGN,
};

struct kovra_binfmt *elf64_class::format()
{
	return &elf_format;
}

struct kovra_binfmt *elf32_class::format()
{
	return &compat_elf_format;
}

static int __init init_elf_binfmt(void)
{
	register_binfmt(&elf_format);
	register_binfmt(&compat_elf_format);
	return 0;
}

[[maybe_unused]] static void exit_elf_binfmt(void)
{
	unregister_binfmt(&compat_elf_format);
	unregister_binfmt(&elf_format);
}

core_initcall(init_elf_binfmt);

KOVRA_END_DECLS
