/*
 * Looking at the vmalloc window as a whole: byte copies to and from
 * arbitrary window addresses (the /proc/kcore reader), where holes read as
 * zeros and device memory is never touched, and the /proc/vmallocinfo
 * listing of every area.
 */
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>
#include "vmalloc_internal.h"

KOVRA_BEGIN_DECLS

/* ---------------------------------------------------------- byte copies */

/*
 * The copies run under vmap_area_lock, so they must not fault: each page
 * is reached through its direct-map address with faults disabled, and an
 * unmapped page reads as zeros and takes no writes.
 */
static void aligned_vread(char *buf, char *addr, unsigned long count)
{
	while (count) {
		unsigned long offset = (unsigned long)addr & ~PAGE_MASK;
		unsigned long length = min(PAGE_SIZE - offset, count);
		struct page *p = vmalloc_to_page(addr);

		if (p) {
			pagefault_disable();
			memcpy(buf, (char *)page_address(p) + offset, length);
			pagefault_enable();
		} else {
			memset(buf, 0, length);
		}
		addr += length;
		buf += length;
		count -= length;
	}
}

static void aligned_vwrite(char *buf, char *addr, unsigned long count)
{
	while (count) {
		unsigned long offset = (unsigned long)addr & ~PAGE_MASK;
		unsigned long length = min(PAGE_SIZE - offset, count);
		struct page *p = vmalloc_to_page(addr);

		if (p) {
			pagefault_disable();
			memcpy((char *)page_address(p) + offset, buf, length);
			pagefault_enable();
		}
		addr += length;
		buf += length;
		count -= length;
	}
}

long vread(char *buf, char *addr, unsigned long count)
{
	char *buf_start = buf;
	unsigned long buflen = count;
	struct vmap_area *va;

	/* Nothing past the end of the address space. */
	if ((unsigned long)addr + count < count)
		count = -(unsigned long)addr;

	spin_lock(&vmap_area_lock);
	list_for_each_entry(va, &vmap_area_list, list) {
		struct vm_struct *vm;
		char *vaddr;
		unsigned long n;

		if (!count)
			break;
		if (!(va->flags & VA_HAS_VM_AREA))
			continue;
		vm = va->vm;
		vaddr = (char *)vm->addr;
		if (addr >= vaddr + get_vm_area_size(vm))
			continue;

		/* The gap before the area reads as zeros. */
		if (addr < vaddr) {
			n = min((unsigned long)(vaddr - addr), count);
			memset(buf, 0, n);
			buf += n;
			addr += n;
			count -= n;
			if (!count)
				break;
		}

		n = min((unsigned long)(vaddr + get_vm_area_size(vm) - addr), count);
		if (!(vm->flags & VM_AREA_IOREMAP))
			aligned_vread(buf, addr, n);
		else
			memset(buf, 0, n);	/* device memory is never read */
		buf += n;
		addr += n;
		count -= n;
	}
	spin_unlock(&vmap_area_lock);

	if (buf == buf_start)
		return 0;
	/* Past the last area: zeros up to what the caller asked for. */
	if (buf != buf_start + buflen)
		memset(buf, 0, buflen - (unsigned long)(buf - buf_start));
	return (long)buflen;
}

long vwrite(char *buf, char *addr, unsigned long count)
{
	unsigned long buflen;
	struct vmap_area *va;
	bool copied = false;

	if ((unsigned long)addr + count < count)
		count = -(unsigned long)addr;
	buflen = count;

	spin_lock(&vmap_area_lock);
	list_for_each_entry(va, &vmap_area_list, list) {
		struct vm_struct *vm;
		char *vaddr;
		unsigned long n;

		if (!count)
			break;
		if (!(va->flags & VA_HAS_VM_AREA))
			continue;
		vm = va->vm;
		vaddr = (char *)vm->addr;
		if (addr >= vaddr + get_vm_area_size(vm))
			continue;

		if (addr < vaddr) {
			n = min((unsigned long)(vaddr - addr), count);
			buf += n;
			addr += n;
			count -= n;
			if (!count)
				break;
		}

		n = min((unsigned long)(vaddr + get_vm_area_size(vm) - addr), count);
		if (!(vm->flags & VM_AREA_IOREMAP)) {
			aligned_vwrite(buf, addr, n);
			copied = true;
		}
		buf += n;
		addr += n;
		count -= n;
	}
	spin_unlock(&vmap_area_lock);

	return copied ? (long)buflen : 0;
}

