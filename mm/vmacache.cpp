/*
 * The per-thread cache of recently found areas.  Invalidation is one
 * increment of the address space's sequence number; a thread whose number
 * differs starts over with an empty cache, so only a wrap of the number
 * needs to visit other threads.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/mm.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/start.h>

#define VMACACHE_HASH(addr) (((addr) >> PAGE_SHIFT) & (VMACACHE_SIZE - 1))

KOVRA_BEGIN_DECLS

static void vmacache_clear(struct task_struct *tsk)
{
	memset(tsk->vmacache, 0, sizeof(tsk->vmacache));
}

void vmacache_flush_all(struct mm_struct *mm)
{
	struct task_struct *g = &init_task, *p;

	/* The only user resets its cache on the sequence change itself. */
	if (mm->mm_users.read_relaxed() == 1)
		return;
	/* mmap_sem held for writing keeps the threads from filling their
	 * caches meanwhile. */
	do {
		p = g;
		do {
			if (p->mm == mm)
				vmacache_clear(p);
			p = next_thread(p);
		} while (p != g);
		g = next_task(g);
	} while (g != &init_task);
}

/* Kernel threads borrowing an address space do not use the cache. */
static bool vmacache_valid_mm(struct mm_struct *mm)
{
	return current->mm == mm && !(current->flags & PF_KTHREAD);
}

static bool vmacache_valid(struct mm_struct *mm)
{
	struct task_struct *curr = current;

	if (!vmacache_valid_mm(mm))
		return false;
	if (curr->vmacache_seqnum != mm->vmacache_seqnum) {
		curr->vmacache_seqnum = mm->vmacache_seqnum;
		vmacache_clear(curr);
		return false;
	}
	return true;
}

struct vm_area_struct *vmacache_find(struct mm_struct *mm, unsigned long addr)
{
	if (!vmacache_valid(mm))
		return nullptr;
	for (unsigned int i = 0; i < VMACACHE_SIZE; i++) {
		struct vm_area_struct *vma = current->vmacache[i];

		if (!vma)
			continue;
		if (WARN_ON_ONCE(vma->vm_mm != mm))
			break;
		if (vma->vm_start <= addr && vma->vm_end > addr)
			return vma;
	}
	return nullptr;
}

void vmacache_update(unsigned long addr, struct vm_area_struct *newvma)
{
	if (vmacache_valid_mm(newvma->vm_mm))
		current->vmacache[VMACACHE_HASH(addr)] = newvma;
}

KOVRA_END_DECLS
