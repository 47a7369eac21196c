/* Compiled to assembly only, never linked: each DEFINE leaves a marker line
 * "->NAME value" that the build turns into <asm/asm-offsets.h>, so the entry
 * code always agrees with the records the compiler lays out. */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <asm/processor.h>

#define DEFINE(sym, val) asm volatile("\n.ascii \"->" #sym " %c0\"" : : "i"(val))

/* Kept although nothing calls it: only its assembly is read. */
static __used void asm_offsets(void)
{
	DEFINE(TASK_threadsp, offsetof(struct task_struct, thread) + offsetof(struct thread_struct, sp));
	DEFINE(TASK_stack_canary, offsetof(struct task_struct, stack_canary));
}
