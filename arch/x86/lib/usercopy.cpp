/* A user copy that is safe in NMI and interrupt context: page faults are
 * off, so a missing page ends the copy instead of sleeping. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/uaccess.h>
#include <asm/processor.h>
#include <asm/uaccess.h>
#include <kovra/sched.h>
#include <uapi/kovra/personality.h>


KOVRA_BEGIN_DECLS

static unsigned long nmi_task_size(void)
{
	struct task_struct *tsk = current;

	if (!test_tsk_thread_flag(tsk, TIF_ADDR32))
		return TASK_SIZE_MAX;
	return (task_personality(tsk) & ADDR_LIMIT_3GB) ? IA32_PAGE_OFFSET_3GB : IA32_PAGE_OFFSET;
}

unsigned long copy_from_user_nmi(void *to, const void __user *from, unsigned long n)
{
	unsigned long ret;

	if (__range_not_ok((unsigned long)from, n, nmi_task_size()))
		return n;

	pagefault_disable();
	__check_object_size(to, n, false);
	ret = copy_user_generic(to, (const void *)from, (unsigned)n);
	pagefault_enable();
	return ret;
}

KOVRA_END_DECLS
