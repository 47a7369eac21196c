/* khugepaged: the registry of address spaces, the scan thread that walks
 * them 2 MiB at a time, its start and stop with the policy, and its sysfs
 * directory.
 *
 * Each registered address space has one slot, hashed by its address and
 * kept on one list in registration order.  The thread's cursor names the
 * slot it is scanning and where; an address space that exits while under
 * the cursor keeps its slot until the thread leaves it, which is how the
 * exit and the scanner agree on who frees the slot without a reference
 * count of their own. */
#include <kovra/khugepaged.h>
#include <kovra/huge_mm.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/sched_mm.h>
#include <kovra/sched.h>
#include <kovra/gfp.h>
#include <kovra/bitops.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/kobject.h>
#include <kovra/sysfs.h>
#include <kovra/slab.h>
#include <kovra/list.h>
#include <kovra/hash.h>
#include <kovra/spinlock.h>
#include <kovra/mutex.h>
#include <kovra/wait.h>
#include <kovra/rwsem.h>
#include <kovra/jiffies.h>
#include <kovra/kthread.h>
#include <kovra/freezer.h>
#include <kovra/sprintf.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/shmem_fs.h>
#include <kovra/swap.h>
#include <kovra/mmzone.h>
#include <kovra/nodemask.h>
#include <kovra/meminfo.h>
#include <kovra/watermark.h>
#include <kovra/vmstat.h>
#include <kovra/huge_mm.h>
#include <asm/numa.h>
#include <uapi/kovra/mman.h>

KOVRA_BEGIN_DECLS

/* Areas whose pages are not plain memory, or not ours to rearrange. */
#define VM_NO_KHUGEPAGED	(VM_SPECIAL | VM_HUGETLB)

#define MM_SLOTS_HASH_BITS	10

unsigned int khugepaged_pages_to_scan;
unsigned int khugepaged_scan_sleep_millisecs = 10000;
unsigned int khugepaged_alloc_sleep_millisecs = 60000;
unsigned int khugepaged_max_ptes_none;
unsigned int khugepaged_max_ptes_swap;
unsigned int khugepaged_pages_collapsed;
unsigned int khugepaged_full_scans;

int khugepaged_node_load[MAX_NUMNODES];
static int last_khugepaged_target_node = -1;

struct mm_slot {
	struct hlist_node hash;
	struct list_head mm_node;
	struct mm_struct *mm;
};

struct khugepaged_scan {
	struct list_head mm_head;
	struct mm_slot *mm_slot;
	unsigned long address;
};

static DEFINE_SPINLOCK(khugepaged_mm_lock);
static struct hlist_head mm_slots_hash[1 << MM_SLOTS_HASH_BITS];
static struct khugepaged_scan khugepaged_scan = {
	.mm_head = LIST_HEAD_INIT(khugepaged_scan.mm_head),
	.mm_slot = nullptr,
	.address = 0,
};
static struct kmem_cache *mm_slot_cache;

static DECLARE_WAIT_QUEUE_HEAD(khugepaged_wait);
static unsigned long khugepaged_sleep_expire;
static struct task_struct *khugepaged_thread;
static DEFINE_MUTEX(khugepaged_mutex);

static bool khugepaged_enabled(void)
{
	return READ_ONCE(transparent_hugepage_flags) &
	       (BIT(TRANSPARENT_HUGEPAGE_FLAG) | BIT(TRANSPARENT_HUGEPAGE_REQ_MADV_FLAG));
}

static bool khugepaged_always(void)
{
	return test_bit(TRANSPARENT_HUGEPAGE_FLAG, &transparent_hugepage_flags);
}

static bool khugepaged_req_madv(void)
{
	return test_bit(TRANSPARENT_HUGEPAGE_REQ_MADV_FLAG, &transparent_hugepage_flags);
}

/* ------------------------------------------------------------ sysfs */

