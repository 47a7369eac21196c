/* Moving a process's charges with it to its new group (legacy hierarchy,
 * "move_charge_at_immigrate"): reserve in the destination before the
 * migration, re-bind pages and swap records after it. */
#include "memcontrol-internal.h"
#include <kovra/backing-dev.h>
#include <kovra/cgroup.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/hugetlb.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/mm_inline.h>
#include <kovra/pagemap.h>
#include <kovra/pagewalk.h>
#include <kovra/radix-tree.h>
#include <kovra/rcupdate.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/shmem_fs.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/swap_cgroup.h>
#include <kovra/swapops.h>
#include <kovra/wait.h>

KOVRA_BEGIN_DECLS

/* The one move in progress in the whole system. */
struct move_charge_struct {
	spinlock_t lock;
	struct mm_struct *mm;
	struct mem_cgroup *from;
	struct mem_cgroup *to;
	unsigned long flags;
	unsigned long precharge;
	unsigned long moved_charge;
	unsigned long moved_swap;
	struct task_struct *moving_task;
	wait_queue_head_t waitq;
};

static struct move_charge_struct mc = {
	.lock = __SPIN_LOCK_UNLOCKED(mc.lock),
	.waitq = __WAIT_QUEUE_HEAD_INITIALIZER(mc.waitq),
};

enum mc_target_type {
	MC_TARGET_NONE = 0,
	MC_TARGET_PAGE = 1,
	MC_TARGET_SWAP = 2,
};

union mc_target {
	struct page *page;
	swp_entry_t ent;
};


bool mem_cgroup_under_move(struct mem_cgroup *memcg)
{
	struct mem_cgroup *from, *to;
	bool ret = false;

	spin_lock(&mc.lock);
	from = mc.from;
	to = mc.to;
	if (!from)
		goto unlock;
	ret = mem_cgroup_is_descendant(from, memcg) || mem_cgroup_is_descendant(to, memcg);
unlock:
	spin_unlock(&mc.lock);
	return ret;
}

bool mem_cgroup_wait_acct_move(struct mem_cgroup *memcg)
{
	struct task_struct *moving = __atomic_load_n(&mc.moving_task, __ATOMIC_ACQUIRE);

	/* The mover itself never waits for its own move. */
	if (moving && current != moving) {
		if (mem_cgroup_under_move(memcg)) {
			DEFINE_WAIT(wait);

			prepare_to_wait(&mc.waitq, &wait, TASK_INTERRUPTIBLE);
			if (__atomic_load_n(&mc.moving_task, __ATOMIC_ACQUIRE))
				schedule();
			finish_wait(&mc.waitq, &wait);
			return true;
		}
	}
	return false;
}

static bool mc_move_anon(void)
{
	return mc.flags & MC_MOVE_ANON;
}

static bool mc_move_file(void)
{
	return mc.flags & MC_MOVE_FILE;
}

/* ============================================= reservations */

static int mem_cgroup_do_precharge(unsigned long count)
{
	int ret;

	/* First all at once, without reclaim. */
	ret = try_charge(mc.to, GFP_KERNEL & ~__GFP_DIRECT_RECLAIM, (unsigned int)count);
	if (!ret) {
		mc.precharge += count;
		return ret;
	}
	while (count--) {
		ret = try_charge(mc.to, GFP_KERNEL | __GFP_NORETRY, 1);
		if (ret)
			return ret;
		mc.precharge++;
		cond_resched();
	}
	return 0;
}

static void __mem_cgroup_clear_mc(void)
{
	struct mem_cgroup *from = mc.from;
	struct mem_cgroup *to = mc.to;

	if (mc.precharge) {
		cancel_charge(mc.to, (unsigned int)mc.precharge);
		mc.precharge = 0;
	}
	/* The pages' charge already sits in the destination's reservation. */
	if (mc.moved_charge) {
		cancel_charge(mc.from, (unsigned int)mc.moved_charge);
		mc.moved_charge = 0;
	}
	if (mc.moved_swap) {
		if (!mem_cgroup_is_root(mc.from))
			page_counter_uncharge(&mc.from->memsw, mc.moved_swap);
		mem_cgroup_id_put_many(mc.from, (unsigned int)mc.moved_swap);

		/* A swap entry holds memory-plus-swap only, but its reservation
		 * charged memory as well. */
		if (!mem_cgroup_is_root(mc.to))
			page_counter_uncharge(&mc.to->memory, mc.moved_swap);
		mem_cgroup_id_get_many(mc.to, (unsigned int)mc.moved_swap);
		css_put_many(&mc.to->css, mc.moved_swap);
		mc.moved_swap = 0;
	}
	memcg_oom_recover(from);
	memcg_oom_recover(to);
	wake_up_all(&mc.waitq);
}

