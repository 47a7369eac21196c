/* Huge-page reservations: the file and private-area views of the
 * reservation map, the entry points for mapping a file and removing its
 * pages, the huge-page area operations, and subpools, which give each
 * mounted huge-page file system its maximum and minimum. */
#include <kovra/hugetlb.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <limits.h>

KOVRA_BEGIN_DECLS

/* --------------------------------------------------------------- subpools */

/* Frees the subpool once nothing refers to it or is charged to it;
 * called with its lock held, which it drops. */
static void unlock_or_release_subpool(struct hugepage_subpool *spool) __releases(spool->lock)
{
	bool free = spool->count == 0 && spool->used_hpages == 0;

	spin_unlock(&spool->lock);
	if (free) {
		if (spool->min_hpages != -1)
			hugetlb_acct_memory(spool->hstate, -spool->min_hpages);
		kfree(spool);
	}
}

struct hugepage_subpool *hugepage_new_subpool(struct hstate *h, long max_hpages, long min_hpages)
{
	struct hugepage_subpool *spool =
		(struct hugepage_subpool *)kzalloc(sizeof(*spool), GFP_KERNEL);

	if (!spool)
		return nullptr;
	spin_lock_init(&spool->lock);
	spool->count = 1;
	spool->max_hpages = max_hpages;
	spool->hstate = h;
	spool->min_hpages = min_hpages;
	if (min_hpages != -1 && hugetlb_acct_memory(h, min_hpages)) {
		kfree(spool);
		return nullptr;
	}
	spool->rsv_hpages = min_hpages;
	return spool;
}

void hugepage_put_subpool(struct hugepage_subpool *spool)
{
	spin_lock(&spool->lock);
	BUG_ON(!spool->count);
	spool->count--;
	unlock_or_release_subpool(spool);
}

long hugepage_subpool_get_pages(struct hugepage_subpool *spool, long delta)
{
	long ret = delta;

	if (!spool)
		return ret;
	spin_lock(&spool->lock);
	if (spool->max_hpages != -1) {
		if (spool->used_hpages + delta <= spool->max_hpages) {
			spool->used_hpages += delta;
		} else {
			ret = -ENOMEM;
			goto unlock;
		}
	}
	/* Pages within the minimum were reserved when it was set up. */
	if (spool->min_hpages != -1 && spool->rsv_hpages) {
		if (delta > spool->rsv_hpages) {
			ret = delta - spool->rsv_hpages;
			spool->rsv_hpages = 0;
		} else {
			ret = 0;
			spool->rsv_hpages -= delta;
		}
	}
unlock:
	spin_unlock(&spool->lock);
	return ret;
}

long hugepage_subpool_put_pages(struct hugepage_subpool *spool, long delta)
{
	long ret = delta;

	if (!spool)
		return delta;
	spin_lock(&spool->lock);
	if (spool->max_hpages != -1)
		spool->used_hpages -= delta;
	/* Returned pages refill the minimum first. */
	if (spool->min_hpages != -1 && spool->used_hpages < spool->min_hpages) {
		if (spool->rsv_hpages + delta <= spool->min_hpages) {
			ret = 0;
		} else {
			ret = spool->rsv_hpages + delta - spool->min_hpages;
		}
		spool->rsv_hpages += delta;
		if (spool->rsv_hpages > spool->min_hpages)
			spool->rsv_hpages = spool->min_hpages;
	}
	unlock_or_release_subpool(spool);
	return ret;
}

static struct hugepage_subpool *subpool_inode(struct inode *inode)
{
	struct hugetlbfs_sb_info *sbinfo = (struct hugetlbfs_sb_info *)inode->i_sb->s_fs_info;

	return sbinfo ? sbinfo->spool : nullptr;
}

static struct hugepage_subpool *subpool_vma(struct vm_area_struct *vma)
{
	return subpool_inode(file_inode(vma->vm_file));
}

struct hstate *hstate_inode(struct inode *inode)
{
	struct hugetlbfs_sb_info *sbinfo = (struct hugetlbfs_sb_info *)inode->i_sb->s_fs_info;

	return sbinfo && sbinfo->hstate ? sbinfo->hstate : &default_hstate;
}

/* ---------------------------------------------------------- area views */

unsigned long vma_hugecache_offset(struct hstate *h, struct vm_area_struct *vma,
				   unsigned long address)
{
	return ((address - vma->vm_start) >> huge_page_shift(h)) + (vma->vm_pgoff >> h->order);
}

static unsigned long get_vma_private_data(struct vm_area_struct *vma)
{
	return (unsigned long)vma->vm_private_data;
}

static void set_vma_private_data(struct vm_area_struct *vma, unsigned long value)
{
	vma->vm_private_data = (void *)value;
}