static ssize_t uint_show(char *buf, const unsigned int *var)
{
	return sprintf(buf, "%u\n", READ_ONCE(*var));
}

/* A new sleep applies at once: the sleeping thread wakes and starts over. */
static void khugepaged_restart_sleep(void)
{
	WRITE_ONCE(khugepaged_sleep_expire, 0UL);
	wake_up_interruptible(&khugepaged_wait);
}

static ssize_t scan_sleep_millisecs_show(struct kobject *kobj, struct kobj_attribute *attr,
					 char *buf)
{
	return uint_show(buf, &khugepaged_scan_sleep_millisecs);
}

static ssize_t scan_sleep_millisecs_store(struct kobject *kobj, struct kobj_attribute *attr,
					  const char *buf, size_t count)
{
	ssize_t ret = khugepaged_tunable_store(&khugepaged_scan_sleep_millisecs, buf, count, 0,
					       UINT_MAX);

	if (ret > 0)
		khugepaged_restart_sleep();
	return ret;
}

static ssize_t alloc_sleep_millisecs_show(struct kobject *kobj, struct kobj_attribute *attr,
					  char *buf)
{
	return uint_show(buf, &khugepaged_alloc_sleep_millisecs);
}

static ssize_t alloc_sleep_millisecs_store(struct kobject *kobj, struct kobj_attribute *attr,
					   const char *buf, size_t count)
{
	ssize_t ret = khugepaged_tunable_store(&khugepaged_alloc_sleep_millisecs, buf, count, 0,
					       UINT_MAX);

	if (ret > 0)
		khugepaged_restart_sleep();
	return ret;
}

static ssize_t pages_to_scan_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return uint_show(buf, &khugepaged_pages_to_scan);
}

static ssize_t pages_to_scan_store(struct kobject *kobj, struct kobj_attribute *attr,
				   const char *buf, size_t count)
{
	return khugepaged_tunable_store(&khugepaged_pages_to_scan, buf, count, 1, UINT_MAX);
}

static ssize_t pages_collapsed_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return uint_show(buf, &khugepaged_pages_collapsed);
}

static ssize_t full_scans_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return uint_show(buf, &khugepaged_full_scans);
}

static ssize_t max_ptes_none_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return uint_show(buf, &khugepaged_max_ptes_none);
}

static ssize_t max_ptes_none_store(struct kobject *kobj, struct kobj_attribute *attr,
				   const char *buf, size_t count)
{
	return khugepaged_tunable_store(&khugepaged_max_ptes_none, buf, count, 0,
					HPAGE_PMD_NR - 1);
}

static ssize_t max_ptes_swap_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return uint_show(buf, &khugepaged_max_ptes_swap);
}

static ssize_t max_ptes_swap_store(struct kobject *kobj, struct kobj_attribute *attr,
				   const char *buf, size_t count)
{
	return khugepaged_tunable_store(&khugepaged_max_ptes_swap, buf, count, 0,
					HPAGE_PMD_NR - 1);
}

static ssize_t khugepaged_defrag_show(struct kobject *kobj, struct kobj_attribute *attr,
				      char *buf)
{
	return sprintf(buf, "%d\n",
		       test_bit(TRANSPARENT_HUGEPAGE_DEFRAG_KHUGEPAGED_FLAG,
				&transparent_hugepage_flags) ? 1 : 0);
}

static ssize_t khugepaged_defrag_store(struct kobject *kobj, struct kobj_attribute *attr,
				       const char *buf, size_t count)
{
	return single_flag_store_word(&transparent_hugepage_flags, buf, count,
				      TRANSPARENT_HUGEPAGE_DEFRAG_KHUGEPAGED_FLAG);
}

static struct kobj_attribute khugepaged_defrag_attr = { { "defrag", 0644 },
							 khugepaged_defrag_show,
							 khugepaged_defrag_store };
