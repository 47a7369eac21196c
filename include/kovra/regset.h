/* Register sets: the slices of a stopped task's state that debuggers and
 * core dumps read and write, each with its get/set operations, and the
 * window copies those operations share. */
#ifndef KOVRA_REGSET_H
#define KOVRA_REGSET_H

#include <kovra/types.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <asm/uaccess.h>

struct task_struct;
struct user_regset;

typedef int user_regset_active_fn(struct task_struct *target, const struct user_regset *regset);
typedef int user_regset_get_fn(struct task_struct *target, const struct user_regset *regset,
			       unsigned int pos, unsigned int count, void *kbuf, void __user *ubuf);
typedef int user_regset_set_fn(struct task_struct *target, const struct user_regset *regset,
			       unsigned int pos, unsigned int count, const void *kbuf,
			       const void __user *ubuf);
typedef int user_regset_writeback_fn(struct task_struct *target,
				     const struct user_regset *regset, int immediate);

struct user_regset {
	user_regset_get_fn *get;
	user_regset_set_fn *set;
	user_regset_active_fn *active;
	user_regset_writeback_fn *writeback;
	unsigned int n;
	unsigned int size;
	unsigned int align;
	unsigned int bias;
	unsigned int core_note_type;
};

/* The register sets of one kind of task (a machine and its mode). */
struct user_regset_view {
	const char *name;
	const struct user_regset *regsets;
	unsigned int n;
	u32 e_flags;
	u16 e_machine;
	u8 ei_osabi;
};

/* Copies the part of [start_pos, end_pos) of data that the window
 * (*pos, *count) covers out to kbuf or ubuf, and advances the window. */
static inline int user_regset_copyout(unsigned int *pos, unsigned int *count, void **kbuf,
				      void __user **ubuf, const void *data, int start_pos,
				      int end_pos)
{
	if (*count == 0)
		return 0;
	if (*pos < (unsigned int)end_pos) {
		unsigned int copy = (end_pos < 0 || *count < (unsigned int)end_pos - *pos) ?
					    *count :
					    (unsigned int)end_pos - *pos;

		data = (const u8 *)data + (*pos - (unsigned int)start_pos);
		if (*kbuf) {
			memcpy(*kbuf, data, copy);
			*kbuf = (u8 *)*kbuf + copy;
		} else if (_copy_to_user(*ubuf, data, copy)) {
			return -EFAULT;
		} else {
			*ubuf = (u8 __user *)*ubuf + copy;
		}
		*pos += copy;
		*count -= copy;
	}
	return 0;
}

static inline int user_regset_copyin(unsigned int *pos, unsigned int *count, const void **kbuf,
				     const void __user **ubuf, void *data, int start_pos,
				     int end_pos)
{
	if (*count == 0)
		return 0;
	if (*pos < (unsigned int)end_pos) {
		unsigned int copy = (end_pos < 0 || *count < (unsigned int)end_pos - *pos) ?
					    *count :
					    (unsigned int)end_pos - *pos;

		data = (u8 *)data + (*pos - (unsigned int)start_pos);
		if (*kbuf) {
			memcpy(data, *kbuf, copy);
			*kbuf = (const u8 *)*kbuf + copy;
		} else if (_copy_from_user(data, *ubuf, copy)) {
			return -EFAULT;
		} else {
			*ubuf = (const u8 __user *)*ubuf + copy;
		}
		*pos += copy;
		*count -= copy;
	}
	return 0;
}

/* A tracer's transfer of size bytes at offset of set setno to or from
 * the user buffer data: -EOPNOTSUPP without the operation, -EFAULT for a
 * buffer outside the user range. */
static inline int copy_regset_to_user(struct task_struct *target,
				      const struct user_regset_view *view, unsigned int setno,
				      unsigned int offset, unsigned int size, void __user *data)
{
	const struct user_regset *regset = &view->regsets[setno];

	if (!regset->get)
		return -EOPNOTSUPP;
	if (!access_ok(data, size))
		return -EFAULT;
	return regset->get(target, regset, offset, size, nullptr, data);
}

static inline int copy_regset_from_user(struct task_struct *target,
					const struct user_regset_view *view, unsigned int setno,
					unsigned int offset, unsigned int size,
					const void __user *data)
{
	const struct user_regset *regset = &view->regsets[setno];

	if (!regset->set)
		return -EOPNOTSUPP;
	if (!access_ok(data, size))
		return -EFAULT;
	return regset->set(target, regset, offset, size, nullptr, data);
}

#endif
