/* The maps, smaps and numa_maps files, which walk the areas of an
 * address space under its mmap_sem.
 *
 * A maps file is read in pieces: each start takes mmap_sem afresh, so the
 * areas may change between two reads.  The seq_file's version remembers
 * the end of the last area shown completely and the next read goes on
 * after it (all ones once the last area was shown), which also spares a
 * walk from the first area on every read of a long file. */
#include "internal.h"
#include <kovra/seq_file.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/hugetlb.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/task_lock.h>
#include <kovra/pagewalk.h>
#include <kovra/file.h>
#include <kovra/gup.h>
#include <kovra/page-flags.h>
#include <kovra/mempolicy.h>
#include <kovra/nodemask.h>
#include <kovra/swapops.h>
#include <kovra/shmem_fs.h>
#include <kovra/rwsem.h>
#include <kovra/ptrace.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/pgtable.h>
#include <asm/cpufeature.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------------
 * The area iterator shared by maps, smaps and numa_maps.
 */

struct proc_maps_private {
	struct inode *inode;
	struct task_struct *task;
	struct mm_struct *mm;
	struct vm_area_struct *tail_vma;
	/* The task's policy, rendered under its lock at each start. */
	char task_mempolicy[64];
};

/* The version value that marks the end of the file. */
#define MAPS_AT_END (~0ULL)

/* Hands mm->mmap_sem over to or from its caller: not checked. */
static void vma_stop(struct proc_maps_private *priv)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = priv->mm;

	up_read(&mm->mmap_sem);
	mmput(mm);
}

static struct vm_area_struct *m_next_vma(struct proc_maps_private *priv,
					 struct vm_area_struct *vma)
{
	if (vma == priv->tail_vma)
		return nullptr;
	return vma->vm_next ? vma->vm_next : priv->tail_vma;
}

/* Once an area has been written completely, the next read goes on after
 * it. */
static void m_cache_vma(struct seq_file *m, struct vm_area_struct *vma)
{
	if (seq_has_overflowed(m))
		return;
	struct proc_maps_private *priv = (struct proc_maps_private *)m->private_;

	m->version = m_next_vma(priv, vma) ? vma->vm_end : MAPS_AT_END;
}

/* Takes or releases mm->mmap_sem on some paths only: not checked. */
static void *m_start(struct seq_file *m, loff_t *ppos)
	__no_thread_safety_analysis
{
	struct proc_maps_private *priv = (struct proc_maps_private *)m->private_;
	unsigned long last_addr = (unsigned long)m->version;
	struct mm_struct *mm;
	struct vm_area_struct *vma;
	unsigned int pos = (unsigned int)*ppos;

	if (last_addr == (unsigned long)MAPS_AT_END)
		return nullptr;

	priv->task = get_proc_task(priv->inode);
	if (!priv->task)
		return ERR_PTR(-ESRCH);

	mm = priv->mm;
	if (!mm || !mmget_not_zero(mm))
		return nullptr;

	down_read(&mm->mmap_sem);
	task_lock(priv->task);
	mpol_to_str(priv->task_mempolicy, sizeof(priv->task_mempolicy), priv->task->mempolicy);
	task_unlock(priv->task);
	/* x86-64 keeps its vsyscall page outside every address space. */
	priv->tail_vma = nullptr;

	if (last_addr) {
		vma = find_vma(mm, last_addr - 1);
		if (vma && vma->vm_start <= last_addr)
			vma = m_next_vma(priv, vma);
		if (vma)
			return vma;
	}

	m->version = 0;
	if (pos < (unsigned int)mm->map_count) {
		for (vma = mm->mmap; pos; pos--) {
			m->version = vma->vm_start;
			vma = vma->vm_next;
		}
		return vma;
	}
	if (pos == (unsigned int)mm->map_count && priv->tail_vma)
		return priv->tail_vma;

	vma_stop(priv);
	return nullptr;
}

