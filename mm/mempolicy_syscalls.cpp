/* The memory-policy system calls: mbind, set_mempolicy, get_mempolicy and
 * migrate_pages, with the walk that queues the pages a policy change or a
 * node-to-node migration moves. */
#include <kovra/mempolicy.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/compat.h>
#include <kovra/cpuset.h>
#include <kovra/cred.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/gup.h>
#include <kovra/huge_mm.h>
#include <kovra/hugetlb.h>
#include <kovra/list.h>
#include <kovra/migrate.h>
#include <kovra/mm.h>
#include <kovra/mm_inline.h>
#include <kovra/mm_types.h>
#include <kovra/mmzone.h>
#include <kovra/pagemap.h>
#include <kovra/pagewalk.h>
#include <kovra/pid.h>
#include <kovra/rcupdate.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/security.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/task_lock.h>
#include <kovra/uaccess.h>
#include <kovra/vmstat.h>
#include <kovra/rmap.h>
#include <asm/uaccess.h>
#include <asm/pgtable.h>
#include "mempolicy_internal.h"

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------ queueing pages */

struct queue_pages {
	struct list_head *pagelist;
	unsigned long flags;
	nodemask_t *nmask;
	struct vm_area_struct *prev;
};

/* Whether the walk leaves the page where it is: its node being in the
 * mask is what MBIND_OFF_MASK turns round. */
static bool queue_pages_node_skip(struct page *page, const struct queue_pages *qp)
{
	return node_isset(page_to_nid(page), *qp->nmask) == !!(qp->flags & MBIND_OFF_MASK);
}

static void queue_pages_add(struct page *page, struct queue_pages *qp)
{
	if (isolate_lru_page(page))
		return;
	list_add_tail(&page->lru, qp->pagelist);
	inc_node_page_state(page, (enum node_stat_item)(NR_ISOLATED_ANON + page_is_file_cache(page)));
}

/* Splits the transparent huge page mapped at pmd; false when it stays. */
static bool queue_pages_split_pmd(pmd_t *pmd, unsigned long addr, struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	spinlock_t *ptl = pmd_lockptr(walk->mm, pmd);
	struct page *page;
	int ret;

	spin_lock(ptl);
	if (!pmd_trans_huge(*pmd)) {
		spin_unlock(ptl);
		return true;
	}
	page = pmd_page(*pmd);
	if (is_huge_zero_page(page)) {
		spin_unlock(ptl);
		split_huge_pmd(vma, pmd, addr);
		return true;
	}
	get_page(page);
	spin_unlock(ptl);
	lock_page(page);
	ret = split_huge_page(page);
	unlock_page(page);
	put_page(page);
	return !ret;
}

static int queue_pages_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end,
				 struct mm_walk *walk)
{
	struct queue_pages *qp = (struct queue_pages *)walk->private_;
	struct vm_area_struct *vma = walk->vma;
	spinlock_t *ptl;
	pte_t *pte, *mapped;

	if (pmd_trans_huge(*pmd) && !queue_pages_split_pmd(pmd, addr, walk))
		return 0;
	if (pmd_trans_unstable(pmd))
		return 0;
retry:
	mapped = pte = pte_offset_map_lock(walk->mm, pmd, addr, &ptl);
	for (; addr != end; pte++, addr += PAGE_SIZE) {
		struct page *page;

		if (!pte_present(*pte))
			continue;
		page = vm_normal_page(vma, addr, *pte);
		if (!page || PageReserved(page))
			continue;
		if (queue_pages_node_skip(page, qp))
			continue;
		if (PageTransCompound(page)) {
			int ret;

			get_page(page);
			pte_unmap_unlock(mapped, ptl);
			lock_page(page);
			ret = split_huge_page(page);
			unlock_page(page);
			put_page(page);
			if (!ret)
				goto retry;
			/* Left whole: go on with the next entry. */
			addr += PAGE_SIZE;
			if (addr == end)
				goto done;
			goto retry;
		}
		/* Pages shared with other address spaces move only when
		 * asked to move everything. */
		if ((qp->flags & MBIND_MOVE_ALL) || page_mapcount(page) == 1)
			queue_pages_add(page, qp);
	}
	pte_unmap_unlock(mapped, ptl);
done:
	cond_resched();
	return 0;
}

