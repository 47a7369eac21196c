/* Futexes: waiting and waking on 32-bit user words, requeueing, the
 * wake-op operation, priority-inheriting futex locks and robust lists. */
#ifndef KOVRA_FUTEX_H
#define KOVRA_FUTEX_H

#include <kovra/types.h>
#include <kovra/errno.h>
#include <uapi/kovra/futex.h>

struct inode;
struct mm_struct;
struct task_struct;
struct timespec;
struct compat_timespec;
struct compat_robust_list_head;

/* The identity of a futex word, compared field by field.  offset is the
 * word's offset in its page plus the key's kind. */
#define FUT_OFF_INODE		1	/* file page: an inode reference */
#define FUT_OFF_MMSHARED	2	/* shared anonymous: an mm_count reference */

union futex_key {
	struct {
		unsigned long pgoff;
		struct inode *inode;
		int offset;
	} shared;
	struct {
		unsigned long address;
		struct mm_struct *mm;
		int offset;
	} private_;
	struct {
		unsigned long word;
		void *ptr;
		int offset;
	} both;
};

#define FUTEX_KEY_INIT { .both = { 0, nullptr, 0 } }

/* The 32-bit robust list head: 4-byte pointers and offset. */
struct compat_robust_list_head {
	u32 next;
	s32 futex_offset;
	u32 list_op_pending;
};

static_assert(sizeof(struct robust_list_head) == 24);
static_assert(__builtin_offsetof(struct robust_list_head, futex_offset) == 8);
static_assert(__builtin_offsetof(struct robust_list_head, list_op_pending) == 16);
static_assert(sizeof(struct compat_robust_list_head) == 12);

/* The fields of an encoded wake-op operation. */
struct futex_op_fields {
	int op;
	int cmp;
	int oparg;
	int cmparg;
};

static inline int futex_sign_extend12(u32 v)
{
	return (int)(v << 20) >> 20;
}

/* A shift operand counts modulo 32, also when it is negative. */
static inline struct futex_op_fields futex_op_decode(u32 encoded_op)
{
	struct futex_op_fields f;

	f.op = (int)((encoded_op >> 28) & 7);
	f.cmp = (int)((encoded_op >> 24) & 15);
	f.oparg = futex_sign_extend12((encoded_op >> 12) & 0xfff);
	f.cmparg = futex_sign_extend12(encoded_op & 0xfff);
	if (encoded_op & ((u32)FUTEX_OP_OPARG_SHIFT << 28))
		f.oparg = (int)(1u << (f.oparg & 31));
	return f;
}

/* The word's new value: 0, or -ENOSYS for an unknown operation. */
static inline int futex_op_apply(int op, int oparg, u32 old, u32 *new_)
{
	switch (op) {
	case FUTEX_OP_SET:
		*new_ = (u32)oparg;
		return 0;
	case FUTEX_OP_ADD:
		*new_ = old + (u32)oparg;
		return 0;
	case FUTEX_OP_OR:
		*new_ = old | (u32)oparg;
		return 0;
	case FUTEX_OP_ANDN:
		*new_ = old & ~(u32)oparg;
		return 0;
	case FUTEX_OP_XOR:
		*new_ = old ^ (u32)oparg;
		return 0;
	default:
		return -ENOSYS;
	}
}

/* The signed comparison of the old value with the argument: 1, 0, or
 * -ENOSYS for an unknown comparison. */
static inline int futex_op_compare(int cmp, int oldval, int cmparg)
{
	switch (cmp) {
	case FUTEX_OP_CMP_EQ:
		return oldval == cmparg;
	case FUTEX_OP_CMP_NE:
		return oldval != cmparg;
	case FUTEX_OP_CMP_LT:
		return oldval < cmparg;
	case FUTEX_OP_CMP_LE:
		return oldval <= cmparg;
	case FUTEX_OP_CMP_GT:
		return oldval > cmparg;
	case FUTEX_OP_CMP_GE:
		return oldval >= cmparg;
	default:
		return -ENOSYS;
	}
}

KOVRA_BEGIN_DECLS
/* 1 when the processor's compare-and-exchange on user words works; the PI
 * and robust operations need it. */
extern int futex_cmpxchg_enabled;

/* The key of a futex word (shared: a page lookup and a reference; write:
 * the word must be writable): 0, -EINVAL or -EFAULT. */
int get_futex_key(u32 __user *uaddr, int fshared, union futex_key *key, int rw);
void put_futex_key(union futex_key *key);
/* The bucket index of a key in a table of hashsize buckets. */
unsigned long futex_hash_index(const union futex_key *key, unsigned long hashsize);

long sys_futex(u32 __user *uaddr, int op, u32 val, struct timespec __user *utime,
	       u32 __user *uaddr2, u32 val3);
long compat_sys_futex(u32 __user *uaddr, int op, u32 val, struct compat_timespec __user *utime,
		      u32 __user *uaddr2, u32 val3);
/* timeout: an absolute time, or null. */
long do_futex(u32 __user *uaddr, int op, u32 val, ktime_t *timeout, u32 __user *uaddr2, u32 val2,
	      u32 val3);

long sys_set_robust_list(struct robust_list_head __user *head, size_t len);
long sys_get_robust_list(int pid, struct robust_list_head __user *__user *head_ptr,
			 size_t __user *len_ptr);
long compat_sys_set_robust_list(struct compat_robust_list_head __user *head, u32 len);
long compat_sys_get_robust_list(int pid, u32 __user *head_ptr, u32 __user *len_ptr);

/* The exit-time clean-up of a thread (mm_release). */
void exit_robust_list(struct task_struct *curr);
void compat_exit_robust_list(struct task_struct *curr);
void exit_pi_state_list(struct task_struct *curr);
/* Marks one futex of the dead task: 0, or -1 when the word cannot be
 * read or made writable. */
int handle_futex_death(u32 __user *uaddr, struct task_struct *curr, int pi);
KOVRA_END_DECLS

#endif