static void *m_next(struct seq_file *m, void *v, loff_t *pos)
{
	struct proc_maps_private *priv = (struct proc_maps_private *)m->private_;
	struct vm_area_struct *next;

	(*pos)++;
	next = m_next_vma(priv, (struct vm_area_struct *)v);
	if (!next)
		vma_stop(priv);
	return next;
}

static void m_stop(struct seq_file *m, void *v)
{
	struct proc_maps_private *priv = (struct proc_maps_private *)m->private_;

	if (!IS_ERR_OR_NULL(v))
		vma_stop(priv);
	if (priv->task) {
		put_task_struct(priv->task);
		priv->task = nullptr;
	}
}

static int proc_maps_open(struct inode *inode, struct file *file, const struct seq_operations *ops,
			  int psize)
{
	struct proc_maps_private *priv =
		(struct proc_maps_private *)__seq_open_private(file, ops, psize);
	struct mm_struct *mm;

	if (!priv)
		return -ENOMEM;
	priv->inode = inode;
	mm = proc_mem_open(inode, PTRACE_MODE_READ);
	if (IS_ERR(mm)) {
		seq_release_private(inode, file);
		return (int)PTR_ERR(mm);
	}
	priv->mm = mm;
	return 0;
}

static int proc_map_release(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;
	struct proc_maps_private *priv = (struct proc_maps_private *)seq->private_;

	if (priv->mm)
		mmdrop(priv->mm);
	return seq_release_private(inode, file);
}

/* ------------------------------------------------------------------
 * maps
 */

static struct file *vma_shown_file(struct vm_area_struct *vma)
{
	return vma->vm_prfile && vma->vm_file ? vma->vm_prfile : vma->vm_file;
}

static bool vma_is_heap(struct vm_area_struct *vma)
{
	return vma->vm_start <= vma->vm_mm->brk && vma->vm_end >= vma->vm_mm->start_brk;
}

static bool vma_is_stack(struct vm_area_struct *vma)
{
	return vma->vm_start <= vma->vm_mm->start_stack && vma->vm_end >= vma->vm_mm->start_stack;
}

/* The guard page below a stack that grows down is not shown, unless
 * the area below is a stack of its own that ends there. */
static unsigned long vma_shown_start(struct vm_area_struct *vma)
{
	unsigned long start = vma->vm_start;
	struct vm_area_struct *prev = vma->vm_prev;

	if ((vma->vm_flags & VM_GROWSDOWN) &&
	    !(prev && prev->vm_end == start && (prev->vm_flags & VM_GROWSDOWN)))
		start += PAGE_SIZE;
	return start;
}

static const char *vma_special_name(struct vm_area_struct *vma)
{
	struct mm_struct *mm = vma->vm_mm;

	if (vma->vm_ops && vma->vm_ops->name) {
		const char *name = vma->vm_ops->name(vma);

		if (name)
			return name;
	}
	const char *arch = arch_vma_name(vma);

	if (arch)
		return arch;
	if (!mm)
		return "[vdso]";
	if (vma_is_heap(vma))
		return "[heap]";
	if (vma_is_stack(vma))
		return "[stack]";
	return nullptr;
}

static void show_map_vma(struct seq_file *m, struct vm_area_struct *vma)
{
	struct file *file = vma_shown_file(vma);
	unsigned long flags = vma->vm_flags;
	unsigned long ino = 0;
	unsigned long long pgoff = 0;
	dev_t dev = 0;
	const char *name;

	if (file) {
		struct inode *inode = file_inode(file);

		dev = inode->i_sb->s_dev;
		ino = inode->i_ino;
		pgoff = ((loff_t)vma->vm_pgoff) << PAGE_SHIFT;
	}

	seq_setwidth(m, 25 + sizeof(void *) * 6 - 1);
	seq_printf(m, "%08lx-%08lx %c%c%c%c %08llx %02x:%02x %lu ", vma_shown_start(vma),
		   vma->vm_end, flags & VM_READ ? 'r' : '-', flags & VM_WRITE ? 'w' : '-',
		   flags & VM_EXEC ? 'x' : '-', flags & VM_MAYSHARE ? 's' : 'p', pgoff,
		   (unsigned int)(dev >> 20), (unsigned int)(dev & 0xfffff), ino);

	if (file) {
		seq_pad(m, ' ');
		seq_file_path(m, file, "\n");
	} else {
		name = vma_special_name(vma);
		if (name) {
			seq_pad(m, ' ');
			seq_puts(m, name);
		}
	}
	seq_putc(m, '\n');
}

