/*
 * Pages the hardware reported corrupted.
 *
 * A frame that holds bad data is marked PG_hwpoison first, so that the
 * allocator never hands it out again, and then what it is used for decides
 * the recovery: a clean page-cache copy is dropped and read again later, a
 * dirty one leaves an I/O error on its file, a user page is unmapped (its
 * entries become poison entries, which raise SIGBUS when touched) and the
 * processes that lose data are told, and kernel memory is given up on.
 *
 * The page lock of the head page serialises memory_failure with soft
 * offlining and unpoisoning of the same frame; the poison bit itself is set
 * atomically before the lock is taken, and every path checks it again
 * under the lock.
 */
#define pr_fmt(fmt) "Memory failure: " fmt

#include <kovra/kernel.h>
#include <kovra/backing-dev.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/huge_mm.h>
#include <kovra/hugetlb.h>
#include <kovra/init.h>
#include <kovra/kdev_t.h>
#include <kovra/kernel-page-flags.h>
#include <kovra/ksm.h>
#include <kovra/memcontrol.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/pagemap.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/rculist.h>
#include <kovra/rmap.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/shrinker.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/workqueue.h>
#include <asm/traps.h>
#include "internal.h"

KOVRA_BEGIN_DECLS

int sysctl_memory_failure_early_kill;
int sysctl_memory_failure_recovery = 1;

/* Frames taken out of use; a pool huge page counts all of its frames. */
static atomic_long_t poisoned_pages = ATOMIC_LONG_INIT(0);

unsigned long num_poisoned_pages(void)
{
	return (unsigned long)poisoned_pages.read();
}

void num_poisoned_pages_add(long n)
{
	poisoned_pages.add(n);
}

void num_poisoned_pages_sub(long n)
{
	poisoned_pages.sub(n);
}

/* ------------------------------------------------------ injection filter */

u32 hwpoison_filter_enable;
u32 hwpoison_filter_dev_major = ~0U;
u32 hwpoison_filter_dev_minor = ~0U;
u64 hwpoison_filter_flags_mask;
u64 hwpoison_filter_flags_value;
u64 hwpoison_filter_memcg;

static int hwpoison_filter_dev(struct page *p)
{
	struct address_space *mapping;
	dev_t dev;

	if (hwpoison_filter_dev_major == ~0U && hwpoison_filter_dev_minor == ~0U)
		return 0;
	/* Slab pages have no file to judge by. */
	if (PageSlab(p))
		return -EINVAL;
	mapping = page_mapping(p);
	if (!mapping || !mapping->host)
		return -EINVAL;
	dev = mapping->host->i_sb->s_dev;
	if (hwpoison_filter_dev_major != ~0U && hwpoison_filter_dev_major != MAJOR(dev))
		return -EINVAL;
	if (hwpoison_filter_dev_minor != ~0U && hwpoison_filter_dev_minor != MINOR(dev))
		return -EINVAL;
	return 0;
}

static int hwpoison_filter_flags(struct page *p)
{
	if (!hwpoison_filter_flags_mask)
		return 0;
	if ((stable_page_flags(p) & hwpoison_filter_flags_mask) == hwpoison_filter_flags_value)
		return 0;
	return -EINVAL;
}

static int hwpoison_filter_task(struct page *p)
{
	if (!hwpoison_filter_memcg)
		return 0;
	if (page_cgroup_ino(p) != hwpoison_filter_memcg)
		return -EINVAL;
	return 0;
}

int hwpoison_filter(struct page *p)
{
	if (!hwpoison_filter_enable)
		return 0;
	if (hwpoison_filter_dev(p))
		return -EINVAL;
	if (hwpoison_filter_flags(p))
		return -EINVAL;
	if (hwpoison_filter_task(p))
		return -EINVAL;
	return 0;
}
EXPORT_SYMBOL_GPL(hwpoison_filter);

/* -------------------------------------------------------- page references */