static void mem_cgroup_clear_mc(void)
{
	struct mm_struct *mm = mc.mm;

	__atomic_store_n(&mc.moving_task, nullptr, __ATOMIC_RELEASE);
	__mem_cgroup_clear_mc();
	spin_lock(&mc.lock);
	mc.from = nullptr;
	mc.to = nullptr;
	mc.mm = nullptr;
	spin_unlock(&mc.lock);
	mmput(mm);
}

/* ============================================= finding targets */

static struct page *mc_handle_present_pte(struct vm_area_struct *vma, unsigned long addr,
					  pte_t ptent)
{
	struct page *page = vm_normal_page(vma, addr, ptent);

	if (!page || !page_mapped(page))
		return nullptr;
	if (PageAnon(page)) {
		if (!mc_move_anon())
			return nullptr;
	} else if (!mc_move_file()) {
		return nullptr;
	}
	if (!get_page_unless_zero(page))
		return nullptr;
	return page;
}

static struct page *mc_handle_swap_pte(struct vm_area_struct *, pte_t ptent, swp_entry_t *entry)
{
	struct page *page = nullptr;
	swp_entry_t ent = pte_to_swp_entry(ptent);

	if (!mc_move_anon() || non_swap_entry(ent))
		return nullptr;
	page = find_get_page(swap_address_space(ent), swp_offset(ent));
	if (do_memsw_account())
		*entry = ent;
	return page;
}