static int show_map(struct seq_file *m, void *v)
{
	show_map_vma(m, (struct vm_area_struct *)v);
	m_cache_vma(m, (struct vm_area_struct *)v);
	return 0;
}

/* ------------------------------------------------------------------
 * smaps
 */

struct mem_size_stats {
	unsigned long resident;
	unsigned long shared_clean;
	unsigned long shared_dirty;
	unsigned long private_clean;
	unsigned long private_dirty;
	unsigned long referenced;
	unsigned long anonymous;
	unsigned long anonymous_thp;
	unsigned long shmem_thp;
	unsigned long swap;
	unsigned long shared_hugetlb;
	unsigned long private_hugetlb;
	u64 pss;
	u64 swap_pss;
	bool check_shmem_swap;
};

#define PSS_SHIFT 12

/* The page of the mapped object at a user address of the area. */
static unsigned long vma_page_index(struct vm_area_struct *vma, unsigned long addr)
{
	return ((addr - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
}

static void smaps_account(struct mem_size_stats *mss, struct page *page, bool compound, bool young,
			  bool dirty)
{
	int i, nr = compound ? 1 << compound_order(page) : 1;
	unsigned long size = (unsigned long)nr * PAGE_SIZE;

	if (PageAnon(page))
		mss->anonymous += size;
	mss->resident += size;
	if (young || PageReferenced(page))
		mss->referenced += size;

	if (page_count(page) == 1) {
		if (dirty || PageDirty(page))
			mss->private_dirty += size;
		else
			mss->private_clean += size;
		mss->pss += (u64)size << PSS_SHIFT;
		return;
	}

	for (i = 0; i < nr; i++, page++) {
		int mapcount = page_mapcount(page);

		if (mapcount >= 2) {
			if (dirty || PageDirty(page))
				mss->shared_dirty += PAGE_SIZE;
			else
				mss->shared_clean += PAGE_SIZE;
			mss->pss += ((u64)PAGE_SIZE << PSS_SHIFT) / mapcount;
		} else {
			if (dirty || PageDirty(page))
				mss->private_dirty += PAGE_SIZE;
			else
				mss->private_clean += PAGE_SIZE;
			mss->pss += (u64)PAGE_SIZE << PSS_SHIFT;
		}
	}
}

/* The page an entry shows: a present one's, or the one a migration
 * entry stands for while the page moves. */
static struct page *smaps_entry_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	if (pte_present(pte))
		return vm_normal_page(vma, addr, pte);
	if (is_swap_pte(pte)) {
		swp_entry_t swpent = pte_to_swp_entry(pte);

		if (is_migration_entry(swpent))
			return migration_entry_to_page(swpent);
	}
	return nullptr;
}

static void smaps_pte_entry(pte_t *pte, unsigned long addr, struct mm_walk *walk)
{
	struct mem_size_stats *mss = (struct mem_size_stats *)walk->private_;
	struct vm_area_struct *vma = walk->vma;
	struct page *page = smaps_entry_page(vma, addr, *pte);

	if (is_swap_pte(*pte)) {
		if (!non_swap_entry(pte_to_swp_entry(*pte))) {
			/* The share count of a swap slot is not kept apart from
			 * its cache reference here: the slot counts whole. */
			mss->swap += PAGE_SIZE;
			mss->swap_pss += (u64)PAGE_SIZE << PSS_SHIFT;
		}
	} else if (!pte_present(*pte) && mss->check_shmem_swap && vma->vm_file) {
		unsigned long index = vma_page_index(vma, addr);

		mss->swap += shmem_partial_swap_usage(vma->vm_file->f_mapping, index, index + 1);
	}

	if (!page)
		return;
	smaps_account(mss, page, false, pte_young(*pte), pte_dirty(*pte));
}

static int smaps_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end,
			   struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	spinlock_t *ptl;
	pte_t *pte;

	if (pmd_trans_huge(*pmd)) {
		ptl = pmd_lockptr(vma->vm_mm, pmd);
		spin_lock(ptl);
		if (pmd_trans_huge(*pmd)) {
			struct mem_size_stats *mss = (struct mem_size_stats *)walk->private_;
			struct page *page = follow_trans_huge_pmd(vma, addr, pmd, GUP_DUMP);

			if (!IS_ERR_OR_NULL(page) && !is_huge_zero_page(page)) {
				if (PageAnon(page))
					mss->anonymous_thp += HPAGE_PMD_SIZE;
				else if (PageSwapBacked(page))
					mss->shmem_thp += HPAGE_PMD_SIZE;
				smaps_account(mss, page, true, pmd_young(*pmd), pmd_dirty(*pmd));
			}
			spin_unlock(ptl);
			return 0;
		}
		spin_unlock(ptl);
	}
	if (pmd_trans_unstable(pmd))
		return 0;
	pte = pte_offset_map_lock(vma->vm_mm, pmd, addr, &ptl);
	for (; addr != end; pte++, addr += PAGE_SIZE)
		smaps_pte_entry(pte, addr, walk);
	pte_unmap_unlock(pte - 1, ptl);
	cond_resched();
	return 0;
}

