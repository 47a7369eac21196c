/* /proc/kcore: the kernel's virtual memory as an ELF core file, for a
 * debugger to read kernel code and data of the running system.
 *
 * The header block is built at each read from the list of ranges; behind
 * it, file offset and kernel address are tied by one rule (the address's
 * low 47 bits after the header), so a range's data sits at the same offset
 * whatever else is registered.  The RAM ranges and the descriptor ranges
 * that describe them are recomputed from the system RAM resources on the
 * first open after memory came or went. */
#include "internal.h"
#include <kovra/init.h>
#include <kovra/kcore.h>
#include <kovra/elf.h>
#include <kovra/elfcore.h>
#include <kovra/fs.h>
#include <kovra/read_write.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/memory.h>
#include <kovra/notifier.h>
#include <kovra/ioport.h>
#include <kovra/vmalloc.h>
#include <kovra/capability.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/printk.h>
#include <kovra/uaccess.h>
#include <kovra/errno.h>
#include <asm/sections.h>
#include <asm/set_memory.h>
#include <asm/uaccess.h>
#include <asm/pgtable_64_types.h>
#include <asm/fpu/internal.h>

#define KCORE_OFFSET_MASK	0x7fffffffffffUL
#define KCORE_DATA_BASE		0xffff800000000000UL

/* The process-status note's record: its contents are all zero. */
#define KCORE_PRSTATUS_SIZE	336


/* "CORE" with its NUL, padded to 4-byte words. */
#define KCORE_NOTE_NAME		"CORE"
#define KCORE_NOTE_NAME_SIZE	8

KOVRA_BEGIN_DECLS

static LIST_HEAD(kclist_head);
static DEFINE_RWLOCK(kclist_lock);
static int kcore_need_update = 1;
static struct proc_dir_entry *proc_root_kcore;
static struct kcore_list kcore_text, kcore_vmalloc, kcore_modules;

void kclist_add(struct kcore_list *new_, void *addr, size_t size, int type)
{
	new_->addr = (unsigned long)addr;
	new_->size = size;
	new_->type = type;

	write_lock(&kclist_lock);
	list_add_tail(&new_->list, &kclist_head);
	write_unlock(&kclist_lock);
}

static inline u64 kc_vaddr_to_offset(unsigned long addr)
{
	return addr & KCORE_OFFSET_MASK;
}

static inline unsigned long kc_offset_to_vaddr(u64 offset)
{
	return (unsigned long)offset | KCORE_DATA_BASE;
}

static size_t roundup4(size_t n)
{
	return (n + 3) & ~(size_t)3;
}

/* The three notes: name, descriptor and header each. */
static size_t notes_size(void)
{
	return 3 * (sizeof(Elf64_Nhdr) + KCORE_NOTE_NAME_SIZE) + KCORE_PRSTATUS_SIZE +
	       sizeof(struct elf_prpsinfo) + roundup4(arch_task_struct_size);
}

/* Under kclist_lock: the header length and the file size. */
static size_t get_kcore_size(int *nphdr, size_t *elf_buflen)
{
	struct kcore_list *m;
	u64 size = 0;

	*nphdr = 1;	/* the notes */
	list_for_each_entry(m, &kclist_head, list) {
		u64 end = kc_vaddr_to_offset(m->addr + m->size);

		if (end > size)
			size = end;
		*nphdr += 1;
	}
	/* Two program-header slots more than used are reserved. */
	*elf_buflen = sizeof(Elf64_Ehdr) + (size_t)(*nphdr + 2) * sizeof(Elf64_Phdr) + notes_size();
	*elf_buflen = PAGE_ALIGN(*elf_buflen);
	return (size_t)size + *elf_buflen;
}

/* Writes one note at p; the position after it. */
static char *storenote(char *p, u32 type, const void *desc, size_t descsz)
{
	Elf64_Nhdr nhdr = { .n_namesz = sizeof(KCORE_NOTE_NAME), .n_descsz = (u32)descsz,
			    .n_type = type };

	memcpy(p, &nhdr, sizeof(nhdr));
	p += sizeof(nhdr);
	memcpy(p, KCORE_NOTE_NAME, sizeof(KCORE_NOTE_NAME));
	p += KCORE_NOTE_NAME_SIZE;
	if (desc)
		memcpy(p, desc, descsz);
	return p + roundup4(descsz);
}

