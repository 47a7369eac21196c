/* Transparent huge pages: the policy word and its files, the boot option,
 * start-up, the shared huge zero page and the life of a huge page.
 *
 * The huge zero page is allocated at the first read fault that wants it
 * and shared by every address space.  Each address space takes at most
 * one reference (marked by MM_HUGE_ZERO_REF) and keeps it until teardown;
 * the shrinker holds one more and frees the page once it is the only
 * holder left. */
#include <kovra/huge_mm.h>
#include <kovra/hugetlb.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mm_util.h>
#include <kovra/gfp.h>
#include <kovra/bitops.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/kobject.h>
#include <kovra/sysfs.h>
#include <kovra/shrinker.h>
#include <kovra/shmem_fs.h>
#include <kovra/string.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include <kovra/mmzone.h>
#include <kovra/spinlock.h>
#include <kovra/preempt.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/sprintf.h>
#include <kovra/sched.h>
#include <asm/cpufeature.h>
#include <asm/pgtable.h>
#include <asm/pgalloc.h>

KOVRA_BEGIN_DECLS

unsigned long transparent_hugepage_flags = TRANSPARENT_HUGEPAGE_FLAGS_INIT;

/* ------------------------------------------------------------ policy */

bool has_transparent_hugepage(void)
{
	return boot_cpu_has(X86_FEATURE_PSE);
}

bool transparent_hugepage_wanted(struct vm_area_struct *vma)
{
	unsigned long flags = READ_ONCE(transparent_hugepage_flags);

	if (vma->vm_flags & VM_NOHUGEPAGE)
		return false;
	if (flags & BIT(TRANSPARENT_HUGEPAGE_FLAG))
		return true;
	return (flags & BIT(TRANSPARENT_HUGEPAGE_REQ_MADV_FLAG)) && (vma->vm_flags & VM_HUGEPAGE);
}

/* An exec stack still being filled with the arguments may move: it is
 * never given huge pages. */
bool is_vma_temporary_stack(struct vm_area_struct *vma)
{
	return (vma->vm_flags & VM_GROWSDOWN) &&
	       (vma->vm_flags & VM_STACK_INCOMPLETE_SETUP) == VM_STACK_INCOMPLETE_SETUP;
}

bool transparent_hugepage_enabled(struct vm_area_struct *vma)
{
	return transparent_hugepage_wanted(vma) && !is_vma_temporary_stack(vma);
}

bool vma_is_dax(struct vm_area_struct *vma)
{
	return vma->vm_file && IS_DAX(file_inode(vma->vm_file));
}

gfp_t alloc_hugepage_direct_gfpmask(struct vm_area_struct *vma)
{
	unsigned long flags = READ_ONCE(transparent_hugepage_flags);
	bool advised = vma->vm_flags & VM_HUGEPAGE;

	if ((flags & BIT(TRANSPARENT_HUGEPAGE_DEFRAG_REQ_MADV_FLAG)) && advised)
		return GFP_TRANSHUGE;
	if (flags & BIT(TRANSPARENT_HUGEPAGE_DEFRAG_KSWAPD_FLAG))
		return GFP_TRANSHUGE_LIGHT | __GFP_KSWAPD_RECLAIM;
	if (flags & BIT(TRANSPARENT_HUGEPAGE_DEFRAG_DIRECT_FLAG))
		return GFP_TRANSHUGE | (advised ? 0 : __GFP_NORETRY);
	return GFP_TRANSHUGE_LIGHT;
}

unsigned long thp_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
				    unsigned long pgoff, unsigned long flags)
{
	return current->mm->get_unmapped_area(filp, addr, len, pgoff, flags);
}
EXPORT_SYMBOL_GPL(thp_get_unmapped_area);

/* ------------------------------------------------------------ boot option */

static int __init setup_transparent_hugepage(char *str)
{
	if (str) {
		if (!strcmp(str, "always")) {
			set_bit(TRANSPARENT_HUGEPAGE_FLAG, &transparent_hugepage_flags);
			clear_bit(TRANSPARENT_HUGEPAGE_REQ_MADV_FLAG, &transparent_hugepage_flags);
			return 1;
		}
		if (!strcmp(str, "madvise")) {
			clear_bit(TRANSPARENT_HUGEPAGE_FLAG, &transparent_hugepage_flags);
			set_bit(TRANSPARENT_HUGEPAGE_REQ_MADV_FLAG, &transparent_hugepage_flags);
			return 1;
		}
		if (!strcmp(str, "never")) {
			clear_bit(TRANSPARENT_HUGEPAGE_FLAG, &transparent_hugepage_flags);
			clear_bit(TRANSPARENT_HUGEPAGE_REQ_MADV_FLAG, &transparent_hugepage_flags);
			return 1;
		}
	}
	pr_warn("huge_memory: transparent_hugepage= cannot parse, ignored\n");
	return 0;
}
__setup("transparent_hugepage=", setup_transparent_hugepage);

/* ------------------------------------------------------------ sysfs */

static ssize_t enabled_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return enabled_show_word(READ_ONCE(transparent_hugepage_flags), buf);
}

