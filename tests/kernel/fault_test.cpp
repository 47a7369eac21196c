/*
 * Self-tests of faults on user addresses: kernel code touches user
 * addresses of a borrowed address space through the user-copy routines,
 * which is the path a user access takes through the page-fault handler.
 * Fresh anonymous memory, the zero page, copy-on-write after a copy of the
 * address space, stack growth, the area's own pages, the refusals, and the
 * reverse maps that find every mapping of a page.
 */
#include <kovra/kernel.h>
#include <kovra/swap.h>
#include <kovra/completion.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/kselftest.h>
#include <kovra/kthread.h>
#include <kovra/mm.h>
#include <kovra/pagemap.h>
#include <kovra/resource.h>
#include <kovra/rmap.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/string.h>
#include <kovra/swapops.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/mman.h>
#include <uapi/kovra/resource.h>
#include <asm/pgtable.h>
#include "log_capture.h"
#include "sched_tasks.h"
#include "kthread_wait.h"
#include "kst_mm.h"
#include "../../mm/memory_internal.h"

KOVRA_BEGIN_DECLS

#define KFT_BASE 0x10000000UL
#define KFT_ANON (MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED)

static unsigned long kft_map(unsigned long addr, unsigned long len, unsigned long prot,
			     unsigned long flags)
{
	return vm_mmap(nullptr, addr, len, prot, flags, 0);
}

/* The normal page mapped at addr, or null. */
static struct page *kft_page(struct mm_struct *mm, unsigned long addr)
{
	pte_t pte = kst_pte(mm, addr);

	if (!(pte_val(pte) & _PAGE_PRESENT) || pte_special(pte))
		return nullptr;
	return pfn_to_page(pte_pfn(pte));
}

static bool kft_write(unsigned long addr, unsigned long v)
{
	return copy_to_user((void __user *)addr, &v, sizeof(v)) == 0;
}

static bool kft_read(unsigned long addr, unsigned long *v)
{
	return copy_from_user(v, (const void __user *)addr, sizeof(*v)) == 0;
}

static unsigned long kft_anon_pages(struct mm_struct *mm)
{
	sync_mm_rss(mm);
	return get_mm_counter(mm, MM_ANONPAGES);
}

/* ---------------------------------------------------- anonymous memory */

KST_IN_TASK(fault_read_maps_the_zero_page_and_a_write_replaces_it)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	unsigned long v = 1, minflt = current->min_flt;
	struct vm_area_struct *vma;
	struct page *page;
	pte_t pte;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(kft_map(KFT_BASE, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE, KFT_ANON), KFT_BASE);
	KT_EXPECT(kft_read(KFT_BASE + 16, &v));
	KT_EXPECT_EQ(v, 0);
	pte = kst_pte(mm, KFT_BASE);
	KT_EXPECT(pte_present(pte) && pte_special(pte) && !pte_write(pte));
	KT_EXPECT_EQ(pte_pfn(pte), zero_pfn);
	KT_EXPECT_EQ(kft_anon_pages(mm), 0);

	KT_EXPECT(kft_write(KFT_BASE + 8, 0x1234));
	pte = kst_pte(mm, KFT_BASE);
	KT_EXPECT(pte_present(pte) && !pte_special(pte) && pte_write(pte) && pte_dirty(pte));
	KT_EXPECT(pte_pfn(pte) != zero_pfn);
	page = kft_page(mm, KFT_BASE);
	vma = find_vma(mm, KFT_BASE);
	if (KT_EXPECT(page && vma)) {
		KT_EXPECT(PageAnon(page));
		KT_EXPECT_EQ(page_mapcount(page), 1);
		KT_EXPECT(page_anon_vma(page) == vma->anon_vma);
		KT_EXPECT_EQ(page->index, KFT_BASE >> PAGE_SHIFT);
	}
	KT_EXPECT_EQ(kft_anon_pages(mm), 1);
	KT_EXPECT(kft_read(KFT_BASE + 8, &v));
	KT_EXPECT_EQ(v, 0x1234);
	KT_EXPECT(kft_read(KFT_BASE + 16, &v));
	KT_EXPECT_EQ(v, 0);
	/* The second page was never touched. */
	KT_EXPECT(pte_none(kst_pte(mm, KFT_BASE + PAGE_SIZE)));
	KT_EXPECT(current->min_flt >= minflt + 2);
	kst_return_mm(mm);
}