int get_hwpoison_page(struct page *page)
{
	struct page *head = compound_head(page);

	if (!PageHuge(head) && PageTransHuge(head)) {
		/* A file-backed huge page cannot be split for recovery. */
		if (!PageAnon(head)) {
			pr_err("%#lx: non anonymous thp\n", page_to_pfn(page));
			return 0;
		}
	}
	if (get_page_unless_zero(head)) {
		if (head == compound_head(page))
			return 1;
		pr_info("%#lx cannot catch tail\n", page_to_pfn(page));
		put_page(head);
	}
	return 0;
}
EXPORT_SYMBOL_GPL(get_hwpoison_page);

void shake_page(struct page *p, int access)
{
	if (!PageSlab(p)) {
		lru_add_drain_all();
		if (PageLRU(p))
			return;
		drain_all_pages(page_zone(p));
		if (PageLRU(p) || is_free_buddy_page(p))
			return;
	}
	/* Slab caches may hold the last reference through an object. */
	if (access)
		drop_slab_node(page_to_nid(p));
}
EXPORT_SYMBOL_GPL(shake_page);

/* ------------------------------------------------------- result reports */

enum mf_result {
	MF_IGNORED,
	MF_FAILED,
	MF_DELAYED,
	MF_RECOVERED,
};

enum mf_action_page_type {
	MF_MSG_KERNEL,
	MF_MSG_KERNEL_HIGH_ORDER,
	MF_MSG_SLAB,
	MF_MSG_DIFFERENT_COMPOUND,
	MF_MSG_POISONED_HUGE,
	MF_MSG_HUGE,
	MF_MSG_FREE_HUGE,
	MF_MSG_UNMAP_FAILED,
	MF_MSG_DIRTY_SWAPCACHE,
	MF_MSG_CLEAN_SWAPCACHE,
	MF_MSG_DIRTY_MLOCKED_LRU,
	MF_MSG_CLEAN_MLOCKED_LRU,
	MF_MSG_DIRTY_UNEVICTABLE_LRU,
	MF_MSG_CLEAN_UNEVICTABLE_LRU,
	MF_MSG_DIRTY_LRU,
	MF_MSG_CLEAN_LRU,
	MF_MSG_TRUNCATED_LRU,
	MF_MSG_BUDDY,
	MF_MSG_BUDDY_2ND,
	MF_MSG_UNKNOWN,
};
static_assert(MF_MSG_UNKNOWN == 19);

static const char *const action_name[] = {
	[MF_IGNORED] = "Ignored",
	[MF_FAILED] = "Failed",
	[MF_DELAYED] = "Delayed",
	[MF_RECOVERED] = "Recovered",
};

static const char *const action_page_types[] = {
	[MF_MSG_KERNEL] = "reserved kernel page",
	[MF_MSG_KERNEL_HIGH_ORDER] = "high-order kernel page",
	[MF_MSG_SLAB] = "kernel slab page",
	[MF_MSG_DIFFERENT_COMPOUND] = "different compound page after locking",
	[MF_MSG_POISONED_HUGE] = "huge page already hardware poisoned",
	[MF_MSG_HUGE] = "huge page",
	[MF_MSG_FREE_HUGE] = "free huge page",
	[MF_MSG_UNMAP_FAILED] = "unmapping failed page",
	[MF_MSG_DIRTY_SWAPCACHE] = "dirty swapcache page",
	[MF_MSG_CLEAN_SWAPCACHE] = "clean swapcache page",
	[MF_MSG_DIRTY_MLOCKED_LRU] = "dirty mlocked LRU page",
	[MF_MSG_CLEAN_MLOCKED_LRU] = "clean mlocked LRU page",
	[MF_MSG_DIRTY_UNEVICTABLE_LRU] = "dirty unevictable LRU page",
	[MF_MSG_CLEAN_UNEVICTABLE_LRU] = "clean unevictable LRU page",
	[MF_MSG_DIRTY_LRU] = "dirty LRU page",
	[MF_MSG_CLEAN_LRU] = "clean LRU page",
	[MF_MSG_TRUNCATED_LRU] = "already truncated LRU page",
	[MF_MSG_BUDDY] = "free buddy page",
	[MF_MSG_BUDDY_2ND] = "free buddy page (2nd try)",
	[MF_MSG_UNKNOWN] = "unknown page",
};
static_assert(ARRAY_SIZE(action_page_types) == MF_MSG_UNKNOWN + 1);

