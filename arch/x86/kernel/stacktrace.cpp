/* Saved stack traces of the kernel stack and, through frame pointers, of
 * the user stack. */
#include <kovra/kernel.h>
#include <kovra/uaccess.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

/* False once the trace is full. */
static bool save_stack_address(struct stack_trace *trace, unsigned long addr, bool nosched)
{
	if (nosched && in_sched_functions(addr))
		return true;
	if (trace->skip > 0) {
		trace->skip--;
		return true;
	}
	if (trace->nr_entries >= trace->max_entries)
		return false;
	trace->entries[trace->nr_entries++] = addr;
	return true;
}

static void __save_stack_trace(struct stack_trace *trace, struct task_struct *task,
			       struct pt_regs *regs, bool nosched)
{
	struct unwind_state state;
	unsigned long *first;

	if (regs)
		save_stack_address(trace, regs->ip, nosched);

	if (regs)
		first = (unsigned long *)regs->sp;
	else if (task == current)
		first = (unsigned long *)__builtin_frame_address(0);
	else
		first = (unsigned long *)task_thread(task)->sp;

	for (__unwind_start(&state, task, regs, first); !unwind_done(&state);
	     unwind_next_frame(&state)) {
		unsigned long addr = unwind_get_return_address(&state);

		if (!addr || !save_stack_address(trace, addr, nosched))
			break;
	}

	if (trace->nr_entries < trace->max_entries)
		trace->entries[trace->nr_entries++] = ~0UL;
}

void save_stack_trace(struct stack_trace *trace)
{
	__save_stack_trace(trace, current, nullptr, false);
}

void save_stack_trace_regs(struct pt_regs *regs, struct stack_trace *trace)
{
	__save_stack_trace(trace, current, regs, false);
}

void save_stack_trace_tsk(struct task_struct *tsk, struct stack_trace *trace)
{
	if (!try_get_task_stack(tsk))
		return;
	__save_stack_trace(trace, tsk, nullptr, true);
	put_task_stack(tsk);
}

/* Reads a frame of the user stack with page faults off: 0 or -EFAULT. */
static int copy_stack_frame(const void __user *fp, struct stack_frame_user *frame)
{
	int ret = 0;

	if (!access_ok(fp, sizeof(*frame)))
		return 0;
	pagefault_disable();
	if (__copy_from_user_inatomic(frame, fp, sizeof(*frame)))
		ret = 0;
	else
		ret = 1;
	pagefault_enable();
	return ret;
}

static void __save_stack_trace_user(struct stack_trace *trace)
{
	const struct pt_regs *regs =
		(const struct pt_regs *)((unsigned long)task_stack_page(current) + THREAD_SIZE) - 1;
	const void __user *fp = (const void __user *)regs->bp;

	if (trace->nr_entries < trace->max_entries)
		trace->entries[trace->nr_entries++] = regs->ip;

	while (trace->nr_entries < trace->max_entries) {
		struct stack_frame_user frame = {};

		if (!copy_stack_frame(fp, &frame))
			break;
		if ((unsigned long)fp < regs->sp)
			break;
		if (frame.ret_addr)
			trace->entries[trace->nr_entries++] = frame.ret_addr;
		if (fp == frame.next_fp)
			break;
		fp = frame.next_fp;
	}
}

void save_stack_trace_user(struct stack_trace *trace)
{
	/* Only a task with an address space has a user stack. */
	if (task_has_mm(current))
		__save_stack_trace_user(trace);
	if (trace->nr_entries < trace->max_entries)
		trace->entries[trace->nr_entries++] = ~0UL;
}

KOVRA_END_DECLS
