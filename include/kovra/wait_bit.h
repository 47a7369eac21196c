/* Waiting for one bit of any word (page flags, buffer flags, inode state)
 * or for an atomic counter to reach zero, without a queue in the object:
 * the sleepers of all words share a hashed table of wait queues, and the
 * wake functions check the key because unrelated words share queues.
 *
 * The waker clears the bit (or drops the counter to zero), issues a full
 * barrier, then calls wake_up_bit (wake_up_atomic_t): the test for
 * sleepers is made without the queue's lock.
 */
#ifndef KOVRA_WAIT_BIT_H
#define KOVRA_WAIT_BIT_H

#include <kovra/wait.h>
#include <kovra/bitops.h>

struct wait_bit_key {
	void *flags;		/* the word holding the bit, or the counter */
	int bit_nr;		/* -1 for a counter wait */
	unsigned long timeout;	/* absolute jiffies for the timeout actions */
};

struct wait_bit_queue {
	struct wait_bit_key key;
	wait_queue_t wait;
};

#define WAIT_ATOMIC_T_BIT_NR -1

/* Sleeps once; 0 to test the bit again, else an error that ends the wait. */
typedef int wait_bit_action_f(struct wait_bit_key *key, int mode);
typedef int wait_atomic_t_action_f(atomic_t *counter);

KOVRA_BEGIN_DECLS
int __wait_on_bit(wait_queue_head_t *wq, struct wait_bit_queue *q, wait_bit_action_f *action,
		  unsigned int mode);
int __wait_on_bit_lock(wait_queue_head_t *wq, struct wait_bit_queue *q,
		       wait_bit_action_f *action, unsigned int mode);
int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode);
int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action,
				    unsigned int mode, unsigned long timeout);
int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action,
				 unsigned int mode);
int out_of_line_wait_on_atomic_t(atomic_t *counter, wait_atomic_t_action_f *action,
				 unsigned int mode);

int bit_wait(struct wait_bit_key *key, int mode);
int bit_wait_io(struct wait_bit_key *key, int mode);
int bit_wait_timeout(struct wait_bit_key *key, int mode);
int bit_wait_io_timeout(struct wait_bit_key *key, int mode);

int wake_bit_function(wait_queue_t *wait, unsigned int mode, int sync, void *key);
int wake_atomic_t_function(wait_queue_t *wait, unsigned int mode, int sync, void *key);

/* Makes q the current task's waiter for bit of word, woken by func
 * (wake_bit_function for a bit, wake_atomic_t_function for a counter). */
void init_wait_bit_queue(struct wait_bit_queue *q, void *word, int bit, wait_queue_func_t func);

void __wake_up_bit(wait_queue_head_t *wq, void *word, int bit);
void wake_up_bit(void *word, int bit);
void wake_up_atomic_t(atomic_t *counter);

/* The inline forms: test (or take) the bit first, sleep only when needed.
 * 0 once the bit is clear (or taken), else the action's error. */
static inline int wait_on_bit(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit(word, bit, bit_wait, mode);
}

static inline int wait_on_bit_io(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit(word, bit, bit_wait_io, mode);
}

/* -EAGAIN when the bit stayed set for timeout jiffies. */
static inline int wait_on_bit_timeout(unsigned long *word, int bit, unsigned int mode,
				      unsigned long timeout)
{
	if (!test_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit_timeout(word, bit, bit_wait_timeout, mode, timeout);
}

static inline int wait_on_bit_action(unsigned long *word, int bit, wait_bit_action_f *action,
				     unsigned int mode)
{
	if (!test_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit(word, bit, action, mode);
}

static inline int wait_on_bit_lock(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_and_set_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit_lock(word, bit, bit_wait, mode);
}

static inline int wait_on_bit_lock_io(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_and_set_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit_lock(word, bit, bit_wait_io, mode);
}

static inline int wait_on_bit_lock_action(unsigned long *word, int bit,
					  wait_bit_action_f *action, unsigned int mode)
{
	if (!test_and_set_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit_lock(word, bit, action, mode);
}

static inline int wait_on_atomic_t(atomic_t *val, wait_atomic_t_action_f *action,
				   unsigned int mode)
{
	if (val->read_relaxed() == 0)
		return 0;
	return out_of_line_wait_on_atomic_t(val, action, mode);
}
KOVRA_END_DECLS

#endif