static void action_result(unsigned long pfn, enum mf_action_page_type type, enum mf_result result)
{
	pr_err("%#lx: recovery action for %s: %s\n", pfn, action_page_types[type],
	       action_name[result]);
}

/* ------------------------------------------------------ killing users */

struct to_kill {
	struct list_head nd;
	struct task_struct *tsk;
	unsigned long addr;
	char addr_valid;
};

/* The offset of a page within what its areas map, in pages. */
static unsigned long mf_page_pgoff(struct page *page)
{
	struct page *head = compound_head(page);

	if (unlikely(PageHuge(page)))
		return page->index << compound_order(page);
	return head->index + (unsigned long)(page - head);
}

static int kill_proc(struct task_struct *t, unsigned long addr, int trapno, unsigned long pfn,
		     struct page *page, int flags)
{
	siginfo_t si = {};
	int ret;

	pr_err("%#lx: Killing %s:%d due to hardware memory corruption\n", pfn, t->comm,
	       task_pid_nr(t));
	si.si_signo = SIGBUS;
	si.si_errno = 0;
	si.si_addr = (void *)addr;
	si.si_addr_lsb = (short)(compound_order(compound_head(page)) + PAGE_SHIFT);
	if ((flags & MF_ACTION_REQUIRED) && t->mm == current->mm) {
		si.si_code = BUS_MCEERR_AR;
		ret = force_sig_info(SIGBUS, &si, current);
	} else {
		/* An advisory signal: the task may have it blocked. */
		si.si_code = BUS_MCEERR_AO;
		ret = send_sig_info(SIGBUS, &si, t);
	}
	if (ret < 0)
		pr_info("Error sending signal to %s:%d: %d\n", t->comm, task_pid_nr(t), ret);
	return ret;
}

static void add_to_kill(struct task_struct *tsk, struct page *p, struct vm_area_struct *vma,
			struct list_head *to_kill, struct to_kill **tkc)
{
	struct to_kill *tk;

	if (*tkc) {
		tk = *tkc;
		*tkc = nullptr;
	} else {
		tk = (struct to_kill *)kmalloc(sizeof(*tk), GFP_ATOMIC);
		if (!tk) {
			pr_err("Out of memory while machine check handling\n");
			return;
		}
	}
	tk->addr = page_address_in_vma(p, vma);
	tk->addr_valid = 1;
	if (tk->addr == (unsigned long)-EFAULT) {
		pr_info("Unable to find user space address %lx in %s\n", page_to_pfn(p), tsk->comm);
		tk->addr_valid = 0;
	}
	get_task_struct(tsk);
	tk->tsk = tsk;
	list_add_tail(&tk->nd, to_kill);
}

static void kill_procs(struct list_head *to_kill, int forcekill, int trapno, bool fail,
		       struct page *page, unsigned long pfn, int flags)
{
	struct to_kill *tk, *next;

	list_for_each_entry_safe(tk, next, to_kill, nd) {
		if (forcekill) {
			if (fail || !tk->addr_valid) {
				pr_err("%#lx: forcibly killing %s:%d because of failure to unmap corrupted page\n",
				       pfn, tk->tsk->comm, task_pid_nr(tk->tsk));
				force_sig_info(SIGKILL, SEND_SIG_PRIV, tk->tsk);
			} else if (kill_proc(tk->tsk, tk->addr, trapno, pfn, page, flags) < 0) {
				pr_err("%#lx: Cannot send advisory machine check signal to %s:%d\n", pfn,
				       tk->tsk->comm, task_pid_nr(tk->tsk));
			}
		}
		put_task_struct(tk->tsk);
		kfree(tk);
	}
}

static struct task_struct *find_early_kill_thread(struct task_struct *tsk)
{
	struct task_struct *t;

	for_each_thread(tsk, t)
		if ((t->flags & PF_MCE_PROCESS) && (t->flags & PF_MCE_EARLY))
			return t;
	return nullptr;
}