static struct kobj_attribute khugepaged_max_ptes_none_attr = { { "max_ptes_none", 0644 },
								max_ptes_none_show,
								max_ptes_none_store };
static struct kobj_attribute pages_to_scan_attr = { { "pages_to_scan", 0644 },
						     pages_to_scan_show, pages_to_scan_store };
static struct kobj_attribute pages_collapsed_attr = { { "pages_collapsed", 0444 },
						       pages_collapsed_show, nullptr };
static struct kobj_attribute full_scans_attr = { { "full_scans", 0444 }, full_scans_show,
						  nullptr };
static struct kobj_attribute scan_sleep_millisecs_attr = { { "scan_sleep_millisecs", 0644 },
							    scan_sleep_millisecs_show,
							    scan_sleep_millisecs_store };
static struct kobj_attribute alloc_sleep_millisecs_attr = { { "alloc_sleep_millisecs", 0644 },
							     alloc_sleep_millisecs_show,
							     alloc_sleep_millisecs_store };
static struct kobj_attribute khugepaged_max_ptes_swap_attr = { { "max_ptes_swap", 0644 },
								max_ptes_swap_show,
								max_ptes_swap_store };

static struct attribute *khugepaged_attr[] = {
	&khugepaged_defrag_attr.attr,
	&khugepaged_max_ptes_none_attr.attr,
	&pages_to_scan_attr.attr,
	&pages_collapsed_attr.attr,
	&full_scans_attr.attr,
	&scan_sleep_millisecs_attr.attr,
	&alloc_sleep_millisecs_attr.attr,
	&khugepaged_max_ptes_swap_attr.attr,
	nullptr,
};

const struct attribute_group khugepaged_attr_group = {
	.name = "khugepaged",
	.is_visible = nullptr,
	.is_bin_visible = nullptr,
	.attrs = khugepaged_attr,
	.bin_attrs = nullptr,
};

/* ------------------------------------------------------------ registry */

int __init khugepaged_init(void)
{
	mm_slot_cache = kmem_cache_create("khugepaged_mm_slot", sizeof(struct mm_slot),
					  __alignof__(struct mm_slot), 0, nullptr);
	if (!mm_slot_cache)
		return -ENOMEM;
	khugepaged_pages_to_scan = HPAGE_PMD_NR * 8;
	khugepaged_max_ptes_none = HPAGE_PMD_NR - 1;
	khugepaged_max_ptes_swap = HPAGE_PMD_NR / 8;
	return 0;
}

void __init khugepaged_destroy(void)
{
	kmem_cache_destroy(mm_slot_cache);
	mm_slot_cache = nullptr;
}

static struct hlist_head *mm_slot_bucket(struct mm_struct *mm)
{
	return &mm_slots_hash[hash_64((u64)(unsigned long)mm, MM_SLOTS_HASH_BITS)];
}

static struct mm_slot *get_mm_slot(struct mm_struct *mm) __must_hold(&khugepaged_mm_lock)
{
	struct mm_slot *slot;

	hlist_for_each_entry(slot, mm_slot_bucket(mm), hash)
		if (slot->mm == mm)
			return slot;
	return nullptr;
}

static bool khugepaged_test_exit(struct mm_struct *mm)
{
	return mm->mm_users.read() == 0;
}

int __khugepaged_enter(struct mm_struct *mm)
{
	struct mm_slot *slot;
	bool wakeup;

	if (!mm_slot_cache)
		return -ENOMEM;
	slot = (struct mm_slot *)kmem_cache_zalloc(mm_slot_cache, GFP_KERNEL);
	if (!slot)
		return -ENOMEM;
	/* Concurrent registrations keep one slot. */
	if (unlikely(test_and_set_bit(MMF_VM_HUGEPAGE, &mm->flags))) {
		kmem_cache_free(mm_slot_cache, slot);
		return 0;
	}

	spin_lock(&khugepaged_mm_lock);
	slot->mm = mm;
	hlist_add_head(&slot->hash, mm_slot_bucket(mm));
	wakeup = list_empty(&khugepaged_scan.mm_head);
	list_add_tail(&slot->mm_node, &khugepaged_scan.mm_head);
	spin_unlock(&khugepaged_mm_lock);

	mm->mm_count.inc();
	if (wakeup)
		wake_up_interruptible(&khugepaged_wait);
	return 0;
}

