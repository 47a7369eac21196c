/* Bit waits: sleeping until a bit of a word is clear (or taking it as a
 * lock), or until an atomic counter reaches zero, on the shared hashed
 * queues of bit_waitqueue.  Unrelated words share queues, so every wake
 * function here checks the key before it wakes anybody.
 */
#include <kovra/wait_bit.h>
#include <kovra/sched.h>
#include <kovra/jiffies.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

int wake_bit_function(wait_queue_t *wait, unsigned int mode, int sync, void *arg)
{
	struct wait_bit_key *key = (struct wait_bit_key *)arg;
	struct wait_bit_queue *wait_bit = container_of(wait, struct wait_bit_queue, wait);

	if (wait_bit->key.flags != key->flags || wait_bit->key.bit_nr != key->bit_nr ||
	    test_bit(key->bit_nr, (unsigned long *)key->flags))
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}
EXPORT_SYMBOL(wake_bit_function);

/* The bit is read without atomics: a waker clears it and issues a full
 * barrier before it looks for sleepers. */
int __wait_on_bit(wait_queue_head_t *wq, struct wait_bit_queue *q, wait_bit_action_f *action,
		  unsigned int mode)
{
	int ret = 0;

	do {
		prepare_to_wait(wq, &q->wait, (int)mode);
		if (test_bit(q->key.bit_nr, (unsigned long *)q->key.flags))
			ret = action(&q->key, (int)mode);
	} while (test_bit(q->key.bit_nr, (unsigned long *)q->key.flags) && !ret);
	finish_wait(wq, &q->wait);
	return ret;
}
EXPORT_SYMBOL(__wait_on_bit);

void init_wait_bit_queue(struct wait_bit_queue *q, void *word, int bit, wait_queue_func_t func)
{
	q->key.flags = word;
	q->key.bit_nr = bit;
	q->key.timeout = 0;
	q->wait.flags = 0;
	q->wait.private_ = current;
	q->wait.func = func;
	INIT_LIST_HEAD(&q->wait.task_list);
}

int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode)
{
	struct wait_bit_queue q;

	init_wait_bit_queue(&q, word, bit, wake_bit_function);
	return __wait_on_bit(bit_waitqueue(word, bit), &q, action, mode);
}
EXPORT_SYMBOL(out_of_line_wait_on_bit);

int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action,
				    unsigned int mode, unsigned long timeout)
{
	struct wait_bit_queue q;

	init_wait_bit_queue(&q, word, bit, wake_bit_function);
	q.key.timeout = jiffies + timeout;
	return __wait_on_bit(bit_waitqueue(word, bit), &q, action, mode);
}
EXPORT_SYMBOL_GPL(out_of_line_wait_on_bit_timeout);

/* Taking the bit wins over the action's error: a sleeper interrupted
 * just as the bit came free still owns it and must report success. */
int __wait_on_bit_lock(wait_queue_head_t *wq, struct wait_bit_queue *q,
		       wait_bit_action_f *action, unsigned int mode)
{
	for (;;) {
		int ret = 0;

		prepare_to_wait_exclusive(wq, &q->wait, (int)mode);
		if (test_bit(q->key.bit_nr, (unsigned long *)q->key.flags)) {
			ret = action(&q->key, (int)mode);
			if (ret)
				finish_wait(wq, &q->wait);
		}
		if (!test_and_set_bit(q->key.bit_nr, (unsigned long *)q->key.flags)) {
			if (!ret)
				finish_wait(wq, &q->wait);
			return 0;
		}
		if (ret)
			return ret;
	}
}
EXPORT_SYMBOL(__wait_on_bit_lock);

int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action,
				 unsigned int mode)
{
	struct wait_bit_queue q;

	init_wait_bit_queue(&q, word, bit, wake_bit_function);
	return __wait_on_bit_lock(bit_waitqueue(word, bit), &q, action, mode);
}
EXPORT_SYMBOL(out_of_line_wait_on_bit_lock);