static int queue_pages_hugetlb(pte_t *pte, unsigned long hmask, unsigned long addr,
			       unsigned long end, struct mm_walk *walk)
{
	struct queue_pages *qp = (struct queue_pages *)walk->private_;
	spinlock_t *ptl = huge_pte_lockptr(hstate_vma(walk->vma), walk->mm, pte);
	pte_t entry;

	spin_lock(ptl);
	entry = *pte;
	if (pte_present(entry)) {
		struct page *page = pfn_to_page(pte_pfn(entry));

		if (!queue_pages_node_skip(page, qp) &&
		    ((qp->flags & MBIND_MOVE_ALL) ||
		     ((qp->flags & MBIND_MOVE) && page_mapcount(page) == 1)))
			isolate_huge_page(page, qp->pagelist);
	}
	spin_unlock(ptl);
	return 0;
}

static int queue_pages_test_walk(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	struct queue_pages *qp = (struct queue_pages *)walk->private_;
	unsigned long endvma = vma->vm_end;
	unsigned long flags = qp->flags;

	if (vma->vm_flags & (VM_IO | VM_PFNMAP))
		return 1;
	/* File pages confined below the policy zone cannot follow a policy. */
	if (vma->vm_file &&
	    gfp_zone(mapping_gfp_mask(vma->vm_file->f_mapping)) < policy_zone)
		return 1;

	if (endvma > end)
		endvma = end;
	if (!(flags & MBIND_GAPS_OK)) {
		if (!vma->vm_next && vma->vm_end < end)
			return -EFAULT;
		if (qp->prev && qp->prev->vm_end < vma->vm_start)
			return -EFAULT;
	}
	qp->prev = vma;
	if (flags & (MBIND_MOVE | MBIND_MOVE_ALL))
		return 0;
	return 1;
}

/* Queues onto pagelist the pages of [start, end) that the flags select;
 * 0 or an error (-EFAULT for a hole the flags do not allow). */
static int queue_pages_range(struct mm_struct *mm, unsigned long start, unsigned long end,
			     nodemask_t *nodes, unsigned long flags, struct list_head *pagelist)
{
	struct queue_pages qp = {
		.pagelist = pagelist,
		.flags = flags,
		.nmask = nodes,
		.prev = nullptr,
	};
	struct mm_walk walk = {};

	walk.pmd_entry = queue_pages_pte_range;
	walk.hugetlb_entry = queue_pages_hugetlb;
	walk.test_walk = queue_pages_test_walk;
	walk.mm = mm;
	walk.private_ = &qp;
	return walk_page_range(start, end, &walk);
}

/* ------------------------------------------------------------ migration */

static struct page *new_node_page(struct page *page, unsigned long node, int **result)
{
	if (PageHuge(page))
		return alloc_huge_page_node(page_hstate(compound_head(page)), (int)node);
	return __alloc_pages(GFP_HIGHUSER_MOVABLE | __GFP_THISNODE, 0,
			     node_zonelist((int)node, GFP_HIGHUSER_MOVABLE | __GFP_THISNODE));
}

/* A target where the area's new policy wants the page. */
static struct page *new_page(struct page *page, unsigned long start, int **result)
{
	struct vm_area_struct *vma = find_vma(current->mm, start);
	unsigned long address = 0;

	while (vma) {
		address = page_address_in_vma(page, vma);
		if (address != (unsigned long)-EFAULT)
			break;
		vma = vma->vm_next;
	}
	if (PageHuge(page)) {
		BUG_ON(!vma);
		return alloc_huge_page_noerr(vma, address, 1);
	}
	return alloc_pages_vma(GFP_HIGHUSER_MOVABLE, 0, vma, address, numa_node_id(), false);
}

static int migrate_to_node(struct mm_struct *mm, int source, int dest, int flags)
{
	nodemask_t nmask = nodemask_of_node(source);
	LIST_HEAD(pagelist);
	int err;

	if (!mm->mmap)
		return 0;
	queue_pages_range(mm, mm->mmap->vm_start, mm->task_size, &nmask,
			  (unsigned long)flags | MBIND_GAPS_OK, &pagelist);
	if (list_empty(&pagelist))
		return 0;
	err = migrate_pages(&pagelist, new_node_page, nullptr, (unsigned long)dest, MIGRATE_SYNC,
			    MR_SYSCALL);
	if (err)
		putback_movable_pages(&pagelist);
	return err;
}

