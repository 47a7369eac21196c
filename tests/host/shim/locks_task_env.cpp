/* Host threads as tasks for the sleeping locks: each thread gets a task
 * record of its own on first use, a task in a sleeping state blocks in
 * schedule() on a condition variable until a wake-up sets it running,
 * and every task counts as running on a CPU (so writers may spin). */
#include <condition_variable>
#include <mutex>
#include <stdlib.h>
/* After the standard headers: the kernel's "current" is a macro. */
#include <kovra/sched.h>

namespace kovra {

namespace {

struct host_task {
	struct task_struct task;
	std::mutex m;
	std::condition_variable cv;
};

/* Never freed: a waker may still hold a record after its thread ended. */
host_task host_tasks[64];
int host_next_task;
thread_local host_task *host_current;

host_task *host_of(struct task_struct *p)
{
	return reinterpret_cast<host_task *>(p);
}

} // namespace

struct task_struct *get_current(void)
{
	if (!host_current) {
		int n = __atomic_fetch_add(&host_next_task, 1, __ATOMIC_SEQ_CST);

		if (n >= 64)
			abort();
		host_current = &host_tasks[n];
		host_current->task.on_cpu = 1;
		host_current->task.prio = 120;
		host_current->task.usage.set(1 << 20);
	}
	return &host_current->task;
}

void __put_task_struct(struct task_struct *t) {}

int _cond_resched(void)
{
	return 0;
}

void schedule(void)
{
	host_task *h = host_of(current);
	std::unique_lock<std::mutex> l(h->m);

	/* A sleeper with a signal that counts for its state is not put to
	 * sleep, as __schedule does. */
	if (signal_pending_state(h->task.state, &h->task)) {
		h->task.state = TASK_RUNNING;
		return;
	}
	while (__atomic_load_n(&h->task.state, __ATOMIC_SEQ_CST) != TASK_RUNNING)
		h->cv.wait(l);
}

void schedule_preempt_disabled(void)
{
	schedule();
}

long schedule_timeout(long timeout)
{
	schedule();
	return timeout;
}

int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
{
	host_task *h = host_of(p);
	std::lock_guard<std::mutex> l(h->m);

	if (!(__atomic_load_n(&p->state, __ATOMIC_SEQ_CST) & state))
		return 0;
	__atomic_store_n(&p->state, (long)TASK_RUNNING, __ATOMIC_SEQ_CST);
	h->cv.notify_one();
	return 1;
}

int wake_up_process(struct task_struct *p)
{
	return try_to_wake_up(p, TASK_NORMAL, 0);
}

int wake_up_state(struct task_struct *p, unsigned int state)
{
	return try_to_wake_up(p, state, 0);
}

void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	struct wake_q_node *node = &task->wake_q;
	struct wake_q_node *expected = nullptr;

	if (!__atomic_compare_exchange_n(&node->next, &expected, WAKE_Q_TAIL, false,
					 __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		return;
	*head->lastp = node;
	head->lastp = &node->next;
}

void wake_up_q(struct wake_q_head *head)
{
	struct wake_q_node *node = head->first;

	while (node != WAKE_Q_TAIL) {
		struct task_struct *task = container_of(node, struct task_struct, wake_q);

		node = node->next;
		__atomic_store_n(&task->wake_q.next, (struct wake_q_node *)nullptr, __ATOMIC_SEQ_CST);
		wake_up_process(task);
	}
}

} // namespace kovra