static int smaps_pte_hole(unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	struct mem_size_stats *mss = (struct mem_size_stats *)walk->private_;
	struct vm_area_struct *vma = walk->vma;

	if (!vma || !vma->vm_file)
		return 0;
	mss->swap += shmem_partial_swap_usage(vma->vm_file->f_mapping, vma_page_index(vma, addr),
					      vma_page_index(vma, end));
	return 0;
}

static int smaps_hugetlb_range(pte_t *pte, unsigned long hmask, unsigned long addr,
			       unsigned long end, struct mm_walk *walk)
{
	struct mem_size_stats *mss = (struct mem_size_stats *)walk->private_;
	struct vm_area_struct *vma = walk->vma;
	struct page *page = smaps_entry_page(vma, addr, *pte);

	if (page) {
		if (page_mapcount(page) >= 2)
			mss->shared_hugetlb += vma_kernel_pagesize(vma);
		else
			mss->private_hugetlb += vma_kernel_pagesize(vma);
	}
	return 0;
}

static void show_smap_vma_flags(struct seq_file *m, struct vm_area_struct *vma)
{
	/* Two letters per flag bit; pkey bits have none and are not shown. */
	static const char mnemonics[64][2] = {
		{ 'r', 'd' }, { 'w', 'r' }, { 'e', 'x' }, { 's', 'h' }, { 'm', 'r' }, { 'm', 'w' },
		{ 'm', 'e' }, { 'm', 's' }, { 'g', 'd' }, { 'u', 'm' }, { 'p', 'f' }, { 'd', 'w' },
		{ 'u', 'w' }, { 'l', 'o' }, { 'i', 'o' }, { 's', 'r' }, { 'r', 'r' }, { 'd', 'c' },
		{ 'd', 'e' }, { '?', '?' }, { 'a', 'c' }, { 'n', 'r' }, { 'h', 't' }, { '?', '?' },
		{ 'a', 'r' }, { 'm', 'p' }, { 'd', 'd' }, { 's', 'd' }, { 'm', 'm' }, { 'h', 'g' },
		{ 'n', 'h' }, { 'm', 'g' }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 },
		{ '?', '?' }, { '?', '?' }, { '?', '?' }, { '?', '?' }, { '?', '?' }, { '?', '?' },
		{ '?', '?' }, { '?', '?' }, { '?', '?' }, { '?', '?' }, { '?', '?' }, { '?', '?' },
		{ '?', '?' }, { '?', '?' }, { '?', '?' }, { '?', '?' }, { '?', '?' }, { '?', '?' },
		{ '?', '?' }, { '?', '?' }, { '?', '?' }, { '?', '?' }, { '?', '?' }, { '?', '?' },
		{ '?', '?' }, { '?', '?' }, { '?', '?' }, { '?', '?' },
	};
	unsigned int i;

	seq_puts(m, "VmFlags: ");
	for (i = 0; i < 64; i++) {
		if ((vma->vm_flags & (1UL << i)) && mnemonics[i][0])
			seq_printf(m, "%c%c ", mnemonics[i][0], mnemonics[i][1]);
	}
	seq_putc(m, '\n');
}

