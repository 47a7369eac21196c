/* Faults in huge-page areas.  Every fault that could instantiate a given
 * page runs under one hashed mutex (the file page for shared areas, the
 * address of one address space for private ones), so two tasks never
 * allocate the same page twice and a pool that holds exactly enough pages
 * never fails the loser of such a race.  Shared areas keep their pages in
 * the file's page cache; private areas map anonymous copies. */
#include <kovra/hugetlb.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kernel.h>
#include <kovra/cpuset.h>
#include <kovra/mempolicy.h>
#include <kovra/memory_remap.h>
#include <kovra/migrate.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mmu_notifier.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/nodemask.h>
#include <kovra/pagemap.h>
#include <kovra/pid.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>
#include <kovra/rmap.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/swapops.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

KOVRA_BEGIN_DECLS

static struct hugepage_subpool *subpool_of(struct vm_area_struct *vma)
{
	struct hugetlbfs_sb_info *sbinfo =
		(struct hugetlbfs_sb_info *)file_inode(vma->vm_file)->i_sb->s_fs_info;

	return sbinfo ? sbinfo->spool : nullptr;
}

static bool vma_is_resv_owner(struct vm_area_struct *vma)
{
	return ((unsigned long)vma->vm_private_data & HPAGE_RESV_OWNER) != 0;
}

static bool vma_is_unmapped_by_owner(struct vm_area_struct *vma)
{
	return ((unsigned long)vma->vm_private_data & HPAGE_RESV_UNMAPPED) != 0;
}

pte_t make_huge_pte(struct vm_area_struct *vma, struct page *page, int writable)
{
	pte_t entry = pfn_pte(page_to_pfn(page), vma->vm_page_prot);

	if (writable)
		entry = pte_mksoft_dirty(pte_mkdirty(pte_mkwrite(entry)));
	else
		entry = pte_wrprotect(entry);
	return pte_mkhuge(pte_mkyoung(entry));
}

static bool pte_same(pte_t a, pte_t b)
{
	return a.pte == b.pte;
}

static struct page *huge_pte_page(pte_t pte)
{
	return pfn_to_page(pte_pfn(pte));
}

/* ------------------------------------------------------------ allocation */

/* The free lists in the order of the area's memory policy: its zone list,
 * restricted to the policy's nodes and the task's processor set. */
static struct page *dequeue_huge_page_vma(struct hstate *h, struct vm_area_struct *vma,
					  unsigned long address, int avoid_reserve, long chg)
	__must_hold(&hugetlb_lock)
{
	struct page *page = nullptr;
	struct mempolicy *mpol;
	nodemask_t *nodemask;
	struct zonelist *zonelist;
	struct zone *zone;
	struct zoneref *z;
	unsigned int cpuset_mems_cookie;

	if (!vma_has_reserves(vma, chg) && h->free_huge_pages - h->resv_huge_pages == 0)
		return nullptr;
	if (avoid_reserve && h->free_huge_pages - h->resv_huge_pages == 0)
		return nullptr;

retry_cpuset:
	cpuset_mems_cookie = read_mems_allowed_begin();
	zonelist = huge_zonelist(vma, address, htlb_alloc_mask(h), &mpol, &nodemask);
	for_each_zone_zonelist_nodemask(zone, z, zonelist, (enum zone_type)(MAX_NR_ZONES - 1),
					 nodemask) {
		if (!cpuset_node_allowed(zone_to_nid(zone), htlb_alloc_mask(h)))
			continue;
		page = dequeue_huge_page_node(h, zone_to_nid(zone));
		if (page) {
			if (avoid_reserve)
				break;
			if (!vma_has_reserves(vma, chg))
				break;
			SetPagePrivate(page);
			h->resv_huge_pages--;
			break;
		}
	}
	mpol_cond_put(mpol);
	if (!page && read_mems_allowed_retry(cpuset_mems_cookie))
		goto retry_cpuset;
	return page;
}