/* The thread to tell at once about a lost page of tsk's, or null when the
 * process learns of it only on touching the page. */
static struct task_struct *task_early_kill(struct task_struct *tsk, int force_early)
{
	struct task_struct *t;

	if (!tsk->mm)
		return nullptr;
	if (force_early)
		return tsk;
	t = find_early_kill_thread(tsk);
	if (t)
		return t;
	if (sysctl_memory_failure_early_kill)
		return tsk;
	return nullptr;
}

/* Holds the task list and the anon_vma's lock around the walk. */
static void collect_procs_anon(struct page *page, struct list_head *to_kill, struct to_kill **tkc,
			       int force_early)
	__no_thread_safety_analysis
{
	struct task_struct *tsk;
	struct anon_vma *av;
	unsigned long pgoff;

	av = page_lock_anon_vma_read(page);
	if (!av)
		return;
	pgoff = mf_page_pgoff(page);
	read_lock(&tasklist_lock);
	for_each_process(tsk) {
		struct anon_vma_chain *vmac;
		struct task_struct *t = task_early_kill(tsk, force_early);

		if (!t)
			continue;
		for (vmac = anon_vma_interval_tree_iter_first(&av->rb_root, pgoff, pgoff); vmac;
		     vmac = anon_vma_interval_tree_iter_next(vmac, pgoff, pgoff)) {
			struct vm_area_struct *vma = vmac->vma;

			if (!page_mapped_in_vma(page, vma))
				continue;
			if (vma->vm_mm == t->mm)
				add_to_kill(t, page, vma, to_kill, tkc);
		}
	}
	read_unlock(&tasklist_lock);
	page_unlock_anon_vma_read(av);
}

/* Every area of the file over the page counts, mapped there or not. */
static void collect_procs_file(struct page *page, struct list_head *to_kill, struct to_kill **tkc,
			       int force_early)
	__no_thread_safety_analysis
{
	struct address_space *mapping = page->mapping;
	struct task_struct *tsk;
	unsigned long pgoff;

	down_read(&mapping->i_mmap_rwsem);
	read_lock(&tasklist_lock);
	pgoff = mf_page_pgoff(page);
	for_each_process(tsk) {
		struct task_struct *t = task_early_kill(tsk, force_early);
		struct vm_area_struct *vma;

		if (!t)
			continue;
		for (vma = vma_interval_tree_iter_first(&mapping->i_mmap, pgoff, pgoff); vma;
		     vma = vma_interval_tree_iter_next(vma, pgoff, pgoff)) {
			if (vma->vm_mm == t->mm)
				add_to_kill(t, page, vma, to_kill, tkc);
		}
	}
	read_unlock(&tasklist_lock);
	up_read(&mapping->i_mmap_rwsem);
}

static void collect_procs(struct page *page, struct list_head *tokill, int force_early)
{
	struct to_kill *tk;

	if (!page->mapping)
		return;
	tk = (struct to_kill *)kmalloc(sizeof(*tk), GFP_NOIO);
	if (!tk)
		return;
	if (PageAnon(page))
		collect_procs_anon(page, tokill, &tk, force_early);
	else
		collect_procs_file(page, tokill, &tk, force_early);
	kfree(tk);
}

static bool hwpoison_user_mappings(struct page *p, unsigned long pfn, int trapno, int flags,
				   struct page **hpagep)
{
	enum ttu_flags ttu = (enum ttu_flags)(TTU_UNMAP | TTU_IGNORE_MLOCK | TTU_IGNORE_ACCESS);
	struct address_space *mapping;
	LIST_HEAD(tokill);
	bool unmap_success;
	int kill = 1, forcekill;
	struct page *hpage = *hpagep;

	if (PageReserved(p) || PageSlab(p))
		return true;
	if (!(PageLRU(hpage) || PageHuge(p)))
		return true;
	if (!page_mapped(hpage))
		return true;
	if (PageKsm(p)) {
		pr_err("%#lx: can't handle KSM pages.\n", pfn);
		return false;
	}
	if (PageSwapCache(p)) {
		pr_err("%#lx: keeping poisoned page in swap cache\n", pfn);
		ttu = (enum ttu_flags)(ttu | TTU_IGNORE_HWPOISON);
	}