/* Under kclist_lock: the header block into the zeroed buffer of its
 * length. */
static void elf_kcore_store_hdr(char *bufp, int nphdr, size_t dataoff)
{
	Elf64_Ehdr *elf = (Elf64_Ehdr *)bufp;
	Elf64_Phdr *nhdr = (Elf64_Phdr *)(bufp + sizeof(*elf)), *phdr = nhdr + 1;
	struct elf_prpsinfo prpsinfo = {};
	struct kcore_list *m;
	size_t offset = sizeof(*elf) + (size_t)nphdr * sizeof(Elf64_Phdr);
	char *p;

	memcpy(elf->e_ident, ELFMAG, SELFMAG);
	elf->e_ident[EI_CLASS] = ELFCLASS64;
	elf->e_ident[EI_DATA] = ELFDATA2LSB;
	elf->e_ident[EI_VERSION] = EV_CURRENT;
	elf->e_ident[EI_OSABI] = ELFOSABI_NONE;
	elf->e_type = ET_CORE;
	elf->e_machine = EM_X86_64;
	elf->e_version = EV_CURRENT;
	elf->e_phoff = sizeof(*elf);
	elf->e_ehsize = sizeof(*elf);
	elf->e_phentsize = sizeof(Elf64_Phdr);
	elf->e_phnum = (Elf64_Half)nphdr;

	nhdr->p_type = PT_NOTE;
	nhdr->p_offset = offset;
	nhdr->p_filesz = notes_size();

	list_for_each_entry(m, &kclist_head, list) {
		phdr->p_type = PT_LOAD;
		phdr->p_flags = PF_R | PF_W | PF_X;
		phdr->p_offset = kc_vaddr_to_offset(m->addr) + dataoff;
		phdr->p_vaddr = m->addr;
		phdr->p_filesz = phdr->p_memsz = m->size;
		phdr->p_align = PAGE_SIZE;
		phdr++;
	}

	p = bufp + offset;
	p = storenote(p, NT_PRSTATUS, nullptr, KCORE_PRSTATUS_SIZE);

	prpsinfo.pr_sname = 'R';
	strscpy(prpsinfo.pr_fname, "vmkovra", sizeof(prpsinfo.pr_fname));
	strscpy(prpsinfo.pr_psargs, saved_command_line, sizeof(prpsinfo.pr_psargs));
	p = storenote(p, NT_PRPSINFO, &prpsinfo, sizeof(prpsinfo));

	storenote(p, NT_TASKSTRUCT, current, arch_task_struct_size);
}

/* ------------------------------------------------------------------
 * The RAM ranges
 */

/* The page descriptors of the frames of ram, cut where a descriptor range
 * already on the list begins (neighbouring ranges share edge pages): 1
 * when done, 0 when no record could be had. */
static int get_sparsemem_vmemmap_info(struct kcore_list *ent, struct list_head *head)
{
	unsigned long pfn = __pa(ent->addr) >> PAGE_SHIFT;
	unsigned long nr_pages = ent->size >> PAGE_SHIFT;
	unsigned long start, end;
	struct kcore_list *vmm, *tmp;

	start = (unsigned long)pfn_to_page(pfn) & PAGE_MASK;
	end = (unsigned long)pfn_to_page(pfn + nr_pages) - 1;
	end = PAGE_ALIGN(end);
	list_for_each_entry(tmp, head, list) {
		if (tmp->type != KCORE_VMEMMAP)
			continue;
		if (start < tmp->addr + tmp->size && end > tmp->addr)
			end = tmp->addr;
	}
	if (start < end) {
		vmm = (struct kcore_list *)kmalloc(sizeof(*vmm), GFP_KERNEL);
		if (!vmm)
			return 0;
		vmm->addr = start;
		vmm->size = end - start;
		vmm->type = KCORE_VMEMMAP;
		list_add_tail(&vmm->list, head);
	}
	return 1;
}