/* Accesses the handler must refuse: the copy fails and nothing is mapped. */
KST_IN_TASK(fault_refusals_map_nothing)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct page *page = alloc_page(GFP_KERNEL);
	struct page *pages[2] = { page, nullptr };
	const unsigned long ro = KFT_BASE, none = KFT_BASE + 0x10000, special = KFT_BASE + 0x20000;
	static const struct {
		unsigned long off;
		bool write, ok;
	} cases[] = {
		{ 0x100000, false, false },		/* no area */
		{ 0, true, false },			/* write to PROT_READ */
		{ 0, false, true },			/* read of PROT_READ */
		{ 0x10000, false, false },		/* PROT_NONE */
		{ 0x20000, false, true },		/* the special mapping's page */
		{ 0x20000, true, false },		/* ... is read-only */
		{ 0x21000, false, false },		/* past its pages: a bus error */
	};
	unsigned long v;

	if (!KT_EXPECT(mm && page))
		return;
	KT_EXPECT_EQ(kft_map(ro, PAGE_SIZE, PROT_READ, KFT_ANON), ro);
	KT_EXPECT_EQ(kft_map(none, PAGE_SIZE, PROT_NONE, KFT_ANON), none);
	down_write(&mm->mmap_sem);
	KT_EXPECT_EQ(install_special_mapping(mm, special, 2 * PAGE_SIZE, VM_READ | VM_MAYREAD, pages), 0);
	up_write(&mm->mmap_sem);

	for (const auto &c : cases) {
		unsigned long addr = KFT_BASE + c.off;
		bool ok = c.write ? kft_write(addr, 7) : kft_read(addr, &v);

		KT_EXPECT_EQ(ok, c.ok);
	}
	KT_EXPECT(pte_none(kst_pte(mm, KFT_BASE + 0x100000)));
	KT_EXPECT(pte_none(kst_pte(mm, none)));
	KT_EXPECT(pte_special(kst_pte(mm, ro)));
	/* The special mapping's page is mapped as a page of its owner. */
	KT_EXPECT(kft_page(mm, special) == page);
	KT_EXPECT_EQ(page_mapcount(page), 1);
	sync_mm_rss(mm);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_FILEPAGES), 1);
	KT_EXPECT_EQ(kft_anon_pages(mm), 0);
	kst_return_mm(mm);
	KT_EXPECT_EQ(page_mapcount(page), 0);
	KT_EXPECT_EQ(page_ref_count(page), 1);
	__free_page(page);
}

static const struct vm_operations_struct kft_no_fault_ops = {};

/* One fault through the generic handler, as the fault entry makes it. */
static int kft_handle(struct mm_struct *mm, unsigned long addr, unsigned int flags)
{
	struct vm_area_struct *vma;
	int ret = -1;

	down_read(&mm->mmap_sem);
	vma = find_vma(mm, addr);
	if (vma && vma->vm_start <= addr)
		ret = handle_mm_fault(vma, addr, flags);
	up_read(&mm->mmap_sem);
	return ret;
}

/* Areas the generic handler refuses however the access is made: a shared
 * area without a file, an owner without a fault operation, and any area
 * of an address space that the OOM reaper tore down, for a kernel thread. */