int do_migrate_pages(struct mm_struct *mm, const nodemask_t *from, const nodemask_t *to,
		     int flags)
{
	nodemask_t tmp = *from;
	int busy = 0, err;

	err = migrate_prep();
	if (err)
		return err;
	down_read(&mm->mmap_sem);
	while (!nodes_empty(tmp)) {
		int source, dest;

		if (!migrate_next_pair(from, to, &tmp, &source, &dest))
			break;
		node_clear(source, tmp);
		err = migrate_to_node(mm, source, dest, flags);
		if (err > 0)
			busy += err;
		if (err < 0)
			break;
	}
	up_read(&mm->mmap_sem);
	return err < 0 ? err : busy;
}

/* ------------------------------------------------------------ mbind */

static int vma_replace_policy(struct vm_area_struct *vma, struct mempolicy *pol)
{
	struct mempolicy *new_ = mpol_dup(pol);
	struct mempolicy *old;
	int err;

	if (IS_ERR(new_))
		return (int)PTR_ERR(new_);
	if (vma->vm_ops && vma->vm_ops->set_policy) {
		err = vma->vm_ops->set_policy(vma, new_);
		if (err) {
			mpol_put(new_);
			return err;
		}
	}
	old = vma->vm_policy;
	vma->vm_policy = new_;
	mpol_put(old);
	return 0;
}

static int mbind_range(struct mm_struct *mm, unsigned long start, unsigned long end,
		       struct mempolicy *new_pol)
{
	struct vm_area_struct *prev, *vma, *next;
	int err = 0;

	vma = find_vma(mm, start);
	if (!vma || vma->vm_start > start)
		return -EFAULT;
	prev = vma->vm_prev;
	if (start > vma->vm_start)
		prev = vma;

	for (; vma && vma->vm_start < end; prev = vma, vma = next) {
		unsigned long vmstart = max(start, vma->vm_start);
		unsigned long vmend = min(end, vma->vm_end);
		unsigned long pgoff;

		next = vma->vm_next;
		if (mpol_equal(vma->vm_policy, new_pol))
			continue;
		pgoff = vma->vm_pgoff + ((vmstart - vma->vm_start) >> PAGE_SHIFT);
		prev = vma_merge(mm, prev, vmstart, vmend, vma->vm_flags, vma->anon_vma,
				 vma->vm_file, pgoff, new_pol, vma->vm_userfaultfd_ctx);
		if (prev) {
			vma = prev;
			next = vma->vm_next;
			if (mpol_equal(vma->vm_policy, new_pol))
				continue;
			goto replace;
		}
		if (vma->vm_start != vmstart) {
			err = split_vma(mm, vma, vmstart, 1);
			if (err)
				return err;
		}
		if (vma->vm_end != vmend) {
			err = split_vma(mm, vma, vmend, 0);
			if (err)
				return err;
		}
replace:
		err = vma_replace_policy(vma, new_pol);
		if (err)
			return err;
	}
	return 0;
}

static long do_mbind(unsigned long start, unsigned long len, unsigned short mode,
		     unsigned short mode_flags, nodemask_t *nmask, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct mempolicy *new_;
	unsigned long end;
	LIST_HEAD(pagelist);
	int err;

	if (flags & ~(unsigned long)MBIND_VALID)
		return -EINVAL;
	if ((flags & MBIND_MOVE_ALL) && !capable(CAP_SYS_NICE))
		return -EPERM;
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if (mode == MPOL_DEFAULT)
		flags &= ~(unsigned long)MBIND_STRICT;

	len = (len + PAGE_SIZE - 1) & PAGE_MASK;
	end = start + len;
	if (end < start)
		return -EINVAL;
	if (end == start)
		return 0;

	new_ = mpol_new(mode, mode_flags, nmask);
	if (IS_ERR(new_))
		return PTR_ERR(new_);
	/* Removing a policy is fine across holes: there is nothing there. */
	if (!new_)
		flags |= MBIND_GAPS_OK;

	if (flags & (MBIND_MOVE | MBIND_MOVE_ALL)) {
		err = migrate_prep();
		if (err)
			goto mpol_out;
	}

	down_write(&mm->mmap_sem);
	task_lock(current);
	err = mpol_set_nodemask(new_, nmask);
	task_unlock(current);
	if (err) {
		up_write(&mm->mmap_sem);
		goto mpol_out;
	}

	err = queue_pages_range(mm, start, end, nmask, flags | MBIND_OFF_MASK, &pagelist);
	if (!err)
		err = mbind_range(mm, start, end, new_);
	if (!err) {
		int nr_failed = 0;

		if (!list_empty(&pagelist)) {
			nr_failed = migrate_pages(&pagelist, new_page, nullptr, start, MIGRATE_SYNC,
						  MR_MEMPOLICY_MBIND);
			if (nr_failed)
				putback_movable_pages(&pagelist);
		}
		if (nr_failed && (flags & MBIND_STRICT))
			err = -EIO;
	} else {
		putback_movable_pages(&pagelist);
	}
	up_write(&mm->mmap_sem);
mpol_out:
	mpol_put(new_);
	return err;
}