void __khugepaged_exit(struct mm_struct *mm)
{
	struct mm_slot *slot;
	bool free = false;

	spin_lock(&khugepaged_mm_lock);
	slot = get_mm_slot(mm);
	if (slot && khugepaged_scan.mm_slot != slot) {
		hlist_del(&slot->hash);
		list_del(&slot->mm_node);
		free = true;
	}
	spin_unlock(&khugepaged_mm_lock);

	if (free) {
		clear_bit(MMF_VM_HUGEPAGE, &mm->flags);
		kmem_cache_free(mm_slot_cache, slot);
		mmdrop(mm);
	} else if (slot) {
		/* The scanner is inside: wait until it has left, then it frees
		 * the slot itself. */
		down_write(&mm->mmap_sem);
		up_write(&mm->mmap_sem);
	}
}

void khugepaged_exit(struct mm_struct *mm)
{
	if (test_bit(MMF_VM_HUGEPAGE, &mm->flags))
		__khugepaged_exit(mm);
}

int khugepaged_fork(struct mm_struct *mm, struct mm_struct *oldmm)
{
	if (test_bit(MMF_VM_HUGEPAGE, &oldmm->flags))
		return __khugepaged_enter(mm);
	return 0;
}

static void collect_mm_slot(struct mm_slot *slot) __must_hold(&khugepaged_mm_lock)
{
	struct mm_struct *mm = slot->mm;

	if (khugepaged_test_exit(mm)) {
		hlist_del(&slot->hash);
		list_del(&slot->mm_node);
		/* The address space is gone from every user: nobody tests the
		 * registration bit any more. */
		kmem_cache_free(mm_slot_cache, slot);
		mmdrop(mm);
	}
}

/* Whether huge pages apply to an area by the policy and its advice. */
static bool khugepaged_wants(unsigned long vm_flags)
{
	if (vm_flags & VM_NOHUGEPAGE)
		return false;
	return khugepaged_always() || (khugepaged_req_madv() && (vm_flags & VM_HUGEPAGE));
}

int khugepaged_enter(struct vm_area_struct *vma, unsigned long vm_flags)
{
	if (!test_bit(MMF_VM_HUGEPAGE, &vma->vm_mm->flags) && khugepaged_wants(vm_flags) &&
	    __khugepaged_enter(vma->vm_mm))
		return -ENOMEM;
	return 0;
}

int khugepaged_enter_vma_merge(struct vm_area_struct *vma, unsigned long vm_flags)
{
	unsigned long hstart, hend;

	/* Without an anonymous reverse map there is nothing to collapse yet:
	 * the first fault registers. */
	if (!vma->anon_vma || vma->vm_ops || (vm_flags & VM_NO_KHUGEPAGED))
		return 0;
	hstart = (vma->vm_start + ~HPAGE_PMD_MASK) & HPAGE_PMD_MASK;
	hend = vma->vm_end & HPAGE_PMD_MASK;
	if (hstart < hend)
		return khugepaged_enter(vma, vm_flags);
	return 0;
}

int hugepage_madvise(struct vm_area_struct *vma, unsigned long *vm_flags, int advice)
{
	switch (advice) {
	case MADV_HUGEPAGE: {
		unsigned long old = *vm_flags;

		*vm_flags = (*vm_flags & ~VM_NOHUGEPAGE) | VM_HUGEPAGE;
		if (!(old & VM_NO_KHUGEPAGED) && khugepaged_enter_vma_merge(vma, *vm_flags))
			return -ENOMEM;
		break;
	}
	case MADV_NOHUGEPAGE:
		/* The address space stays registered: the scan skips the area. */
		*vm_flags = (*vm_flags & ~VM_HUGEPAGE) | VM_NOHUGEPAGE;
		break;
	default:
		break;
	}
	return 0;
}

