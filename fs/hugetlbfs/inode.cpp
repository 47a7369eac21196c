/* The huge-page file system: super blocks with their size limits, inodes
 * counted against nr_inodes, the directory operations, and the unnamed
 * files on the internal mounts that anonymous huge-page mappings and
 * huge-page shared-memory segments are made of.  Each mount serves one
 * pool; its size and minimum are a subpool of that pool. */
#include <kovra/hugetlb.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/kref.h>
#include <kovra/libfs.h>
#include <kovra/mempolicy.h>
#include <kovra/mm.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/pagemap.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/shm.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/statfs.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/user_namespace.h>
#include <asm/cpufeature.h>
#include <uapi/kovra/stat.h>
#include <limits.h>
#include "internal.h"

KOVRA_BEGIN_DECLS

static struct kmem_cache *hugetlbfs_inode_cachep;
static struct vfsmount *hugetlbfs_vfsmount[HUGE_MAX_HSTATE];

static int hugetlbfs_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, u32 dev);
static int hugetlbfs_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode);
static int hugetlbfs_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool excl);
static int hugetlbfs_symlink(struct inode *dir, struct dentry *dentry, const char *symname);

static const struct inode_operations hugetlbfs_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = hugetlbfs_create,
	.link = simple_link,
	.unlink = simple_unlink,
	.symlink = hugetlbfs_symlink,
	.mkdir = hugetlbfs_mkdir,
	.rmdir = simple_rmdir,
	.mknod = hugetlbfs_mknod,
	.rename = simple_rename,
	.setattr = hugetlbfs_setattr,
};

static struct hugetlbfs_sb_info *HUGETLBFS_SB(struct super_block *sb)
{
	return (struct hugetlbfs_sb_info *)sb->s_fs_info;
}

bool is_file_hugepages(struct file *file)
{
	if (file->f_op == &hugetlbfs_file_operations)
		return true;
	return is_file_shm_hugepages(file);
}

/* ---------------------------------------------------------------- inodes */

static struct inode *hugetlbfs_alloc_inode(struct super_block *sb)
{
	struct hugetlbfs_sb_info *sbinfo = HUGETLBFS_SB(sb);
	struct hugetlbfs_inode_info *p;

	spin_lock(&sbinfo->stat_lock);
	if (sbinfo->free_inodes >= 0) {
		if (!sbinfo->free_inodes) {
			spin_unlock(&sbinfo->stat_lock);
			return nullptr;
		}
		sbinfo->free_inodes--;
	}
	spin_unlock(&sbinfo->stat_lock);

	p = (struct hugetlbfs_inode_info *)kmem_cache_alloc(hugetlbfs_inode_cachep, GFP_KERNEL);
	if (unlikely(!p)) {
		spin_lock(&sbinfo->stat_lock);
		if (sbinfo->free_inodes >= 0)
			sbinfo->free_inodes++;
		spin_unlock(&sbinfo->stat_lock);
		return nullptr;
	}
	return &p->vfs_inode;
}

static void hugetlbfs_i_callback(struct rcu_head *head)
{
	struct inode *inode = container_of(head, struct inode, i_rcu);

	kmem_cache_free(hugetlbfs_inode_cachep, HUGETLBFS_I(inode));
}

static void hugetlbfs_destroy_inode(struct inode *inode)
{
	struct hugetlbfs_sb_info *sbinfo = HUGETLBFS_SB(inode->i_sb);

	spin_lock(&sbinfo->stat_lock);
	if (sbinfo->free_inodes >= 0)
		sbinfo->free_inodes++;
	spin_unlock(&sbinfo->stat_lock);
	mpol_free_shared_policy(&HUGETLBFS_I(inode)->policy);
	call_rcu(&inode->i_rcu, hugetlbfs_i_callback);
}

static void hugetlbfs_evict_inode(struct inode *inode)
{
	struct resv_map *resv_map;

	remove_inode_hugepages(inode, 0, LLONG_MAX);
	resv_map = (struct resv_map *)inode->i_mapping->private_data;
	/* The root has no map. */
	if (resv_map)
		kref_put(&resv_map->refs, resv_map_release);
	clear_inode(inode);
}

static struct inode *hugetlbfs_get_root(struct super_block *sb, struct hugetlbfs_config *config)
{
	struct inode *inode = new_inode(sb);

