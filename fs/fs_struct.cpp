/* Root, working directory and umask of tasks: copied at fork, shared by
 * threads, replaced under a sequence count so that path walks can read
 * them without the lock. */
#include <kovra/fs_struct.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/start.h>
#include <kovra/task_lock.h>

KOVRA_BEGIN_DECLS

struct fs_struct init_fs = {
	.users = 1,
	.lock = __SPIN_LOCK_UNLOCKED(init_fs.lock),
	.seq = SEQCNT_ZERO(init_fs.seq),
	.umask = 0022,
	.in_exec = 0,
	.root = {},
	.pwd = {},
};

static struct kmem_cache *fs_cachep;

/* Writers change root and pwd under the lock inside a write section, so
 * that lock-free readers retry; the old path goes after unlocking. */
static void set_fs_path(struct fs_struct *fs, struct path *where, const struct path *path)
{
	struct path old;

	path_get(path);
	spin_lock(&fs->lock);
	write_seqcount_begin(&fs->seq);
	old = *where;
	*where = *path;
	write_seqcount_end(&fs->seq);
	spin_unlock(&fs->lock);
	if (old.dentry)
		path_put(&old);
}

void set_fs_root(struct fs_struct *fs, const struct path *path)
{
	set_fs_path(fs, &fs->root, path);
}

void set_fs_pwd(struct fs_struct *fs, const struct path *path)
{
	set_fs_path(fs, &fs->pwd, path);
}

static inline int replace_path(struct path *p, const struct path *old, const struct path *new_)
{
	if (likely(p->dentry != old->dentry || p->mnt != old->mnt))
		return 0;
	*p = *new_;
	return 1;
}

void chroot_fs_refs(const struct path *old_root, const struct path *new_root)
{
	struct task_struct *g, *p;
	int count = 0;

	read_lock(&tasklist_lock);
	g = &init_task;
	do {
		p = g;
		do {
			task_lock(p);
			struct fs_struct *fs = p->fs;
			if (fs) {
				int hits = 0;

				spin_lock(&fs->lock);
				write_seqcount_begin(&fs->seq);
				hits += replace_path(&fs->root, old_root, new_root);
				hits += replace_path(&fs->pwd, old_root, new_root);
				write_seqcount_end(&fs->seq);
				while (hits--) {
					count++;
					path_get(new_root);
				}
				spin_unlock(&fs->lock);
			}
			task_unlock(p);
			p = next_thread(p);
		} while (p != g);
		g = next_task(g);
	} while (g != &init_task);
	read_unlock(&tasklist_lock);
	while (count--)
		path_put(old_root);
}

void free_fs_struct(struct fs_struct *fs)
{
	path_put(&fs->root);
	path_put(&fs->pwd);
	kmem_cache_free(fs_cachep, fs);
}

void exit_fs(struct task_struct *tsk)
{
	struct fs_struct *fs = tsk->fs;
	int kill;

	if (!fs)
		return;
	task_lock(tsk);
	spin_lock(&fs->lock);
	tsk->fs = nullptr;
	kill = !--fs->users;
	spin_unlock(&fs->lock);
	task_unlock(tsk);
	if (kill)
		free_fs_struct(fs);
}

struct fs_struct *copy_fs_struct(struct fs_struct *old)
{
	struct fs_struct *fs = (struct fs_struct *)kmem_cache_alloc(fs_cachep, GFP_KERNEL);

	if (!fs)
		return nullptr;
	fs->users = 1;
	fs->in_exec = 0;
	spin_lock_init(&fs->lock);
	fs->seq.sequence = 0;
	fs->umask = old->umask;

	spin_lock(&old->lock);
	fs->root = old->root;
	path_get(&fs->root);
	fs->pwd = old->pwd;
	path_get(&fs->pwd);
	spin_unlock(&old->lock);
	return fs;
}

int unshare_fs_struct(void)
{
	struct fs_struct *fs = current->fs;
	struct fs_struct *new_fs = copy_fs_struct(fs);
	int kill;

	if (!new_fs)
		return -ENOMEM;

	task_lock(current);
	spin_lock(&fs->lock);
	kill = !--fs->users;
	current->fs = new_fs;
	spin_unlock(&fs->lock);
	task_unlock(current);

	if (kill)
		free_fs_struct(fs);
	return 0;
}

int current_umask(void)
{
	return current->fs->umask;
}

void __init fs_struct_init(void)
{
	fs_cachep = kmem_cache_create("fs_cache", sizeof(struct fs_struct), 0,
				      SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL | SLAB_MEMCG_CHARGED,
				      nullptr);
}

KOVRA_END_DECLS