	/* A clean page with a copy on disk needs nobody killed: it is read
	 * again.  Only page tables may still say it was written to. */
	mapping = page_mapping(hpage);
	if (!(flags & MF_MUST_KILL) && !PageDirty(hpage) && mapping && mapping->host &&
	    bdi_cap_writeback_dirty(inode_to_bdi(mapping->host))) {
		if (page_mkclean(hpage)) {
			SetPageDirty(hpage);
		} else {
			kill = 0;
			ttu = (enum ttu_flags)(ttu | TTU_IGNORE_HWPOISON);
			pr_info("%#lx: corrupted page was clean: dropped without side effects\n", pfn);
		}
	}

	/* Collected before unmapping: afterwards the page says nothing of
	 * who mapped it. */
	if (kill)
		collect_procs(hpage, &tokill, flags & MF_ACTION_REQUIRED);

	unmap_success = try_to_unmap(hpage, ttu) == SWAP_SUCCESS;
	if (!unmap_success)
		pr_err("%#lx: failed to unmap page (mapcount=%d)\n", pfn, page_mapcount(hpage));

	forcekill = PageDirty(hpage) || (flags & MF_MUST_KILL);
	kill_procs(&tokill, forcekill, trapno, !unmap_success, p, pfn, flags);
	return unmap_success;
}

/* ------------------------------------------------------ recovery actions */

static int me_kernel(struct page *p, unsigned long pfn)
{
	return MF_IGNORED;
}

static int me_unknown(struct page *p, unsigned long pfn)
{
	pr_err("%#lx: Unknown page state\n", pfn);
	return MF_FAILED;
}

static int delete_from_lru_cache(struct page *p)
{
	if (!isolate_lru_page(p)) {
		ClearPageActive(p);
		ClearPageUnevictable(p);
		/* The isolation's reference; the caller's keeps the page. */
		put_page(p);
		return 0;
	}
	return -EIO;
}

static int me_pagecache_clean(struct page *p, unsigned long pfn)
{
	struct address_space *mapping;
	int ret = MF_FAILED;

	delete_from_lru_cache(p);
	if (PageAnon(p))
		return MF_RECOVERED;
	mapping = page_mapping(p);
	if (!mapping)
		return MF_FAILED;
	if (mapping->a_ops && mapping->a_ops->error_remove_page) {
		int err = mapping->a_ops->error_remove_page(mapping, p);

		if (err != 0)
			pr_info("%#lx: Failed to punch page: %d\n", pfn, err);
		else if (page_has_private(p) && !try_to_release_page(p, GFP_NOIO))
			pr_info("%#lx: failed to release buffers\n", pfn);
		else
			ret = MF_RECOVERED;
	} else {
		if (invalidate_inode_page(p))
			ret = MF_RECOVERED;
		else
			pr_info("%#lx: Failed to invalidate\n", pfn);
	}
	return ret;
}

static int me_pagecache_dirty(struct page *p, unsigned long pfn)
{
	struct address_space *mapping = page_mapping(p);

	SetPageError(p);
	/* The data is lost: the file's next write or fsync says so. */
	if (mapping)
		mapping_set_error(mapping, -EIO);
	return me_pagecache_clean(p, pfn);
}

static int me_swapcache_dirty(struct page *p, unsigned long pfn)
{
	ClearPageDirty(p);
	/* A later read through the swap slot reports the loss. */
	ClearPageUptodate(p);
	if (!delete_from_lru_cache(p))
		return MF_DELAYED;
	return MF_FAILED;
}

static int me_swapcache_clean(struct page *p, unsigned long pfn)
{
	delete_from_swap_cache(p);
	if (!delete_from_lru_cache(p))
		return MF_RECOVERED;
	return MF_FAILED;
}

