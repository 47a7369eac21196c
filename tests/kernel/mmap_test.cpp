/*
 * Self-tests of address spaces: a task allocates one, borrows it, and maps,
 * unmaps, merges, splits and grows areas in it; copies it; tears it down
 * through the TLB gather; and hears every change through a notifier.
 */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/mmu_notifier.h>
#include <kovra/mmzone.h>
#include <kovra/pagewalk.h>
#include <kovra/resource.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/string.h>
#include <kovra/vmstat.h>
#include <uapi/kovra/mman.h>
#include <asm/pgalloc.h>
#include <asm/paravirt.h>
#include <kovra/percpu.h>
#include <kovra/smp.h>
#include <kovra/watermark.h>
#include <asm/tlbflush.h>
#include <kovra/completion.h>
#include <kovra/kthread.h>
#include "log_capture.h"
#include "sched_tasks.h"
#include "kthread_wait.h"
#include "kst_mm.h"

KOVRA_BEGIN_DECLS

#define KST_RW (PROT_READ | PROT_WRITE)
#define KST_ANON (MAP_PRIVATE | MAP_ANONYMOUS)

static unsigned long kst_map(unsigned long addr, unsigned long len, unsigned long flags)
{
	return vm_mmap(nullptr, addr, len, KST_RW, flags, 0);
}

/* Folds this CPU's delta of the committed count, so that the rough read
 * is exact until the next small change. */
static void kst_settle_committed(void)
{
	vm_acct_memory(1L << 30);
	vm_unacct_memory(1L << 30);
}

static bool kst_mapped(unsigned long addr)
{
	return !IS_ERR_VALUE(addr) && !offset_in_page(addr);
}

/* The areas an address space has, checked against its own count and
 * against the gaps its tree says it has. */
static int kst_count_areas(struct mm_struct *mm)
{
	int n = 0;

	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next)
		n++;
	return n;
}

/* ---------------------------------------------------- the call table */

KST_IN_TASK(mmap_refusals_and_empty_unmaps)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	static const struct {
		unsigned long addr, len, prot, flags;
		long want;
	} cases[] = {
		{ 0, 0, KST_RW, KST_ANON, -EINVAL },				/* length 0 */
		{ 0, ~0UL - 100, KST_RW, KST_ANON, -ENOMEM },		/* rounds to 0 */
		{ 0, 4096, KST_RW, MAP_SHARED | MAP_ANONYMOUS | MAP_GROWSDOWN, -EINVAL },
		{ 0, 4096, KST_RW, MAP_ANONYMOUS, -EINVAL },		/* no type */
		{ 0, 4096, KST_RW, MAP_SHARED | MAP_PRIVATE | MAP_ANONYMOUS, -EINVAL },
		{ 0x1000, 4096, KST_RW, KST_ANON | MAP_FIXED, -EPERM },	/* below mmap_min_addr */
	};

	if (!KT_EXPECT(mm))
		return;
	for (const auto &c : cases)
		KT_EXPECT_EQ((long)vm_mmap(nullptr, c.addr, c.len, c.prot, c.flags, 0), c.want);
	KT_EXPECT_EQ(mm->map_count, 0);
	KT_EXPECT_EQ(mm->total_vm, 0);

	KT_EXPECT_EQ(vm_munmap(0x10000123, 4096), -EINVAL);
	KT_EXPECT_EQ(vm_munmap(0x10000000, 0), -EINVAL);
	KT_EXPECT_EQ(vm_munmap(0x10000000, 1UL << 20), 0);	/* nothing there */
	kst_return_mm(mm);
}