static int show_smap(struct seq_file *m, void *v)
{
	struct vm_area_struct *vma = (struct vm_area_struct *)v;
	struct mem_size_stats mss;
	struct mm_walk smaps_walk = {};

	smaps_walk.pmd_entry = smaps_pte_range;
	smaps_walk.hugetlb_entry = smaps_hugetlb_range;
	smaps_walk.mm = vma->vm_mm;
	smaps_walk.private_ = &mss;
	memset(&mss, 0, sizeof(mss));

	if (vma->vm_file && shmem_mapping(vma->vm_file->f_mapping)) {
		unsigned long shmem_swapped = shmem_swap_usage(vma);

		if (!shmem_swapped || (vma->vm_flags & VM_SHARED) || !(vma->vm_flags & VM_WRITE)) {
			mss.swap = shmem_swapped;
		} else {
			mss.check_shmem_swap = true;
			smaps_walk.pte_hole = smaps_pte_hole;
		}
	}
	if (vma->vm_mm)
		walk_page_vma(vma, &smaps_walk);

	show_map_vma(m, vma);

	unsigned long pss_kb = (unsigned long)(mss.pss >> (10 + PSS_SHIFT));

	seq_printf(m,
		   "Size:           %8lu kB\n"
		   "Rss:            %8lu kB\n"
		   "Pss:            %8lu kB\n"
		   "Shared_Clean:   %8lu kB\n"
		   "Shared_Dirty:   %8lu kB\n"
		   "Private_Clean:  %8lu kB\n"
		   "Private_Dirty:  %8lu kB\n"
		   "Referenced:     %8lu kB\n"
		   "Anonymous:      %8lu kB\n"
		   "AnonHugePages:  %8lu kB\n"
		   "ShmemPmdMapped: %8lu kB\n"
		   "Shared_Hugetlb: %8lu kB\n"
		   "Private_Hugetlb: %7lu kB\n"
		   "Swap:           %8lu kB\n"
		   "SwapPss:        %8lu kB\n"
		   "KernelPageSize: %8lu kB\n"
		   "MMUPageSize:    %8lu kB\n"
		   "Locked:         %8lu kB\n",
		   (vma->vm_end - vma->vm_start) >> 10, mss.resident >> 10, pss_kb,
		   mss.shared_clean >> 10, mss.shared_dirty >> 10, mss.private_clean >> 10,
		   mss.private_dirty >> 10, mss.referenced >> 10, mss.anonymous >> 10,
		   mss.anonymous_thp >> 10, mss.shmem_thp >> 10, mss.shared_hugetlb >> 10,
		   mss.private_hugetlb >> 10, mss.swap >> 10,
		   (unsigned long)(mss.swap_pss >> (10 + PSS_SHIFT)), vma_kernel_pagesize(vma) >> 10,
		   vma_kernel_pagesize(vma) >> 10, (vma->vm_flags & VM_LOCKED) ? pss_kb : 0UL);

	if (boot_cpu_has(X86_FEATURE_OSPKE))
		seq_printf(m, "ProtectionKey:  %8u\n",
			   (unsigned int)((vma->vm_flags >> VM_PKEY_SHIFT) & 0xf));
	show_smap_vma_flags(m, vma);
	m_cache_vma(m, vma);
	return 0;
}

