/*
 * A process's command line as its memory holds it, and whether an area is
 * the current thread's stack.
 */
#include <kovra/kernel.h>
#include <kovra/gup.h>
#include <kovra/memory_remap.h>
#include <kovra/mm.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/sched_mm.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

int get_cmdline(struct task_struct *task, char *buffer, int buflen)
{
	int res = 0;
	unsigned int len;
	struct mm_struct *mm = get_task_mm(task);
	unsigned long arg_start, arg_end, env_start, env_end;

	if (!mm)
		goto out;
	if (!mm->arg_end)
		goto out_mm;	/* the program is not set up yet */

	down_read(&mm->mmap_sem);
	arg_start = mm->arg_start;
	arg_end = mm->arg_end;
	env_start = mm->env_start;
	env_end = mm->env_end;
	up_read(&mm->mmap_sem);

	len = (unsigned int)(arg_end - arg_start);
	if (len > (unsigned int)buflen)
		len = (unsigned int)buflen;
	res = access_process_vm(task, arg_start, buffer, (int)len, GUP_FORCE);

	/* The program overwrote its arguments (a process title): the string
	 * may run on into the environment. */
	if (res > 0 && buffer[res - 1] != '\0' && len < (unsigned int)buflen) {
		len = (unsigned int)strnlen(buffer, (size_t)res);
		if ((int)len < res) {
			res = (int)len;
		} else {
			len = (unsigned int)(env_end - env_start);
			if (len > (unsigned int)(buflen - res))
				len = (unsigned int)(buflen - res);
			res += access_process_vm(task, env_start, buffer + res, (int)len, GUP_FORCE);
			res = (int)strnlen(buffer, (size_t)res);
		}
	}
out_mm:
	mmput(mm);
out:
	return res;
}

bool vma_is_stack_for_current(struct vm_area_struct *vma)
{
	unsigned long sp = KSTK_ESP(current);

	return vma->vm_start <= sp && vma->vm_end >= sp;
}

KOVRA_END_DECLS
