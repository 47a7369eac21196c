/* The user-mode runner of the self-tests (see user_mode.h). */
#include <kovra/kernel.h>
#include <kovra/gfp.h>
#include <kovra/kdebug.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mmu_notifier.h>
#include <kovra/notifier.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <uapi/kovra/mman.h>
#include <asm/desc.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include "kst_mm.h"
#include "sched_tasks.h"
#include "user_mode.h"

#define X86_TRAP_UD 6

KOVRA_BEGIN_DECLS

namespace {

struct kst_user *kst_user_active;
struct task_struct *kst_user_task;

/* Puts a fresh page with the given contents at addr, in the area mapped
 * there, as a fault would; writable pages are mapped writable at once. */
bool kst_user_page(struct mm_struct *mm, unsigned long addr, const void *src, unsigned int len,
		   bool writable)
{
	struct vm_area_struct *vma = find_vma(mm, addr);
	struct page *page;
	unsigned long prot;

	if (!vma)
		return false;
	page = alloc_page(GFP_KERNEL | __GFP_ZERO);
	if (!page)
		return false;
	if (src)
		memcpy(page_address(page), src, len);
	prot = pgprot_val(vma->vm_page_prot);
	if (writable)
		prot |= _PAGE_RW | _PAGE_DIRTY;
	if (!kst_install_page(mm, addr, page, __pgprot(prot))) {
		__free_page(page);
		return false;
	}
	return true;
}

int kst_user_thread(void *arg)
{
	struct kst_user *u = (struct kst_user *)arg;
	struct mm_struct *mm = u->mm;
	struct pt_regs *regs = current_pt_regs();

	use_mm(mm);
	if (vm_mmap(nullptr, KST_USER_CODE, KST_USER_PAGE, PROT_READ | PROT_EXEC,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0) != KST_USER_CODE ||
	    vm_mmap(nullptr, KST_USER_DATA, KST_USER_PAGE, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0) != KST_USER_DATA ||
	    !kst_user_page(mm, KST_USER_CODE, u->code, u->code_len, false) ||
	    !kst_user_page(mm, KST_USER_DATA, u->data, u->data_len, true)) {
		/* Nothing reaches user mode: the run ends here. */
		unuse_mm(mm);
		u->trapnr = -1;
		u->done = 1;
		do_exit(0);
	}

	memset(regs, 0, sizeof(*regs));
	regs->ip = KST_USER_CODE;
	regs->cs = u->compat ? __USER32_CS : __USER_CS;
	regs->ss = __USER_DS;
	regs->sp = KST_USER_DATA + KST_USER_PAGE - 64;
	regs->flags = X86_EFLAGS_IF;
	if (u->compat) {
		/* 32-bit code addresses memory through DS and ES. */
		__asm__ __volatile__("movl %k0, %%ds\n\tmovl %k0, %%es" ::"r"((unsigned int)__USER_DS));
	}
	if (u->prepare)
		u->prepare(u);
	kst_user_task = current;
	/* Returning takes the kernel thread to user mode at regs. */
	return 0;
}

/* The program's UD2: keep what the test wants and end the task. */
int kst_user_die(struct notifier_block *nb, unsigned long val, void *data)
{
	struct die_args *args = (struct die_args *)data;
	struct kst_user *u = kst_user_active;

	if (val != DIE_TRAP || !u || current != kst_user_task || !user_mode(args->regs))
		return NOTIFY_DONE;
	u->regs = *args->regs;
	u->trapnr = args->trapnr;
	if (copy_from_user(u->data_out, (const void __user *)KST_USER_DATA, KST_USER_PAGE))
		memset(u->data_out, 0, sizeof(u->data_out));
	kst_user_task = nullptr;
	if (u->at_end)
		u->at_end(u);
	unuse_mm(u->mm);
	/* Back to the kernel's own segments for what remains of the task. */
	__asm__ __volatile__("movl %k0, %%ds\n\tmovl %k0, %%es" ::"r"(0u));
	u->done = 1;
	do_exit(0);
}

struct notifier_block kst_user_nb = { kst_user_die, nullptr, 0 };

} // namespace

bool kst_run_user(struct kst_user *u)
{
	bool ok;

	u->done = 0;
	u->trapnr = 0;
	u->mm = mm_alloc();
	if (!u->mm)
		return false;
	arch_pick_mmap_layout(u->mm);
	kst_user_active = u;
	register_die_notifier(&kst_user_nb);
	ok = kernel_thread(kst_user_thread, u, 0) > 0 && kst_wait_tasks(&u->done, 1);
	unregister_die_notifier(&kst_user_nb);
	kst_user_active = nullptr;
	if (ok)
		mmput(u->mm);
	return ok && u->trapnr == X86_TRAP_UD;
}

KOVRA_END_DECLS