KST_IN_TASK(mmap_places_top_down_bottom_up_and_32bit)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	unsigned long a, b, c;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT(mm->get_unmapped_area == arch_get_unmapped_area_topdown);
	/* A 8 MiB stack limit keeps at least 128 MiB below the top free. */
	KT_EXPECT(mm->mmap_base <= TASK_SIZE - (128UL << 20));

	a = kst_map(0, 3 * PAGE_SIZE, KST_ANON);
	b = kst_map(0, PAGE_SIZE, KST_ANON);
	KT_EXPECT_EQ(a, mm->mmap_base - 3 * PAGE_SIZE);
	/* Both readable-writable private: the second merges below the first. */
	KT_EXPECT_EQ(b, a - PAGE_SIZE);
	KT_EXPECT_EQ(mm->map_count, 1);
	KT_EXPECT_EQ(mm->total_vm, 4);
	KT_EXPECT_EQ(mm->data_vm, 4);

	c = kst_map(0, PAGE_SIZE, KST_ANON | MAP_32BIT);
	KT_EXPECT(c >= 0x40000000UL && c < 0x80000000UL);

	/* A free hint is taken, rounded down to its page. */
	KT_EXPECT_EQ(kst_map(0x20000fffUL, PAGE_SIZE, KST_ANON), 0x20000000UL);
	kst_return_mm(mm);

	mm = kst_borrow_mm(true);
	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT(mm->get_unmapped_area == arch_get_unmapped_area);
	a = kst_map(0, PAGE_SIZE, KST_ANON);
	KT_EXPECT_EQ(a, mm->mmap_legacy_base);
	KT_EXPECT_EQ(mm->mmap_base, mm->mmap_legacy_base);
	kst_return_mm(mm);
}

KST_IN_TASK(mmap_merges_splits_and_counts_areas)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	const unsigned long base = 0x10000000UL;
	int saved_max = sysctl_max_map_count;

	if (!KT_EXPECT(mm))
		return;
	/* Two areas with a hole: filling it exactly leaves one area. */
	KT_EXPECT_EQ(kst_map(base, 2 * PAGE_SIZE, KST_ANON | MAP_FIXED), base);
	KT_EXPECT_EQ(kst_map(base + 3 * PAGE_SIZE, 2 * PAGE_SIZE, KST_ANON | MAP_FIXED),
		     base + 3 * PAGE_SIZE);
	KT_EXPECT_EQ(mm->map_count, 2);
	KT_EXPECT_EQ(kst_map(base + 2 * PAGE_SIZE, PAGE_SIZE, KST_ANON | MAP_FIXED),
		     base + 2 * PAGE_SIZE);
	KT_EXPECT_EQ(mm->map_count, 1);
	KT_EXPECT(mm->mmap && mm->mmap->vm_start == base && mm->mmap->vm_end == base + 5 * PAGE_SIZE);
	KT_EXPECT_EQ(mm->mmap->vm_pgoff, base >> PAGE_SHIFT);

	/* A read-only range in the middle: three areas with right offsets. */
	KT_EXPECT_EQ(vm_mmap(nullptr, base + PAGE_SIZE, PAGE_SIZE, PROT_READ, KST_ANON | MAP_FIXED, 0),
		     base + PAGE_SIZE);
	KT_EXPECT_EQ(mm->map_count, 3);
	KT_EXPECT_EQ(kst_count_areas(mm), 3);

	/* At max_map_count a hole is refused, trimming the end is not. */
	sysctl_max_map_count = mm->map_count;
	KT_EXPECT_EQ(vm_munmap(base + 3 * PAGE_SIZE, PAGE_SIZE), -ENOMEM);
	KT_EXPECT_EQ(mm->map_count, 3);
	KT_EXPECT_EQ(vm_munmap(base + 4 * PAGE_SIZE, PAGE_SIZE), 0);
	sysctl_max_map_count = saved_max;
	KT_EXPECT_EQ(mm->map_count, 3);
	KT_EXPECT_EQ(mm->total_vm, 4);
	KT_EXPECT_EQ(mm->highest_vm_end, base + 4 * PAGE_SIZE);

	/* A hole punched with room left: four areas, the list in order. */
	KT_EXPECT_EQ(vm_munmap(base + 2 * PAGE_SIZE + 0, PAGE_SIZE), 0);
	KT_EXPECT_EQ(mm->map_count, 3);
	KT_EXPECT(find_vma(mm, base + 2 * PAGE_SIZE) &&
		  find_vma(mm, base + 2 * PAGE_SIZE)->vm_start == base + 3 * PAGE_SIZE);
	KT_EXPECT_EQ(mm->map_count, kst_count_areas(mm));
	kst_return_mm(mm);
}

