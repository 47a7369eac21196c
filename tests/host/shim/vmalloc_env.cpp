/*
 * Host stand-ins for the vmalloc tests.
 *
 * Pages are descriptors of a host array whose "direct map" is a host
 * buffer (vmemmap_base and page_offset_base point at them), so that
 * page_address works and data written through a mapping can be read back.
 * The kernel page tables are a map from window address to page; TLB
 * flushes, warnings, allocation reports and queued work are recorded for
 * the tests to inspect.
 */
#include "vmalloc_env.h"
#include <kovra/bug.h>
#include <kovra/notifier.h>
#include <kovra/printk.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/sprintf.h>
#include <kovra/slab.h>
#include <kovra/workqueue.h>
#include <kovra/vmalloc.h>
#include <kovra/mm.h>
#include <kovra/cpumask.h>
#include <asm/pgtable_64_types.h>
#include <sys/mman.h>
#include <unistd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

unsigned long kovra_host_irqflags = 0x200;

/* Object caches for the radix tree's nodes. */
struct kmem_cache {
	size_t size;
	void (*ctor)(void *);
};

namespace kovra {

/* ---------------------------------------------------------- layout */

/* The window lies in the host's own address space (where AddressSanitizer
 * leaves room), so that mapped pages can really be reached through it. */
unsigned long vmalloc_base = VMALLOC_HOST_BASE;
unsigned long page_offset_base;
unsigned long vmemmap_base;

struct cpumask __cpu_possible_mask;
struct cpumask __cpu_online_mask;
struct cpumask __cpu_present_mask;
struct cpumask __cpu_active_mask;
int nr_cpu_ids = 1;
DEFINE_PER_CPU(int, numa_node);
struct pglist_data *node_data[MAX_NUMNODES];
int nr_node_ids = 1;
nodemask_t node_states[NR_NODE_STATES];

/* ---------------------------------------------------------- pages */

/* "Physical memory" is a memory file: the direct map is one mapping of
 * all of it, and the page tables map its pages again into the window. */
static int host_memfd = -1;
static struct page host_pages[VMALLOC_HOST_PAGES];
static bool host_page_used[VMALLOC_HOST_PAGES];
unsigned long totalram_pages = VMALLOC_HOST_PAGES;
long vmalloc_host_pages_in_use;
long vmalloc_host_alloc_budget = -1;

static void host_pages_init(void)
{
	if (host_memfd >= 0)
		return;
	host_memfd = memfd_create("vmalloc-host", 0);
	if (host_memfd < 0 || ftruncate(host_memfd, VMALLOC_HOST_PAGES * 4096))
		abort();
	void *direct = mmap(nullptr, VMALLOC_HOST_PAGES * 4096, PROT_READ | PROT_WRITE, MAP_SHARED,
			    host_memfd, 0);
	if (direct == MAP_FAILED)
		abort();
	page_offset_base = (unsigned long)direct;
	vmemmap_base = (unsigned long)host_pages;
}

static char *host_page_memory(unsigned long i)
{
	return (char *)page_offset_base + i * 4096;
}

static struct page *host_alloc_page(gfp_t gfp)
{
	host_pages_init();
	if (vmalloc_host_alloc_budget == 0)
		return nullptr;
	for (unsigned long i = 0; i < VMALLOC_HOST_PAGES; i++) {
		if (host_page_used[i])
			continue;
		host_page_used[i] = true;
		vmalloc_host_pages_in_use++;
		if (vmalloc_host_alloc_budget > 0)
			vmalloc_host_alloc_budget--;
		/* Fresh pages hold garbage unless zeroing is asked for. */
		::memset(host_page_memory(i), (gfp & __GFP_ZERO) ? 0 : 0xa5, 4096);
		return &host_pages[i];
	}
	return nullptr;
}

struct page *vmalloc_host_page(unsigned long i)
{
	host_pages_init();
	return &host_pages[i];
}

struct page *alloc_pages_current(gfp_t gfp_mask, unsigned int order)
{
	if (order)
		abort();
	return host_alloc_page(gfp_mask);
}

struct page *alloc_pages_node(int nid, gfp_t gfp_mask, unsigned int order)
{
	return alloc_pages_current(gfp_mask, order);
}

void __free_pages(struct page *page, unsigned int order)
{
	unsigned long i = (unsigned long)(page - host_pages);

	if (order || i >= VMALLOC_HOST_PAGES || !host_page_used[i])
		abort();
	host_page_used[i] = false;
	vmalloc_host_pages_in_use--;
}

/* ---------------------------------------------------------- page tables */

std::map<unsigned long, struct page *> vmalloc_host_ptes;
pgprot_t vmalloc_host_last_prot;
long vmalloc_host_map_budget = -1;

int vmap_page_range_noflush(unsigned long start, unsigned long end, pgprot_t prot,
			    struct page **pages)
{
	int nr = 0;