static bool is_vma_resv_set(struct vm_area_struct *vma, unsigned long flag)
{
	return (get_vma_private_data(vma) & flag) != 0;
}

static struct resv_map *inode_resv_map(struct inode *inode)
{
	return (struct resv_map *)inode->i_mapping->private_data;
}

static struct resv_map *vma_resv_map(struct vm_area_struct *vma)
{
	if (vma->vm_flags & VM_MAYSHARE)
		return inode_resv_map(vma->vm_file->f_mapping->host);
	return (struct resv_map *)(get_vma_private_data(vma) & ~HPAGE_RESV_MASK);
}

static void set_vma_resv_map(struct vm_area_struct *vma, struct resv_map *map)
{
	set_vma_private_data(vma, (get_vma_private_data(vma) & HPAGE_RESV_MASK) |
					  (unsigned long)map);
}

static void set_vma_resv_flags(struct vm_area_struct *vma, unsigned long flags)
{
	set_vma_private_data(vma, get_vma_private_data(vma) | flags);
}

void reset_vma_resv_huge_pages(struct vm_area_struct *vma)
{
	if (!(vma->vm_flags & VM_MAYSHARE))
		vma->vm_private_data = nullptr;
}

long __vma_reservation_common(struct hstate *h, struct vm_area_struct *vma,
			      unsigned long addr, enum vma_resv_mode mode)
{
	struct resv_map *resv = vma_resv_map(vma);
	long idx;
	long ret;

	if (!resv)
		return 1;
	idx = (long)vma_hugecache_offset(h, vma, addr);
	switch (mode) {
	case VMA_NEEDS_RESV:
		ret = region_chg(resv, idx, idx + 1);
		break;
	case VMA_COMMIT_RESV:
		ret = region_add(resv, idx, idx + 1);
		break;
	case VMA_END_RESV:
		region_abort(resv, idx, idx + 1);
		ret = 0;
		break;
	case VMA_ADD_RESV:
		if (vma->vm_flags & VM_MAYSHARE) {
			ret = region_add(resv, idx, idx + 1);
		} else {
			region_abort(resv, idx, idx + 1);
			ret = region_del(resv, idx, idx + 1);
		}
		break;
	default:
		BUG();
	}

	if (vma->vm_flags & VM_MAYSHARE)
		return ret;
	/* A private map records consumed reservations. */
	if (is_vma_resv_set(vma, HPAGE_RESV_OWNER) && ret >= 0)
		return ret ? 0 : 1;
	return ret < 0 ? ret : 0;
}

long vma_needs_reservation(struct hstate *h, struct vm_area_struct *vma, unsigned long addr)
{
	return __vma_reservation_common(h, vma, addr, VMA_NEEDS_RESV);
}

long vma_commit_reservation(struct hstate *h, struct vm_area_struct *vma, unsigned long addr)
{
	return __vma_reservation_common(h, vma, addr, VMA_COMMIT_RESV);
}

void vma_end_reservation(struct hstate *h, struct vm_area_struct *vma, unsigned long addr)
{
	(void)__vma_reservation_common(h, vma, addr, VMA_END_RESV);
}

long vma_add_reservation(struct hstate *h, struct vm_area_struct *vma, unsigned long addr)
{
	return __vma_reservation_common(h, vma, addr, VMA_ADD_RESV);
}

bool vma_has_reserves(struct vm_area_struct *vma, long chg)
{
	if (vma->vm_flags & VM_NORESERVE)
		return (vma->vm_flags & VM_MAYSHARE) && chg == 0;
	if (vma->vm_flags & VM_MAYSHARE)
		return chg == 0;
	return is_vma_resv_set(vma, HPAGE_RESV_OWNER) && chg == 0;
}

void restore_reserve_on_error(struct hstate *h, struct vm_area_struct *vma,
			      unsigned long address, struct page *page)
{
	long rc;

	if (!PagePrivate(page))
		return;
	rc = vma_needs_reservation(h, vma, address);
	if (rc < 0) {
		/* The map cannot take the page back: the reservation counts
		 * as used. */
		ClearPagePrivate(page);
	} else if (rc) {
		if (vma_add_reservation(h, vma, address) < 0)
			ClearPagePrivate(page);
	} else {
		vma_end_reservation(h, vma, address);
	}
}

/* ------------------------------------------------ mapping and removal */

