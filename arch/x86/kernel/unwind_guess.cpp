/* The scanning unwinder: every word on the stack that is a kernel text
 * address is taken for a return address. */
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>

KOVRA_BEGIN_DECLS

unsigned long unwind_get_return_address(struct unwind_state *state)
{
	unsigned long addr;

	if (unwind_done(state))
		return 0;
	addr = *state->sp;
	return ftrace_graph_ret_addr(state->task, &state->graph_idx, addr, state->sp);
}

bool unwind_next_frame(struct unwind_state *state)
{
	struct stack_info *info = &state->stack_info;

	if (unwind_done(state))
		return false;

	do {
		for (state->sp++; state->sp < info->end; state->sp++) {
			if (__kernel_text_address(*state->sp))
				return true;
		}
		state->sp = (unsigned long *)((unsigned long)info->next_sp & ~7UL);
	} while (!get_stack_info(state->sp, state->task, info, &state->stack_mask));

	return false;
}

void __unwind_start(struct unwind_state *state, struct task_struct *task, struct pt_regs *regs,
		    unsigned long *first_frame)
{
	memset(state, 0, sizeof(*state));
	state->task = task;
	state->sp = first_frame;

	get_stack_info(first_frame, state->task, &state->stack_info, &state->stack_mask);

	if (!unwind_done(state) &&
	    (first_frame < state->stack_info.begin || first_frame >= state->stack_info.end ||
	     !__kernel_text_address(*first_frame)))
		unwind_next_frame(state);
}

KOVRA_END_DECLS