static int kclist_add_private(unsigned long pfn, unsigned long nr_pages, void *arg)
{
	struct list_head *head = (struct list_head *)arg;
	struct kcore_list *ent;

	ent = (struct kcore_list *)kmalloc(sizeof(*ent), GFP_KERNEL);
	if (!ent)
		return -ENOMEM;
	ent->addr = (unsigned long)__va(pfn << PAGE_SHIFT);
	ent->size = nr_pages << PAGE_SHIFT;

	if (ent->addr < (unsigned long)__va(0))
		goto free_out;
	/* Neither past the top of the address space nor into the
	 * virtual-allocation area. */
	if (~0UL - ent->addr < ent->size)
		ent->size = ~0UL - ent->addr;
	if (VMALLOC_START > (unsigned long)__va(0)) {
		if (ent->addr > VMALLOC_START)
			goto free_out;
		if (VMALLOC_START - ent->addr < ent->size)
			ent->size = VMALLOC_START - ent->addr;
	}

	ent->type = KCORE_RAM;
	list_add_tail(&ent->list, head);

	if (!get_sparsemem_vmemmap_info(ent, head)) {
		list_del(&ent->list);
		goto free_out;
	}
	return 0;
free_out:
	kfree(ent);
	return 1;
}

static void free_kclist_ents(struct list_head *head)
{
	struct kcore_list *pos, *tmp;

	list_for_each_entry_safe(pos, tmp, head, list) {
		list_del(&pos->list);
		kfree(pos);
	}
}

/* Replaces the RAM and descriptor ranges of the list by those of list,
 * unless another opener has already done it. */
static void __kcore_update_ram(struct list_head *list)
{
	int nphdr;
	size_t size;
	struct kcore_list *tmp, *pos;
	LIST_HEAD(garbage);

	write_lock(&kclist_lock);
	if (kcore_need_update) {
		list_for_each_entry_safe(pos, tmp, &kclist_head, list) {
			if (pos->type == KCORE_RAM || pos->type == KCORE_VMEMMAP)
				list_move(&pos->list, &garbage);
		}
		list_splice_tail(list, &kclist_head);
	} else {
		list_splice(list, &garbage);
	}
	kcore_need_update = 0;
	proc_set_size(proc_root_kcore, (loff_t)get_kcore_size(&nphdr, &size));
	write_unlock(&kclist_lock);

	free_kclist_ents(&garbage);
}

static int kcore_update_ram(void)
{
	int nid, ret;
	unsigned long end_pfn = 0;
	LIST_HEAD(head);

	for_each_node_state(nid, N_MEMORY) {
		unsigned long node_end = pgdat_end_pfn(NODE_DATA(nid));

		if (end_pfn < node_end)
			end_pfn = node_end;
	}
	ret = walk_system_ram_range(0, end_pfn, &head, kclist_add_private);
	if (ret) {
		free_kclist_ents(&head);
		return -ENOMEM;
	}
	__kcore_update_ram(&head);
	return ret;
}

/* ------------------------------------------------------------------
 * The file
 */