/* ---------------------------------------------------------- vmallocinfo */

/* The whole listing of one read runs under vmap_area_lock. */
static void *s_start(struct seq_file *m, loff_t *pos)
	__acquires(vmap_area_lock)
{
	struct list_head *entry;
	loff_t n = *pos;

	spin_lock(&vmap_area_lock);
	for (entry = vmap_area_list.next; entry != &vmap_area_list; entry = entry->next)
		if (n-- == 0)
			return entry;
	return nullptr;
}

static void *s_next(struct seq_file *m, void *p, loff_t *pos)
{
	struct list_head *next = ((struct list_head *)p)->next;

	++*pos;
	return next == &vmap_area_list ? nullptr : next;
}

static void s_stop(struct seq_file *m, void *p)
	__releases(vmap_area_lock)
{
	spin_unlock(&vmap_area_lock);
}

/* Pages per node, counted in the reader's buffer; only once the area's
 * page array is complete. */
static void show_numa_info(struct seq_file *m, struct vm_struct *v)
{
	unsigned int *counters = (unsigned int *)m->private_;
	int nid;

	if (!counters)
		return;
	if (READ_ONCE(v->flags) & VM_AREA_UNINITIALIZED)
		return;
	__atomic_thread_fence(__ATOMIC_ACQUIRE);

	memset(counters, 0, (size_t)nr_node_ids * sizeof(unsigned int));
	for (unsigned int nr = 0; nr < v->nr_pages; nr++)
		counters[page_to_nid(v->pages[nr])]++;
	for_each_node_state(nid, N_MEMORY)
		if (counters[nid])
			seq_printf(m, " N%u=%u", nid, counters[nid]);
}

static int s_show(struct seq_file *m, void *p)
{
	struct vmap_area *va = list_entry((struct list_head *)p, struct vmap_area, list);
	struct vm_struct *v;

	/* Block pieces, lazily freed ranges and areas being torn down have
	 * no descriptor to show. */
	if (!(va->flags & VA_HAS_VM_AREA))
		return 0;
	v = va->vm;

	seq_printf(m, "0x%pK-0x%pK %7ld", v->addr, (char *)v->addr + v->size, (long)v->size);
	if (v->caller)
		seq_printf(m, " %pS", v->caller);
	if (v->nr_pages)
		seq_printf(m, " pages=%d", (int)v->nr_pages);
	if (v->phys_addr)
		seq_printf(m, " phys=%llx", (unsigned long long)v->phys_addr);
	if (v->flags & VM_AREA_IOREMAP)
		seq_printf(m, " ioremap");
	if (v->flags & VM_AREA_ALLOC)
		seq_printf(m, " vmalloc");
	if (v->flags & VM_AREA_MAP)
		seq_printf(m, " vmap");
	if (v->flags & VM_AREA_USERMAP)
		seq_printf(m, " user");
	if (is_vmalloc_addr(v->pages))
		seq_printf(m, " vpages");
	show_numa_info(m, v);
	seq_printf(m, "\n");
	return 0;
}

const struct seq_operations vmalloc_op = {
	.start = s_start,
	.stop = s_stop,
	.next = s_next,
	.show = s_show,
};

/* Each reader gets its own per-node page counters. */
static int vmalloc_open(struct inode *inode, struct file *file)
{
	return seq_open_private(file, &vmalloc_op, nr_node_ids * (int)sizeof(unsigned int));
}

static const struct file_operations proc_vmalloc_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = vmalloc_open,
	.release = seq_release_private,
};

static int __init proc_vmalloc_init(void)
{
	proc_create("vmallocinfo", 0400, nullptr, &proc_vmalloc_operations);
	return 0;
}
device_initcall(proc_vmalloc_init);

KOVRA_END_DECLS