int hugetlb_reserve_pages(struct inode *inode, long from, long to, struct vm_area_struct *vma,
			  unsigned long vm_flags)
{
	long ret, chg;
	struct hstate *h = hstate_inode(inode);
	struct hugepage_subpool *spool = subpool_inode(inode);
	struct resv_map *resv_map;
	long gbl_reserve;

	if (vm_flags & VM_NORESERVE)
		return 0;

	if (!vma || (vma->vm_flags & VM_MAYSHARE)) {
		resv_map = inode_resv_map(inode);
		chg = region_chg(resv_map, from, to);
		if (chg < 0)
			return (int)chg;
	} else {
		resv_map = resv_map_alloc();
		if (!resv_map)
			return -ENOMEM;
		chg = to - from;
		set_vma_resv_map(vma, resv_map);
		set_vma_resv_flags(vma, HPAGE_RESV_OWNER);
	}

	if (chg < 0) {
		ret = chg;
		goto out_err;
	}

	gbl_reserve = hugepage_subpool_get_pages(spool, chg);
	if (gbl_reserve < 0) {
		ret = -ENOSPC;
		goto out_err;
	}

	ret = hugetlb_acct_memory(h, gbl_reserve);
	if (ret < 0) {
		(void)hugepage_subpool_put_pages(spool, chg);
		goto out_err;
	}

	if (!vma || (vma->vm_flags & VM_MAYSHARE)) {
		long add = region_add(resv_map, from, to);

		/* A racing fault added pages of the range meanwhile. */
		if (chg > add) {
			long rsv_adjust = hugepage_subpool_put_pages(spool, chg - add);

			hugetlb_acct_memory(h, -rsv_adjust);
		}
	}
	return 0;
out_err:
	if (!vma || (vma->vm_flags & VM_MAYSHARE)) {
		region_abort(resv_map, from, to);
	} else if (is_vma_resv_set(vma, HPAGE_RESV_OWNER)) {
		kref_put(&resv_map->refs, resv_map_release);
		set_vma_private_data(vma, 0);
	}
	return (int)ret;
}

long hugetlb_unreserve_pages(struct inode *inode, long start, long end, long freed)
{
	struct hstate *h = hstate_inode(inode);
	struct resv_map *resv_map = inode_resv_map(inode);
	long chg = 0;
	struct hugepage_subpool *spool = subpool_inode(inode);
	long gbl_reserve;

	if (resv_map) {
		chg = region_del(resv_map, start, end);
		if (chg < 0)
			return chg;
	}

	spin_lock(&inode->i_lock);
	inode->i_blocks -= (u64)((huge_page_size(h) / 512) * freed);
	spin_unlock(&inode->i_lock);

	/* The reservations never faulted in go back. */
	gbl_reserve = hugepage_subpool_put_pages(spool, chg - freed);
	hugetlb_acct_memory(h, -gbl_reserve);
	return 0;
}

void hugetlb_fix_reserve_counts(struct inode *inode)
{
	struct hugepage_subpool *spool = subpool_inode(inode);
	long rsv_adjust;

	rsv_adjust = hugepage_subpool_get_pages(spool, 1);
	if (rsv_adjust) {
		struct hstate *h = hstate_inode(inode);

		hugetlb_acct_memory(h, 1);
	}
}

/* ---------------------------------------------------- area operations */

static void hugetlb_vm_op_open(struct vm_area_struct *vma)
{
	struct resv_map *resv = vma_resv_map(vma);

	/* A private area copied by a split or a move shares the owner's map. */
	if (resv && is_vma_resv_set(vma, HPAGE_RESV_OWNER))
		kref_get(&resv->refs);
}

static void hugetlb_vm_op_close(struct vm_area_struct *vma)
{
	struct hstate *h = hstate_inode(file_inode(vma->vm_file));
	struct resv_map *resv = vma_resv_map(vma);
	struct hugepage_subpool *spool = subpool_vma(vma);
	unsigned long reserve, start, end;
	long gbl_reserve;

	if (!resv || !is_vma_resv_set(vma, HPAGE_RESV_OWNER))
		return;

	start = vma->vm_pgoff >> h->order;
	end = start + ((vma->vm_end - vma->vm_start) >> huge_page_shift(h));
	reserve = (end - start) - (unsigned long)region_count(resv, (long)start, (long)end);

	kref_put(&resv->refs, resv_map_release);

	if (reserve) {
		gbl_reserve = hugepage_subpool_put_pages(spool, (long)reserve);
		hugetlb_acct_memory(h, -gbl_reserve);
	}
}

/* Huge-page faults never reach an area operation. */
static int hugetlb_vm_op_fault(struct vm_area_struct *vma, struct vm_fault *vmf)
{
	BUG();
	return 0;
}

const struct vm_operations_struct hugetlb_vm_ops = {
	.open = hugetlb_vm_op_open,
	.close = hugetlb_vm_op_close,
	.mremap = nullptr,
	.fault = hugetlb_vm_op_fault,
};

KOVRA_END_DECLS