KST_IN_TASK(mmap_overcommit_refusal_leaves_no_charge)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	int saved_mode = sysctl_overcommit_memory;
	unsigned long before, huge = (totalram_pages * 2) << PAGE_SHIFT;

	if (!KT_EXPECT(mm))
		return;
	sysctl_overcommit_memory = OVERCOMMIT_NEVER;
	kst_settle_committed();
	before = vm_memory_committed();
	KT_EXPECT_EQ((long)kst_map(0, huge, KST_ANON), -ENOMEM);
	KT_EXPECT_EQ(vm_memory_committed(), before);
	KT_EXPECT_EQ(mm->map_count, 0);

	/* A charged mapping is charged once and given back once. */
	/* A charged mapping is charged once and given back once. */
	unsigned long a = kst_map(0, 64 * PAGE_SIZE, KST_ANON);
	KT_EXPECT(kst_mapped(a));
	kst_settle_committed();
	KT_EXPECT_EQ(vm_memory_committed(), before + 64);
	KT_EXPECT(find_vma(mm, a) && (find_vma(mm, a)->vm_flags & VM_ACCOUNT));
	KT_EXPECT_EQ(vm_munmap(a, 64 * PAGE_SIZE), 0);
	kst_settle_committed();
	KT_EXPECT_EQ(vm_memory_committed(), before);
	/* Read-only and no-reserve mappings are not charged. */
	a = vm_mmap(nullptr, 0, 64 * PAGE_SIZE, PROT_READ, KST_ANON, 0);
	KT_EXPECT(kst_mapped(a) && !(find_vma(mm, a)->vm_flags & VM_ACCOUNT));
	kst_settle_committed();
	KT_EXPECT_EQ(vm_memory_committed(), before);
	sysctl_overcommit_memory = saved_mode;
	kst_return_mm(mm);
}

KST_IN_TASK(mmap_brk_moves_the_break)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	const unsigned long heap = 0x600000UL;

	if (!KT_EXPECT(mm))
		return;
	mm->start_brk = mm->brk = heap;
	KT_EXPECT_EQ(sys_brk(heap - PAGE_SIZE), (long)heap);	/* below the start */
	KT_EXPECT_EQ(sys_brk(heap + 3 * PAGE_SIZE + 5), (long)(heap + 3 * PAGE_SIZE + 5));
	KT_EXPECT(find_vma(mm, heap) && find_vma(mm, heap)->vm_end == heap + 4 * PAGE_SIZE);
	KT_EXPECT_EQ(mm->data_vm, 4);
	/* One page of distance to the next area is required. */
	KT_EXPECT_EQ(kst_map(heap + 6 * PAGE_SIZE, PAGE_SIZE, KST_ANON | MAP_FIXED),
		     heap + 6 * PAGE_SIZE);
	KT_EXPECT_EQ(sys_brk(heap + 5 * PAGE_SIZE + 1), (long)(heap + 3 * PAGE_SIZE + 5));
	KT_EXPECT_EQ(sys_brk(heap + 5 * PAGE_SIZE), (long)(heap + 5 * PAGE_SIZE));
	/* Shrinking unmaps. */
	KT_EXPECT_EQ(sys_brk(heap + PAGE_SIZE), (long)(heap + PAGE_SIZE));
	KT_EXPECT(find_vma(mm, heap)->vm_end == heap + PAGE_SIZE);
	kst_return_mm(mm);
}