struct page *alloc_huge_page(struct vm_area_struct *vma, unsigned long addr, int avoid_reserve)
{
	struct hugepage_subpool *spool = subpool_of(vma);
	struct hstate *h = hstate_vma(vma);
	struct page *page;
	long map_chg, map_commit;
	long gbl_chg;

	map_chg = gbl_chg = vma_needs_reservation(h, vma, addr);
	if (map_chg < 0)
		return (struct page *)ERR_PTR(-ENOMEM);

	if (map_chg || avoid_reserve) {
		gbl_chg = hugepage_subpool_get_pages(spool, 1);
		if (gbl_chg < 0) {
			vma_end_reservation(h, vma, addr);
			return (struct page *)ERR_PTR(-ENOSPC);
		}
		/* Not even a subpool reservation is used. */
		if (avoid_reserve)
			gbl_chg = 1;
	}

	spin_lock(&hugetlb_lock);
	page = dequeue_huge_page_vma(h, vma, addr, avoid_reserve, gbl_chg);
	if (!page) {
		spin_unlock(&hugetlb_lock);
		page = __alloc_buddy_huge_page(h, vma, addr, NUMA_NO_NODE);
		if (!page)
			goto out_subpool_put;
		spin_lock(&hugetlb_lock);
		if (!avoid_reserve && vma_has_reserves(vma, gbl_chg)) {
			SetPagePrivate(page);
			h->resv_huge_pages--;
		}
		list_move(&page->lru, &h->hugepage_activelist);
	}
	spin_unlock(&hugetlb_lock);

	set_page_private(page, (unsigned long)spool);

	map_commit = vma_commit_reservation(h, vma, addr);
	if (unlikely(map_chg > map_commit)) {
		/* A reservation for this index was made meanwhile and charged
		 * the subpool and the pool for a page this one already stands
		 * for: give that charge back. */
		long rsv_adjust = hugepage_subpool_put_pages(spool, 1);

		hugetlb_acct_memory(h, -rsv_adjust);
	}
	return page;

out_subpool_put:
	if (map_chg || avoid_reserve)
		hugepage_subpool_put_pages(spool, 1);
	vma_end_reservation(h, vma, addr);
	return (struct page *)ERR_PTR(-ENOSPC);
}

struct page *alloc_huge_page_noerr(struct vm_area_struct *vma, unsigned long addr,
				   int avoid_reserve)
{
	struct page *page = alloc_huge_page(vma, addr, avoid_reserve);

	return IS_ERR(page) ? nullptr : page;
}

struct page *alloc_huge_page_node(struct hstate *h, int nid)
{
	struct page *page = nullptr;

	spin_lock(&hugetlb_lock);
	if (h->free_huge_pages - h->resv_huge_pages > 0)
		page = dequeue_huge_page_node(h, nid);
	spin_unlock(&hugetlb_lock);
	if (!page)
		page = __alloc_buddy_huge_page(h, nullptr, 0, nid);
	return page;
}

int huge_add_to_page_cache(struct page *page, struct address_space *mapping, unsigned long idx)
{
	struct inode *inode = mapping->host;
	struct hstate *h = hstate_inode(inode);
	int err;

	__SetPageLocked(page);
	err = add_to_page_cache_locked(page, mapping, idx, GFP_KERNEL);
	if (err) {
		__ClearPageLocked(page);
		return err;
	}
	/* The page-cache entry now stands for the reservation. */
	ClearPagePrivate(page);

	spin_lock(&inode->i_lock);
	inode->i_blocks += huge_page_size(h) / 512;
	spin_unlock(&inode->i_lock);
	return 0;
}

/* ------------------------------------------------------------ copy-on-write */

/* The reservation owner takes old away from every process that shares it
 * through a fork but made no reservation of its own: those processes
 * get SIGBUS on their next touch instead of the owner failing now. */