static int me_huge_page(struct page *p, unsigned long pfn)
{
	struct page *hpage = compound_head(p);
	struct address_space *mapping;

	if (!PageHuge(hpage))
		return MF_DELAYED;
	mapping = page_mapping(hpage);
	if (!mapping && !PageAnon(hpage)) {
		/* Free or reserved: it only has to leave its pool. */
		if (!dequeue_hwpoisoned_huge_page(hpage))
			return MF_RECOVERED;
	}
	return MF_DELAYED;
}

#define dirty_ (1UL << PG_dirty)
#define sc_ (1UL << PG_swapcache)
#define unevict_ (1UL << PG_unevictable)
#define mlock_ (1UL << PG_mlocked)
#define lru_ (1UL << PG_lru)
#define head_ (1UL << PG_head)
#define slab_ (1UL << PG_slab)
#define reserved_ (1UL << PG_reserved)

struct page_state {
	unsigned long mask;
	unsigned long res;
	enum mf_action_page_type type;
	int (*action)(struct page *p, unsigned long pfn);
};

static const struct page_state error_states[] = {
	{ reserved_, reserved_, MF_MSG_KERNEL, me_kernel },
	{ slab_, slab_, MF_MSG_SLAB, me_kernel },
	{ head_, head_, MF_MSG_HUGE, me_huge_page },
	{ sc_ | dirty_, sc_ | dirty_, MF_MSG_DIRTY_SWAPCACHE, me_swapcache_dirty },
	{ sc_ | dirty_, sc_, MF_MSG_CLEAN_SWAPCACHE, me_swapcache_clean },
	{ mlock_ | dirty_, mlock_ | dirty_, MF_MSG_DIRTY_MLOCKED_LRU, me_pagecache_dirty },
	{ mlock_ | dirty_, mlock_, MF_MSG_CLEAN_MLOCKED_LRU, me_pagecache_clean },
	{ unevict_ | dirty_, unevict_ | dirty_, MF_MSG_DIRTY_UNEVICTABLE_LRU, me_pagecache_dirty },
	{ unevict_ | dirty_, unevict_, MF_MSG_CLEAN_UNEVICTABLE_LRU, me_pagecache_clean },
	{ lru_ | dirty_, lru_ | dirty_, MF_MSG_DIRTY_LRU, me_pagecache_dirty },
	{ lru_ | dirty_, lru_, MF_MSG_CLEAN_LRU, me_pagecache_clean },
	/* Matches everything: the last row. */
	{ 0, 0, MF_MSG_UNKNOWN, me_unknown },
};

#undef dirty_
#undef sc_
#undef unevict_
#undef mlock_
#undef lru_
#undef head_
#undef slab_
#undef reserved_

static int page_action(const struct page_state *ps, struct page *p, unsigned long pfn)
{
	int result = ps->action(p, pfn);
	int count = page_count(p) - 1;

	/* A dirty swap-cache page stays in the cache, which holds one more. */
	if (ps->action == me_swapcache_dirty && result == MF_DELAYED)
		count--;
	if (count != 0) {
		pr_err("%#lx: %s still referenced by %d users\n", pfn, action_page_types[ps->type],
		       count);
		result = MF_FAILED;
	}
	action_result(pfn, ps->type, (enum mf_result)result);
	return (result == MF_RECOVERED || result == MF_DELAYED) ? 0 : -EBUSY;
}

void set_page_hwpoison_huge_page(struct page *hpage)
{
	int nr = 1 << compound_order(hpage);

	for (int i = 0; i < nr; i++)
		SetPageHWPoison(hpage + i);
}