	if (start >= end)
		abort();
	vmalloc_host_last_prot = prot;
	for (unsigned long addr = start; addr < end; addr += PAGE_SIZE, nr++) {
		if (vmalloc_host_map_budget == 0)
			return -ENOMEM;
		if (WARN_ON(vmalloc_host_ptes.count(addr)))
			return -ENOMEM;
		if (WARN_ON(!pages[nr]))
			return -ENOMEM;
		unsigned long pfn = (unsigned long)(pages[nr] - host_pages);
		void *p = mmap((void *)addr, 4096, PROT_READ | PROT_WRITE,
			       MAP_SHARED | MAP_FIXED_NOREPLACE, host_memfd, (off_t)(pfn * 4096));
		if (p != (void *)addr)
			abort();
		vmalloc_host_ptes[addr] = pages[nr];
		if (vmalloc_host_map_budget > 0)
			vmalloc_host_map_budget--;
	}
	return nr;
}

int vmap_page_range(unsigned long start, unsigned long end, pgprot_t prot, struct page **pages)
{
	return vmap_page_range_noflush(start, end, prot, pages);
}

int map_kernel_range_noflush(unsigned long addr, unsigned long size, pgprot_t prot,
			     struct page **pages)
{
	return vmap_page_range_noflush(addr, addr + size, prot, pages);
}

void vunmap_page_range(unsigned long addr, unsigned long end)
{
	if (addr >= end)
		abort();
	auto first = vmalloc_host_ptes.lower_bound(addr), last = vmalloc_host_ptes.lower_bound(end);
	for (auto it = first; it != last; ++it)
		munmap((void *)it->first, 4096);
	vmalloc_host_ptes.erase(first, last);
}

struct page *vmalloc_to_page(const void *addr)
{
	auto it = vmalloc_host_ptes.find((unsigned long)addr & PAGE_MASK);

	return it == vmalloc_host_ptes.end() ? nullptr : it->second;
}

std::vector<std::pair<unsigned long, unsigned long>> vmalloc_host_flushes;

void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	vmalloc_host_flushes.emplace_back(start, end);
}

/* ---------------------------------------------------------- messages */

std::string vmalloc_host_log;
std::string vmalloc_host_alloc_reports;

int printk(const char *fmt, ...)
{
	char buf[512];
	va_list ap;

	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	vmalloc_host_log += buf;
	return n;
}

void warn_alloc(gfp_t gfp_mask, const char *fmt, ...)
{
	char buf[512];
	va_list ap;

	if (gfp_mask & __GFP_NOWARN)
		return;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	vmalloc_host_alloc_reports += buf;
	vmalloc_host_alloc_reports += "\n";
}

/* Sequential-file output into the record's buffer; an overflow fills it,
 * as the real one marks a record that must be retried larger. */
void seq_printf(struct seq_file *m, const char *fmt, ...)
{
	va_list ap;
	size_t room = m->size - m->count;

	va_start(ap, fmt);
	int len = vsnprintf(m->buf + m->count, room, fmt, ap);
	va_end(ap);
	m->count = (size_t)len < room ? m->count + len : m->size;
}

/* Nothing opens files in these tests. */
int seq_open_private(struct file *file, const struct seq_operations *op, int psize)
{
	return -ENOMEM;
}
ssize_t seq_read(struct file *file, char *buf, size_t size, loff_t *ppos)
{
	return -EINVAL;
}
loff_t seq_lseek(struct file *file, loff_t offset, int whence)
{
	return -EINVAL;
}
int seq_release_private(struct inode *inode, struct file *file)
{
	return 0;
}
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode,
					struct proc_dir_entry *parent,
					const struct file_operations *fops, void *data)
{
	return nullptr;
}

int __printk_ratelimit(const char *func)
{
	return 1;
}

/* ---------------------------------------------------------- services */

int __bitmap_weight(const unsigned long *bitmap, unsigned int nbits)
{
	int w = 0;

	for (unsigned int i = 0; i < nbits; i++)
		w += (bitmap[i / 64] >> (i % 64)) & 1;
	return w;
}

void call_rcu_sched(struct rcu_head *head, rcu_callback_t func)
{
	func(head);
}

int register_cpu_notifier(struct notifier_block *nb)
{
	return 0;
}

int _cond_resched(void)
{
	return 0;
}

void pagefault_disable(void) {}
void pagefault_enable(void) {}

void kvfree(const void *addr)
{
	if (is_vmalloc_addr(addr))
		vfree(addr);
	else
		kfree(addr);
}

void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	return kmalloc(size, flags);
}

void *kzalloc_node(size_t size, gfp_t flags, int node)
{
	return kmalloc(size, flags | __GFP_ZERO);
}

/* A grace period has always passed: AddressSanitizer then catches any
 * reader that still stands on a freed descriptor. */
void kfree_call_rcu(struct rcu_head *head, unsigned long offset)
{
	kfree((char *)head - offset);
}

struct workqueue_struct *system_wq;
std::vector<struct work_struct *> vmalloc_host_queued_work;

bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	vmalloc_host_queued_work.push_back(work);
	return true;
}

/* Blocking notifier chains without priorities: enough for the purge
 * notifiers. */
int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb)
{
	nb->next = nh->head;
	nh->head = nb;
	return 0;
}

int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh,
				       struct notifier_block *nb)
{
	for (struct notifier_block **p = &nh->head; *p; p = &(*p)->next) {
		if (*p == nb) {
			*p = nb->next;
			return 0;
		}
	}
	return -ENOENT;
}

int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v)
{
	int ret = 0;

	for (struct notifier_block *nb = nh->head; nb; nb = nb->next)
		ret = nb->notifier_call(nb, val, v);
	return ret;
}

struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align,
				     unsigned long flags, void (*ctor)(void *))
{
	struct kmem_cache *s = (struct kmem_cache *)kzalloc(sizeof(*s), GFP_KERNEL);

	s->size = size;
	s->ctor = ctor;
	return s;
}

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	void *p = kmalloc(s->size, flags);

	if (p && s->ctor)
		s->ctor(p);
	return p;
}

void kmem_cache_free(struct kmem_cache *s, void *obj)
{
	kfree(obj);
}

} // namespace kovra
