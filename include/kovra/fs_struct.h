/* A task's root, working directory and file-creation mask, shared by the
 * threads created to share it. */
#ifndef KOVRA_FS_STRUCT_H
#define KOVRA_FS_STRUCT_H

#include <kovra/types.h>
#include <kovra/spinlock.h>
#include <kovra/seqlock.h>
#include <kovra/fs.h>

struct task_struct;

struct fs_struct {
	int users;		/* tasks pointing here, under lock */
	spinlock_t lock;
	seqcount_t seq;		/* bumped around changes of root and pwd */
	int umask;
	int in_exec;		/* a sharing task is executing a program */
	struct path root, pwd;
};

KOVRA_BEGIN_DECLS
/* The first task's structure, which kernel threads share. */
extern struct fs_struct init_fs;
struct fs_struct *copy_fs_struct(struct fs_struct *old);
void free_fs_struct(struct fs_struct *fs);
void exit_fs(struct task_struct *tsk);
int unshare_fs_struct(void);
void set_fs_root(struct fs_struct *fs, const struct path *path);
void set_fs_pwd(struct fs_struct *fs, const struct path *path);
/* Every root and working directory equal to old_root becomes new_root. */
void chroot_fs_refs(const struct path *old_root, const struct path *new_root);
int current_umask(void);
void fs_struct_init(void);

static inline void get_fs_root(struct fs_struct *fs, struct path *root)
{
	spin_lock(&fs->lock);
	*root = fs->root;
	path_get(root);
	spin_unlock(&fs->lock);
}

static inline void get_fs_pwd(struct fs_struct *fs, struct path *pwd)
{
	spin_lock(&fs->lock);
	*pwd = fs->pwd;
	path_get(pwd);
	spin_unlock(&fs->lock);
}
KOVRA_END_DECLS

#endif