/* ------------------------------------------------------------------
 * numa_maps
 */

struct numa_maps {
	unsigned long pages;
	unsigned long anon;
	unsigned long active;
	unsigned long writeback;
	unsigned long mapcount_max;
	unsigned long dirty;
	unsigned long swapcache;
	unsigned long node[MAX_NUMNODES];
};

struct numa_maps_private {
	struct proc_maps_private proc_maps;
	struct numa_maps md;
};

static void gather_stats(struct page *page, struct numa_maps *md, int pte_dirty,
			 unsigned long nr_pages)
{
	int count = page_mapcount(page);

	md->pages += nr_pages;
	if (pte_dirty || PageDirty(page))
		md->dirty += nr_pages;
	if (PageSwapCache(page))
		md->swapcache += nr_pages;
	if (PageActive(page) || PageUnevictable(page))
		md->active += nr_pages;
	if (PageWriteback(page))
		md->writeback += nr_pages;
	if (PageAnon(page))
		md->anon += nr_pages;
	if ((unsigned long)count > md->mapcount_max)
		md->mapcount_max = (unsigned long)count;
	md->node[page_to_nid(page)] += nr_pages;
}

/* The page a numa_maps line counts: present, normal, not reserved, on a
 * node with memory. */
static struct page *can_gather_numa_stats(struct page *page)
{
	if (!page || PageReserved(page))
		return nullptr;
	if (!node_state(page_to_nid(page), N_MEMORY))
		return nullptr;
	return page;
}

static int gather_pte_stats(pmd_t *pmd, unsigned long addr, unsigned long end,
			    struct mm_walk *walk)
{
	struct numa_maps *md = (struct numa_maps *)walk->private_;
	struct vm_area_struct *vma = walk->vma;
	spinlock_t *ptl;
	pte_t *orig_pte, *pte;

	if (pmd_trans_huge(*pmd)) {
		ptl = pmd_lockptr(vma->vm_mm, pmd);
		spin_lock(ptl);
		if (pmd_trans_huge(*pmd)) {
			struct page *page = follow_trans_huge_pmd(vma, addr, pmd, GUP_DUMP);

			if (!IS_ERR_OR_NULL(page) && !is_huge_zero_page(page) &&
			    can_gather_numa_stats(page))
				gather_stats(page, md, pmd_dirty(*pmd), HPAGE_PMD_SIZE / PAGE_SIZE);
			spin_unlock(ptl);
			return 0;
		}
		spin_unlock(ptl);
	}
	if (pmd_trans_unstable(pmd))
		return 0;
	orig_pte = pte = pte_offset_map_lock(walk->mm, pmd, addr, &ptl);
	do {
		struct page *page =
			pte_present(*pte) ? can_gather_numa_stats(vm_normal_page(vma, addr, *pte)) : nullptr;

		if (page)
			gather_stats(page, md, pte_dirty(*pte), 1);
	} while (pte++, addr += PAGE_SIZE, addr != end);
	pte_unmap_unlock(orig_pte, ptl);
	cond_resched();
	return 0;
}

static int gather_hugetlb_stats(pte_t *pte, unsigned long hmask, unsigned long addr,
				unsigned long end, struct mm_walk *walk)
{
	struct numa_maps *md = (struct numa_maps *)walk->private_;
	struct page *page;

	if (!pte_present(*pte))
		return 0;
	page = pfn_to_page(pte_pfn(*pte));
	if (!page)
		return 0;
	gather_stats(page, md, pte_dirty(*pte), 1);
	return 0;
}

