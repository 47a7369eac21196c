/* The header every namespace type shares, and the operations through
 * which namespace files reach a type. */
#ifndef KOVRA_PROC_NS_H
#define KOVRA_PROC_NS_H

#include <kovra/types.h>

struct task_struct;
struct nsproxy;
struct user_namespace;
struct proc_ns_operations;

struct ns_common {
	atomic_long_t stashed;
	const struct proc_ns_operations *ops;
	unsigned int inum;
};

struct proc_ns_operations {
	const char *name;
	int type;
	struct ns_common *(*get)(struct task_struct *task);
	void (*put)(struct ns_common *ns);
	int (*install)(struct nsproxy *nsproxy, struct ns_common *ns);
	struct user_namespace *(*owner)(struct ns_common *ns);
	struct ns_common *(*get_parent)(struct ns_common *ns);
};

/* Inode numbers of the initial namespaces. */
#define PROC_USER_INIT_INO	0xEFFFFFFDU
#define PROC_UTS_INIT_INO	0xEFFFFFFEU

struct file;

KOVRA_BEGIN_DECLS
/* The open namespace file of fd with a reference, or an error pointer:
 * -EBADF when fd is not open, -EINVAL when it is not a namespace file. */
struct file *proc_ns_fget(int fd);
/* Inode numbers of namespace files: 0 or a negative error. */
int proc_alloc_inum(unsigned int *inum);
void proc_free_inum(unsigned int inum);
KOVRA_END_DECLS

#endif