	if (inode) {
		inode->i_ino = get_next_ino();
		inode->i_mode = S_IFDIR | config->mode;
		inode->i_uid = config->uid;
		inode->i_gid = config->gid;
		inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
		mpol_shared_policy_init(&HUGETLBFS_I(inode)->policy, nullptr);
		inode->i_op = &hugetlbfs_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		/* A directory starts with two links: its name and ".". */
		inc_nlink(inode);
	}
	return inode;
}

static struct inode *hugetlbfs_get_inode(struct super_block *sb, struct inode *dir, umode_t mode,
					 u32 dev)
{
	struct resv_map *resv_map = resv_map_alloc();
	struct inode *inode;

	if (!resv_map)
		return nullptr;
	inode = new_inode(sb);
	if (!inode) {
		kref_put(&resv_map->refs, resv_map_release);
		return nullptr;
	}

	inode->i_ino = get_next_ino();
	inode_init_owner(inode, dir, mode);
	inode->i_mapping->a_ops = &hugetlbfs_aops;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	inode->i_mapping->private_data = resv_map;
	mpol_shared_policy_init(&HUGETLBFS_I(inode)->policy, nullptr);
	switch (mode & S_IFMT) {
	default:
		init_special_inode(inode, mode, dev);
		break;
	case S_IFREG:
		inode->i_op = &hugetlbfs_inode_operations;
		inode->i_fop = &hugetlbfs_file_operations;
		break;
	case S_IFDIR:
		inode->i_op = &hugetlbfs_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		inc_nlink(inode);
		break;
	case S_IFLNK:
		inode->i_op = &page_symlink_inode_operations;
		inode_nohighmem(inode);
		break;
	}
	return inode;
}

/* --------------------------------------------------------- directories */

/* The extra entry reference keeps the name: the dentry cache is the only
 * place it exists. */
static int hugetlbfs_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, u32 dev)
{
	struct inode *inode = hugetlbfs_get_inode(dir->i_sb, dir, mode, dev);

	if (!inode)
		return -ENOSPC;
	dir->i_ctime = dir->i_mtime = current_time(dir);
	d_instantiate(dentry, inode);
	dget(dentry);
	return 0;
}

static int hugetlbfs_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int retval = hugetlbfs_mknod(dir, dentry, mode | S_IFDIR, 0);

	if (!retval)
		inc_nlink(dir);
	return retval;
}

static int hugetlbfs_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool excl)
{
	return hugetlbfs_mknod(dir, dentry, mode | S_IFREG, 0);
}

/* The link text goes through the page cache, whose write path refuses
 * every write here: creating a link fails with EINVAL. */
static int hugetlbfs_symlink(struct inode *dir, struct dentry *dentry, const char *symname)
{
	struct inode *inode;
	int error = -ENOSPC;

	inode = hugetlbfs_get_inode(dir->i_sb, dir, S_IFLNK | 0777, 0);
	if (inode) {
		int l = (int)strlen(symname) + 1;

		error = __page_symlink(inode, symname, l, 1);
		if (!error) {
			d_instantiate(dentry, inode);
			dget(dentry);
		} else {
			iput(inode);
		}
	}
	dir->i_ctime = dir->i_mtime = current_time(dir);
	return error;
}


/* ----------------------------------------------------------- super block */

static int hugetlbfs_statfs(struct dentry *dentry, struct kstatfs *buf)
{
	struct hugetlbfs_sb_info *sbinfo = HUGETLBFS_SB(dentry->d_sb);
	struct hstate *h = hstate_inode(d_inode(dentry));

	buf->f_type = HUGETLBFS_MAGIC;
	buf->f_bsize = (long)huge_page_size(h);
	if (sbinfo) {
		spin_lock(&sbinfo->stat_lock);
		/* Without a limit there is nothing to count blocks against. */
		if (sbinfo->spool) {
			long free_pages;

			spin_lock(&sbinfo->spool->lock);
			buf->f_blocks = (u64)sbinfo->spool->max_hpages;
			free_pages = sbinfo->spool->max_hpages - sbinfo->spool->used_hpages;
			buf->f_bavail = buf->f_bfree = (u64)free_pages;
			spin_unlock(&sbinfo->spool->lock);
			buf->f_files = (u64)sbinfo->max_inodes;
			buf->f_ffree = (u64)sbinfo->free_inodes;
		}
		spin_unlock(&sbinfo->stat_lock);
	}
	buf->f_namelen = NAME_MAX;
	return 0;
}