/* Splits the mode argument into the mode and its user flags. */
static long split_mode(unsigned long mode_arg, unsigned short *mode, unsigned short *flags)
{
	unsigned int m = (unsigned int)mode_arg;

	*flags = (unsigned short)(m & MPOL_FL_USER_MASK);
	m &= ~(unsigned int)MPOL_FL_USER_MASK;
	if (m >= MPOL_MAX)
		return -EINVAL;
	if ((*flags & MPOL_FL_STATIC) && (*flags & MPOL_FL_RELATIVE))
		return -EINVAL;
	*mode = (unsigned short)m;
	return 0;
}

long sys_mbind(unsigned long start, unsigned long len, unsigned long mode,
	       const unsigned long __user *nmask, unsigned long maxnode, unsigned int flags)
{
	unsigned short m, mode_flags;
	nodemask_t nodes;
	long err;

	err = split_mode(mode, &m, &mode_flags);
	if (err)
		return err;
	err = get_nodes(&nodes, nmask, maxnode);
	if (err)
		return err;
	return do_mbind(start, len, m, mode_flags, &nodes, flags);
}

long sys_set_mempolicy(int mode, const unsigned long __user *nmask, unsigned long maxnode)
{
	unsigned short m, mode_flags;
	nodemask_t nodes;
	long err;

	err = split_mode((unsigned int)mode, &m, &mode_flags);
	if (err)
		return err;
	err = get_nodes(&nodes, nmask, maxnode);
	if (err)
		return err;
	return do_set_mempolicy(m, mode_flags, &nodes);
}

/* ------------------------------------------------------------ get_mempolicy */

static int copy_nodes_to_user(unsigned long __user *mask, unsigned long maxnode,
			      const nodemask_t *nodes)
{
	unsigned long copy = ((maxnode - 1 + 63) / 64) * 8;
	unsigned int nbytes = sizeof(nodemask_t);

	if (copy > nbytes) {
		if (copy > PAGE_SIZE)
			return -EINVAL;
		if (clear_user((char __user *)mask + nbytes, copy - nbytes))
			return -EFAULT;
		copy = nbytes;
	}
	return copy_to_user(mask, nodes->bits, copy) ? -EFAULT : 0;
}

static int lookup_node(unsigned long addr)
{
	struct page *p;
	long err = get_user_pages(addr & PAGE_MASK, 1, 0, &p, nullptr);

	if (err >= 0) {
		err = page_to_nid(p);
		put_page(p);
	}
	return (int)err;
}

/* The policy's nodes as get_mempolicy reports them. */
static void get_policy_nodemask(struct mempolicy *p, nodemask_t *nodes)
{
	nodes_clear(*nodes);
	if (p == &default_policy)
		return;
	switch (p->mode) {
	case MPOL_BIND:
	case MPOL_INTERLEAVE:
		*nodes = p->v.nodes;
		break;
	case MPOL_PREFERRED:
		if (!(p->flags & MPOL_FL_LOCAL))
			node_set(p->v.preferred_node, *nodes);
		break;
	default:
		BUG();
	}
}