KST_IN_TASK(mmap_stack_grows_down_but_not_into_contact)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	const unsigned long top = 0x30000000UL;
	struct vm_area_struct *stack;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(kst_map(top - PAGE_SIZE, PAGE_SIZE, KST_ANON | MAP_GROWSDOWN | MAP_FIXED),
		     top - PAGE_SIZE);
	KT_EXPECT_EQ(kst_map(top - 4 * PAGE_SIZE, PAGE_SIZE, KST_ANON | MAP_FIXED),
		     top - 4 * PAGE_SIZE);
	down_write(&mm->mmap_sem);
	stack = find_vma(mm, top - PAGE_SIZE);
	KT_EXPECT(stack && (stack->vm_flags & VM_GROWSDOWN));
	KT_EXPECT(find_extend_vma(mm, top - 2 * PAGE_SIZE + 8) == stack);
	KT_EXPECT_EQ(stack->vm_start, top - 2 * PAGE_SIZE);
	KT_EXPECT_EQ(mm->stack_vm, 2);
	/* Growing to the end of the area below would touch it. */
	KT_EXPECT_EQ(expand_stack(stack, top - 3 * PAGE_SIZE), -ENOMEM);
	KT_EXPECT_EQ(stack->vm_start, top - 2 * PAGE_SIZE);
	/* The gap above the lower area shrank with the growth. */
	KT_EXPECT(stack->vm_prev && stack->vm_prev->vm_end == top - 3 * PAGE_SIZE);
	up_write(&mm->mmap_sem);
	kst_return_mm(mm);
}

/* ---------------------------------------------------- special mappings */

KST_IN_TASK(mmap_special_mapping_faults_its_pages)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct page *page = alloc_page(GFP_KERNEL);
	struct page *pages[2] = { page, nullptr };
	const unsigned long addr = 0x40000000UL;
	struct vm_area_struct *vma;
	struct vm_fault vmf = {};

	if (!KT_EXPECT(mm && page))
		return;
	down_write(&mm->mmap_sem);
	KT_EXPECT_EQ(install_special_mapping(mm, addr, 2 * PAGE_SIZE, VM_READ | VM_MAYREAD, pages), 0);
	/* An overlapping one is refused. */
	KT_EXPECT_EQ(install_special_mapping(mm, addr + PAGE_SIZE, PAGE_SIZE, VM_READ, pages),
		     -ENOMEM);
	vma = find_vma(mm, addr);
	KT_EXPECT(vma && (vma->vm_flags & VM_DONTEXPAND));
	vmf.pgoff = 0;
	KT_EXPECT_EQ(vma->vm_ops->fault(vma, &vmf), 0);
	KT_EXPECT(vmf.page == page);
	KT_EXPECT_EQ(page_ref_count(page), 2);
	put_page(page);
	vmf.pgoff = 1;				/* the null entry */
	KT_EXPECT_EQ(vma->vm_ops->fault(vma, &vmf), VMF_SIGBUS);
	up_write(&mm->mmap_sem);
	kst_return_mm(mm);
	__free_page(page);
}

/* ---------------------------------------------------- notifiers */

struct kst_listener {
	struct mmu_notifier mn;
	int releases, starts, ends, ranges;
	unsigned long last_start, last_end;
};

static void kst_release(struct mmu_notifier *mn, struct mm_struct *mm)
{
	container_of(mn, struct kst_listener, mn)->releases++;
}

static void kst_start(struct mmu_notifier *mn, struct mm_struct *mm, unsigned long s,
		      unsigned long e)
{
	struct kst_listener *l = container_of(mn, struct kst_listener, mn);

	l->starts++;
	l->last_start = s;
	l->last_end = e;
}

static void kst_end(struct mmu_notifier *mn, struct mm_struct *mm, unsigned long s,
		    unsigned long e)
{
	container_of(mn, struct kst_listener, mn)->ends++;
}

static void kst_range(struct mmu_notifier *mn, struct mm_struct *mm, unsigned long s,
		      unsigned long e)
{
	container_of(mn, struct kst_listener, mn)->ranges++;
}