static void hugetlbfs_put_super(struct super_block *sb)
{
	struct hugetlbfs_sb_info *sbi = HUGETLBFS_SB(sb);

	if (sbi) {
		sb->s_fs_info = nullptr;
		if (sbi->spool)
			hugepage_put_subpool(sbi->spool);
		kfree(sbi);
	}
}

static const struct super_operations hugetlbfs_ops = {
	.alloc_inode = hugetlbfs_alloc_inode,
	.destroy_inode = hugetlbfs_destroy_inode,
	.evict_inode = hugetlbfs_evict_inode,
	.put_super = hugetlbfs_put_super,
	.statfs = hugetlbfs_statfs,
	.show_options = generic_show_options,
};

static int hugetlbfs_fill_super(struct super_block *sb, void *data, int silent)
{
	struct hugetlbfs_config config;
	struct hugetlbfs_sb_info *sbinfo;
	int ret;

	save_mount_options(sb, (char *)data);

	config.max_hpages = -1;
	config.nr_inodes = -1;
	config.uid = current_fsuid();
	config.gid = current_fsgid();
	config.mode = 0755;
	config.hstate = &default_hstate;
	config.min_hpages = -1;
	ret = hugetlbfs_parse_options((char *)data, &config);
	if (ret)
		return ret;

	sbinfo = (struct hugetlbfs_sb_info *)kmalloc(sizeof(*sbinfo), GFP_KERNEL);
	if (!sbinfo)
		return -ENOMEM;
	sb->s_fs_info = sbinfo;
	sbinfo->hstate = config.hstate;
	spin_lock_init(&sbinfo->stat_lock);
	sbinfo->max_inodes = config.nr_inodes;
	sbinfo->free_inodes = config.nr_inodes;
	sbinfo->spool = nullptr;
	/* The subpool reserves the minimum from the pool at once. */
	if (config.max_hpages != -1 || config.min_hpages != -1) {
		sbinfo->spool = hugepage_new_subpool(config.hstate, config.max_hpages,
						     config.min_hpages);
		if (!sbinfo->spool)
			goto out_free;
	}
	sb->s_maxbytes = LLONG_MAX;
	sb->s_blocksize = huge_page_size(config.hstate);
	sb->s_blocksize_bits = (unsigned char)huge_page_shift(config.hstate);
	sb->s_magic = HUGETLBFS_MAGIC;
	sb->s_op = &hugetlbfs_ops;
	sb->s_time_gran = 1;
	sb->s_root = d_make_root(hugetlbfs_get_root(sb, &config));
	if (!sb->s_root)
		goto out_free;
	return 0;
out_free:
	/* A super block without a root is shut down without put_super. */
	if (sbinfo->spool)
		hugepage_put_subpool(sbinfo->spool);
	sb->s_fs_info = nullptr;
	kfree(sbinfo);
	return -ENOMEM;
}

static struct dentry *hugetlbfs_mount(struct file_system_type *fs_type, int flags,
				      const char *dev_name, void *data)
{
	return mount_nodev(fs_type, flags, data, hugetlbfs_fill_super);
}

static struct file_system_type hugetlbfs_fs_type = {
	.name = "hugetlbfs",
	.mount = hugetlbfs_mount,
	.kill_sb = kill_litter_super,
};

/* ----------------------------------------------------- files for the kernel */

static int get_hstate_idx(int page_size_log)
{
	struct hstate *h = hstate_sizelog(page_size_log);

	if (!h)
		return -1;
	return (int)(h - hstates);
}

static const struct dentry_operations anon_ops = {
	.d_dname = simple_dname,
};

static bool can_do_hugetlb_shm(void)
{
	kgid_t shm_group = make_kgid(&init_user_ns, (u32)sysctl_hugetlb_shm_group);

	return capable(CAP_IPC_LOCK) || in_group_p(shm_group);
}

struct file *hugetlb_file_setup(const char *name, size_t size, unsigned long acctflag,
				struct user_struct **user, int creat_flags, int page_size_log)
{
	struct file *file = (struct file *)ERR_PTR(-ENOMEM);
	struct inode *inode;
	struct path path;
	struct super_block *sb;
	struct qstr quick_string;
	struct hstate *hstate;
	int hstate_idx;

	hstate_idx = get_hstate_idx(page_size_log);
	if (hstate_idx < 0)
		return (struct file *)ERR_PTR(-ENODEV);

	*user = nullptr;
	if (!hugetlbfs_vfsmount[hstate_idx])
		return (struct file *)ERR_PTR(-ENOENT);

