/* Which stack an address lies on: the task's, this CPU's interrupt stack,
 * or one of its four exception stacks. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>

KOVRA_BEGIN_DECLS

DECLARE_PER_CPU(unsigned long *, irq_stack_ptr);

const char *const exception_stack_names[N_EXCEPTION_STACKS] = { "#DF", "NMI", "#DB", "#MC" };
const unsigned int exception_stack_sizes[N_EXCEPTION_STACKS] = {
	EXCEPTION_STKSZ, EXCEPTION_STKSZ, DEBUG_STKSZ, EXCEPTION_STKSZ,
};

void stack_type_str(enum stack_type type, const char **begin, const char **end)
{
	if (type == STACK_TYPE_IRQ) {
		*begin = "IRQ";
		*end = "EOI";
	} else if (type >= STACK_TYPE_EXCEPTION && type <= STACK_TYPE_EXCEPTION_LAST) {
		*begin = exception_stack_names[type - STACK_TYPE_EXCEPTION];
		*end = "EOE";
	} else {
		*begin = nullptr;
		*end = nullptr;
	}
}

bool in_task_stack(unsigned long *stack, struct task_struct *task, struct stack_info *info)
{
	unsigned long *begin = (unsigned long *)task_stack_page(task);
	unsigned long *end = begin + THREAD_SIZE / sizeof(long);

	if (stack < begin || stack >= end)
		return false;
	info->type = STACK_TYPE_TASK;
	info->begin = begin;
	info->end = end;
	info->next_sp = nullptr;
	return true;
}

static bool in_exception_stack(unsigned long *stack, struct stack_info *info)
{
	for (int k = 0; k < N_EXCEPTION_STACKS; k++) {
		unsigned long *end = (unsigned long *)this_cpu_read(orig_ist.ist[k]);
		unsigned long *begin = end - exception_stack_sizes[k] / sizeof(long);
		struct pt_regs *regs = (struct pt_regs *)end - 1;

		if (stack < begin || stack >= end)
			continue;
		info->type = (enum stack_type)(STACK_TYPE_EXCEPTION + k);
		info->begin = begin;
		info->end = end;
		/* The interrupted context's stack pointer. */
		info->next_sp = (unsigned long *)regs->sp;
		return true;
	}
	return false;
}

static bool in_irq_stack(unsigned long *stack, struct stack_info *info)
{
	unsigned long *end = this_cpu_read(irq_stack_ptr);
	unsigned long *begin = end - IRQ_STACK_SIZE / sizeof(long);

	/* The top itself counts: an empty interrupt stack. */
	if (stack < begin || stack > end)
		return false;
	info->type = STACK_TYPE_IRQ;
	info->begin = begin;
	info->end = end;
	/* The entry code keeps the interrupted stack pointer below the top. */
	info->next_sp = (unsigned long *)*(end - 1);
	return true;
}

int get_stack_info(unsigned long *stack, struct task_struct *task, struct stack_info *info,
		   unsigned long *visit_mask)
{
	if (!stack)
		goto unknown;
	if (!task)
		task = current;

	if (in_task_stack(stack, task, info))
		goto recursion_check;
	/* Only the running task can be on this CPU's other stacks. */
	if (task != current)
		goto unknown;
	if (in_exception_stack(stack, info))
		goto recursion_check;
	if (in_irq_stack(stack, info))
		goto recursion_check;
	goto unknown;

recursion_check:
	/* A corrupt chain would loop: each kind of stack is visited once. */
	if (visit_mask) {
		if (*visit_mask & (1UL << info->type))
			goto unknown;
		*visit_mask |= 1UL << info->type;
	}
	return 0;

unknown:
	info->type = STACK_TYPE_UNKNOWN;
	return -EINVAL;
}

KOVRA_END_DECLS