bool hugepage_vma_check(struct vm_area_struct *vma)
{
	if ((!(vma->vm_flags & VM_HUGEPAGE) && !khugepaged_always()) ||
	    (vma->vm_flags & VM_NOHUGEPAGE))
		return false;
	if (vma->vm_file && shmem_mapping(vma->vm_file->f_mapping))
		/* The file's huge pages must line up with 2 MiB blocks of the
		 * address space. */
		return (((vma->vm_start >> PAGE_SHIFT) - vma->vm_pgoff) & (HPAGE_PMD_NR - 1)) == 0;
	if (!vma->anon_vma || vma->vm_ops)
		return false;
	if (is_vma_temporary_stack(vma))
		return false;
	return !(vma->vm_flags & VM_NO_KHUGEPAGED);
}

/* ------------------------------------------------ allocation helpers */

gfp_t khugepaged_gfp(void)
{
	gfp_t gfp = test_bit(TRANSPARENT_HUGEPAGE_DEFRAG_KHUGEPAGED_FLAG, &transparent_hugepage_flags)
			    ? GFP_TRANSHUGE
			    : GFP_TRANSHUGE_LIGHT;

	return gfp | __GFP_OTHER_NODE | __GFP_THISNODE;
}

struct page *khugepaged_alloc_page(struct page **hpage, gfp_t gfp, int node)
{
	struct page *page = __alloc_pages_node(node, gfp, HPAGE_PMD_ORDER);

	if (unlikely(!page)) {
		count_vm_event(THP_COLLAPSE_ALLOC_FAILED);
		*hpage = (struct page *)ERR_PTR(-ENOMEM);
		return nullptr;
	}
	prep_transhuge_page(page);
	count_vm_event(THP_COLLAPSE_ALLOC);
	*hpage = page;
	return page;
}

int khugepaged_find_target_node(void)
{
	return khugepaged_pick_node(khugepaged_node_load, MAX_NUMNODES,
				    &last_khugepaged_target_node);
}

bool khugepaged_scan_abort(int node)
{
	int i;

	if (!READ_ONCE(node_reclaim_mode))
		return false;
	if (khugepaged_node_load[node])
		return false;
	for (i = 0; i < MAX_NUMNODES; i++) {
		if (!khugepaged_node_load[i])
			continue;
		if (__node_distance(node, i) > 30)
			return true;
	}
	return false;
}

/* ------------------------------------------------------------ scanning */

static bool khugepaged_should_wakeup(void)
{
	return kthread_should_stop() ||
	       (long)(jiffies - READ_ONCE(khugepaged_sleep_expire)) >= 0;
}

/* A new sleep setting written meanwhile ends this sleep too. */
static void khugepaged_alloc_sleep(void)
{
	unsigned long timeout = msecs_to_jiffies(khugepaged_alloc_sleep_millisecs);

	WRITE_ONCE(khugepaged_sleep_expire, jiffies + timeout);
	wait_event_interruptible_timeout(khugepaged_wait, khugepaged_should_wakeup(),
					 (long)timeout);
	try_to_freeze();
}

/* Deals with what the last collapse left in *hpage: an allocation error
 * costs one sleep per pass; false ends the pass. */
static bool khugepaged_prealloc_page(struct page **hpage, bool *wait)
{
	if (IS_ERR(*hpage)) {
		if (!*wait)
			return false;
		*wait = false;
		*hpage = nullptr;
		khugepaged_alloc_sleep();
	} else if (*hpage) {
		put_page(*hpage);
		*hpage = nullptr;
	}
	return true;
}