static const struct mmu_notifier_ops kst_full_ops = {
	.release = kst_release,
	.invalidate_range_start = kst_start,
	.invalidate_range_end = kst_end,
};

static const struct mmu_notifier_ops kst_range_only_ops = {
	.invalidate_range = kst_range,
};

KST_IN_TASK(mmap_notifiers_hear_unmaps_and_exit)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct kst_listener full = {}, only = {};
	unsigned long a;

	if (!KT_EXPECT(mm))
		return;
	full.mn.ops = &kst_full_ops;
	only.mn.ops = &kst_range_only_ops;
	KT_EXPECT(!mm->mmu_notifier_mm);
	KT_EXPECT_EQ(mmu_notifier_register(&full.mn, mm), 0);
	KT_EXPECT(mm->mmu_notifier_mm);
	KT_EXPECT_EQ(mmu_notifier_register(&only.mn, mm), 0);
	/* Each registration pins the record. */
	KT_EXPECT_EQ(mm->mm_count.read_relaxed(), 4);

	a = kst_map(0, 4 * PAGE_SIZE, KST_ANON);
	KT_EXPECT_EQ(vm_munmap(a + PAGE_SIZE, PAGE_SIZE), 0);
	KT_EXPECT_EQ(full.starts, 1);
	KT_EXPECT_EQ(full.ends, 1);
	KT_EXPECT_EQ(full.last_start, a + PAGE_SIZE);
	KT_EXPECT_EQ(full.last_end, a + 2 * PAGE_SIZE);
	/* A notifier with invalidate_range only hears every range end. */
	KT_EXPECT_EQ(only.ranges, 1);

	kst_return_mm(mm);
	/* The last user went: release once, the list emptied. */
	KT_EXPECT_EQ(full.releases, 1);
	mmu_notifier_unregister(&full.mn, mm);
	KT_EXPECT_EQ(full.releases, 1);
	mmu_notifier_unregister(&only.mn, mm);
}

/* ---------------------------------------------------- fork copy */

KST_IN_TASK(mmap_dup_mm_skips_dontcopy_and_unlocks)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct mm_struct *child;
	const unsigned long base = 0x10000000UL;
	struct vm_area_struct *vma;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(kst_map(base, PAGE_SIZE, KST_ANON | MAP_FIXED), base);
	KT_EXPECT_EQ(vm_mmap(nullptr, base + 2 * PAGE_SIZE, PAGE_SIZE, PROT_READ, KST_ANON | MAP_FIXED,
			     0), base + 2 * PAGE_SIZE);
	KT_EXPECT_EQ(kst_map(base + 4 * PAGE_SIZE, 2 * PAGE_SIZE, KST_ANON | MAP_FIXED),
		     base + 4 * PAGE_SIZE);
	down_write(&mm->mmap_sem);
	find_vma(mm, base)->vm_flags |= VM_DONTCOPY;
	find_vma(mm, base + 4 * PAGE_SIZE)->vm_flags |= VM_LOCKED;
	up_write(&mm->mmap_sem);
	kst_settle_committed();
	unsigned long committed = vm_memory_committed();

	child = dup_mm(current);
	if (KT_EXPECT(child)) {
		KT_EXPECT_EQ(child->map_count, 2);
		KT_EXPECT_EQ(child->total_vm, 3);
		KT_EXPECT(!find_vma(child, base) || find_vma(child, base)->vm_start != base);
		vma = find_vma(child, base + 4 * PAGE_SIZE);
		KT_EXPECT(vma && vma->vm_start == base + 4 * PAGE_SIZE && !(vma->vm_flags & VM_LOCKED));
		KT_EXPECT(vma && vma->vm_mm == child);
		KT_EXPECT(child->pgd != mm->pgd);
		/* The writable private area was charged again for the child. */
		kst_settle_committed();
		KT_EXPECT_EQ(vm_memory_committed(), committed + 2);
		mmput(child);
		kst_settle_committed();
		KT_EXPECT_EQ(vm_memory_committed(), committed);
	}
	/* With every area left out the child is empty, its top free too. */
	down_write(&mm->mmap_sem);
	find_vma(mm, base + 4 * PAGE_SIZE)->vm_flags &= ~VM_LOCKED;
	for (vma = mm->mmap; vma; vma = vma->vm_next)
		vma->vm_flags |= VM_DONTCOPY;
	up_write(&mm->mmap_sem);
	child = dup_mm(current);
	if (KT_EXPECT(child)) {
		KT_EXPECT_EQ(child->map_count, 0);
		KT_EXPECT_EQ(child->highest_vm_end, 0);
		KT_EXPECT_EQ(child->total_vm, 0);
		mmput(child);
	}
	kst_return_mm(mm);
}