KST_IN_TASK(fault_unservable_areas_give_bus_errors)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct vm_area_struct *vma;
	unsigned long v;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(kft_map(KFT_BASE, 3 * PAGE_SIZE, PROT_READ | PROT_WRITE, KFT_ANON), KFT_BASE);
	vma = find_vma(mm, KFT_BASE);
	if (!KT_EXPECT(vma && (current->flags & PF_KTHREAD))) {
		kst_return_mm(mm);
		return;
	}
	down_write(&mm->mmap_sem);
	vma->vm_flags |= VM_SHARED | VM_MAYSHARE;
	up_write(&mm->mmap_sem);
	KT_EXPECT_EQ(kft_handle(mm, KFT_BASE, 0), VMF_SIGBUS);
	KT_EXPECT_EQ(kft_handle(mm, KFT_BASE, FF_WRITE), VMF_SIGBUS);
	/* Through the fault entry, the copy fails. */
	KT_EXPECT(!kft_read(KFT_BASE, &v));

	down_write(&mm->mmap_sem);
	vma->vm_flags &= ~(VM_SHARED | VM_MAYSHARE);
	vma->vm_ops = &kft_no_fault_ops;
	up_write(&mm->mmap_sem);
	KT_EXPECT_EQ(kft_handle(mm, KFT_BASE + PAGE_SIZE, 0), VMF_SIGBUS);

	down_write(&mm->mmap_sem);
	vma->vm_ops = nullptr;
	up_write(&mm->mmap_sem);
	set_bit(MMF_UNSTABLE, &mm->flags);
	KT_EXPECT_EQ(kft_handle(mm, KFT_BASE + 2 * PAGE_SIZE, FF_WRITE), VMF_SIGBUS);
	clear_bit(MMF_UNSTABLE, &mm->flags);
	KT_EXPECT_EQ(kft_handle(mm, KFT_BASE + 2 * PAGE_SIZE, FF_WRITE), 0);
	KT_EXPECT(pte_none(kst_pte(mm, KFT_BASE)));
	KT_EXPECT(pte_none(kst_pte(mm, KFT_BASE + PAGE_SIZE)));
	kst_return_mm(mm);
}

/* The entry helpers: only added rights are stored, the young bit is
 * cleared once, and deposited pte tables all come back. */
KST_IN_TASK(fault_entry_helpers_of_user_tables)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct page *tables[3] = {};
	struct vm_area_struct *vma;
	spinlock_t *ptl;
	pte_t *ptep, old;
	pmd_t *pmd;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(kft_map(KFT_BASE, PAGE_SIZE, PROT_READ | PROT_WRITE, KFT_ANON), KFT_BASE);
	KT_EXPECT(kft_write(KFT_BASE, 1));
	vma = find_vma(mm, KFT_BASE);
	pmd = mm_find_pmd(mm, KFT_BASE);
	if (!KT_EXPECT(vma && pmd)) {
		kst_return_mm(mm);
		return;
	}
	ptep = pte_offset_map_lock(mm, pmd, KFT_BASE, &ptl);
	old = *ptep;
	KT_EXPECT_EQ(ptep_set_access_flags(vma, KFT_BASE, ptep, old, 1), 0);
	/* A change with dirty 0 is reported but not stored. */
	KT_EXPECT_EQ(ptep_set_access_flags(vma, KFT_BASE, ptep, pte_mksoft_dirty(pte_mkold(old)), 0), 1);
	KT_EXPECT_EQ(pte_val(*ptep), pte_val(old));
	set_pte_at(mm, KFT_BASE, ptep, pte_mkyoung(old));
	KT_EXPECT_EQ(ptep_test_and_clear_young(vma, KFT_BASE, ptep), 1);
	KT_EXPECT_EQ(ptep_test_and_clear_young(vma, KFT_BASE, ptep), 0);
	KT_EXPECT(pte_dirty(*ptep) && pte_write(*ptep));
	pte_unmap_unlock(ptep, ptl);

	ptl = pmd_lockptr(mm, pmd);
	spin_lock(ptl);
	for (auto &t : tables) {
		t = alloc_page(GFP_KERNEL);
		if (t)
			pgtable_trans_huge_deposit(mm, pmd, t);
	}
	const bool all = tables[0] && tables[1] && tables[2];

	for (int i = 0; i < 3 && all; i++) {
		struct page *t = pgtable_trans_huge_withdraw(mm, pmd);

		/* Each deposited table comes back once. */
		for (auto &d : tables)
			if (d == t)
				d = nullptr;
		__free_page(t);
	}
	KT_EXPECT(!tables[0] && !tables[1] && !tables[2]);
	KT_EXPECT(!virt_to_page(pmd)->pmd_huge_pte);
	spin_unlock(ptl);
	kst_return_mm(mm);
}