int memory_failure(unsigned long pfn, int trapno, int flags)
{
	const struct page_state *ps;
	struct page *p, *hpage, *orig_head;
	unsigned long page_flags;
	unsigned int nr_pages;
	int res;

	if (!sysctl_memory_failure_recovery)
		panic("Memory failure from trap %d on page %lx", trapno, pfn);

	if (!pfn_valid(pfn)) {
		pr_err("%#lx: memory outside kernel control\n", pfn);
		return -ENXIO;
	}

	p = pfn_to_page(pfn);
	orig_head = hpage = compound_head(p);
	if (TestSetPageHWPoison(p)) {
		pr_err("%#lx: already hardware poisoned\n", pfn);
		return 0;
	}

	/* A pool huge page is lost whole; anything else loses one frame
	 * (a transparent huge page is split first). */
	if (PageHuge(p))
		nr_pages = 1U << compound_order(hpage);
	else
		nr_pages = 1;
	num_poisoned_pages_add(nr_pages);

	if (!(flags & MF_COUNT_INCREASED) && !get_hwpoison_page(p)) {
		if (is_free_buddy_page(p)) {
			/* The allocator refuses it when it comes to hand it out. */
			action_result(pfn, MF_MSG_BUDDY, MF_DELAYED);
			return 0;
		} else if (PageHuge(hpage)) {
			lock_page(hpage);
			if (PageHWPoison(hpage)) {
				if ((hwpoison_filter(p) && TestClearPageHWPoison(p)) ||
				    (p != hpage && TestSetPageHWPoison(hpage))) {
					num_poisoned_pages_sub(nr_pages);
					unlock_page(hpage);
					return 0;
				}
			}
			set_page_hwpoison_huge_page(hpage);
			res = dequeue_hwpoisoned_huge_page(hpage);
			action_result(pfn, MF_MSG_FREE_HUGE, res ? MF_IGNORED : MF_DELAYED);
			unlock_page(hpage);
			return res;
		} else {
			action_result(pfn, MF_MSG_KERNEL_HIGH_ORDER, MF_IGNORED);
			return -EBUSY;
		}
	}

	if (!PageHuge(p) && PageTransHuge(hpage)) {
		lock_page(p);
		if (!PageAnon(p) || unlikely(split_huge_page(p))) {
			unlock_page(p);
			if (!PageAnon(p))
				pr_err("%#lx: non anonymous thp\n", pfn);
			else
				pr_err("%#lx: thp split failed\n", pfn);
			if (TestClearPageHWPoison(p))
				num_poisoned_pages_sub(nr_pages);
			put_page(p);
			return -EBUSY;
		}
		unlock_page(p);
		hpage = compound_head(p);
	}

	/* Pages on their way to the LRU lists or back to the allocator are
	 * pushed there first, so that they can be recognised. */
	if (!PageHuge(p)) {
		if (!PageLRU(p))
			shake_page(p, 0);
		if (!PageLRU(p) && is_free_buddy_page(p)) {
			action_result(pfn, (flags & MF_COUNT_INCREASED) ? MF_MSG_BUDDY :
									   MF_MSG_BUDDY_2ND,
				      MF_DELAYED);
			return 0;
		}
	}

	lock_page(hpage);

	/* A compound page may have been split or freed and reused while the
	 * lock was awaited. */
	if (PageCompound(p) && compound_head(p) != orig_head) {
		action_result(pfn, MF_MSG_DIFFERENT_COMPOUND, MF_IGNORED);
		res = -EBUSY;
		goto out;
	}

	/* Unmapping clears mlocked: identification uses the flags from now. */
	if (PageHuge(p))
		page_flags = hpage->flags;
	else
		page_flags = p->flags;

	if (!PageHWPoison(p)) {
		pr_err("%#lx: just unpoisoned\n", pfn);
		num_poisoned_pages_sub(nr_pages);
		unlock_page(hpage);
		put_page(hpage);
		return 0;
	}
	if (hwpoison_filter(p)) {
		if (TestClearPageHWPoison(p))
			num_poisoned_pages_sub(nr_pages);
		unlock_page(hpage);
		put_page(hpage);
		return 0;
	}

	if (!PageHuge(p) && !PageTransTail(p) && !PageLRU(p))
		goto identify_page_state;

	if (PageHuge(p) && PageTail(p) && TestSetPageHWPoison(hpage)) {
		action_result(pfn, MF_MSG_POISONED_HUGE, MF_IGNORED);
		unlock_page(hpage);
		put_page(hpage);
		return 0;
	}
	if (PageHuge(p))
		set_page_hwpoison_huge_page(hpage);

	wait_on_page_writeback(p);

	if (!hwpoison_user_mappings(p, pfn, trapno, flags, &hpage)) {
		action_result(pfn, MF_MSG_UNMAP_FAILED, MF_IGNORED);
		res = -EBUSY;
		goto out;
	}

	if (PageLRU(p) && !PageSwapCache(p) && p->mapping == nullptr) {
		action_result(pfn, MF_MSG_TRUNCATED_LRU, MF_IGNORED);
		res = -EBUSY;
		goto out;
	}

identify_page_state:
	res = -EBUSY;
	for (ps = error_states;; ps++)
		if ((p->flags & ps->mask) == ps->res)
			break;
	page_flags |= (p->flags & (1UL << PG_dirty));
	if (!ps->mask)
		for (ps = error_states;; ps++)
			if ((page_flags & ps->mask) == ps->res)
				break;
	res = page_action(ps, p, pfn);
out:
	unlock_page(hpage);
	return res;
}
EXPORT_SYMBOL_GPL(memory_failure);

