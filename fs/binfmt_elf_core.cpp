/* ELF core files: a header, one program header per memory area after the
 * note segment's, the notes (each thread's registers, the process, the
 * signal, the auxiliary vector and the mapped files), and the areas'
 * contents as the dump filter selects them.  One writer serves 64-bit
 * programs and 32-bit ones (ia32 and x32): the class of the file, the
 * width of its words and the layouts of the records differ, and come
 * from the class description each is built for. */
#include <kovra/kernel.h>
#include <kovra/binfmts.h>
#include <kovra/coredump.h>
#include <kovra/cred.h>
#include <kovra/elf.h>
#include <kovra/elfcore.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/gup.h>
#include <kovra/highmem.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/regset.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/uid16.h>
#include <kovra/user_namespace.h>
#include <kovra/vmalloc.h>
#include <uapi/kovra/auxvec.h>
#include <uapi/kovra/ptrace.h>
#include <asm/compat.h>
#include <asm/ptrace.h>
#include <asm/signal.h>
#include <asm/traps.h>
#include <asm/uaccess.h>

#define NT_AUXV		6
#define NT_SIGINFO	0x53494749
#define NT_FILE		0x46494c45
#define PN_XNUM		0xffff
#define ELF_EXEC_PAGESIZE	4096

/* The dump filter's bits, in the address space's flags word. */
#define MMF_DUMP_ANON_PRIVATE	2
#define MMF_DUMP_ANON_SHARED	3
#define MMF_DUMP_MAPPED_PRIVATE	4
#define MMF_DUMP_MAPPED_SHARED	5
#define MMF_DUMP_ELF_HEADERS	6
#define MMF_DUMP_HUGETLB_PRIVATE 7
#define MMF_DUMP_HUGETLB_SHARED	8

KOVRA_BEGIN_DECLS