static struct page *mc_handle_file_pte(struct vm_area_struct *vma, unsigned long addr,
				       swp_entry_t *entry)
{
	struct address_space *mapping;
	struct page *page = nullptr;
	unsigned long pgoff;

	if (!vma->vm_file || !mc_move_file())
		return nullptr;
	mapping = vma->vm_file->f_mapping;
	pgoff = ((addr - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;

	if (shmem_mapping(mapping)) {
		void *e = find_get_entry(mapping, pgoff);

		if (radix_tree_exceptional_entry(e)) {
			swp_entry_t swp = radix_to_swp_entry(e);

			if (do_memsw_account())
				*entry = swp;
			page = find_get_page(swap_address_space(swp), swp_offset(swp));
		} else {
			page = (struct page *)e;
		}
	} else {
		page = find_get_page(mapping, pgoff);
	}
	return page;
}

static enum mc_target_type get_mctgt_type(struct vm_area_struct *vma, unsigned long addr,
					  pte_t ptent, union mc_target *target)
{
	struct page *page = nullptr;
	enum mc_target_type ret = MC_TARGET_NONE;
	swp_entry_t ent = { 0 };

	if (pte_present(ptent))
		page = mc_handle_present_pte(vma, addr, ptent);
	else if (is_swap_pte(ptent))
		page = mc_handle_swap_pte(vma, ptent, &ent);
	else if (pte_none(ptent))
		page = mc_handle_file_pte(vma, addr, &ent);

	if (!page && !ent.val)
		return ret;
	if (page) {
		/* Checked again under the page lock when it moves. */
		if (page->mem_cgroup == mc.from) {
			ret = MC_TARGET_PAGE;
			if (target)
				target->page = page;
		}
		if (!ret || !target)
			put_page(page);
	}
	if (ent.val && !ret && lookup_swap_cgroup_id(ent) == mem_cgroup_id(mc.from)) {
		ret = MC_TARGET_SWAP;
		if (target)
			target->ent = ent;
	}
	return ret;
}

static enum mc_target_type get_mctgt_type_thp(struct vm_area_struct *vma, unsigned long addr,
					      pmd_t pmd, union mc_target *target)
{
	struct page *page = vm_normal_page_pmd(vma, addr, pmd);
	enum mc_target_type ret = MC_TARGET_NONE;

	if (!page || !mc_move_anon())
		return ret;
	if (page->mem_cgroup == mc.from) {
		ret = MC_TARGET_PAGE;
		if (target) {
			get_page(page);
			target->page = page;
		}
	}
	return ret;
}

static int mem_cgroup_count_precharge_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end,
						struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	spinlock_t *ptl;
	pte_t *pte;

	if (pmd_trans_huge(*pmd)) {
		ptl = pmd_lockptr(vma->vm_mm, pmd);
		spin_lock(ptl);
		if (pmd_trans_huge(*pmd)) {
			if (get_mctgt_type_thp(vma, addr, *pmd, nullptr) == MC_TARGET_PAGE)
				mc.precharge += HPAGE_PMD_NR;
			spin_unlock(ptl);
			return 0;
		}
		spin_unlock(ptl);
	}
	if (pmd_trans_unstable(pmd))
		return 0;
	pte = pte_offset_map_lock(vma->vm_mm, pmd, addr, &ptl);
	for (pte_t *p = pte; addr != end; p++, addr += PAGE_SIZE)
		if (get_mctgt_type(vma, addr, *p, nullptr))
			mc.precharge++;
	pte_unmap_unlock(pte, ptl);
	cond_resched();
	return 0;
}

static unsigned long mem_cgroup_count_precharge(struct mm_struct *mm)
{
	unsigned long precharge;
	struct mm_walk walk = {};

	walk.pmd_entry = mem_cgroup_count_precharge_pte_range;
	walk.mm = mm;
	down_read(&mm->mmap_sem);
	walk_page_range(0, mm->highest_vm_end, &walk);
	up_read(&mm->mmap_sem);

	precharge = mc.precharge;
	mc.precharge = 0;
	return precharge;
}

static int mem_cgroup_precharge_mc(struct mm_struct *mm)
{
	unsigned long precharge = mem_cgroup_count_precharge(mm);

	__atomic_store_n(&mc.moving_task, current, __ATOMIC_RELEASE);
	return mem_cgroup_do_precharge(precharge);
}

/* ============================================= re-binding */

static void move_stat(struct mem_cgroup *from, struct mem_cgroup *to,
		      enum mem_cgroup_stat_index idx, unsigned int nr_pages)
{
	this_cpu_ptr(from->stat)->count[idx] -= nr_pages;
	this_cpu_ptr(to->stat)->count[idx] += nr_pages;
}

int mem_cgroup_move_account(struct page *page, bool compound, struct mem_cgroup *from,
			    struct mem_cgroup *to)
{
	unsigned int nr_pages = compound && PageHead(page) ? HPAGE_PMD_NR : 1;
	unsigned long flags;
	int ret;

	/* A locked page may be under migration, which reads the binding. */
	ret = -EBUSY;
	if (!trylock_page(page))
		goto out;
	ret = -EINVAL;
	if (page->mem_cgroup != from)
		goto out_unlock;

	spin_lock_irqsave(&from->move_lock, flags);
	if (!PageAnon(page)) {
		struct address_space *mapping = page_mapping(page);

		if (page_mapped(page))
			move_stat(from, to, MEM_CGROUP_STAT_FILE_MAPPED, nr_pages);
		if (PageDirty(page) && mapping && mapping->host &&
		    bdi_cap_account_dirty(inode_to_bdi(mapping->host)))
			move_stat(from, to, MEM_CGROUP_STAT_DIRTY, nr_pages);
	}
	if (PageWriteback(page))
		move_stat(from, to, MEM_CGROUP_STAT_WRITEBACK, nr_pages);
	/* The page is isolated and referenced: nothing else changes its
	 * binding while the move lock is held. */
	page->mem_cgroup = to;
	spin_unlock_irqrestore(&from->move_lock, flags);

	local_irq_disable();
	mem_cgroup_charge_statistics(to, page, compound, (int)nr_pages);
	memcg_check_events(to, page);
	mem_cgroup_charge_statistics(from, page, compound, -(int)nr_pages);
	memcg_check_events(from, page);
	local_irq_enable();
	ret = 0;
out_unlock:
	unlock_page(page);
out:
	return ret;
}

static int mem_cgroup_move_swap_account(swp_entry_t entry, struct mem_cgroup *from,
					struct mem_cgroup *to)
{
	unsigned short old_id = mem_cgroup_id(from);
	unsigned short new_id = mem_cgroup_id(to);
	unsigned long flags;

	if (swap_cgroup_cmpxchg(entry, old_id, new_id) == old_id) {
		local_irq_save(flags);
		move_stat(from, to, MEM_CGROUP_STAT_SWAP, 1);
		local_irq_restore(flags);
		return 0;
	}
	return -EINVAL;
}

static int mem_cgroup_move_charge_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end,
					    struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	union mc_target target;
	spinlock_t *ptl;
	pte_t *pte;
	int ret = 0;

	if (pmd_trans_huge(*pmd)) {
		ptl = pmd_lockptr(vma->vm_mm, pmd);
		spin_lock(ptl);
		if (pmd_trans_huge(*pmd)) {
			if (mc.precharge < HPAGE_PMD_NR) {
				spin_unlock(ptl);
				return 0;
			}
			if (get_mctgt_type_thp(vma, addr, *pmd, &target) == MC_TARGET_PAGE) {
				struct page *page = target.page;

				if (!isolate_lru_page(page)) {
					if (!mem_cgroup_move_account(page, true, mc.from, mc.to)) {
						mc.precharge -= HPAGE_PMD_NR;
						mc.moved_charge += HPAGE_PMD_NR;
					}
					putback_lru_page(page);
				}
				put_page(page);
			}
			spin_unlock(ptl);
			return 0;
		}
		spin_unlock(ptl);
	}
	if (pmd_trans_unstable(pmd))
		return 0;
retry:
	pte = pte_offset_map_lock(vma->vm_mm, pmd, addr, &ptl);
	for (pte_t *p = pte; addr != end; addr += PAGE_SIZE) {
		pte_t ptent = *(p++);
		swp_entry_t ent;

		if (!mc.precharge)
			break;
		switch (get_mctgt_type(vma, addr, ptent, &target)) {
		case MC_TARGET_PAGE: {
			struct page *page = target.page;

			/* Pieces of a split huge page stay where they are. */
			if (PageTransCompound(page))
				goto put;
			if (isolate_lru_page(page))
				goto put;
			if (!mem_cgroup_move_account(page, false, mc.from, mc.to)) {
				mc.precharge--;
				mc.moved_charge++;
			}
			putback_lru_page(page);
put:
			put_page(page);
			break;
		}
		case MC_TARGET_SWAP:
			ent = target.ent;
			if (!mem_cgroup_move_swap_account(ent, mc.from, mc.to)) {
				mc.precharge--;
				mc.moved_swap++;
			}
			break;
		default:
			break;
		}
	}
	pte_unmap_unlock(pte, ptl);
	cond_resched();

	if (addr != end) {
		/* The reservations ran out: take one more and go on where we
		 * stopped. */
		ret = mem_cgroup_do_precharge(1);
		if (!ret)
			goto retry;
	}
	return ret;
}