static ssize_t enabled_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
			     size_t count)
{
	ssize_t ret = triple_flag_store_word(&transparent_hugepage_flags, buf, count,
					     TRANSPARENT_HUGEPAGE_FLAG, TRANSPARENT_HUGEPAGE_FLAG,
					     TRANSPARENT_HUGEPAGE_REQ_MADV_FLAG);

	if (ret > 0) {
		int err = start_stop_khugepaged();

		if (err)
			ret = err;
	}
	return ret;
}

static ssize_t defrag_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return defrag_show_word(READ_ONCE(transparent_hugepage_flags), buf);
}

static ssize_t defrag_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
			    size_t count)
{
	return triple_flag_store_word(&transparent_hugepage_flags, buf, count,
				      TRANSPARENT_HUGEPAGE_DEFRAG_DIRECT_FLAG,
				      TRANSPARENT_HUGEPAGE_DEFRAG_KSWAPD_FLAG,
				      TRANSPARENT_HUGEPAGE_DEFRAG_REQ_MADV_FLAG);
}

static ssize_t use_zero_page_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n",
		       test_bit(TRANSPARENT_HUGEPAGE_USE_ZERO_PAGE_FLAG,
				&transparent_hugepage_flags) ? 1 : 0);
}

static ssize_t use_zero_page_store(struct kobject *kobj, struct kobj_attribute *attr,
				   const char *buf, size_t count)
{
	return single_flag_store_word(&transparent_hugepage_flags, buf, count,
				      TRANSPARENT_HUGEPAGE_USE_ZERO_PAGE_FLAG);
}

static struct kobj_attribute enabled_attr = { { "enabled", 0644 }, enabled_show, enabled_store };
static struct kobj_attribute defrag_attr = { { "defrag", 0644 }, defrag_show, defrag_store };
static struct kobj_attribute use_zero_page_attr = { { "use_zero_page", 0644 },
						     use_zero_page_show, use_zero_page_store };
static struct kobj_attribute shmem_enabled_attr = { { "shmem_enabled", 0644 },
						     shmem_enabled_show, shmem_enabled_store };

static struct attribute *hugepage_attr[] = {
	&enabled_attr.attr,
	&defrag_attr.attr,
	&use_zero_page_attr.attr,
	&shmem_enabled_attr.attr,
	nullptr,
};

static const struct attribute_group hugepage_attr_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.is_bin_visible = nullptr,
	.attrs = hugepage_attr,
	.bin_attrs = nullptr,
};

/* ------------------------------------------------------------ zero page */

struct page *huge_zero_page;
static atomic_t huge_zero_refcount = ATOMIC_INIT(0);

static struct page *load_huge_zero_page(void)
{
	return __atomic_load_n(&huge_zero_page, __ATOMIC_ACQUIRE);
}

bool is_huge_zero_page(struct page *page)
{
	return page && page == READ_ONCE(huge_zero_page);
}

bool is_huge_zero_pmd(pmd_t pmd)
{
	return pmd_trans_huge(pmd) && is_huge_zero_page(pmd_page(pmd));
}

int huge_zero_page_refs(void)
{
	return huge_zero_refcount.read();
}

static struct page *get_huge_zero_page(void)
{
	struct page *zero_page;

retry:
	if (likely(huge_zero_refcount.inc_not_zero()))
		return load_huge_zero_page();

	zero_page = alloc_pages((GFP_TRANSHUGE | __GFP_ZERO) & ~__GFP_MOVABLE, HPAGE_PMD_ORDER);
	if (!zero_page) {
		count_vm_event(THP_ZERO_PAGE_ALLOC_FAILED);
		return nullptr;
	}
	count_vm_event(THP_ZERO_PAGE_ALLOC);
	preempt_disable();
	struct page *expected = nullptr;

	if (!__atomic_compare_exchange_n(&huge_zero_page, &expected, zero_page, false,
					 __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
		/* Another CPU installed its page first: use that one. */
		preempt_enable();
		__free_pages(zero_page, compound_order(zero_page));
		goto retry;
	}
	/* The caller's reference and the shrinker's. */
	huge_zero_refcount.set(2);
	preempt_enable();
	return zero_page;
}

static void put_huge_zero_page(void)
{
	/* The shrinker's reference is never dropped here. */
	BUG_ON(huge_zero_refcount.dec_and_test());
}

struct page *mm_get_huge_zero_page(struct mm_struct *mm)
{
	if (test_bit(MM_HUGE_ZERO_REF, &mm->flags))
		return load_huge_zero_page();
	if (!get_huge_zero_page())
		return nullptr;
	if (test_and_set_bit(MM_HUGE_ZERO_REF, &mm->flags))
		put_huge_zero_page();
	return load_huge_zero_page();
}

void mm_put_huge_zero_page(struct mm_struct *mm)
{
	if (test_bit(MM_HUGE_ZERO_REF, &mm->flags))
		put_huge_zero_page();
}

bool set_huge_zero_page(struct page *pgtable, struct mm_struct *mm, struct vm_area_struct *vma,
			unsigned long haddr, pmd_t *pmd, struct page *zero_page)
{
	pmd_t entry = pmd_mkhuge(pfn_pmd(page_to_pfn(zero_page), vma->vm_page_prot));

	if (pgtable)
		pgtable_trans_huge_deposit(mm, pmd, pgtable);
	set_pmd(pmd, entry);
	mm->nr_ptes.inc_relaxed();
	return true;
}

static unsigned long shrink_huge_zero_page_count(struct shrinker *shrink,
						 struct shrink_control *sc)
{
	return huge_zero_refcount.read() == 1 ? HPAGE_PMD_NR : 0;
}

static unsigned long shrink_huge_zero_page_scan(struct shrinker *shrink,
						struct shrink_control *sc)
{
	int one = 1;