static void unmap_ref_private(struct mm_struct *mm, struct vm_area_struct *vma,
			      struct page *page, unsigned long address)
{
	struct hstate *h = hstate_vma(vma);
	struct address_space *mapping = vma->vm_file->f_mapping;
	struct vm_area_struct *iter_vma;
	unsigned long pgoff;

	address = address & huge_page_mask(h);
	pgoff = ((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;

	down_write(&mapping->i_mmap_rwsem);
	for (iter_vma = vma_interval_tree_iter_first(&mapping->i_mmap, pgoff, pgoff); iter_vma;
	     iter_vma = vma_interval_tree_iter_next(iter_vma, pgoff, pgoff)) {
		if (iter_vma == vma)
			continue;
		if (iter_vma->vm_flags & VM_MAYSHARE)
			continue;
		if (!vma_is_resv_owner(iter_vma)) {
			unsigned long start = iter_vma->vm_start +
					      ((pgoff - iter_vma->vm_pgoff) << PAGE_SHIFT);

			unmap_hugepage_range(iter_vma, start, start + huge_page_size(h), page);
		}
	}
	up_write(&mapping->i_mmap_rwsem);
}

/* Called and returning with ptl held. */
static int hugetlb_cow(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address,
		       pte_t *ptep, struct page *pagecache_page, spinlock_t *ptl)
	__no_thread_safety_analysis
{
	struct hstate *h = hstate_vma(vma);
	struct page *old_page, *new_page;
	unsigned long mmun_start, mmun_end;
	int ret = 0, outside_reserve = 0;
	pte_t pte;

retry_avoidcopy:
	pte = *ptep;
	old_page = huge_pte_page(pte);

	/* The only mapping of an anonymous page: it simply becomes writable. */
	if (page_mapcount(old_page) == 1 && PageAnon(old_page)) {
		page_move_anon_rmap(old_page, vma);
		ptep_set_access_flags(vma, address, ptep,
				      pte_mksoft_dirty(pte_mkdirty(pte_mkwrite(pte))), 1);
		return 0;
	}

	/* The owner copying a page it shares with a child must not use up
	 * a reservation that stands for another of its pages. */
	if (vma_is_resv_owner(vma) && old_page != pagecache_page)
		outside_reserve = 1;

	get_page(old_page);
	spin_unlock(ptl);
	new_page = alloc_huge_page(vma, address, outside_reserve);

	if (IS_ERR(new_page)) {
		if (outside_reserve) {
			put_page(old_page);
			BUG_ON(huge_pte_none(pte));
			unmap_ref_private(mm, vma, old_page, address);
			BUG_ON(huge_pte_none(pte));
			spin_lock(ptl);
			ptep = huge_pte_offset(mm, address & huge_page_mask(h));
			if (likely(ptep && pte_same(*ptep, pte)))
				goto retry_avoidcopy;
			/* Someone else changed the entry: the fault is done. */
			return 0;
		}
		ret = PTR_ERR(new_page) == -ENOMEM ? VMF_OOM : VMF_SIGBUS;
		goto out_release_old;
	}

	if (unlikely(anon_vma_prepare(vma))) {
		ret = VMF_OOM;
		goto out_release_all;
	}

	copy_user_huge_page(new_page, old_page, address, vma, pages_per_huge_page(h));
	__SetPageUptodate(new_page);
	set_page_huge_active(new_page);

	mmun_start = address & huge_page_mask(h);
	mmun_end = mmun_start + huge_page_size(h);
	mmu_notifier_invalidate_range_start(mm, mmun_start, mmun_end);

	spin_lock(ptl);
	ptep = huge_pte_offset(mm, address & huge_page_mask(h));
	if (likely(ptep && pte_same(*ptep, pte))) {
		ClearPagePrivate(new_page);
		ptep_clear_flush(vma, address, ptep);
		mmu_notifier_invalidate_range(mm, mmun_start, mmun_end);
		set_pte_at(mm, address, ptep, make_huge_pte(vma, new_page, 1));
		page_remove_rmap(old_page, true);
		hugepage_add_new_anon_rmap(new_page, vma, address);
		/* From here on old_page is the one to let go of. */
		new_page = old_page;
	}
	spin_unlock(ptl);
	mmu_notifier_invalidate_range_end(mm, mmun_start, mmun_end);
out_release_all:
	restore_reserve_on_error(h, vma, address, new_page);
	put_page(new_page);
out_release_old:
	put_page(old_page);
	spin_lock(ptl);
	return ret;
}

/* ------------------------------------------------------------ faults */

static int hugetlb_no_page(struct mm_struct *mm, struct vm_area_struct *vma,
			   struct address_space *mapping, unsigned long idx, unsigned long address,
			   pte_t *ptep, unsigned int flags) __no_thread_safety_analysis
{
	static DEFINE_RATELIMIT_STATE(resv_rs, DEFAULT_RATELIMIT_INTERVAL,
				      DEFAULT_RATELIMIT_BURST);
	struct hstate *h = hstate_vma(vma);
	int ret = VMF_SIGBUS;
	int anon_rmap = 0;
	unsigned long size;
	struct page *page;
	spinlock_t *ptl;
	pte_t new_pte;

	if (vma_is_unmapped_by_owner(vma)) {
		if (__ratelimit(&resv_rs))
			pr_warn("PID %d killed due to inadequate hugepage pool\n",
				task_pid_nr(current));
		return ret;
	}

retry:
	page = find_lock_page(mapping, idx);
	if (!page) {
		size = (unsigned long)i_size_read(mapping->host) >> huge_page_shift(h);
		if (idx >= size)
			goto out;
		page = alloc_huge_page(vma, address, 0);
		if (IS_ERR(page)) {
			ret = PTR_ERR(page) == -ENOMEM ? VMF_OOM : VMF_SIGBUS;
			goto out;
		}
		clear_huge_page(page, address, pages_per_huge_page(h));
		__SetPageUptodate(page);
		set_page_huge_active(page);

		if (vma->vm_flags & VM_MAYSHARE) {
			int err = huge_add_to_page_cache(page, mapping, idx);

			if (err) {
				put_page(page);
				if (err == -EEXIST)
					goto retry;
				goto out;
			}
		} else {
			lock_page(page);
			if (unlikely(anon_vma_prepare(vma))) {
				ret = VMF_OOM;
				goto backout_unlocked;
			}
			anon_rmap = 1;
		}
	} else if (unlikely(PageHWPoison(page))) {
		ret = VMF_HWPOISON | VM_FAULT_SET_HINDEX(hstate_index(h));
		goto backout_unlocked;
	}

	/* Reserve now, before the lock, so that copy-on-write below knows
	 * whether this process's reservation of the page is spent. */
	if ((flags & FF_WRITE) && !(vma->vm_flags & VM_SHARED)) {
		if (vma_needs_reservation(h, vma, address) < 0) {
			ret = VMF_OOM;
			goto backout_unlocked;
		}
		vma_end_reservation(h, vma, address);
	}

	ptl = huge_pte_lockptr(h, mm, ptep);
	spin_lock(ptl);
	size = (unsigned long)i_size_read(mapping->host) >> huge_page_shift(h);
	if (idx >= size)
		goto backout;

	ret = 0;
	if (!huge_pte_none(*ptep))
		goto backout;

	if (anon_rmap) {
		ClearPagePrivate(page);
		hugepage_add_new_anon_rmap(page, vma, address);
	} else {
		page_dup_rmap(page, true);
	}
	new_pte = make_huge_pte(vma, page,
				(vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED));
	set_pte_at(mm, address, ptep, new_pte);
	mm->hugetlb_usage.add_relaxed(pages_per_huge_page(h));

	/* A private write copies at once rather than fault a second time. */
	if ((flags & FF_WRITE) && !(vma->vm_flags & VM_SHARED))
		ret = hugetlb_cow(mm, vma, address, ptep, page, ptl);

	spin_unlock(ptl);
	unlock_page(page);
out:
	return ret;

backout:
	spin_unlock(ptl);
backout_unlocked:
	unlock_page(page);
	restore_reserve_on_error(h, vma, address, page);
	put_page(page);
	goto out;
}

int hugetlb_fault(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address,
		  unsigned int flags) __no_thread_safety_analysis
{
	struct hstate *h = hstate_vma(vma);
	struct address_space *mapping;
	struct page *page = nullptr;
	struct page *pagecache_page = nullptr;
	int need_wait_lock = 0;
	spinlock_t *ptl;
	unsigned long idx;
	u32 hash;
	pte_t *ptep;
	pte_t entry;
	int ret;

	address &= huge_page_mask(h);

	ptep = huge_pte_offset(mm, address);
	if (ptep) {
		entry = *ptep;
		if (unlikely(is_hugetlb_entry_migration(entry))) {
			__migration_entry_wait(mm, ptep, huge_pte_lockptr(h, mm, ptep));
			return 0;
		}
		if (unlikely(is_hugetlb_entry_hwpoisoned(entry)))
			return VMF_HWPOISON_LARGE | VM_FAULT_SET_HINDEX(hstate_index(h));
	} else {
		ptep = huge_pte_alloc(mm, address, huge_page_size(h));
		if (!ptep)
			return VMF_OOM;
	}

	mapping = vma->vm_file->f_mapping;
	idx = vma_hugecache_offset(h, vma, address);

	hash = hugetlb_fault_mutex_hash(h, mm, vma, mapping, idx, address);
	mutex_lock(&hugetlb_fault_mutex_table[hash]);

	entry = *ptep;
	if (huge_pte_none(entry)) {
		ret = hugetlb_no_page(mm, vma, mapping, idx, address, ptep, flags);
		goto out_mutex;
	}

	ret = 0;
	/* A migration or poison entry that appeared meanwhile: the next
	 * fault deals with it. */
	if (!pte_present(entry))
		goto out_mutex;

	if ((flags & FF_WRITE) && !pte_write(entry)) {
		if (vma_needs_reservation(h, vma, address) < 0) {
			ret = VMF_OOM;
			goto out_mutex;
		}
		vma_end_reservation(h, vma, address);
		if (!(vma->vm_flags & VM_MAYSHARE))
			pagecache_page = find_lock_page(mapping, idx);
	}

	ptl = huge_pte_lockptr(h, mm, ptep);
	spin_lock(ptl);
	if (unlikely(!pte_same(entry, *ptep)))
		goto out_ptl;

	page = huge_pte_page(entry);
	if (page != pagecache_page) {
		if (!trylock_page(page)) {
			need_wait_lock = 1;
			goto out_ptl;
		}
	}
	get_page(page);

	if (flags & FF_WRITE) {
		if (!pte_write(entry)) {
			ret = hugetlb_cow(mm, vma, address, ptep, pagecache_page, ptl);
			goto out_put_page;
		}
		entry = pte_mksoft_dirty(pte_mkdirty(entry));
	}
	entry = pte_mkyoung(entry);
	ptep_set_access_flags(vma, address, ptep, entry, flags & FF_WRITE);
out_put_page:
	if (page != pagecache_page)
		unlock_page(page);
	put_page(page);
out_ptl:
	spin_unlock(ptl);
	if (pagecache_page) {
		unlock_page(pagecache_page);
		put_page(pagecache_page);
	}
out_mutex:
	mutex_unlock(&hugetlb_fault_mutex_table[hash]);
	/* Wait without a reference, so that the retried fault does not
	 * spin on a page another task holds locked. */
	if (need_wait_lock)
		wait_on_page_locked(page);
	return ret;
}

KOVRA_END_DECLS