extern "C++" {
namespace {

struct elf_siginfo {
	int si_signo;
	int si_code;
	int si_errno;
};

template <class T>
struct elf_timeval_of {
	T tv_sec;
	T tv_usec;
};

/* A thread's status record: the words, times and registers are as wide
 * as the program's. */
template <class Word, class Time, class Reg, unsigned int NREG>
struct elf_prstatus_of {
	struct elf_siginfo pr_info;
	short pr_cursig;
	Word pr_sigpend;
	Word pr_sighold;
	int pr_pid, pr_ppid, pr_pgrp, pr_sid;
	Time pr_utime, pr_stime, pr_cutime, pr_cstime;
	Reg pr_reg[NREG];
	int pr_fpvalid;
};

typedef elf_prstatus_of<unsigned long, elf_timeval_of<s64>, u64, 27> elf_prstatus;
static_assert(sizeof(elf_prstatus) == 336);
static_assert(__builtin_offsetof(elf_prstatus, pr_cursig) == 12 &&
	      __builtin_offsetof(elf_prstatus, pr_pid) == 32 &&
	      __builtin_offsetof(elf_prstatus, pr_utime) == 48 &&
	      __builtin_offsetof(elf_prstatus, pr_reg) == 112 &&
	      __builtin_offsetof(elf_prstatus, pr_fpvalid) == 328);

/* ia32: 17 registers of 4 bytes; x32: the 64-bit registers. */
typedef elf_prstatus_of<u32, elf_timeval_of<s32>, u32, 17> compat_elf_prstatus;
static_assert(sizeof(compat_elf_prstatus) == 144);
static_assert(__builtin_offsetof(compat_elf_prstatus, pr_sigpend) == 16 &&
	      __builtin_offsetof(compat_elf_prstatus, pr_pid) == 24 &&
	      __builtin_offsetof(compat_elf_prstatus, pr_utime) == 40 &&
	      __builtin_offsetof(compat_elf_prstatus, pr_reg) == 72 &&
	      __builtin_offsetof(compat_elf_prstatus, pr_fpvalid) == 140);
typedef elf_prstatus_of<u32, elf_timeval_of<s32>, u64, 27> x32_elf_prstatus;
static_assert(sizeof(x32_elf_prstatus) == 296);
static_assert(__builtin_offsetof(x32_elf_prstatus, pr_reg) == 72 &&
	      __builtin_offsetof(x32_elf_prstatus, pr_fpvalid) == 288);

/* The process record of 32-bit programs: 16-bit user and group. */
struct compat_elf_prpsinfo {
	char pr_state;
	char pr_sname;
	char pr_zomb;
	char pr_nice;
	u32 pr_flag;
	u16 pr_uid;
	u16 pr_gid;
	s32 pr_pid, pr_ppid, pr_pgrp, pr_sid;
	char pr_fname[16];
	char pr_psargs[80];
};
static_assert(sizeof(struct compat_elf_prpsinfo) == 124);
static_assert(__builtin_offsetof(struct compat_elf_prpsinfo, pr_uid) == 8 &&
	      __builtin_offsetof(struct compat_elf_prpsinfo, pr_pid) == 12 &&
	      __builtin_offsetof(struct compat_elf_prpsinfo, pr_fname) == 28 &&
	      __builtin_offsetof(struct compat_elf_prpsinfo, pr_psargs) == 44);

/* What a core of each class is made of. */
struct core_elf64 {
	typedef Elf64_Ehdr ehdr;
	typedef Elf64_Phdr phdr;
	typedef Elf64_Shdr shdr;
	typedef unsigned long word;
	typedef elf_prstatus prstatus;
	typedef struct elf_prpsinfo prpsinfo;
	static constexpr unsigned char elf_class = ELFCLASS64;

	static u32 low_uid(u32 uid)
	{
		return uid;
	}
	static u32 low_gid(u32 gid)
	{
		return gid;
	}
	static void copy_siginfo(siginfo_t __user *to, const siginfo_t *from)
	{
		(void)copy_siginfo_to_user(to, from);
	}
};

/* ia32, and x32 (64-bit registers, 32-bit words and times). */
template <class Prstatus, bool X32>
struct core_compat {
	typedef Elf32_Ehdr ehdr;
	typedef Elf32_Phdr phdr;
	typedef Elf32_Shdr shdr;
	typedef u32 word;
	typedef Prstatus prstatus;
	typedef struct compat_elf_prpsinfo prpsinfo;
	static constexpr unsigned char elf_class = ELFCLASS32;

	static u16 low_uid(u32 uid)
	{
		return high2lowuid(uid);
	}
	static u16 low_gid(u32 gid)
	{
		return high2lowgid(gid);
	}
	static void copy_siginfo(siginfo_t __user *to, const siginfo_t *from)
	{
		(void)__copy_siginfo_to_user32((struct compat_siginfo __user *)to, from, X32);
	}
};
typedef core_compat<compat_elf_prstatus, false> core_ia32;
typedef core_compat<x32_elf_prstatus, true> core_x32;
/* Both layouts of the signal fill the native record's room. */
static_assert(sizeof(compat_siginfo_t) == sizeof(siginfo_t));

} // namespace
} /* extern "C++" */

/* Weak extension points for extra segments: none here. */
__weak int elf_core_extra_phdrs(void)
{
	return 0;
}

__weak int elf_core_write_extra_phdrs(struct coredump_params *cprm, loff_t offset)
{
	return 1;
}

__weak size_t elf_core_extra_data_size(void)
{
	return 0;
}

__weak int elf_core_write_extra_data(struct coredump_params *cprm)
{
	return 1;
}