static unsigned int khugepaged_scan_mm_slot(unsigned int pages, struct page **hpage)
	__no_thread_safety_analysis
{
	struct mm_slot *slot;
	struct mm_struct *mm;
	struct vm_area_struct *vma;
	unsigned int progress = 0;

	if (khugepaged_scan.mm_slot) {
		slot = khugepaged_scan.mm_slot;
	} else {
		slot = list_first_entry(&khugepaged_scan.mm_head, struct mm_slot, mm_node);
		khugepaged_scan.address = 0;
		khugepaged_scan.mm_slot = slot;
	}
	spin_unlock(&khugepaged_mm_lock);

	mm = slot->mm;
	down_read(&mm->mmap_sem);
	if (unlikely(khugepaged_test_exit(mm)))
		vma = nullptr;
	else
		vma = find_vma(mm, khugepaged_scan.address);

	progress++;
	for (; vma; vma = vma->vm_next) {
		unsigned long hstart, hend;

		cond_resched();
		if (unlikely(khugepaged_test_exit(mm))) {
			progress++;
			break;
		}
		if (!hugepage_vma_check(vma)) {
skip:
			progress++;
			continue;
		}
		hstart = (vma->vm_start + ~HPAGE_PMD_MASK) & HPAGE_PMD_MASK;
		hend = vma->vm_end & HPAGE_PMD_MASK;
		if (hstart >= hend)
			goto skip;
		if (khugepaged_scan.address > hend)
			goto skip;
		if (khugepaged_scan.address < hstart)
			khugepaged_scan.address = hstart;

		while (khugepaged_scan.address < hend) {
			int ret;

			cond_resched();
			if (unlikely(khugepaged_test_exit(mm)))
				goto breakouterloop;

			if (vma->vm_file && shmem_mapping(vma->vm_file->f_mapping)) {
				struct file *file;
				unsigned long pgoff = ((khugepaged_scan.address - vma->vm_start) >>
						       PAGE_SHIFT) + vma->vm_pgoff;

				if (!shmem_huge_enabled(vma))
					goto skip;
				file = get_file(vma->vm_file);
				up_read(&mm->mmap_sem);
				ret = 1;
				khugepaged_scan_shmem(mm, file->f_mapping, pgoff, hpage);
				fput(file);
			} else {
				ret = khugepaged_scan_pmd(mm, vma, khugepaged_scan.address, hpage);
			}
			khugepaged_scan.address += HPAGE_PMD_SIZE;
			progress += HPAGE_PMD_NR;
			if (ret)
				/* mmap_sem was released: the areas may have changed. */
				goto breakouterloop_mmap_sem;
			if (progress >= pages)
				goto breakouterloop;
		}
	}
breakouterloop:
	up_read(&mm->mmap_sem);
breakouterloop_mmap_sem:

	spin_lock(&khugepaged_mm_lock);
	/* Released mmap_sem: the area list may have changed, and vma must not
	 * be looked at; only a walk that ran off the end finishes the
	 * address space. */
	if (khugepaged_test_exit(mm) || !vma) {
		if (slot->mm_node.next != &khugepaged_scan.mm_head) {
			khugepaged_scan.mm_slot =
				list_entry(slot->mm_node.next, struct mm_slot, mm_node);
			khugepaged_scan.address = 0;
		} else {
			khugepaged_scan.mm_slot = nullptr;
			khugepaged_full_scans++;
		}
		collect_mm_slot(slot);
	}
	return progress;
}

static bool khugepaged_has_work(void)
{
	return !list_empty(&khugepaged_scan.mm_head) && khugepaged_enabled();
}

static bool khugepaged_wait_event(void)
{
	return !list_empty(&khugepaged_scan.mm_head) || kthread_should_stop();
}