/* ---------------------------------------------------- racing writers */

#define KFT_RACERS 4
#define KFT_RACE_PAGES 16

struct kft_racer {
	struct mm_struct *mm;
	int idx;
	bool ok;
	struct completion done;
};

/* Each thread writes its own word of the same fresh pages. */
static int kft_racer_fn(void *data)
{
	struct kft_racer *r = (struct kft_racer *)data;

	use_mm(r->mm);
	r->ok = true;
	for (int i = 0; i < KFT_RACE_PAGES; i++) {
		r->ok &= kft_write(KFT_BASE + i * PAGE_SIZE + r->idx * 8, 0x100 + r->idx);
		kst_yield();
	}
	unuse_mm(r->mm);
	complete(&r->done);
	kt_sleep_until_stopped();
	return 0;
}

KST_IN_TASK(fault_racing_writers_end_with_one_page_each)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	static struct kft_racer racers[KFT_RACERS];
	struct task_struct *k[KFT_RACERS] = {};

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(kft_map(KFT_BASE, KFT_RACE_PAGES * PAGE_SIZE, PROT_READ | PROT_WRITE, KFT_ANON),
		     KFT_BASE);
	for (int i = 0; i < KFT_RACERS; i++) {
		racers[i].mm = mm;
		racers[i].idx = i;
		racers[i].ok = false;
		init_completion(&racers[i].done);
		k[i] = kthread_run(kft_racer_fn, &racers[i], "kft-race");
		KT_EXPECT(!IS_ERR(k[i]));
	}
	for (int i = 0; i < KFT_RACERS; i++) {
		if (IS_ERR(k[i]))
			continue;
		wait_for_completion(&racers[i].done);
		KT_EXPECT(racers[i].ok);
		KT_EXPECT_EQ(kthread_stop(k[i]), 0);
	}
	/* Pages still waiting in a CPU's LRU batch hold its reference too. */
	lru_add_drain_all();
	for (int i = 0; i < KFT_RACE_PAGES; i++) {
		struct page *page = kft_page(mm, KFT_BASE + i * PAGE_SIZE);

		if (!KT_EXPECT(page))
			continue;
		KT_EXPECT_EQ(page_mapcount(page), 1);
		KT_EXPECT_EQ(page_count(page), 1);
		for (int r = 0; r < KFT_RACERS; r++) {
			unsigned long v = 0;

			KT_EXPECT(kft_read(KFT_BASE + i * PAGE_SIZE + r * 8, &v));
			KT_EXPECT_EQ(v, 0x100 + r);
		}
	}
	KT_EXPECT_EQ(kft_anon_pages(mm), KFT_RACE_PAGES);
	kst_return_mm(mm);
}

/* ---------------------------------------------------- copy-on-write */

static int kft_count_one(struct page *page, struct vm_area_struct *vma, unsigned long addr,
			 void *arg)
{
	struct mm_struct **seen = (struct mm_struct **)arg;

	/* Found where the page is really mapped. */
	if (kft_page(vma->vm_mm, addr) == page) {
		for (int i = 0; i < 4; i++) {
			if (!seen[i]) {
				seen[i] = vma->vm_mm;
				break;
			}
		}
	}
	return SWAP_AGAIN;
}

/* The address spaces a reverse-map walk finds the page in (up to four). */
static int kft_rmap_find(struct page *page, struct mm_struct **seen)
{
	struct rmap_walk_control rwc = {};
	int n = 0;

	for (int i = 0; i < 4; i++)
		seen[i] = nullptr;
	rwc.rmap_one = kft_count_one;
	rwc.arg = seen;
	rmap_walk(page, &rwc);
	while (n < 4 && seen[n])
		n++;
	return n;
}