extern "C++" {
namespace {

struct memelfnote {
	const char *name;
	unsigned int type;
	unsigned int datasz;
	void *data;
};

/* A note's header is three 32-bit words in either class. */
unsigned int notesize(const struct memelfnote *en)
{
	size_t namesz = strlen(en->name) + 1;
	unsigned int datasz = en->datasz;

	return (unsigned int)(sizeof(Elf64_Nhdr) + round_up(namesz, 4) + round_up(datasz, 4));
}

int writenote(const struct memelfnote *men, struct coredump_params *cprm)
{
	Elf64_Nhdr en;

	en.n_namesz = (u32)strlen(men->name) + 1;
	en.n_descsz = men->datasz;
	en.n_type = men->type;
	return dump_emit(cprm, &en, sizeof(en)) && dump_emit(cprm, men->name, (int)en.n_namesz) &&
	       dump_align(cprm, 4) && dump_emit(cprm, men->data, (int)men->datasz) &&
	       dump_align(cprm, 4);
}

void fill_note(struct memelfnote *note, const char *name, unsigned int type, unsigned int sz,
	       void *data)
{
	note->name = name;
	note->type = type;
	note->datasz = sz;
	note->data = data;
}

bool always_dump_vma(struct vm_area_struct *vma)
{
	if (vma == get_gate_vma(vma->vm_mm))
		return true;
	if (vma->vm_ops && vma->vm_ops->name && vma->vm_ops->name(vma))
		return true;
	return arch_vma_name(vma) != nullptr;
}

/* How much of an area the dump filter selects. */
unsigned long vma_dump_size(struct vm_area_struct *vma, unsigned long mm_flags)
{
	unsigned long whole = vma->vm_end - vma->vm_start;

#define FILTER(type) (mm_flags & (1UL << MMF_DUMP_##type))
	if (always_dump_vma(vma))
		return whole;
	if (vma->vm_flags & VM_DONTDUMP)
		return 0;
	if (vma->vm_flags & VM_HUGETLB) {
		if ((vma->vm_flags & VM_SHARED) && FILTER(HUGETLB_SHARED))
			return whole;
		if (!(vma->vm_flags & VM_SHARED) && FILTER(HUGETLB_PRIVATE))
			return whole;
		return 0;
	}
	if (vma->vm_flags & VM_IO)
		return 0;
	if (vma->vm_flags & VM_SHARED) {
		if (file_inode(vma->vm_file)->i_nlink == 0 ? FILTER(ANON_SHARED) :
							     FILTER(MAPPED_SHARED))
			return whole;
		return 0;
	}
	if (vma->anon_vma && FILTER(ANON_PRIVATE))
		return whole;
	if (vma->vm_file == nullptr)
		return 0;
	if (FILTER(MAPPED_PRIVATE))
		return whole;
	/* The first page of a mapped ELF file, enough to identify it. */
	if (FILTER(ELF_HEADERS) && vma->vm_pgoff == 0 && (vma->vm_flags & VM_READ)) {
		u32 word;

		if (get_user(word, (u32 __user *)vma->vm_start))
			return 0;
		if (memcmp(&word, ELFMAG, 4) == 0)
			return PAGE_SIZE;
	}
	return 0;
#undef FILTER
}

template <class C>
void fill_elf_header(typename C::ehdr *elf, int segs, u16 machine, u32 flags)
{
	memset(elf, 0, sizeof(*elf));
	memcpy(elf->e_ident, ELFMAG, 4);
	elf->e_ident[EI_CLASS] = C::elf_class;
	elf->e_ident[EI_DATA] = ELFDATA2LSB;
	elf->e_ident[EI_VERSION] = EV_CURRENT;
	elf->e_ident[EI_OSABI] = 0;
	elf->e_type = ET_CORE;
	elf->e_machine = machine;
	elf->e_version = EV_CURRENT;
	elf->e_phoff = sizeof(*elf);
	elf->e_flags = flags;
	elf->e_ehsize = sizeof(*elf);
	elf->e_phentsize = sizeof(typename C::phdr);
	elf->e_phnum = (u16)segs;
}

template <class T>
void ns_to_elf_timeval(elf_timeval_of<T> *tv, u64 ns)
{
	tv->tv_sec = (T)(ns / NSEC_PER_SEC);
	tv->tv_usec = (T)((ns % NSEC_PER_SEC) / NSEC_PER_USEC);
}

template <class Prstatus>
void fill_prstatus(Prstatus *prstatus, struct task_struct *p, long signr)
{
	struct pid_namespace *ns = task_active_pid_ns(current);
	u64 utime, stime;

	prstatus->pr_info.si_signo = prstatus->pr_cursig = (short)signr;
	/* The dumped threads are stopped for the dump: their sets stay put. */
	prstatus->pr_sigpend = (decltype(prstatus->pr_sigpend))task_pending_word_unlocked(p);
	prstatus->pr_sighold = (decltype(prstatus->pr_sighold))task_blocked_word_unlocked(p);
	rcu_read_lock();
	prstatus->pr_ppid = task_tgid_nr_ns(rcu_dereference(p->real_parent), ns);
	rcu_read_unlock();
	prstatus->pr_pid = task_pid_nr_ns(p, ns);
	prstatus->pr_pgrp = pid_nr_ns(task_pgrp(p), ns);
	prstatus->pr_sid = pid_nr_ns(task_session(p), ns);
	/* The leader stands for the whole group. */
	if (thread_group_leader(p))
		thread_group_cputime_adjusted(p, &utime, &stime);
	else
		task_cputime_adjusted(p, &utime, &stime);
	ns_to_elf_timeval(&prstatus->pr_utime, utime);
	ns_to_elf_timeval(&prstatus->pr_stime, stime);
	ns_to_elf_timeval(&prstatus->pr_cutime, p->signal->cutime);
	ns_to_elf_timeval(&prstatus->pr_cstime, p->signal->cstime);
}

template <class C>
int fill_psinfo(typename C::prpsinfo *psinfo, struct task_struct *p, struct mm_struct *mm)
{
	struct pid_namespace *ns = task_active_pid_ns(current);
	const struct cred *cred;
	unsigned int len;
	unsigned int i;

	memset(psinfo, 0, sizeof(*psinfo));
	len = (unsigned int)min(mm->arg_end - mm->arg_start, (unsigned long)sizeof(psinfo->pr_psargs) - 1);
	if (copy_from_user(&psinfo->pr_psargs, (const char __user *)mm->arg_start, len))
		return -EFAULT;
	for (i = 0; i < len; i++)
		if (psinfo->pr_psargs[i] == 0)
			psinfo->pr_psargs[i] = ' ';
	psinfo->pr_psargs[len] = 0;

	rcu_read_lock();
	psinfo->pr_ppid = task_tgid_nr_ns(rcu_dereference(p->real_parent), ns);
	rcu_read_unlock();
	psinfo->pr_pid = task_pid_nr_ns(p, ns);
	psinfo->pr_pgrp = pid_nr_ns(task_pgrp(p), ns);
	psinfo->pr_sid = pid_nr_ns(task_session(p), ns);

	i = p->state ? (unsigned int)__builtin_ctzl((unsigned long)p->state) + 1 : 0;
	psinfo->pr_state = (char)i;
	psinfo->pr_sname = (i > 5) ? '.' : "RSDTZW"[i];
	psinfo->pr_zomb = psinfo->pr_sname == 'Z';
	psinfo->pr_nice = (char)task_nice(p);
	psinfo->pr_flag = (decltype(psinfo->pr_flag))p->flags;
	cred = get_task_cred(p);
	psinfo->pr_uid = C::low_uid(from_kuid_munged(cred->user_ns, cred->uid));
	psinfo->pr_gid = C::low_gid(from_kgid_munged(cred->user_ns, cred->gid));
	put_cred(cred);
	strncpy(psinfo->pr_fname, p->comm, sizeof(psinfo->pr_fname));
	return 0;
}

/* The program's start-up stored the vector in words of its own width. */
template <class C>
void fill_auxv_note(struct memelfnote *note, struct mm_struct *mm)
{
	typename C::word *auxv = (typename C::word *)mm->saved_auxv;
	unsigned int i = 0;

	do
		i += 2;
	while (auxv[i - 2] != AT_NULL && i < AT_VECTOR_SIZE);
	fill_note(note, "CORE", NT_AUXV, i * (unsigned int)sizeof(auxv[0]), auxv);
}

/* The signal in the layout user space reads from a handler's frame. */
template <class C>
void fill_siginfo_note(struct memelfnote *note, siginfo_t *csigdata, const siginfo_t *siginfo)
{
	mm_segment_t old_fs = get_fs();

	set_fs(KERNEL_DS);
	C::copy_siginfo((siginfo_t __user *)csigdata, siginfo);
	set_fs(old_fs);
	fill_note(note, "CORE", NT_SIGINFO, sizeof(*csigdata), csigdata);
}

#define MAX_FILE_NOTE_SIZE (4 * 1024 * 1024)

/* count, page size, (start, end, offset in pages) per file-backed area,
 * then the files' paths in the same order.  -E2BIG above 4 MiB. */
template <class C>
int fill_files_note(struct memelfnote *note)
{
	struct vm_area_struct *vma;
	unsigned int count, size, names_ofs, remaining, n;
	typename C::word *data, *start_end_ofs;
	char *name_base, *name_curpos;

	count = (unsigned int)current->mm->map_count;
	size = count * 64;
	names_ofs = (2 + 3 * count) * (unsigned int)sizeof(data[0]);
alloc:
	if (size >= MAX_FILE_NOTE_SIZE)
		return -E2BIG;
	size = (unsigned int)round_up(size, PAGE_SIZE);
	data = (typename C::word *)vmalloc(size);
	if (!data)
		return -ENOMEM;

	start_end_ofs = data + 2;
	name_base = name_curpos = ((char *)data) + names_ofs;
	remaining = size - names_ofs;
	count = 0;
	for (vma = current->mm->mmap; vma != nullptr; vma = vma->vm_next) {
		struct file *file = vma->vm_file;
		const char *filename;

		if (!file)
			continue;
		filename = file_path(file, name_curpos, (int)remaining);
		if (IS_ERR(filename)) {
			if (PTR_ERR(filename) == -ENAMETOOLONG) {
				vfree(data);
				size = size * 5 / 4;
				goto alloc;
			}
			continue;
		}
		/* file_path builds the name at the end of the buffer. */
		n = (unsigned int)((name_curpos + remaining) - filename);
		remaining -= n;
		memmove(name_curpos, filename, n);
		name_curpos += n;

		*start_end_ofs++ = (typename C::word)vma->vm_start;
		*start_end_ofs++ = (typename C::word)vma->vm_end;
		*start_end_ofs++ = (typename C::word)vma->vm_pgoff;
		count++;
	}

	data[0] = count;
	data[1] = PAGE_SIZE;
	/* Fewer areas than map_count had files: close the gap. */
	n = current->mm->map_count - count;
	if (n != 0) {
		unsigned int shift_bytes = n * 3 * (unsigned int)sizeof(data[0]);

		memmove(name_base - shift_bytes, name_base, (size_t)(name_curpos - name_base));
		name_curpos -= shift_bytes;
	}
	size = (unsigned int)(name_curpos - (char *)data);
	fill_note(note, "CORE", NT_FILE, size, data);
	return 0;
}

/* One thread's notes: its status and each active register set. */
template <class C>
struct elf_thread_core_info {
	struct elf_thread_core_info *next;
	struct task_struct *task;
	typename C::prstatus prstatus;
	unsigned int nnotes;
	struct memelfnote notes[];
};

template <class C>
struct elf_note_info {
	struct elf_thread_core_info<C> *thread;
	struct memelfnote psinfo;
	struct memelfnote signote;
	struct memelfnote auxv;
	struct memelfnote files;
	siginfo_t csigdata;
	size_t size;
	unsigned int thread_notes;
};

template <class C>
int fill_thread_core_info(struct elf_thread_core_info<C> *t, const struct user_regset_view *view,
			  long signr, size_t *total)
{
	unsigned int i;

	fill_prstatus(&t->prstatus, t->task, signr);
	(void)view->regsets[0].get(t->task, &view->regsets[0], 0, sizeof(t->prstatus.pr_reg),
				   &t->prstatus.pr_reg, nullptr);
	fill_note(&t->notes[0], "CORE", NT_PRSTATUS, sizeof(t->prstatus), &t->prstatus);
	*total += notesize(&t->notes[0]);

	for (i = 1; i < view->n; ++i) {
		const struct user_regset *regset = &view->regsets[i];

		if (!regset->core_note_type || !regset->get)
			continue;
		if (regset->active && regset->active(t->task, regset) <= 0)
			continue;
		unsigned int size = regset->n * regset->size;
		void *data = kzalloc(size, GFP_KERNEL);

		if (unlikely(!data))
			return 0;
		if (regset->get(t->task, regset, 0, size, data, nullptr) != 0) {
			kfree(data);
			continue;
		}
		if (regset->core_note_type != NT_PRFPREG)
			fill_note(&t->notes[i], "KOVRA", regset->core_note_type, size, data);
		else {
			t->prstatus.pr_fpvalid = 1;
			fill_note(&t->notes[i], "CORE", NT_PRFPREG, size, data);
		}
		*total += notesize(&t->notes[i]);
	}
	return 1;
}

template <class C>
int fill_note_info(struct elf_note_info<C> *info, const siginfo_t *siginfo,
		   struct coredump_params *cprm, const struct user_regset_view *view)
{
	struct task_struct *dump_task = current;
	struct core_thread *ct;
	struct elf_thread_core_info<C> *t;
	typename C::prpsinfo *psinfo;

	info->size = 0;
	info->thread = nullptr;
	psinfo = (typename C::prpsinfo *)kmalloc(sizeof(*psinfo), GFP_KERNEL);
	if (!psinfo) {
		info->psinfo.data = nullptr;
		return 0;
	}
	fill_note(&info->psinfo, "CORE", NT_PRPSINFO, sizeof(*psinfo), psinfo);

	info->thread_notes = 0;
	for (unsigned int i = 0; i < view->n; ++i)
		if (view->regsets[i].core_note_type != 0)
			++info->thread_notes;
	/* The general registers go into NT_PRSTATUS. */
	if (WARN_ON(info->thread_notes == 0) ||
	    WARN_ON(view->regsets[0].core_note_type != NT_PRSTATUS))
		return 0;

	/* The dumper first, then the others in the order they checked in
	 * (their list is newest first). */
	for (ct = &dump_task->mm->core_state->dumper; ct; ct = ct->next) {
		t = (struct elf_thread_core_info<C> *)kzalloc(
			sizeof(*t) + view->n * sizeof(t->notes[0]), GFP_KERNEL);
		if (unlikely(!t))
			return 0;
		t->task = ct->task;
		if (ct->task == dump_task || !info->thread) {
			t->next = info->thread;
			info->thread = t;
		} else {
			t->next = info->thread->next;
			info->thread->next = t;
		}
	}

	for (t = info->thread; t != nullptr; t = t->next)
		if (!fill_thread_core_info(t, view, siginfo->si_signo, &info->size))
			return 0;

	if (fill_psinfo<C>(psinfo, dump_task->group_leader, dump_task->mm))
		memset(psinfo->pr_psargs, 0, sizeof(psinfo->pr_psargs));
	info->size += notesize(&info->psinfo);
	fill_siginfo_note<C>(&info->signote, &info->csigdata, siginfo);
	info->size += notesize(&info->signote);
	fill_auxv_note<C>(&info->auxv, current->mm);
	info->size += notesize(&info->auxv);
	if (fill_files_note<C>(&info->files) == 0)
		info->size += notesize(&info->files);
	return 1;
}

template <class C>
int write_note_info(struct elf_note_info<C> *info, struct coredump_params *cprm,
		    unsigned int nregsets)
{
	bool first = true;
	struct elf_thread_core_info<C> *t = info->thread;

	do {
		if (!writenote(&t->notes[0], cprm))
			return 0;
		if (first && (!writenote(&info->psinfo, cprm) || !writenote(&info->signote, cprm) ||
			      !writenote(&info->auxv, cprm) ||
			      (info->files.data && !writenote(&info->files, cprm))))
			return 0;
		for (unsigned int i = 1; i < nregsets; ++i)
			if (t->notes[i].data && !writenote(&t->notes[i], cprm))
				return 0;
		first = false;
		t = t->next;
	} while (t);
	return 1;
}

template <class C>
void free_note_info(struct elf_note_info<C> *info, unsigned int nregsets)
{
	struct elf_thread_core_info<C> *threads = info->thread;

	while (threads) {
		struct elf_thread_core_info<C> *t = threads;

		threads = t->next;
		for (unsigned int i = 1; i < nregsets; ++i)
			kfree(t->notes[i].data);
		kfree(t);
	}
	kfree(info->psinfo.data);
	vfree(info->files.data);
}

struct vm_area_struct *first_vma(struct task_struct *tsk, struct vm_area_struct *gate_vma)
{
	struct vm_area_struct *ret = tsk->mm->mmap;

	return ret ? ret : gate_vma;
}

struct vm_area_struct *next_vma(struct vm_area_struct *this_vma, struct vm_area_struct *gate_vma)
{
	struct vm_area_struct *ret = this_vma->vm_next;

	if (ret)
		return ret;
	return this_vma == gate_vma ? nullptr : gate_vma;
}

template <class C>
int elf_core_dump_class(struct coredump_params *cprm, const struct user_regset_view *view)
{
	typedef typename C::phdr phdr_t;
	struct elf_note_info<C> info = {};
	struct vm_area_struct *vma, *gate_vma;
	typename C::ehdr *elf = nullptr;
	typename C::shdr *shdr4extnum = nullptr;
	unsigned long *vma_filesz = nullptr;
	loff_t offset = 0, dataoff;
	size_t vma_data_size = 0;
	int segs, i, has_dumped = 0;
	u16 e_phnum;

	/* The memory areas, the gate area, the notes and any extra. */
	segs = current->mm->map_count;
	segs += elf_core_extra_phdrs();
	gate_vma = get_gate_vma(current->mm);
	if (gate_vma)
		segs++;
	segs++;
	/* Beyond 0xffff the count goes into section header 0. */
	e_phnum = segs > PN_XNUM ? PN_XNUM : (u16)segs;

	elf = (typename C::ehdr *)kmalloc(sizeof(*elf), GFP_KERNEL);
	if (!elf)
		goto out;
	fill_elf_header<C>(elf, e_phnum, view->e_machine, view->e_flags);
	if (!fill_note_info(&info, cprm->siginfo, cprm, view))
		goto cleanup;

	has_dumped = 1;

	offset += sizeof(*elf);
	offset += (loff_t)segs * sizeof(phdr_t);

	{
		phdr_t phdr = {};
		size_t sz = info.size;

		phdr.p_type = PT_NOTE;
		phdr.p_offset = (decltype(phdr.p_offset))offset;
		phdr.p_filesz = (decltype(phdr.p_filesz))sz;
		offset += (loff_t)sz;
		dataoff = offset = round_up(offset, ELF_EXEC_PAGESIZE);

		vma_filesz = (unsigned long *)vmalloc((size_t)(segs - 1) * sizeof(*vma_filesz));
		if (!vma_filesz)
			goto end_coredump;

		for (i = 0, vma = first_vma(current, gate_vma); vma != nullptr;
		     vma = next_vma(vma, gate_vma)) {
			unsigned long dump_size = vma_dump_size(vma, cprm->mm_flags);

			vma_filesz[i++] = dump_size;
			vma_data_size += dump_size;
		}
		offset += (loff_t)vma_data_size;
		offset += (loff_t)elf_core_extra_data_size();

		if (e_phnum == PN_XNUM) {
			shdr4extnum = (typename C::shdr *)kzalloc(sizeof(*shdr4extnum), GFP_KERNEL);
			if (!shdr4extnum)
				goto end_coredump;
			elf->e_shoff = (decltype(elf->e_shoff))offset;
			elf->e_shentsize = sizeof(*shdr4extnum);
			elf->e_shnum = 1;
			elf->e_shstrndx = SHN_UNDEF;
			shdr4extnum->sh_type = 0;
			shdr4extnum->sh_size = 1;
			shdr4extnum->sh_link = 0;
			shdr4extnum->sh_info = (u32)segs;
		}
		offset = dataoff;

		if (!dump_emit(cprm, elf, sizeof(*elf)))
			goto end_coredump;
		if (!dump_emit(cprm, &phdr, sizeof(phdr)))
			goto end_coredump;
	}

	/* The memory areas' headers. */
	for (i = 0, vma = first_vma(current, gate_vma); vma != nullptr;
	     vma = next_vma(vma, gate_vma)) {
		phdr_t phdr = {};

		phdr.p_type = PT_LOAD;
		phdr.p_offset = (decltype(phdr.p_offset))offset;
		phdr.p_vaddr = (decltype(phdr.p_vaddr))vma->vm_start;
		phdr.p_paddr = 0;
		phdr.p_filesz = (decltype(phdr.p_filesz))vma_filesz[i++];
		phdr.p_memsz = (decltype(phdr.p_memsz))(vma->vm_end - vma->vm_start);
		offset += (loff_t)phdr.p_filesz;
		phdr.p_flags = vma->vm_flags & VM_READ ? PF_R : 0;
		if (vma->vm_flags & VM_WRITE)
			phdr.p_flags |= PF_W;
		if (vma->vm_flags & VM_EXEC)
			phdr.p_flags |= PF_X;
		phdr.p_align = ELF_EXEC_PAGESIZE;
		if (!dump_emit(cprm, &phdr, sizeof(phdr)))
			goto end_coredump;
	}
	if (!elf_core_write_extra_phdrs(cprm, offset))
		goto end_coredump;

	if (!write_note_info<C>(&info, cprm, view->n))
		goto end_coredump;

	if (!dump_skip(cprm, (size_t)(dataoff - cprm->pos)))
		goto end_coredump;

	for (i = 0, vma = first_vma(current, gate_vma); vma != nullptr;
	     vma = next_vma(vma, gate_vma)) {
		unsigned long end = vma->vm_start + vma_filesz[i++];

		for (unsigned long addr = vma->vm_start; addr < end; addr += PAGE_SIZE) {
			struct page *page = get_dump_page(addr);
			int stop;

			if (page) {
				void *kaddr = kmap(page);

				stop = !dump_emit(cprm, kaddr, PAGE_SIZE);
				kunmap(page);
				put_page(page);
			} else {
				stop = !dump_skip(cprm, PAGE_SIZE);
			}
			if (stop)
				goto end_coredump;
		}
	}

	if (!elf_core_write_extra_data(cprm))
		goto end_coredump;
	if (e_phnum == PN_XNUM && !dump_emit(cprm, shdr4extnum, sizeof(*shdr4extnum)))
		goto end_coredump;

end_coredump:
cleanup:
	free_note_info<C>(&info, view->n);
	kfree(shdr4extnum);
	vfree(vma_filesz);
	kfree(elf);
out:
	return has_dumped;
}

} // namespace
} /* extern "C++" */

int elf_core_dump(struct coredump_params *cprm)
{
	return elf_core_dump_class<core_elf64>(cprm, task_user_regset_view(current));
}

/* An x32 program runs in 64-bit mode: its registers are the 64-bit view's. */
int compat_elf_core_dump(struct coredump_params *cprm)
{
	const struct user_regset_view *view = task_user_regset_view(current);

	if (view->e_machine == EM_X86_64)
		return elf_core_dump_class<core_x32>(cprm, view);
	return elf_core_dump_class<core_ia32>(cprm, view);
}

KOVRA_END_DECLS
