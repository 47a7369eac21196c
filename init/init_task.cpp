/* The first task: it runs start-up on the boot CPU and then becomes that
 * CPU's idle task.  Its stack is part of the image. */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/start.h>
#include <kovra/fs_struct.h>
#include <kovra/cred.h>
#include <kovra/nsproxy.h>
#include <kovra/fdtable.h>
#include <kovra/nsproxy.h>
#include <kovra/mm_types.h>
#include <kovra/export.h>
#include <asm/page.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

#define ALL_CPUS { { ~0UL, ~0UL, ~0UL, ~0UL, ~0UL, ~0UL, ~0UL, ~0UL } }
static_assert(sizeof(cpumask_t) == 8 * sizeof(unsigned long));

struct task_struct init_task = {
	.thread_info = { 0 },
	.state = TASK_RUNNING,
	.stack = init_thread_union,
	.usage = { 2 },
	.stack_refcount = { 1 },
	.flags = PF_KTHREAD,
	.prio = MAX_PRIO - 20,
	.static_prio = MAX_PRIO - 20,
	.normal_prio = MAX_PRIO - 20,
	.se = { .group_node = LIST_HEAD_INIT(init_task.se.group_node) },
	.rt = { .run_list = LIST_HEAD_INIT(init_task.rt.run_list), .time_slice = 25 },
	.policy = SCHED_NORMAL,
	.nr_cpus_allowed = NR_CPUS,
	.cpus_allowed = ALL_CPUS,
	.pushable_tasks = PLIST_NODE_INIT(init_task.pushable_tasks, MAX_PRIO),
	.active_mm = &init_mm,
	.real_parent = &init_task,
	.parent = &init_task,
	.children = LIST_HEAD_INIT(init_task.children),
	.sibling = LIST_HEAD_INIT(init_task.sibling),
	.comm = INIT_TASK_COMM,
	.pending = { .list = LIST_HEAD_INIT(init_task.pending.list), .signal = 0 },
	.alloc_lock = __SPIN_LOCK_UNLOCKED(init_task.alloc_lock),
	.real_cred = &init_cred,
	.cred = &init_cred,
	.fs = &init_fs,
	.files = &init_files,
	.nsproxy = &init_nsproxy,
	.pi_lock = __RAW_SPIN_LOCK_UNLOCKED(init_task.pi_lock),
	.thread = {
		.sp0 = (unsigned long)init_thread_union + THREAD_SIZE,
		.addr_limit = { TASK_SIZE_MAX },
	},
};
EXPORT_SYMBOL(init_task);

KOVRA_END_DECLS
