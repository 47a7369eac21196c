/* Kernel stacks: their kinds, walking them, and saved stack traces. */
#ifndef ASM_STACKTRACE_H
#define ASM_STACKTRACE_H

#include <kovra/types.h>

struct pt_regs;
struct task_struct;

enum stack_type {
	STACK_TYPE_UNKNOWN = 0,
	STACK_TYPE_TASK,
	STACK_TYPE_IRQ,
	STACK_TYPE_SOFTIRQ,
	STACK_TYPE_EXCEPTION,
	STACK_TYPE_EXCEPTION_LAST = STACK_TYPE_EXCEPTION + 3,
};
static_assert(STACK_TYPE_EXCEPTION == 4 && STACK_TYPE_EXCEPTION_LAST == 7);

struct stack_info {
	enum stack_type type;
	unsigned long *begin, *end;	/* end exclusive */
	unsigned long *next_sp;		/* where the stack it was entered from continues */
};

/* The state of the scanning ("guess") unwinder. */
struct unwind_state {
	struct stack_info stack_info;
	unsigned long stack_mask;
	struct task_struct *task;
	int graph_idx;
	unsigned long *sp;
};

struct stack_trace {
	unsigned int nr_entries, max_entries;
	unsigned long *entries;
	int skip;
};

/* A frame of a user stack as frame pointers link it. */
struct stack_frame_user {
	const void __user *next_fp;
	unsigned long ret_addr;
};
static_assert(sizeof(struct stack_frame_user) == 16);

KOVRA_BEGIN_DECLS
extern const char *const exception_stack_names[4];
extern const unsigned int exception_stack_sizes[4];
extern int kstack_depth_to_print;
extern unsigned int code_bytes;

int get_stack_info(unsigned long *stack, struct task_struct *task, struct stack_info *info,
		   unsigned long *visit_mask);
bool in_task_stack(unsigned long *stack, struct task_struct *task, struct stack_info *info);
void stack_type_str(enum stack_type type, const char **begin, const char **end);

void __unwind_start(struct unwind_state *state, struct task_struct *task, struct pt_regs *regs,
		    unsigned long *first_frame);
bool unwind_next_frame(struct unwind_state *state);
unsigned long unwind_get_return_address(struct unwind_state *state);
static inline bool unwind_done(const struct unwind_state *state)
{
	return state->stack_info.type == STACK_TYPE_UNKNOWN;
}

void show_stack(struct task_struct *task, unsigned long *sp);
void show_stack_regs(struct pt_regs *regs);
void show_stack_log_lvl(struct task_struct *task, struct pt_regs *regs, unsigned long *sp,
			const char *log_lvl);
void show_trace_log_lvl(struct task_struct *task, struct pt_regs *regs, unsigned long *stack,
			const char *log_lvl);

void save_stack_trace(struct stack_trace *trace);
void save_stack_trace_regs(struct pt_regs *regs, struct stack_trace *trace);
void save_stack_trace_tsk(struct task_struct *tsk, struct stack_trace *trace);
void save_stack_trace_user(struct stack_trace *trace);
/* One "%pS" line per entry, indented by spaces + 1 columns. */
void print_stack_trace(struct stack_trace *trace, int spaces);
/* The same lines into buf; returns the length all of them need. */
int snprint_stack_trace(char *buf, size_t size, struct stack_trace *trace, int spaces);

/* Services of other subsystems the walks use. */
int __kernel_text_address(unsigned long addr);
unsigned long ftrace_graph_ret_addr(struct task_struct *task, int *idx, unsigned long ret,
				    unsigned long *retp);
int in_sched_functions(unsigned long addr);
void *try_get_task_stack(struct task_struct *tsk);
void put_task_stack(struct task_struct *tsk);
KOVRA_END_DECLS

#endif