	if (huge_zero_refcount.try_cmpxchg(&one, 0)) {
		struct page *zero_page = __atomic_exchange_n(&huge_zero_page, (struct page *)nullptr,
							     __ATOMIC_ACQ_REL);

		BUG_ON(!zero_page);
		__free_pages(zero_page, compound_order(zero_page));
		return HPAGE_PMD_NR;
	}
	return 0;
}

struct shrinker huge_zero_page_shrinker = {
	.count_objects = shrink_huge_zero_page_count,
	.scan_objects = shrink_huge_zero_page_scan,
	.seeks = DEFAULT_SEEKS,
	.batch = 0,
	.flags = 0,
	.list = {},
	.nr_deferred = nullptr,
};

/* ------------------------------------------------ transhuge pages */

/* The deferred-split list head lives in the second tail page's mapping
 * and index words. */
static struct list_head *page_deferred_list(struct page *page)
{
	return (struct list_head *)&page[2].mapping;
}

void prep_transhuge_page(struct page *page)
{
	INIT_LIST_HEAD(page_deferred_list(page));
	set_compound_page_dtor(page, TRANSHUGE_PAGE_DTOR);
}

void free_transhuge_page(struct page *page)
{
	struct pglist_data *pgdata = NODE_DATA(page_to_nid(page));
	unsigned long flags;

	spin_lock_irqsave(&pgdata->split_queue_lock, flags);
	if (!list_empty(page_deferred_list(page))) {
		pgdata->split_queue_len--;
		list_del(page_deferred_list(page));
	}
	spin_unlock_irqrestore(&pgdata->split_queue_lock, flags);
	free_compound_page(page);
}

/* ------------------------------------------------------------ start-up */

static struct kobject *hugepage_kobj;

static int __init hugepage_init_sysfs(void)
{
	int err;

	hugepage_kobj = kobject_create_and_add("transparent_hugepage", mm_kobj);
	if (unlikely(!hugepage_kobj)) {
		pr_err("huge_memory: failed to create transparent hugepage kobject\n");
		return -ENOMEM;
	}
	err = sysfs_create_group(hugepage_kobj, &hugepage_attr_group);
	if (err) {
		pr_err("huge_memory: failed to register transparent hugepage group\n");
		goto delete_obj;
	}
	err = sysfs_create_group(hugepage_kobj, &khugepaged_attr_group);
	if (err) {
		pr_err("huge_memory: failed to register transparent hugepage group\n");
		goto remove_hp_group;
	}
	return 0;

remove_hp_group:
	sysfs_remove_group(hugepage_kobj, &hugepage_attr_group);
delete_obj:
	kobject_put(hugepage_kobj);
	hugepage_kobj = nullptr;
	return err;
}

static void __init hugepage_exit_sysfs(void)
{
	sysfs_remove_group(hugepage_kobj, &khugepaged_attr_group);
	sysfs_remove_group(hugepage_kobj, &hugepage_attr_group);
	kobject_put(hugepage_kobj);
	hugepage_kobj = nullptr;
}

static int __init hugepage_init(void)
{
	int err;

	if (!has_transparent_hugepage()) {
		transparent_hugepage_flags = 0;
		return -EINVAL;
	}

	err = hugepage_init_sysfs();
	if (err)
		return err;

	err = khugepaged_init();
	if (err)
		goto err_sysfs;

	err = register_shrinker(&huge_zero_page_shrinker);
	if (err)
		goto err_hzp_shrinker;
	err = register_shrinker(&deferred_split_shrinker);
	if (err)
		goto err_split_shrinker;

	/* A small machine would spend too much of its memory on whole 2 MiB
	 * pages: the administrator can still turn them on. */
	if (totalram_pages < THP_MIN_RAM_PAGES) {
		transparent_hugepage_flags = 0;
		return 0;
	}

	err = start_stop_khugepaged();
	if (err)
		goto err_khugepaged;
	return 0;

err_khugepaged:
	unregister_shrinker(&deferred_split_shrinker);
err_split_shrinker:
	unregister_shrinker(&huge_zero_page_shrinker);
err_hzp_shrinker:
	khugepaged_destroy();
err_sysfs:
	hugepage_exit_sysfs();
	return err;
}
subsys_initcall(hugepage_init);

KOVRA_END_DECLS