static ssize_t read_kcore(struct file *file, char __user *buffer, size_t buflen, loff_t *fpos)
{
	char *buf = (char *)file->private_data;
	ssize_t acc = 0;
	size_t size, tsz;
	size_t elf_buflen;
	int nphdr;
	unsigned long start;

	read_lock(&kclist_lock);
	size = get_kcore_size(&nphdr, &elf_buflen);

	if (buflen == 0 || *fpos >= (loff_t)size) {
		read_unlock(&kclist_lock);
		return 0;
	}
	if (buflen > size - (size_t)*fpos)
		buflen = size - (size_t)*fpos;

	/* The header block first. */
	if ((size_t)*fpos < elf_buflen) {
		char *elf_buf;

		tsz = elf_buflen - (size_t)*fpos;
		if (buflen < tsz)
			tsz = buflen;
		elf_buf = (char *)kzalloc(elf_buflen, GFP_ATOMIC);
		if (!elf_buf) {
			read_unlock(&kclist_lock);
			return -ENOMEM;
		}
		elf_kcore_store_hdr(elf_buf, nphdr, elf_buflen);
		read_unlock(&kclist_lock);
		if (copy_to_user(buffer, elf_buf + *fpos, tsz)) {
			kfree(elf_buf);
			return -EFAULT;
		}
		kfree(elf_buf);
		buflen -= tsz;
		*fpos += (loff_t)tsz;
		buffer += tsz;
		acc += (ssize_t)tsz;

		if (buflen == 0)
			return acc;
	} else {
		read_unlock(&kclist_lock);
	}

	/* Then memory, in pieces that never cross a page of the address. */
	start = kc_offset_to_vaddr((u64)*fpos - elf_buflen);
	tsz = PAGE_SIZE - (start & ~PAGE_MASK);
	if (tsz > buflen)
		tsz = buflen;

	while (buflen) {
		struct kcore_list *m;
		int type = -1;

		read_lock(&kclist_lock);
		list_for_each_entry(m, &kclist_head, list) {
			if (start >= m->addr && start < m->addr + m->size) {
				type = m->type;
				break;
			}
		}
		read_unlock(&kclist_lock);

		if (type < 0) {
			if (clear_user(buffer, tsz))
				return -EFAULT;
		} else if (type == KCORE_VMALLOC) {
			/* Holes of the area read as zeros; past its last
			 * allocation vread leaves the buffer alone, which
			 * still holds an earlier piece. */
			if (!vread(buf, (char *)start, tsz))
				memset(buf, 0, tsz);
			if (copy_to_user(buffer, buf, tsz))
				return -EFAULT;
		} else if (kern_addr_valid(start)) {
			unsigned long n;

			/* Mapped now need not mean mapped a moment later. */
			if (probe_kernel_read(buf, (void *)start, tsz))
				memset(buf, 0, tsz);
			n = copy_to_user(buffer, buf, tsz);
			if (n && clear_user(buffer + tsz - n, n))
				return -EFAULT;
		} else {
			if (clear_user(buffer, tsz))
				return -EFAULT;
		}
		buflen -= tsz;
		*fpos += (loff_t)tsz;
		buffer += tsz;
		acc += (ssize_t)tsz;
		start += tsz;
		tsz = buflen > PAGE_SIZE ? PAGE_SIZE : buflen;
	}

	return acc;
}

static int open_kcore(struct inode *inode, struct file *filp)
{
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;

	filp->private_data = kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!filp->private_data)
		return -ENOMEM;

	if (__atomic_load_n(&kcore_need_update, __ATOMIC_RELAXED))
		kcore_update_ram();
	if (i_size_read(inode) != proc_root_kcore->size) {
		inode_lock(inode);
		i_size_write(inode, proc_root_kcore->size);
		inode_unlock(inode);
	}
	return 0;
}

static int release_kcore(struct inode *inode, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

static const struct file_operations proc_kcore_operations = {
	.llseek = default_llseek,
	.read = read_kcore,
	.open = open_kcore,
	.release = release_kcore,
};

/* Memory came or went: the next open rebuilds the RAM ranges. */
static int kcore_callback(struct notifier_block *self, unsigned long action, void *arg)
{
	switch (action) {
	case MEM_ONLINE:
	case MEM_OFFLINE:
		write_lock(&kclist_lock);
		kcore_need_update = 1;
		write_unlock(&kclist_lock);
	}
	return NOTIFY_OK;
}

static struct notifier_block kcore_callback_nb = { .notifier_call = kcore_callback, .priority = 0 };

static int __init proc_kcore_init(void)
{
	proc_root_kcore = proc_create("kcore", 0400, nullptr, &proc_kcore_operations);
	if (!proc_root_kcore) {
		pr_err("couldn't create /proc/kcore\n");
		return 0;
	}
	kclist_add(&kcore_text, _text, (size_t)(_end - _text), KCORE_TEXT);
	kclist_add(&kcore_vmalloc, (void *)VMALLOC_START, VMALLOC_END - VMALLOC_START, KCORE_VMALLOC);
	/* The module area only when it is not part of the other. */
	if (MODULES_VADDR != VMALLOC_START && MODULES_END != VMALLOC_END)
		kclist_add(&kcore_modules, (void *)MODULES_VADDR, MODULES_END - MODULES_VADDR,
			   KCORE_VMALLOC);
	kcore_update_ram();
	register_memory_notifier(&kcore_callback_nb);
	return 0;
}
fs_initcall(proc_kcore_init);

KOVRA_END_DECLS