KST_IN_TASK(fault_fork_shares_copies_then_reuses)
{
	struct mm_struct *mm = kst_borrow_mm(false), *child, *seen[4];
	struct page *p0, *p1, *copy;
	struct vm_area_struct *cvma;
	unsigned long v = 0;
	pte_t pte;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(kft_map(KFT_BASE, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE, KFT_ANON), KFT_BASE);
	KT_EXPECT(kft_write(KFT_BASE, 0xa));
	KT_EXPECT(kft_write(KFT_BASE + PAGE_SIZE, 0xb));
	p0 = kft_page(mm, KFT_BASE);
	p1 = kft_page(mm, KFT_BASE + PAGE_SIZE);
	child = dup_mm(current);
	if (!KT_EXPECT(p0 && p1 && child)) {
		kst_return_mm(mm);
		return;
	}

	/* Shared read-only by both, found in both. */
	KT_EXPECT(!pte_write(kst_pte(mm, KFT_BASE)));
	KT_EXPECT(!pte_write(kst_pte(child, KFT_BASE)));
	KT_EXPECT(kft_page(child, KFT_BASE) == p0);
	KT_EXPECT_EQ(page_mapcount(p0), 2);
	KT_EXPECT_EQ(kft_rmap_find(p0, seen), 2);

	/* The child's write copies. */
	unuse_mm(mm);
	use_mm(child);
	KT_EXPECT(kft_write(KFT_BASE, 0xc));
	pte = kst_pte(child, KFT_BASE);
	copy = kft_page(child, KFT_BASE);
	KT_EXPECT(copy && copy != p0 && pte_write(pte));
	KT_EXPECT_EQ(page_mapcount(p0), 1);
	KT_EXPECT(kft_read(KFT_BASE, &v));
	KT_EXPECT_EQ(v, 0xc);
	KT_EXPECT(kft_rmap_find(p0, seen) == 1 && seen[0] == mm);
	if (copy)
		KT_EXPECT(kft_rmap_find(copy, seen) == 1 && seen[0] == child);
	unuse_mm(child);

	/* The parent still sees its own data, then goes. */
	use_mm(mm);
	KT_EXPECT(kft_read(KFT_BASE, &v));
	KT_EXPECT_EQ(v, 0xa);
	kst_return_mm(mm);

	/* Alone now: the next write reuses the page and makes it the
	 * child's own. */
	use_mm(child);
	KT_EXPECT_EQ(page_mapcount(p1), 1);
	KT_EXPECT(kft_write(KFT_BASE + PAGE_SIZE, 0xd));
	KT_EXPECT(kft_page(child, KFT_BASE + PAGE_SIZE) == p1);
	KT_EXPECT(pte_write(kst_pte(child, KFT_BASE + PAGE_SIZE)));
	cvma = find_vma(child, KFT_BASE);
	KT_EXPECT(cvma && page_anon_vma(p1) == cvma->anon_vma);
	KT_EXPECT(kft_read(KFT_BASE + PAGE_SIZE, &v));
	KT_EXPECT_EQ(v, 0xd);
	kst_return_mm(child);
}

/* A write to the zero page allocates a zeroed page, copying nothing. */
KST_IN_TASK(fault_write_after_read_gets_a_zeroed_private_page)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	unsigned long v = 1;
	struct page *page;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(kft_map(KFT_BASE, PAGE_SIZE, PROT_READ | PROT_WRITE, KFT_ANON), KFT_BASE);
	KT_EXPECT(kft_read(KFT_BASE, &v));
	KT_EXPECT(kft_write(KFT_BASE + 64, 5));
	page = kft_page(mm, KFT_BASE);
	if (KT_EXPECT(page)) {
		const unsigned long *w = (const unsigned long *)page_address(page);
		unsigned long nonzero = 0;

		for (unsigned int i = 0; i < PAGE_SIZE / sizeof(long); i++)
			nonzero += w[i] != 0;
		KT_EXPECT_EQ(nonzero, 1);
		KT_EXPECT_EQ(w[8], 5);
	}
	KT_EXPECT_EQ(kft_anon_pages(mm), 1);
	kst_return_mm(mm);
}

/* ---------------------------------------------------- stacks */