void __wake_up_bit(wait_queue_head_t *wq, void *word, int bit)
{
	struct wait_bit_key key = { word, bit, 0 };

	if (waitqueue_active(wq))
		__wake_up(wq, TASK_NORMAL, 1, &key);
}
EXPORT_SYMBOL(__wake_up_bit);

void wake_up_bit(void *word, int bit)
{
	__wake_up_bit(bit_waitqueue(word, bit), word, bit);
}
EXPORT_SYMBOL(wake_up_bit);

/* A counter's queue is chosen from its address alone: bit 0 of the
 * address goes in as the bit number. */
static wait_queue_head_t *atomic_t_waitqueue(atomic_t *p)
{
	unsigned long addr = (unsigned long)p;

	return bit_waitqueue((void *)(addr & ~1UL), (int)(addr & 1));
}

int wake_atomic_t_function(wait_queue_t *wait, unsigned int mode, int sync, void *arg)
{
	struct wait_bit_key *key = (struct wait_bit_key *)arg;
	struct wait_bit_queue *wait_bit = container_of(wait, struct wait_bit_queue, wait);
	atomic_t *val = (atomic_t *)key->flags;

	if (wait_bit->key.flags != key->flags || wait_bit->key.bit_nr != key->bit_nr ||
	    val->read_relaxed() != 0)
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

static int __wait_on_atomic_t(wait_queue_head_t *wq, struct wait_bit_queue *q,
			      wait_atomic_t_action_f *action, unsigned int mode)
{
	atomic_t *val = (atomic_t *)q->key.flags;
	int ret = 0;

	do {
		prepare_to_wait(wq, &q->wait, (int)mode);
		if (val->read_relaxed() == 0)
			break;
		ret = action(val);
	} while (!ret && val->read_relaxed() != 0);
	finish_wait(wq, &q->wait);
	return ret;
}

int out_of_line_wait_on_atomic_t(atomic_t *counter, wait_atomic_t_action_f *action,
				 unsigned int mode)
{
	struct wait_bit_queue q;

	init_wait_bit_queue(&q, counter, WAIT_ATOMIC_T_BIT_NR, wake_atomic_t_function);
	return __wait_on_atomic_t(atomic_t_waitqueue(counter), &q, action, mode);
}
EXPORT_SYMBOL(out_of_line_wait_on_atomic_t);

void wake_up_atomic_t(atomic_t *counter)
{
	__wake_up_bit(atomic_t_waitqueue(counter), counter, WAIT_ATOMIC_T_BIT_NR);
}
EXPORT_SYMBOL(wake_up_atomic_t);

/* After one sleep: -EINTR when a signal counts for the sleep's mode. */
static int bit_wait_result(int mode)
{
	return signal_pending_state(mode, current) ? -EINTR : 0;
}

int bit_wait(struct wait_bit_key *key, int mode)
{
	(void)key;
	schedule();
	return bit_wait_result(mode);
}
EXPORT_SYMBOL(bit_wait);

int bit_wait_io(struct wait_bit_key *key, int mode)
{
	(void)key;
	io_schedule_timeout(MAX_SCHEDULE_TIMEOUT);
	return bit_wait_result(mode);
}
EXPORT_SYMBOL(bit_wait_io);

/* The deadline is absolute: once it passed, no sleep at all. */
static int bit_wait_until(struct wait_bit_key *key, int mode, long (*sleep)(long))
{
	unsigned long now = jiffies;

	if (time_after_eq(now, key->timeout))
		return -EAGAIN;
	sleep((long)(key->timeout - now));
	return bit_wait_result(mode);
}

int bit_wait_timeout(struct wait_bit_key *key, int mode)
{
	return bit_wait_until(key, mode, schedule_timeout);
}
EXPORT_SYMBOL_GPL(bit_wait_timeout);

int bit_wait_io_timeout(struct wait_bit_key *key, int mode)
{
	return bit_wait_until(key, mode, io_schedule_timeout);
}
EXPORT_SYMBOL_GPL(bit_wait_io_timeout);

KOVRA_END_DECLS