/* Holds mmap_sem only while asked about an address: not checked. */
static long do_get_mempolicy(int *policy, nodemask_t *nmask, unsigned long addr,
			     unsigned long flags)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = nullptr;
	struct mempolicy *pol = current->mempolicy;
	long err;

	if (flags & ~(unsigned long)(GETPOL_NODE | GETPOL_ADDR | GETPOL_ALLOWED))
		return -EINVAL;

	if (flags & GETPOL_ALLOWED) {
		if (flags & (GETPOL_NODE | GETPOL_ADDR))
			return -EINVAL;
		*policy = 0;
		task_lock(current);
		*nmask = cpuset_current_mems_allowed;
		task_unlock(current);
		return 0;
	}

	if (flags & GETPOL_ADDR) {
		/* Only the area's own policy: the task's is not a fall-back. */
		down_read(&mm->mmap_sem);
		vma = find_vma_intersection(mm, addr, addr + 1);
		if (!vma) {
			up_read(&mm->mmap_sem);
			return -EFAULT;
		}
		if (vma->vm_ops && vma->vm_ops->get_policy)
			pol = vma->vm_ops->get_policy(vma, addr);
		else
			pol = vma->vm_policy;
	} else if (addr) {
		return -EINVAL;
	}
	if (!pol)
		pol = &default_policy;

	if (flags & GETPOL_NODE) {
		if (flags & GETPOL_ADDR) {
			err = lookup_node(addr);
			if (err < 0)
				goto out;
			*policy = (int)err;
		} else if (pol == current->mempolicy && pol->mode == MPOL_INTERLEAVE) {
			*policy = current->il_next;
		} else {
			err = -EINVAL;
			goto out;
		}
	} else {
		*policy = pol == &default_policy ? 0 : pol->mode;
		*policy |= pol->flags & MPOL_FL_USER_MASK;
	}

	err = 0;
	if (nmask) {
		if (pol->flags & MPOL_FL_USER_MASK) {
			*nmask = pol->w.user_nodemask;
		} else {
			task_lock(current);
			get_policy_nodemask(pol, nmask);
			task_unlock(current);
		}
	}
out:
	mpol_cond_put(pol);
	if (vma)
		up_read(&mm->mmap_sem);
	return err;
}

long sys_get_mempolicy(int __user *policy, unsigned long __user *nmask, unsigned long maxnode,
		       unsigned long addr, unsigned long flags)
{
	nodemask_t nodes;
	int pval = 0;
	long err;

	if (nmask && maxnode < MAX_NUMNODES)
		return -EINVAL;
	err = do_get_mempolicy(&pval, &nodes, addr, flags);
	if (err)
		return err;
	if (policy && put_user(pval, policy))
		return -EFAULT;
	if (nmask)
		err = copy_nodes_to_user(nmask, maxnode, &nodes);
	return err;
}

long compat_sys_get_mempolicy(int __user *policy, u32 __user *nmask, u32 maxnode, u32 addr,
			      u32 flags)
{
	unsigned long nr_bits = min((unsigned long)(u32)(maxnode - 1), (unsigned long)MAX_NUMNODES);
	unsigned long alloc_size = ((nr_bits + 63) / 64) * 8;
	unsigned long __user *nm = nullptr;
	nodemask_t bm;
	long err;

	if (nmask)
		nm = (unsigned long __user *)compat_alloc_user_space(alloc_size);
	err = sys_get_mempolicy(policy, nm, nr_bits + 1, addr, flags);
	if (!err && nmask) {
		unsigned long copy_size = min(sizeof(bm), alloc_size);

		nodes_clear(bm);
		err = copy_from_user(bm.bits, nm, copy_size) ? -EFAULT : 0;
		err |= clear_user(nmask, ALIGN((u32)(maxnode - 1), 8) / 8) ? -EFAULT : 0;
		err |= compat_put_bitmap(nmask, bm.bits, nr_bits) ? -EFAULT : 0;
	}
	return err;
}

/* ------------------------------------------------------------ migrate_pages */

long sys_migrate_pages(int pid, unsigned long maxnode, const unsigned long __user *old_nodes,
		       const unsigned long __user *new_nodes)
{
	struct task_struct *task;
	struct mm_struct *mm;
	nodemask_t old_, new_, task_nodes;
	long err;

	err = get_nodes(&old_, old_nodes, maxnode);
	if (err)
		return err;
	err = get_nodes(&new_, new_nodes, maxnode);
	if (err)
		return err;

	task = find_placement_task(pid);
	if (IS_ERR(task))
		return PTR_ERR(task);

	task_nodes = cpuset_mems_allowed(task);
	if (!nodes_subset(new_, task_nodes) && !capable(CAP_SYS_NICE)) {
		err = -EPERM;
		goto out_put;
	}
	if (!nodes_subset(new_, node_states[N_MEMORY])) {
		err = -EINVAL;
		goto out_put;
	}
	err = security_task_movememory(task);
	if (err)
		goto out_put;

	mm = get_task_mm(task);
	put_task_struct(task);
	if (!mm)
		return -EINVAL;
	err = do_migrate_pages(mm, &old_, &new_,
			       capable(CAP_SYS_NICE) ? MBIND_MOVE_ALL : MBIND_MOVE);
	mmput(mm);
	return err;

out_put:
	put_task_struct(task);
	return err;
}

KOVRA_END_DECLS