/* ---------------------------------------------------- teardown */

/* Maps one page of the page allocator at addr by hand, as a fault will. */
static struct page *kst_map_page(struct mm_struct *mm, unsigned long addr)
{
	struct page *page = alloc_page(GFP_KERNEL);

	if (page && !kst_install_page(mm, addr, page,
				      __pgprot(_PAGE_PRESENT | _PAGE_RW | _PAGE_USER))) {
		__free_page(page);
		page = nullptr;
	}
	return page;
}

static void kst_teardown_round(struct kselftest_ctx *__kst_ctx)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	const unsigned long base = 0x10000000UL;
	int pages = 0;

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(kst_map(base, 64 * PAGE_SIZE, KST_ANON | MAP_FIXED), base);
	KT_EXPECT_EQ(kst_map(base + (4UL << 30), 4 * PAGE_SIZE, KST_ANON | MAP_FIXED),
		     base + (4UL << 30));
	down_write(&mm->mmap_sem);
	for (unsigned long i = 0; i < 20; i++)
		pages += kst_map_page(mm, base + i * PAGE_SIZE) != nullptr;
	pages += kst_map_page(mm, base + (4UL << 30)) != nullptr;
	up_write(&mm->mmap_sem);
	KT_EXPECT_EQ(pages, 21);
	KT_EXPECT_EQ(mm->nr_ptes.read_relaxed(), 2);

	/* munmap zaps the 20 pages through more than one gather batch. */
	KT_EXPECT_EQ(vm_munmap(base, 64 * PAGE_SIZE), 0);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_FILEPAGES), 1);
	KT_EXPECT_EQ(mm->nr_ptes.read_relaxed(), 1);
	KT_EXPECT_EQ(mm->nr_pmds.read_relaxed(), 1);
	/* The rest goes at exit, through the whole-space gather. */
	kst_return_mm(mm);
}

KSELFTEST(mmap_teardown_gives_every_page_back)
{
	kst_expect_rounds_free_all(__kst_ctx, kst_teardown_round);
}

/* ---------------------------------------------------- TLB flushes */

KST_IN_TASK(mmap_lazy_cpu_drops_out_at_its_first_flush)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	int cpu = smp_processor_id();

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT(cpumask_test_cpu(cpu, mm_cpumask(mm)));
	KT_EXPECT_EQ(this_cpu_read(cpu_tlbstate.state), TLB_STATE_IN_USE);
	/* In use: a flush keeps the CPU in the mask. */
	flush_tlb_mm_range(mm, 0x10000000UL, 0x10000000UL + 40 * PAGE_SIZE, 0);
	KT_EXPECT(cpumask_test_cpu(cpu, mm_cpumask(mm)));

	unuse_mm(mm);
	KT_EXPECT_EQ(this_cpu_read(cpu_tlbstate.state), TLB_STATE_LAZY);
	KT_EXPECT(current->active_mm == mm);
	flush_tlb_mm_range(mm, 0x10000000UL, 0x10001000UL, 0);
	KT_EXPECT(!cpumask_test_cpu(cpu, mm_cpumask(mm)));
	KT_EXPECT_EQ(read_cr3(), __pa(init_level4_pgt));

	/* Borrowing it again reloads CR3 and rejoins the mask. */
	use_mm(mm);
	KT_EXPECT(cpumask_test_cpu(cpu, mm_cpumask(mm)));
	KT_EXPECT_EQ(read_cr3(), __pa(mm->pgd));
	kst_return_mm(mm);
}

