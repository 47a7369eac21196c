/* The header every namespace type shares, and the operations through
 * which namespace files reach a type. */
#ifndef KOVRA_PROC_NS_H
#define KOVRA_PROC_NS_H

#include <kovra/types.h>

struct task_struct;
struct inode;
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
#define PROC_IPC_INIT_INO	0xEFFFFFFFU
#define PROC_UTS_INIT_INO	0xEFFFFFFEU
#define PROC_USER_INIT_INO	0xEFFFFFFDU
#define PROC_PID_INIT_INO	0xEFFFFFFCU
#define PROC_CGROUP_INIT_INO	0xEFFFFFFBU

struct file;
struct file_operations;
struct dentry_operations;
struct path;

KOVRA_BEGIN_DECLS
/* The file and dentry operations of every namespace file. */
extern const struct file_operations ns_file_operations;
extern const struct dentry_operations ns_dentry_operations;
/* The open namespace file of fd with a reference, or an error pointer:
 * -EBADF when fd is not open, -EINVAL when it is not a namespace file. */
struct file *proc_ns_fget(int fd);
/* The namespace file's namespace (its inode's private data). */
struct ns_common *get_proc_ns(const struct inode *inode);
/* The nsfs path of the task's namespace of that kind, referenced: 0,
 * -ENOENT when the task has none, or -ENOMEM. */
int ns_get_path(struct path *path, struct task_struct *task,
		const struct proc_ns_operations *ns_ops);
/* The same for a namespace the caller holds a reference of, which it
 * hands over; -EAGAIN when another path won a race (try again). */
int __ns_get_path(struct path *path, struct ns_common *ns);
/* "kind:[inode]" of the task's namespace in buf: its length or -ENOENT. */
int ns_get_name(char *buf, size_t size, struct task_struct *task,
		const struct proc_ns_operations *ns_ops);
/* A new read-only close-on-exec descriptor of get_ns(ns), or an error. */
int open_related_ns(struct ns_common *ns, struct ns_common *(*get_ns)(struct ns_common *ns));
/* Inode numbers of namespace files: 0 or a negative error. */
int proc_alloc_inum(unsigned int *inum);
void proc_free_inum(unsigned int inum);
KOVRA_END_DECLS

#endif