	if (creat_flags == HUGETLB_SHMFS_INODE && !can_do_hugetlb_shm()) {
		*user = current_cred()->user;
		if (user_shm_lock(size, *user)) {
			pr_warn_once("hugetlbfs: %s (%d): Using mlock ulimits for SHM_HUGETLB is deprecated\n",
				     current->comm, task_pid_nr(current));
		} else {
			*user = nullptr;
			return (struct file *)ERR_PTR(-EPERM);
		}
	}

	sb = hugetlbfs_vfsmount[hstate_idx]->mnt_sb;
	quick_string.name = (const unsigned char *)name;
	quick_string.len = (u32)strlen(name);
	quick_string.hash = 0;
	path.dentry = d_alloc_pseudo(sb, &quick_string);
	if (!path.dentry)
		goto out_shm_unlock;

	d_set_d_op(path.dentry, &anon_ops);
	path.mnt = mntget(hugetlbfs_vfsmount[hstate_idx]);
	file = (struct file *)ERR_PTR(-ENOSPC);
	inode = hugetlbfs_get_inode(sb, nullptr, S_IFREG | 0777, 0);
	if (!inode)
		goto out_dentry;
	if (creat_flags == HUGETLB_SHMFS_INODE)
		inode->i_flags |= S_PRIVATE;

	file = (struct file *)ERR_PTR(-ENOMEM);
	hstate = hstate_inode(inode);
	if (hugetlb_reserve_pages(inode, 0, (long)(size >> huge_page_shift(hstate)), nullptr,
				  acctflag))
		goto out_inode;

	d_instantiate(path.dentry, inode);
	inode->i_size = (loff_t)size;
	clear_nlink(inode);

	file = alloc_file(&path, FILE_MODE_WRITE | FILE_MODE_READ, &hugetlbfs_file_operations);
	if (IS_ERR(file))
		goto out_dentry; /* the inode is already attached */
	return file;

out_inode:
	iput(inode);
out_dentry:
	path_put(&path);
out_shm_unlock:
	if (*user) {
		user_shm_unlock(size, *user);
		*user = nullptr;
	}
	return file;
}

/* ------------------------------------------------------------- start-up */

static void init_once(void *foo)
{
	struct hugetlbfs_inode_info *ei = (struct hugetlbfs_inode_info *)foo;

	inode_init_once(&ei->vfs_inode);
}

static int __init init_hugetlbfs_fs(void)
{
	struct hstate *h;
	int error;
	int i;

	if (!boot_cpu_has(X86_FEATURE_PSE) || !hugetlb_max_hstate) {
		pr_info("hugetlbfs: disabling because there are no supported hugepage sizes\n");
		return -ENOTSUPP;
	}

	hugetlbfs_inode_cachep = kmem_cache_create("hugetlbfs_inode_cache",
						   sizeof(struct hugetlbfs_inode_info), 0,
						   SLAB_MEMCG_CHARGED, init_once);
	if (!hugetlbfs_inode_cachep)
		return -ENOMEM;

	error = register_filesystem(&hugetlbfs_fs_type);
	if (error)
		goto out_free;

	i = 0;
	for_each_hstate(h) {
		char buf[50];
		unsigned int ps_kb = 1U << (h->order + PAGE_SHIFT - 10);

		snprintf(buf, sizeof(buf), "pagesize=%uK", ps_kb);
		hugetlbfs_vfsmount[i] = kern_mount_data(&hugetlbfs_fs_type, buf);
		if (IS_ERR(hugetlbfs_vfsmount[i])) {
			pr_err("hugetlbfs: Cannot mount internal hugetlbfs for page size %uK", ps_kb);
			error = (int)PTR_ERR(hugetlbfs_vfsmount[i]);
			hugetlbfs_vfsmount[i] = nullptr;
		}
		i++;
	}
	/* Only the default size must have its internal mount. */
	if (hugetlbfs_vfsmount[default_hstate_idx])
		return 0;

	/* Nothing can use the type without its mount: take it back. */
	for (i = 0; i < HUGE_MAX_HSTATE; i++) {
		if (hugetlbfs_vfsmount[i]) {
			kern_unmount(hugetlbfs_vfsmount[i]);
			hugetlbfs_vfsmount[i] = nullptr;
		}
	}
	unregister_filesystem(&hugetlbfs_fs_type);
out_free:
	kmem_cache_destroy(hugetlbfs_inode_cachep);
	hugetlbfs_inode_cachep = nullptr;
	return error;
}
fs_initcall(init_hugetlbfs_fs);

KOVRA_END_DECLS