static int show_numa_map(struct seq_file *m, void *v)
{
	struct numa_maps_private *numa_priv = (struct numa_maps_private *)m->private_;
	struct proc_maps_private *priv = &numa_priv->proc_maps;
	struct vm_area_struct *vma = (struct vm_area_struct *)v;
	struct numa_maps *md = &numa_priv->md;
	struct file *file = vma_shown_file(vma);
	struct mm_walk walk = {};
	char buffer[64];
	int nid;

	if (!vma->vm_mm)
		return 0;

	memset(md, 0, sizeof(*md));
	walk.pmd_entry = gather_pte_stats;
	walk.hugetlb_entry = gather_hugetlb_stats;
	walk.private_ = md;
	walk.mm = vma->vm_mm;

	/* Area policies live as long as the area, which mmap_sem keeps. */
	if (vma->vm_policy)
		mpol_to_str(buffer, sizeof(buffer), vma->vm_policy);
	else
		memcpy(buffer, priv->task_mempolicy, sizeof(buffer));

	seq_printf(m, "%08lx %s", vma->vm_start, buffer);

	if (file) {
		seq_puts(m, " file=");
		seq_file_path(m, file, "\n\t= ");
	} else if (vma_is_heap(vma)) {
		seq_puts(m, " heap");
	} else if (vma_is_stack(vma)) {
		seq_puts(m, " stack");
	}

	if ((vma->vm_flags & VM_HUGETLB))
		seq_puts(m, " huge");

	walk_page_vma(vma, &walk);

	if (!md->pages)
		goto out;

	if (md->anon)
		seq_printf(m, " anon=%lu", md->anon);
	if (md->dirty)
		seq_printf(m, " dirty=%lu", md->dirty);
	if (md->pages != md->anon && md->pages != md->dirty)
		seq_printf(m, " mapped=%lu", md->pages);
	if (md->mapcount_max > 1)
		seq_printf(m, " mapmax=%lu", md->mapcount_max);
	if (md->swapcache)
		seq_printf(m, " swapcache=%lu", md->swapcache);
	if (md->active < md->pages && !(vma->vm_flags & VM_HUGETLB))
		seq_printf(m, " active=%lu", md->active);
	if (md->writeback)
		seq_printf(m, " writeback=%lu", md->writeback);

	for_each_node_state(nid, N_MEMORY)
		if (md->node[nid])
			seq_printf(m, " N%d=%lu", nid, md->node[nid]);

	seq_printf(m, " kernelpagesize_kB=%lu", vma_kernel_pagesize(vma) >> 10);
out:
	seq_putc(m, '\n');
	m_cache_vma(m, vma);
	return 0;
}

/* ------------------------------------------------------------------
 * The six files: process and thread variants read the same.
 */

#define MAPS_FILE(NAME, SHOW, PSIZE)                                                        \
	static const struct seq_operations proc_pid_##NAME##_op = {                         \
		.start = m_start, .stop = m_stop, .next = m_next, .show = SHOW,             \
	};                                                                                  \
	static int pid_##NAME##_open(struct inode *inode, struct file *file)                \
	{                                                                                   \
		return proc_maps_open(inode, file, &proc_pid_##NAME##_op, PSIZE);           \
	}                                                                                   \
	const struct file_operations proc_pid_##NAME##_operations = {                       \
		.llseek = seq_lseek, .read = seq_read, .open = pid_##NAME##_open,           \
		.release = proc_map_release,                                                \
	};                                                                                  \
	const struct file_operations proc_tid_##NAME##_operations = {                       \
		.llseek = seq_lseek, .read = seq_read, .open = pid_##NAME##_open,           \
		.release = proc_map_release,                                                \
	};

MAPS_FILE(maps, show_map, sizeof(struct proc_maps_private))
MAPS_FILE(smaps, show_smap, sizeof(struct proc_maps_private))
MAPS_FILE(numa_maps, show_numa_map, sizeof(struct numa_maps_private))

KOVRA_END_DECLS