KST_IN_TASK(fault_stack_grows_to_its_limit_and_keeps_a_guard_page)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	const unsigned long top = 0x7f0000000000UL, limit = rlimit(RLIMIT_STACK);
	struct vm_area_struct *vma;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(kft_map(top - PAGE_SIZE, PAGE_SIZE, PROT_READ | PROT_WRITE,
			     KFT_ANON | MAP_GROWSDOWN),
		     top - PAGE_SIZE);
	/* The whole limit is usable; the page below it stays the guard. */
	KT_EXPECT(kft_write(top - limit, 1));
	vma = find_vma(mm, top - PAGE_SIZE);
	KT_EXPECT(vma && vma->vm_start == top - limit - PAGE_SIZE);
	KT_EXPECT(!kft_write(top - limit - PAGE_SIZE, 2));
	KT_EXPECT(!kft_write(top - limit - 2 * PAGE_SIZE, 3));
	KT_EXPECT(vma && vma->vm_start == top - limit - PAGE_SIZE);
	KT_EXPECT_EQ(kft_anon_pages(mm), 1);
	kst_return_mm(mm);
}

/* ---------------------------------------------------- teardown */

static void kft_teardown_round(struct kselftest_ctx *__kst_ctx)
{
	struct mm_struct *mm = kst_borrow_mm(false), *child;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(kft_map(KFT_BASE, 64 * PAGE_SIZE, PROT_READ | PROT_WRITE, KFT_ANON), KFT_BASE);
	for (unsigned long i = 0; i < 40; i++)
		KT_EXPECT(kft_write(KFT_BASE + i * PAGE_SIZE, i));
	child = dup_mm(current);
	if (KT_EXPECT(child)) {
		unuse_mm(mm);
		use_mm(child);
		for (unsigned long i = 0; i < 10; i++)
			KT_EXPECT(kft_write(KFT_BASE + i * PAGE_SIZE, 100 + i));
		unuse_mm(child);
		use_mm(mm);
		mmput(child);
	}
	kst_return_mm(mm);
}

KSELFTEST(fault_mmput_gives_every_page_back)
{
	kst_expect_rounds_free_all(__kst_ctx, kft_teardown_round);
}

/* ---------------------------------------------------- reverse maps */

static int kft_chain_len(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc;
	int n = 0;

	list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
		n++;
	return n;
}

KST_IN_TASK(rmap_reuses_anon_vmas_across_generations)
{
	struct mm_struct *mm = kst_borrow_mm(false), *seen[4];
	struct vm_area_struct *vma;
	struct page *page;
	int longest = 0;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(kft_map(KFT_BASE, PAGE_SIZE, PROT_READ | PROT_WRITE, KFT_ANON), KFT_BASE);
	KT_EXPECT(kft_write(KFT_BASE, 42));
	page = kft_page(mm, KFT_BASE);
	/* Each generation forks the next and exits. */
	for (int gen = 0; gen < 8; gen++) {
		struct mm_struct *child = dup_mm(current);

		if (!KT_EXPECT(child))
			break;
		kst_return_mm(mm);
		use_mm(child);
		mm = child;
		vma = find_vma(mm, KFT_BASE);
		if (KT_EXPECT(vma))
			longest = max(longest, kft_chain_len(vma));
	}
	/* Without reuse the chain would grow by one link per generation. */
	KT_EXPECT(longest <= 3);
	/* The page, never copied, is found in the last generation only. */
	KT_EXPECT(kft_page(mm, KFT_BASE) == page);
	KT_EXPECT(kft_rmap_find(page, seen) == 1 && seen[0] == mm);
	kst_return_mm(mm);
}