static void khugepaged_do_scan(void)
{
	struct page *hpage = nullptr;
	unsigned int progress = 0, pass_through_head = 0;
	unsigned int pages = READ_ONCE(khugepaged_pages_to_scan);
	bool wait = true;

	while (progress < pages) {
		if (!khugepaged_prealloc_page(&hpage, &wait))
			break;
		cond_resched();
		if (unlikely(kthread_should_stop() || try_to_freeze()))
			break;

		spin_lock(&khugepaged_mm_lock);
		if (!khugepaged_scan.mm_slot)
			pass_through_head++;
		if (khugepaged_has_work() && pass_through_head < 2)
			progress += khugepaged_scan_mm_slot(pages - progress, &hpage);
		else
			progress = pages;
		spin_unlock(&khugepaged_mm_lock);
	}
	if (!IS_ERR_OR_NULL(hpage))
		put_page(hpage);
}

static void khugepaged_wait_work(void)
{
	if (khugepaged_has_work()) {
		unsigned long scan_sleep = msecs_to_jiffies(khugepaged_scan_sleep_millisecs);

		if (!scan_sleep)
			return;
		WRITE_ONCE(khugepaged_sleep_expire, jiffies + scan_sleep);
		wait_event_interruptible_timeout(khugepaged_wait, khugepaged_should_wakeup(),
						 (long)scan_sleep);
		try_to_freeze();
		return;
	}
	if (khugepaged_enabled()) {
		wait_event_interruptible(khugepaged_wait, khugepaged_wait_event());
		try_to_freeze();
	}
}

static int khugepaged(void *none)
{
	struct mm_slot *slot;

	set_freezable();
	set_user_nice(current, 19);

	while (!kthread_should_stop()) {
		khugepaged_do_scan();
		khugepaged_wait_work();
	}

	spin_lock(&khugepaged_mm_lock);
	slot = khugepaged_scan.mm_slot;
	khugepaged_scan.mm_slot = nullptr;
	if (slot)
		collect_mm_slot(slot);
	spin_unlock(&khugepaged_mm_lock);
	return 0;
}

/* Keeps enough free memory about for 2 MiB allocations to succeed:
 * eleven page blocks per populated zone. */
static void set_recommended_min_free_kbytes(void)
{
	struct zone *zone;
	int nr_zones = 0;
	unsigned long recommended_min;

	for_each_populated_zone(zone)
		nr_zones++;

	recommended_min = (unsigned long)HPAGE_PMD_NR * nr_zones * 11;
	recommended_min = min(recommended_min, (unsigned long)nr_free_buffer_pages() / 20);
	recommended_min <<= (PAGE_SHIFT - 10);

	if (recommended_min > (unsigned long)min_free_kbytes) {
		if (user_min_free_kbytes >= 0)
			pr_info("khugepaged: raising min_free_kbytes from %d to %lu to help transparent hugepage allocations\n",
				min_free_kbytes, recommended_min);
		min_free_kbytes = (int)recommended_min;
	}
	setup_per_zone_wmarks();
}

int start_stop_khugepaged(void)
{
	int err = 0;

	mutex_lock(&khugepaged_mutex);
	if (khugepaged_enabled()) {
		if (!khugepaged_thread) {
			struct task_struct *t =
				kthread_create_on_node(khugepaged, nullptr, NUMA_NO_NODE, "khugepaged");

			if (IS_ERR(t)) {
				pr_err("khugepaged: kthread_run(khugepaged) failed\n");
				err = (int)PTR_ERR(t);
				goto fail;
			}
			khugepaged_thread = t;
			wake_up_process(t);
		}
		if (!list_empty(&khugepaged_scan.mm_head))
			wake_up_interruptible(&khugepaged_wait);
		set_recommended_min_free_kbytes();
	} else if (khugepaged_thread) {
		kthread_stop(khugepaged_thread);
		khugepaged_thread = nullptr;
	}
fail:
	mutex_unlock(&khugepaged_mutex);
	return err;
}

KOVRA_END_DECLS