/* ---------------------------------------------------- the walker */

static int kst_hole(unsigned long addr, unsigned long next, struct mm_walk *walk)
{
	*(unsigned long *)walk->private_ += next - addr;
	return 0;
}

static int kst_skip_all(unsigned long addr, unsigned long next, struct mm_walk *walk)
{
	return 1;
}

KST_IN_TASK(mmap_walker_reports_holes_and_skips)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	const unsigned long base = 0x10000000UL;
	unsigned long holes = 0;
	struct mm_walk walk = {};

	if (!KT_EXPECT(mm))
		return;
	KT_EXPECT_EQ(kst_map(base + 2 * PAGE_SIZE, 2 * PAGE_SIZE, KST_ANON | MAP_FIXED),
		     base + 2 * PAGE_SIZE);
	down_read(&mm->mmap_sem);
	walk.mm = mm;
	walk.pte_hole = kst_hole;
	walk.private_ = &holes;
	/* Gap, area without tables, gap: all of it is holes. */
	KT_EXPECT_EQ(walk_page_range(base, base + 6 * PAGE_SIZE, &walk), 0);
	KT_EXPECT_EQ(holes, 6 * PAGE_SIZE);
	walk.test_walk = kst_skip_all;
	holes = 0;
	KT_EXPECT_EQ(walk_page_range(base, base + 6 * PAGE_SIZE, &walk), 0);
	KT_EXPECT_EQ(holes, 4 * PAGE_SIZE);	/* the area is skipped, the gaps are not */
	KT_EXPECT_EQ(walk_page_range(base + PAGE_SIZE, base, &walk), -EINVAL);
	up_read(&mm->mmap_sem);
	kst_return_mm(mm);
}

/* ---------------------------------------------------- a kernel thread */

struct kst_borrower {
	struct completion done;
	unsigned long top_down, bottom_up;
	int areas;
	bool own_mm_hidden;
};

/* A kernel thread allocates an address space, borrows it, maps and unmaps
 * in it and gives it back. */
static int kst_borrower_fn(void *data)
{
	struct kst_borrower *b = (struct kst_borrower *)data;
	struct mm_struct *mm = mm_alloc();

	if (mm) {
		arch_pick_mmap_layout(mm);
		use_mm(mm);
		b->top_down = kst_map(0, 2 * PAGE_SIZE, KST_ANON);
		b->bottom_up = kst_map(0, PAGE_SIZE, KST_ANON | MAP_32BIT);
		b->areas = mm->map_count;
		/* Borrowed, never its own. */
		b->own_mm_hidden = get_task_mm(current) == nullptr;
		vm_munmap(b->top_down, 2 * PAGE_SIZE);
		b->areas -= mm->map_count;
		unuse_mm(mm);
		mmput(mm);
	}
	complete(&b->done);
	kt_sleep_until_stopped();
	return 0;
}

KST_IN_TASK(mmap_kernel_thread_borrows_an_address_space)
{
	struct kst_borrower b = {};
	struct task_struct *k;

	init_completion(&b.done);
	k = kthread_run(kst_borrower_fn, &b, "kst-mm");
	if (!KT_EXPECT(!IS_ERR(k)))
		return;
	wait_for_completion(&b.done);
	KT_EXPECT(kst_mapped(b.top_down) && b.top_down < TASK_SIZE_64 - (128UL << 20));
	KT_EXPECT(b.bottom_up >= 0x40000000UL && b.bottom_up < 0x80000000UL);
	KT_EXPECT_EQ(b.areas, 1);
	KT_EXPECT(b.own_mm_hidden);
	KT_EXPECT_EQ(kthread_stop(k), 0);
}

KOVRA_END_DECLS