KST_IN_TASK(rmap_users_see_locked_and_sequential_areas)
{
	struct mm_struct *mm = kst_borrow_mm(false), *other = nullptr;
	struct vm_area_struct *vma;
	unsigned long flags;
	struct page *page;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(kft_map(KFT_BASE, PAGE_SIZE, PROT_READ | PROT_WRITE, KFT_ANON), KFT_BASE);
	KT_EXPECT(kft_write(KFT_BASE, 1));
	page = kft_page(mm, KFT_BASE);
	vma = find_vma(mm, KFT_BASE);
	if (!KT_EXPECT(page && vma)) {
		kst_return_mm(mm);
		return;
	}
	KT_EXPECT_EQ(page_address_in_vma(page, vma), KFT_BASE);

	/* Referenced once, then no more until touched again. */
	KT_EXPECT_EQ(page_referenced(page, 0, nullptr, &flags), 1);
	KT_EXPECT(flags & VM_READ);
	KT_EXPECT_EQ(page_referenced(page, 0, nullptr, &flags), 0);

	/* A sequential reader's reference does not count. */
	vma->vm_flags |= VM_SEQ_READ;
	KT_EXPECT(kft_write(KFT_BASE, 2));
	KT_EXPECT_EQ(page_referenced(page, 0, nullptr, &flags), 0);
	vma->vm_flags &= ~VM_SEQ_READ;

	/* A locked area stops the walk and keeps the page. */
	vma->vm_flags |= VM_LOCKED;
	KT_EXPECT_EQ(page_referenced(page, 0, nullptr, &flags), 0);
	KT_EXPECT(flags & VM_LOCKED);
	/* Unmapping is done on a locked page, as reclaim does. */
	lock_page(page);
	KT_EXPECT_EQ(try_to_unmap(page, TTU_UNMAP), SWAP_MLOCK);
	KT_EXPECT(PageMlocked(page));
	unlock_page(page);
	KT_EXPECT(kft_page(mm, KFT_BASE) == page);
	vma->vm_flags &= ~VM_LOCKED;
	clear_page_mlock(page);

	/* An area of another address space does not map it. */
	other = mm_alloc();
	if (KT_EXPECT(other)) {
		struct vm_area_struct fake = *vma;

		fake.vm_mm = other;
		fake.anon_vma = nullptr;
		KT_EXPECT_EQ(page_address_in_vma(page, &fake), (unsigned long)-EFAULT);
		KT_EXPECT_EQ(page_mapped_in_vma(page, &fake), 0);
		mmput(other);
	}
	KT_EXPECT_EQ(page_mapped_in_vma(page, vma), 1);

	/* Lazily freed and clean: discarded, no swap entry stored.  The
	 * page was written: it is clean only once the dirt is off both its
	 * entry and the page, as lazy freeing leaves it. */
	{
		pte_t *slot = kst_pte_slot(mm, KFT_BASE);

		if (slot)
			set_pte_at(mm, KFT_BASE, slot, pte_mkclean(*slot));
		ClearPageDirty(page);
	}
	get_page(page);
	KT_EXPECT_EQ(try_to_unmap(page, (enum ttu_flags)(TTU_LZFREE | TTU_IGNORE_ACCESS)),
		     SWAP_LZFREE);
	KT_EXPECT(pte_none(kst_pte(mm, KFT_BASE)));
	KT_EXPECT_EQ(page_mapcount(page), 0);
	KT_EXPECT_EQ(kft_anon_pages(mm), 0);
	put_page(page);
	kst_return_mm(mm);
}

/* ---------------------------------------------------- fault-around size */

KSELFTEST(fault_around_bytes_is_a_power_of_two_within_one_table)
{
	static const struct {
		u64 val;
		int ret;
		unsigned long want;
	} cases[] = {
		{ 65536, 0, 65536 },
		{ 4097, 0, 4096 },
		{ 3000, 0, 4096 },
		{ 0, 0, 4096 },
		{ 100000, 0, 65536 },
		{ 2101247, 0, 2097152 },
		{ 2101248, -EINVAL, 2097152 },	/* more than 512 pages: unchanged */
	};
	unsigned long saved = fault_around_bytes;
	u64 v;

	for (const auto &c : cases) {
		KT_EXPECT_EQ(fault_around_bytes_set(nullptr, c.val), c.ret);
		KT_EXPECT_EQ(fault_around_bytes, c.want);
	}
	KT_EXPECT_EQ(fault_around_bytes_get(nullptr, &v), 0);
	KT_EXPECT_EQ(v, 2097152);
	fault_around_bytes = saved;
}

KOVRA_END_DECLS