static void mem_cgroup_move_charge(void)
{
	struct mm_walk walk = {};

	walk.pmd_entry = mem_cgroup_move_charge_pte_range;
	walk.mm = mc.mm;

	lru_add_drain_all();
	/* From here on every statistics updater of the source takes its move
	 * lock. */
	mc.from->moving_account.inc();
	synchronize_rcu();
retry:
	if (unlikely(!down_read_trylock(&mc.mm->mmap_sem))) {
		/* The holder may wait for this move to end: give back what is
		 * reserved, let it go on and try again. */
		__mem_cgroup_clear_mc();
		cond_resched();
		goto retry;
	}
	walk_page_range(0, mc.mm->highest_vm_end, &walk);
	up_read(&mc.mm->mmap_sem);
	mc.from->moving_account.dec();
}

/* ============================================= the framework's hooks */

int mem_cgroup_can_attach(struct cgroup_taskset *tset)
{
	struct cgroup_subsys_state *css;
	struct mem_cgroup *memcg = nullptr;
	struct mem_cgroup *from;
	struct task_struct *leader = nullptr, *p;
	struct mm_struct *mm;
	unsigned long move_flags;
	int ret = 0;

	if (memcg_on_dfl())
		return 0;

	/* Charges move with the thread-group leader only. */
	for (p = cgroup_taskset_first(tset, &css); p; p = cgroup_taskset_next(tset, &css)) {
		if (p->group_leader != p)
			continue;
		WARN_ON_ONCE(leader);
		leader = p;
		memcg = mem_cgroup_from_css(css);
	}
	if (!leader)
		return 0;

	move_flags = __atomic_load_n(&memcg->move_charge_at_immigrate, __ATOMIC_RELAXED);
	if (!move_flags)
		return 0;

	from = mem_cgroup_from_task(leader);
	mm = get_task_mm(leader);
	if (!mm)
		return 0;
	/* Only the owner of an address space takes its charges along. */
	if (mm->owner == leader) {
		spin_lock(&mc.lock);
		mc.mm = mm;
		mc.from = from;
		mc.to = memcg;
		mc.flags = move_flags;
		spin_unlock(&mc.lock);

		ret = mem_cgroup_precharge_mc(mm);
		if (ret)
			mem_cgroup_clear_mc();
	} else {
		mmput(mm);
	}
	return ret;
}

void mem_cgroup_cancel_attach(struct cgroup_taskset *)
{
	if (mc.to)
		mem_cgroup_clear_mc();
}

void mem_cgroup_move_task(void)
{
	if (mc.to) {
		mem_cgroup_move_charge();
		mem_cgroup_clear_mc();
	}
}

KOVRA_END_DECLS