/* ------------------------------------------------------- deferred queue */

#define MEMORY_FAILURE_FIFO_ORDER 4
#define MEMORY_FAILURE_FIFO_SIZE (1 << MEMORY_FAILURE_FIFO_ORDER)

struct memory_failure_entry {
	unsigned long pfn;
	int trapno;
	int flags;
};

struct memory_failure_cpu {
	struct memory_failure_entry fifo[MEMORY_FAILURE_FIFO_SIZE];
	unsigned int head;	/* next entry to take */
	unsigned int len;	/* entries queued */
	spinlock_t lock;
	struct work_struct work;
};

static DEFINE_PER_CPU(struct memory_failure_cpu, memory_failure_cpu);

void memory_failure_queue(unsigned long pfn, int trapno, int flags)
{
	struct memory_failure_cpu *mf_cpu;
	unsigned long proc_flags;
	int cpu = get_cpu();

	mf_cpu = &per_cpu(memory_failure_cpu, cpu);
	spin_lock_irqsave(&mf_cpu->lock, proc_flags);
	if (mf_cpu->len < MEMORY_FAILURE_FIFO_SIZE) {
		struct memory_failure_entry *e =
			&mf_cpu->fifo[(mf_cpu->head + mf_cpu->len) % MEMORY_FAILURE_FIFO_SIZE];

		e->pfn = pfn;
		e->trapno = trapno;
		e->flags = flags;
		mf_cpu->len++;
		schedule_work_on(cpu, &mf_cpu->work);
	} else {
		pr_err("buffer overflow when queuing memory failure at %#lx\n", pfn);
	}
	spin_unlock_irqrestore(&mf_cpu->lock, proc_flags);
	put_cpu();
}
EXPORT_SYMBOL_GPL(memory_failure_queue);

static void memory_failure_work_func(struct work_struct *work)
{
	struct memory_failure_cpu *mf_cpu = container_of(work, struct memory_failure_cpu, work);
	struct memory_failure_entry entry;
	unsigned long proc_flags;

	for (;;) {
		spin_lock_irqsave(&mf_cpu->lock, proc_flags);
		if (!mf_cpu->len) {
			spin_unlock_irqrestore(&mf_cpu->lock, proc_flags);
			break;
		}
		entry = mf_cpu->fifo[mf_cpu->head];
		mf_cpu->head = (mf_cpu->head + 1) % MEMORY_FAILURE_FIFO_SIZE;
		mf_cpu->len--;
		spin_unlock_irqrestore(&mf_cpu->lock, proc_flags);
		if (entry.flags & MF_SOFT_OFFLINE)
			soft_offline_page(pfn_to_page(entry.pfn), entry.flags);
		else
			memory_failure(entry.pfn, entry.trapno, entry.flags);
	}
}

static int __init memory_failure_init(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct memory_failure_cpu *mf_cpu = &per_cpu(memory_failure_cpu, cpu);

		spin_lock_init(&mf_cpu->lock);
		mf_cpu->head = 0;
		mf_cpu->len = 0;
		INIT_WORK(&mf_cpu->work, memory_failure_work_func);
	}
	return 0;
}
core_initcall(memory_failure_init);

KOVRA_END_DECLS
