/*
 * tmpfs: instances, inodes, directories, symbolic links, attributes,
 * extended attributes, file handles, seeking for data and holes, and the
 * start-up of the type with its internal instance.
 *
 * A tmpfs file is its page cache (and, under memory pressure, swap); a
 * directory is its dentries, pinned by an extra reference from creation
 * to unlink.  Every name of a non-directory but the last holds an inode
 * slot of its own, so that hard links count against "nr_inodes".
 */
#include <kovra/shmem_fs.h>
#include <kovra/bug.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/delayed_call.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/exportfs.h>
#include <kovra/file.h>
#include <kovra/gfp.h>
#include <kovra/huge_mm.h>
#include <kovra/hugetlb.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/ktime.h>
#include <kovra/libfs.h>
#include <kovra/mempolicy.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/pagemap.h>
#include <kovra/pagevec.h>
#include <kovra/swap.h>
#include <kovra/posix_acl.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/stat.h>
#include <kovra/statfs.h>
#include <kovra/string.h>
#include <kovra/user_namespace.h>
#include <kovra/watermark.h>
#include <kovra/xattr.h>
#include <uapi/kovra/fs.h>

/* Directories have no storage; their size counts entries. */
#define BOGO_DIRENT_SIZE 20

/* A symbolic link target of up to this many bytes, its NUL included, is
 * kept inline instead of in a page. */
#define SHORT_SYMLINK_LEN 128


KOVRA_BEGIN_DECLS

static struct kmem_cache *shmem_inode_cachep;
struct vfsmount *shm_mnt;

static struct inode *shmem_alloc_inode(struct super_block *sb);
static void shmem_destroy_inode(struct inode *inode);
static void shmem_put_super(struct super_block *sb);
static int shmem_statfs(struct dentry *dentry, struct kstatfs *buf);
static int shmem_remount_fs(struct super_block *sb, int *flags, char *data);
static int shmem_show_options(struct seq_file *seq, struct dentry *root);
static loff_t shmem_file_llseek(struct file *file, loff_t offset, int whence);
static int shmem_mmap(struct file *file, struct vm_area_struct *vma);
static int shmem_setattr(struct dentry *dentry, struct iattr *attr);
static int shmem_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat);
static ssize_t shmem_listxattr(struct dentry *dentry, char *buffer, size_t size);
static int shmem_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool excl);
static int shmem_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
static int shmem_unlink(struct inode *dir, struct dentry *dentry);
static int shmem_symlink(struct inode *dir, struct dentry *dentry, const char *symname);
static int shmem_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode);
static int shmem_rmdir(struct inode *dir, struct dentry *dentry);
static int shmem_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, u32 dev);
static int shmem_rename2(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			 struct dentry *new_dentry, unsigned int flags);
static int shmem_tmpfile(struct inode *dir, struct dentry *dentry, umode_t mode);
static const char *shmem_get_link(struct dentry *dentry, struct inode *inode,
				  struct delayed_call *done);
static int shmem_set_policy(struct vm_area_struct *vma, struct mempolicy *mpol);
static struct mempolicy *shmem_get_policy(struct vm_area_struct *vma, unsigned long addr);
static int shmem_encode_fh(struct inode *inode, u32 *fh, int *len, struct inode *parent);
static struct dentry *shmem_fh_to_dentry(struct super_block *sb, struct fid *fid, int fh_len,
					 int fh_type);
static struct dentry *shmem_get_parent(struct dentry *child);
static int shmem_xattr_handler_get(const struct xattr_handler *handler, struct dentry *unused,
				   struct inode *inode, const char *name, void *buffer, size_t size);
static int shmem_xattr_handler_set(const struct xattr_handler *handler, struct dentry *unused,
				   struct inode *inode, const char *name, const void *value,
				   size_t size, int flags);

/* ------------------------------------------------------- operation tables */

static const struct super_operations shmem_ops = {
	.alloc_inode = shmem_alloc_inode,
	.destroy_inode = shmem_destroy_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = shmem_evict_inode,
	.put_super = shmem_put_super,
	.statfs = shmem_statfs,
	.remount_fs = shmem_remount_fs,
	.show_options = shmem_show_options,
	.nr_cached_objects = shmem_unused_huge_count,
	.free_cached_objects = shmem_unused_huge_scan,
};

const struct file_operations shmem_file_operations = {
	.llseek = shmem_file_llseek,
	.read_iter = shmem_file_read_iter,
	.write_iter = generic_file_write_iter,
	.mmap = shmem_mmap,
	.fsync = noop_fsync,
	.get_unmapped_area = shmem_get_unmapped_area,
	.splice_write = iter_file_splice_write,
	.splice_read = generic_file_splice_read,
	.fallocate = shmem_fallocate,
};

static const struct inode_operations shmem_inode_operations = {
	.setattr = shmem_setattr,
	.getattr = shmem_getattr,
	.listxattr = shmem_listxattr,
	.set_acl = simple_set_acl,
};

static const struct inode_operations shmem_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = shmem_create,
	.link = shmem_link,
	.unlink = shmem_unlink,
	.symlink = shmem_symlink,
	.mkdir = shmem_mkdir,
	.rmdir = shmem_rmdir,
	.mknod = shmem_mknod,
	.rename = shmem_rename2,
	.setattr = shmem_setattr,
	.listxattr = shmem_listxattr,
	.tmpfile = shmem_tmpfile,
	.set_acl = simple_set_acl,
};

static const struct inode_operations shmem_special_inode_operations = {
	.setattr = shmem_setattr,
	.listxattr = shmem_listxattr,
	.set_acl = simple_set_acl,
};

static const struct inode_operations shmem_symlink_inode_operations = {
	.get_link = shmem_get_link,
	.readlink = generic_readlink,
	.listxattr = shmem_listxattr,
};

static const struct inode_operations shmem_short_symlink_operations = {
	.get_link = simple_get_link,
	.readlink = generic_readlink,
	.listxattr = shmem_listxattr,
};

const struct vm_operations_struct shmem_vm_ops = {
	.fault = shmem_fault,
	.map_pages = filemap_map_pages,
	.set_policy = shmem_set_policy,
	.get_policy = shmem_get_policy,
};

static const struct export_operations shmem_export_ops = {
	.encode_fh = shmem_encode_fh,
	.fh_to_dentry = shmem_fh_to_dentry,
	.get_parent = shmem_get_parent,
};

static const struct xattr_handler shmem_security_xattr_handler = {
	.prefix = XATTR_SECURITY_PREFIX,
	.get = shmem_xattr_handler_get,
	.set = shmem_xattr_handler_set,
};

static const struct xattr_handler shmem_trusted_xattr_handler = {
	.prefix = XATTR_TRUSTED_PREFIX,
	.get = shmem_xattr_handler_get,
	.set = shmem_xattr_handler_set,
};

static const struct xattr_handler *shmem_xattr_handlers[] = {
	&posix_acl_access_xattr_handler,
	&posix_acl_default_xattr_handler,
	&shmem_security_xattr_handler,
	&shmem_trusted_xattr_handler,
	nullptr,
};

static unsigned long shmem_default_max_blocks(void)
{
	return totalram_pages / 2;
}

static unsigned long shmem_default_max_inodes(void)
{
	return totalram_pages / 2;
}

bool shmem_mapping(struct address_space *mapping)
{
	if (!mapping->host)
		return false;
	return mapping->host->i_sb->s_op == &shmem_ops;
}

/* ------------------------------------------------------- inode slots */

int shmem_reserve_inode(struct super_block *sb)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);

	if (sbinfo->max_inodes) {
		spin_lock(&sbinfo->stat_lock);
		if (!sbinfo->free_inodes) {
			spin_unlock(&sbinfo->stat_lock);
			return -ENOSPC;
		}
		sbinfo->free_inodes--;
		spin_unlock(&sbinfo->stat_lock);
	}
	return 0;
}

void shmem_free_inode(struct super_block *sb)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);

	if (sbinfo->max_inodes) {
		spin_lock(&sbinfo->stat_lock);
		sbinfo->free_inodes++;
		spin_unlock(&sbinfo->stat_lock);
	}
}

/* ------------------------------------------------------- inodes */

struct inode *shmem_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode,
			      u32 dev, unsigned long flags)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);
	struct shmem_inode_info *info;
	struct inode *inode;

	if (shmem_reserve_inode(sb))
		return nullptr;

	inode = new_inode(sb);
	if (!inode) {
		shmem_free_inode(sb);
		return nullptr;
	}

	inode->i_ino = get_next_ino();
	inode_init_owner(inode, dir, mode);
	inode->i_blocks = 0;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	inode->i_generation = (u32)get_seconds();

	info = SHMEM_I(inode);
	memset(info, 0, offsetof(struct shmem_inode_info, vfs_inode));
	spin_lock_init(&info->lock);
	info->seals = F_SEAL_SEAL;
	info->flags = flags & VM_NORESERVE;
	INIT_LIST_HEAD(&info->shrinklist);
	INIT_LIST_HEAD(&info->swaplist);
	simple_xattrs_init(&info->xattrs);
	inode->i_acl = inode->i_default_acl = nullptr;

	switch (mode & S_IFMT) {
	default:
		inode->i_op = &shmem_special_inode_operations;
		init_special_inode(inode, mode, dev);
		break;
	case S_IFREG: {
		struct mempolicy *mpol;

		inode->i_mapping->a_ops = &shmem_aops;
		inode->i_op = &shmem_inode_operations;
		inode->i_fop = &shmem_file_operations;
		spin_lock(&sbinfo->stat_lock);
		mpol = sbinfo->mpol;
		if (mpol)
			mpol = __mpol_dup(mpol);
		spin_unlock(&sbinfo->stat_lock);
		mpol_shared_policy_init(&info->policy_root, IS_ERR(mpol) ? nullptr : mpol);
		break;
	}
	case S_IFDIR:
		inc_nlink(inode);
		inode->i_size = 2 * BOGO_DIRENT_SIZE;
		inode->i_op = &shmem_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		break;
	case S_IFLNK:
		/* Nothing is ever stored in a link's policy. */
		mpol_shared_policy_init(&info->policy_root, nullptr);
		break;
	}
	return inode;
}

static struct inode *shmem_alloc_inode(struct super_block *sb)
{
	struct shmem_inode_info *info;

	info = (struct shmem_inode_info *)kmem_cache_alloc(shmem_inode_cachep, GFP_KERNEL);
	if (!info)
		return nullptr;
	return &info->vfs_inode;
}

static void shmem_destroy_callback(struct rcu_head *head)
{
	struct inode *inode = container_of(head, struct inode, i_rcu);

	if (S_ISLNK(inode->i_mode))
		kfree(inode->i_link);
	kmem_cache_free(shmem_inode_cachep, SHMEM_I(inode));
}

static void shmem_destroy_inode(struct inode *inode)
{
	if (S_ISREG(inode->i_mode))
		mpol_free_shared_policy(&SHMEM_I(inode)->policy_root);
	call_rcu(&inode->i_rcu, shmem_destroy_callback);
}

static void shmem_init_inode(void *foo)
{
	struct shmem_inode_info *info = (struct shmem_inode_info *)foo;

	inode_init_once(&info->vfs_inode);
}

/* ------------------------------------------------------- extended attributes */

/* Stores the security module's attributes of a new inode as
 * "security.NAME". */
static int shmem_initxattrs(struct inode *inode, const struct xattr *xattr_array, void *fs_info)
{
	struct shmem_inode_info *info = SHMEM_I(inode);

	for (const struct xattr *xattr = xattr_array; xattr->name; xattr++) {
		size_t len = strlen(xattr->name);
		struct simple_xattr *new_xattr = simple_xattr_alloc(xattr->value, xattr->value_len);

		if (!new_xattr)
			return -ENOMEM;
		new_xattr->name = (char *)kmalloc(sizeof(XATTR_SECURITY_PREFIX) - 1 + len + 1,
						  GFP_KERNEL);
		if (!new_xattr->name) {
			kfree(new_xattr);
			return -ENOMEM;
		}
		memcpy(new_xattr->name, XATTR_SECURITY_PREFIX, sizeof(XATTR_SECURITY_PREFIX) - 1);
		memcpy(new_xattr->name + sizeof(XATTR_SECURITY_PREFIX) - 1, xattr->name, len + 1);
		simple_xattr_list_add(&info->xattrs, new_xattr);
	}
	return 0;
}

static int shmem_xattr_handler_get(const struct xattr_handler *handler, struct dentry *unused,
				   struct inode *inode, const char *name, void *buffer, size_t size)
{
	return simple_xattr_get(&SHMEM_I(inode)->xattrs, xattr_full_name(handler, name), buffer,
				size);
}

static int shmem_xattr_handler_set(const struct xattr_handler *handler, struct dentry *unused,
				   struct inode *inode, const char *name, const void *value,
				   size_t size, int flags)
{
	return simple_xattr_set(&SHMEM_I(inode)->xattrs, xattr_full_name(handler, name), value,
				size, flags);
}

static ssize_t shmem_listxattr(struct dentry *dentry, char *buffer, size_t size)
{
	struct shmem_inode_info *info = SHMEM_I(d_inode(dentry));

	return simple_xattr_list(d_inode(dentry), &info->xattrs, buffer, size);
}

/* ------------------------------------------------------- directory operations */

/* Binds a new name: the directory grows and the name is pinned. */
static void shmem_bind(struct inode *dir, struct dentry *dentry, struct inode *inode)
{
	dir->i_size += BOGO_DIRENT_SIZE;
	dir->i_ctime = dir->i_mtime = current_time(dir);
	d_instantiate(dentry, inode);
	dget(dentry);
}

static int shmem_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, u32 dev)
{
	struct inode *inode;
	int error;

	inode = shmem_get_inode(dir->i_sb, dir, mode, dev, VM_NORESERVE);
	if (!inode)
		return -ENOSPC;

	error = simple_acl_create(dir, inode);
	if (error)
		goto out_iput;
	error = security_inode_init_security(inode, dir, &dentry->d_name, shmem_initxattrs,
					     nullptr);
	if (error && error != -EOPNOTSUPP)
		goto out_iput;

	shmem_bind(dir, dentry, inode);
	return 0;

out_iput:
	iput(inode);
	return error;
}

static int shmem_tmpfile(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	struct inode *inode;
	int error;

	inode = shmem_get_inode(dir->i_sb, dir, mode, 0, VM_NORESERVE);
	if (!inode)
		return -ENOSPC;

	error = security_inode_init_security(inode, dir, nullptr, shmem_initxattrs, nullptr);
	if (error && error != -EOPNOTSUPP)
		goto out_iput;
	error = simple_acl_create(dir, inode);
	if (error)
		goto out_iput;
	d_tmpfile(dentry, inode);
	return 0;

out_iput:
	iput(inode);
	return error;
}

static int shmem_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int error = shmem_mknod(dir, dentry, mode | S_IFDIR, 0);

	if (error)
		return error;
	inc_nlink(dir);
	return 0;
}

static int shmem_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool excl)
{
	return shmem_mknod(dir, dentry, mode | S_IFREG, 0);
}

static int shmem_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(old_dentry);
	int ret;

	/* Every name past the first holds an inode slot: otherwise links
	 * would let a limited instance fill its dentry cache for nothing. */
	ret = shmem_reserve_inode(inode->i_sb);
	if (ret)
		return ret;

	dir->i_size += BOGO_DIRENT_SIZE;
	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_time(inode);
	inc_nlink(inode);
	ihold(inode);
	dget(dentry);
	d_instantiate(dentry, inode);
	return 0;
}

static int shmem_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);

	if (inode->i_nlink > 1 && !S_ISDIR(inode->i_mode))
		shmem_free_inode(inode->i_sb);

	dir->i_size -= BOGO_DIRENT_SIZE;
	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_time(inode);
	drop_nlink(inode);
	dput(dentry);
	return 0;
}

static int shmem_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!simple_empty(dentry))
		return -ENOTEMPTY;

	drop_nlink(d_inode(dentry));
	drop_nlink(dir);
	return shmem_unlink(dir, dentry);
}

static int shmem_exchange(struct inode *old_dir, struct dentry *old_dentry,
			  struct inode *new_dir, struct dentry *new_dentry)
{
	bool old_is_dir = d_is_dir(old_dentry);
	bool new_is_dir = d_is_dir(new_dentry);

	if (old_dir != new_dir && old_is_dir != new_is_dir) {
		if (old_is_dir) {
			drop_nlink(old_dir);
			inc_nlink(new_dir);
		} else {
			drop_nlink(new_dir);
			inc_nlink(old_dir);
		}
	}
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime =
		d_inode(old_dentry)->i_ctime = d_inode(new_dentry)->i_ctime =
			current_time(old_dir);
	return 0;
}

/* Leaves a whiteout (a character device 0:0 without permissions) where
 * the old name was. */
static int shmem_whiteout(struct inode *old_dir, struct dentry *old_dentry)
{
	struct dentry *whiteout;
	int error;

	whiteout = d_alloc(old_dentry->d_parent, &old_dentry->d_name);
	if (!whiteout)
		return -ENOMEM;

	error = shmem_mknod(old_dir, whiteout, S_IFCHR, 0);
	dput(whiteout);
	if (error)
		return error;

	/* Hashed while the old entry is still in place, so that the name
	 * never reads as missing. */
	d_rehash(whiteout);
	return 0;
}

static int shmem_rename2(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			 struct dentry *new_dentry, unsigned int flags)
{
	struct inode *inode = d_inode(old_dentry);
	bool they_are_dirs = S_ISDIR(inode->i_mode);

	if (flags & ~(RN_NOREPLACE | RN_EXCHANGE | RN_WHITEOUT))
		return -EINVAL;

	if (flags & RN_EXCHANGE)
		return shmem_exchange(old_dir, old_dentry, new_dir, new_dentry);

	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;

	if (flags & RN_WHITEOUT) {
		int error = shmem_whiteout(old_dir, old_dentry);

		if (error)
			return error;
	}

	if (d_really_is_positive(new_dentry)) {
		(void)shmem_unlink(new_dir, new_dentry);
		if (they_are_dirs) {
			drop_nlink(d_inode(new_dentry));
			drop_nlink(old_dir);
		}
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}

	old_dir->i_size -= BOGO_DIRENT_SIZE;
	new_dir->i_size += BOGO_DIRENT_SIZE;
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime =
		inode->i_ctime = current_time(old_dir);
	return 0;
}

static int shmem_symlink(struct inode *dir, struct dentry *dentry, const char *symname)
{
	size_t len = strlen(symname) + 1;
	struct shmem_inode_info *info;
	struct inode *inode;
	struct page *page;
	int error;

	if (len > PAGE_SIZE)
		return -ENAMETOOLONG;

	inode = shmem_get_inode(dir->i_sb, dir, S_IFLNK | 0777, 0, VM_NORESERVE);
	if (!inode)
		return -ENOSPC;

	error = security_inode_init_security(inode, dir, &dentry->d_name, shmem_initxattrs,
					     nullptr);
	if (error && error != -EOPNOTSUPP) {
		iput(inode);
		return error;
	}

	info = SHMEM_I(inode);
	inode->i_size = (loff_t)(len - 1);
	if (len <= SHORT_SYMLINK_LEN) {
		inode->i_link = (char *)kmemdup(symname, len, GFP_KERNEL);
		if (!inode->i_link) {
			iput(inode);
			return -ENOMEM;
		}
		inode->i_op = &shmem_short_symlink_operations;
	} else {
		inode_nohighmem(inode);
		error = shmem_getpage(inode, 0, &page, SGP_WRITE);
		if (error) {
			iput(inode);
			return error;
		}
		inode->i_mapping->a_ops = &shmem_aops;
		inode->i_op = &shmem_symlink_inode_operations;
		memcpy(page_address(page), symname, len);
		SetPageUptodate(page);
		set_page_dirty(page);
		unlock_page(page);
		put_page(page);
	}
	(void)info;
	shmem_bind(dir, dentry, inode);
	return 0;
}

static void shmem_put_link(void *arg)
{
	mark_page_accessed((struct page *)arg);
	put_page((struct page *)arg);
}

static const char *shmem_get_link(struct dentry *dentry, struct inode *inode,
				  struct delayed_call *done)
{
	struct page *page = nullptr;
	int error;

	if (!dentry) {
		page = find_get_page(inode->i_mapping, 0);
		if (!page)
			return (const char *)ERR_PTR(-ECHILD);
		if (!PageUptodate(page)) {
			put_page(page);
			return (const char *)ERR_PTR(-ECHILD);
		}
	} else {
		error = shmem_getpage(inode, 0, &page, SGP_READ);
		if (error)
			return (const char *)ERR_PTR(error);
		if (!page)
			return (const char *)ERR_PTR(-ENOENT);
		unlock_page(page);
	}
	set_delayed_call(done, shmem_put_link, page);
	return (const char *)page_address(page);
}

/* ------------------------------------------------------- attributes */

void shmem_shrinklist_add(struct inode *inode)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);
	struct shmem_inode_info *info = SHMEM_I(inode);

	spin_lock(&sbinfo->shrinklist_lock);
	/* The list is read without the lock by the shrinker's count only. */
	if (list_empty(&info->shrinklist)) {
		list_add_tail(&info->shrinklist, &sbinfo->shrinklist);
		sbinfo->shrinklist_len++;
	}
	spin_unlock(&sbinfo->shrinklist_lock);
}

static int shmem_setattr(struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	struct shmem_inode_info *info = SHMEM_I(inode);
	int error;

	error = setattr_prepare(dentry, attr);
	if (error)
		return error;

	if (S_ISREG(inode->i_mode) && (attr->ia_valid & IA_SIZE)) {
		loff_t oldsize = inode->i_size;
		loff_t newsize = attr->ia_size;

		if ((newsize < oldsize && (info->seals & F_SEAL_SHRINK)) ||
		    (newsize > oldsize && (info->seals & F_SEAL_GROW)))
			return -EPERM;

		if (newsize != oldsize) {
			if (!(info->flags & VM_NORESERVE)) {
				long delta = (long)(DIV_ROUND_UP(newsize, PAGE_SIZE) -
						    DIV_ROUND_UP(oldsize, PAGE_SIZE));

				if (delta > 0) {
					error = security_vm_enough_memory_mm(current->mm, delta);
					if (error)
						return error;
				} else if (delta < 0) {
					vm_unacct_memory(-delta);
				}
			}
			pagecache_zero_past_eof(inode, oldsize, newsize);
			i_size_write(inode, newsize);
			inode->i_ctime = inode->i_mtime = current_time(inode);
		}
		if (newsize <= oldsize) {
			loff_t holebegin = round_up(newsize, PAGE_SIZE);

			if (oldsize > holebegin)
				unmap_mapping_range(inode->i_mapping, holebegin, 0, 1);
			if (info->alloced)
				shmem_truncate_range(inode, newsize, (loff_t)-1);
			/* The unmap again catches pages faulted in meanwhile,
			 * private copies included. */
			if (oldsize > holebegin)
				unmap_mapping_range(inode->i_mapping, holebegin, 0, 1);
			/* A huge page may now lie partly beyond the end. */
			shmem_shrinklist_add(inode);
		}
	}

	setattr_copy(inode, attr);
	if (attr->ia_valid & IA_MODE)
		error = posix_acl_chmod(inode, inode->i_mode);
	return error;
}

static int shmem_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat)
{
	struct inode *inode = d_inode(dentry);
	struct shmem_inode_info *info = SHMEM_I(inode);

	if (info->alloced - info->swapped != mapping_nrpages(inode->i_mapping)) {
		unsigned long flags;

		spin_lock_irqsave(&info->lock, flags);
		shmem_recalc_inode(inode);
		spin_unlock_irqrestore(&info->lock, flags);
	}
	generic_fillattr(inode, stat);
	return 0;
}

/* ------------------------------------------------------- file handles */

static DEFINE_SPINLOCK(shmem_fh_lock);

static int shmem_match(struct inode *ino, void *vfh)
{
	u32 *fh = (u32 *)vfh;
	u64 inum = fh[2];

	inum = (inum << 32) | fh[1];
	return ino->i_ino == inum && fh[0] == ino->i_generation;
}

static int shmem_encode_fh(struct inode *inode, u32 *fh, int *len, struct inode *parent)
{
	if (*len < 3) {
		*len = 3;
		return FILEID_INVALID;
	}

	if (inode_unhashed(inode)) {
		/* Hashed only on the first encoding, and only once: two
		 * encoders may race here. */
		spin_lock(&shmem_fh_lock);
		if (inode_unhashed(inode))
			__insert_inode_hash(inode, inode->i_ino + inode->i_generation);
		spin_unlock(&shmem_fh_lock);
	}

	fh[0] = inode->i_generation;
	fh[1] = (u32)inode->i_ino;
	fh[2] = (u32)((u64)inode->i_ino >> 32);
	*len = 3;
	return 1;
}

static struct dentry *shmem_fh_to_dentry(struct super_block *sb, struct fid *fid, int fh_len,
					 int fh_type)
{
	struct dentry *dentry = nullptr;
	struct inode *inode;
	u64 inum;

	if (fh_len < 3)
		return nullptr;

	inum = fid->raw[2];
	inum = (inum << 32) | fid->raw[1];

	inode = ilookup5(sb, (unsigned long)(inum + fid->raw[0]), shmem_match, fid->raw);
	if (inode) {
		dentry = d_find_alias(inode);
		iput(inode);
	}
	return dentry;
}

static struct dentry *shmem_get_parent(struct dentry *child)
{
	return (struct dentry *)ERR_PTR(-ESTALE);
}


/* ------------------------------------------------------- seeking */

unsigned long shmem_seek_hole_data(struct address_space *mapping, unsigned long index,
				   unsigned long end, int whence)
{
	struct page *pages[PAGEVEC_SIZE];
	unsigned long indices[PAGEVEC_SIZE];
	bool done = false;
	unsigned int nr = 1;

	while (!done) {
		unsigned int n = find_get_entries(mapping, index, nr, (void **)pages, indices);

		if (!n) {
			if (whence == SEEK_DATA)
				index = end;
			break;
		}
		for (unsigned int i = 0; i < n; i++, index++) {
			struct page *page = pages[i];

			if (index < indices[i]) {
				if (whence == SEEK_HOLE) {
					done = true;
					break;
				}
				index = indices[i];
			}
			if (index >= end) {
				done = true;
				break;
			}
			/* A page allocated by fallocate and never written
			 * reads as zeros: a hole.  A swap entry is data. */
			bool data = radix_tree_exceptional_entry(page) || PageUptodate(page);

			if (data == (whence == SEEK_DATA)) {
				done = true;
				break;
			}
		}
		for (unsigned int i = 0; i < n; i++)
			if (!radix_tree_exceptional_entry(pages[i]))
				put_page(pages[i]);
		nr = PAGEVEC_SIZE;
		cond_resched();
	}
	return index;
}

static loff_t shmem_file_llseek(struct file *file, loff_t offset, int whence)
{
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	unsigned long start, end;
	loff_t new_offset;

	if (whence != SEEK_DATA && whence != SEEK_HOLE)
		return generic_file_llseek(file, offset, whence);

	inode_lock(inode);
	if (offset < 0) {
		offset = -EINVAL;
	} else if (offset >= inode->i_size) {
		offset = -ENXIO;
	} else {
		start = (unsigned long)(offset >> PAGE_SHIFT);
		end = (unsigned long)((inode->i_size + PAGE_SIZE - 1) >> PAGE_SHIFT);
		new_offset = (loff_t)shmem_seek_hole_data(mapping, start, end, whence);
		new_offset <<= PAGE_SHIFT;
		if (new_offset > offset) {
			if (new_offset < inode->i_size)
				offset = new_offset;
			else if (whence == SEEK_DATA)
				offset = -ENXIO;
			else
				offset = inode->i_size;
		}
	}
	if (offset >= 0 && offset != file->f_pos) {
		file->f_pos = offset;
		file->f_version = 0;
	}
	inode_unlock(inode);
	return offset;
}

/* ------------------------------------------------------- mappings */

static int shmem_mmap(struct file *file, struct vm_area_struct *vma)
{
	file_accessed(file);
	vma->vm_ops = &shmem_vm_ops;
	if (((vma->vm_start + HPAGE_PMD_SIZE - 1) & ~(HPAGE_PMD_SIZE - 1)) <
	    (vma->vm_end & ~(HPAGE_PMD_SIZE - 1)))
		khugepaged_enter(vma, vma->vm_flags);
	return 0;
}

static int shmem_set_policy(struct vm_area_struct *vma, struct mempolicy *mpol)
{
	struct inode *inode = file_inode(vma->vm_file);

	return mpol_set_shared_policy(&SHMEM_I(inode)->policy_root, vma, mpol);
}

static struct mempolicy *shmem_get_policy(struct vm_area_struct *vma, unsigned long addr)
{
	struct inode *inode = file_inode(vma->vm_file);
	unsigned long index = ((addr - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;

	return mpol_shared_policy_lookup(&SHMEM_I(inode)->policy_root, index);
}

/* ------------------------------------------------------- instances */

static int shmem_statfs(struct dentry *dentry, struct kstatfs *buf)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(dentry->d_sb);

	buf->f_type = TMPFS_MAGIC;
	buf->f_bsize = PAGE_SIZE;
	buf->f_namelen = NAME_MAX;
	if (sbinfo->max_blocks) {
		buf->f_blocks = sbinfo->max_blocks;
		buf->f_bavail = buf->f_bfree =
			sbinfo->max_blocks - (u64)percpu_counter_sum(&sbinfo->used_blocks);
	}
	if (sbinfo->max_inodes) {
		buf->f_files = sbinfo->max_inodes;
		buf->f_ffree = sbinfo->free_inodes;
	}
	return 0;
}

static int shmem_remount_fs(struct super_block *sb, int *flags, char *data)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);
	struct shmem_sb_info config = *sbinfo;
	unsigned long inodes;
	int error = -EINVAL;

	config.mpol = nullptr;
	if (shmem_parse_options(data, &config, true))
		return error;

	spin_lock(&sbinfo->stat_lock);
	inodes = sbinfo->max_inodes - sbinfo->free_inodes;
	if (__percpu_counter_compare(&sbinfo->used_blocks, (s64)config.max_blocks, 0) > 0)
		goto out;
	if (config.max_inodes < inodes)
		goto out;
	/* Nothing was counted while unlimited, so no limit can be set now. */
	if (config.max_blocks && !sbinfo->max_blocks)
		goto out;
	if (config.max_inodes && !sbinfo->max_inodes)
		goto out;

	error = 0;
	sbinfo->huge = config.huge;
	sbinfo->max_blocks = config.max_blocks;
	sbinfo->max_inodes = config.max_inodes;
	sbinfo->free_inodes = config.max_inodes - inodes;

	/* Only a policy named now replaces the old one. */
	if (config.mpol) {
		mpol_put(sbinfo->mpol);
		sbinfo->mpol = config.mpol;
		config.mpol = nullptr;
	}
out:
	spin_unlock(&sbinfo->stat_lock);
	mpol_put(config.mpol);
	return error;
}

static int shmem_show_options(struct seq_file *seq, struct dentry *root)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(root->d_sb);

	if (sbinfo->max_blocks != shmem_default_max_blocks())
		seq_printf(seq, ",size=%luk", sbinfo->max_blocks << (PAGE_SHIFT - 10));
	if (sbinfo->max_inodes != shmem_default_max_inodes())
		seq_printf(seq, ",nr_inodes=%lu", sbinfo->max_inodes);
	if (sbinfo->mode != 01777)
		seq_printf(seq, ",mode=%03ho", sbinfo->mode);
	if (!uid_eq(sbinfo->uid, GLOBAL_ROOT_UID))
		seq_printf(seq, ",uid=%u", from_kuid_munged(&init_user_ns, sbinfo->uid));
	if (!gid_eq(sbinfo->gid, GLOBAL_ROOT_GID))
		seq_printf(seq, ",gid=%u", from_kgid_munged(&init_user_ns, sbinfo->gid));
	if (sbinfo->huge)
		seq_printf(seq, ",huge=%s", shmem_format_huge(sbinfo->huge));
	if (sbinfo->mpol) {
		char buffer[64];

		mpol_to_str(buffer, sizeof(buffer), sbinfo->mpol);
		seq_printf(seq, ",mpol=%s", buffer);
	}
	return 0;
}

static void shmem_put_super(struct super_block *sb)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);

	percpu_counter_destroy(&sbinfo->used_blocks);
	mpol_put(sbinfo->mpol);
	kfree(sbinfo);
	sb->s_fs_info = nullptr;
}

int shmem_fill_super(struct super_block *sb, void *data, int silent)
{
	struct shmem_sb_info *sbinfo;
	struct inode *inode;

	sbinfo = (struct shmem_sb_info *)kzalloc(sizeof(*sbinfo), GFP_KERNEL);
	if (!sbinfo)
		return -ENOMEM;

	sbinfo->mode = 01777;
	sbinfo->uid = current_fsuid();
	sbinfo->gid = current_fsgid();
	spin_lock_init(&sbinfo->stat_lock);
	spin_lock_init(&sbinfo->shrinklist_lock);
	INIT_LIST_HEAD(&sbinfo->shrinklist);
	sb->s_fs_info = sbinfo;

	/* The internal instance is unlimited, takes no options, and cannot
	 * be mounted from user space. */
	if (!(sb->s_flags & MSF_KERNMOUNT)) {
		sbinfo->max_blocks = shmem_default_max_blocks();
		sbinfo->max_inodes = shmem_default_max_inodes();
		if (shmem_parse_options((char *)data, sbinfo, false))
			goto failed_einval;
	} else {
		sb->s_flags |= MSF_NOUSER;
	}
	sb->s_export_op = &shmem_export_ops;
	sb->s_flags |= MSF_NOSEC;

	if (percpu_counter_init(&sbinfo->used_blocks, 0, GFP_KERNEL))
		goto failed;
	sbinfo->free_inodes = sbinfo->max_inodes;

	sb->s_maxbytes = MAX_LFS_FILESIZE;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = TMPFS_MAGIC;
	sb->s_op = &shmem_ops;
	sb->s_time_gran = 1;
	sb->s_xattr = shmem_xattr_handlers;
	sb->s_flags |= MSF_POSIXACL;

	inode = shmem_get_inode(sb, nullptr, S_IFDIR | sbinfo->mode, 0, VM_NORESERVE);
	if (!inode)
		goto failed;
	inode->i_uid = sbinfo->uid;
	inode->i_gid = sbinfo->gid;
	sb->s_root = d_make_root(inode);
	if (!sb->s_root)
		goto failed;
	return 0;

failed_einval:
	shmem_put_super(sb);
	return -EINVAL;
failed:
	shmem_put_super(sb);
	return -ENOMEM;
}

struct dentry *shmem_mount(struct file_system_type *fs_type, int flags, const char *dev_name,
			   void *data)
{
	return mount_nodev(fs_type, flags, data, shmem_fill_super);
}

struct file_system_type shmem_fs_type = {
	.name = "tmpfs",
	.fs_flags = FSTYPE_USERNS_MOUNT,
	.mount = shmem_mount,
	.kill_sb = kill_litter_super,
};

/* ------------------------------------------------------- start-up */

int shmem_init(void)
{
	int error;

	/* The root-file-system set-up ran it already. */
	if (shmem_inode_cachep)
		return 0;

	shmem_inode_cachep = kmem_cache_create("shmem_inode_cache",
					       sizeof(struct shmem_inode_info), 0,
					       SLAB_PANIC_ON_FAIL | SLAB_MEMCG_CHARGED,
					       shmem_init_inode);

	error = register_filesystem(&shmem_fs_type);
	if (error) {
		pr_err("Could not register tmpfs\n");
		goto out2;
	}

	shm_mnt = kern_mount(&shmem_fs_type);
	if (IS_ERR(shm_mnt)) {
		error = (int)PTR_ERR(shm_mnt);
		pr_err("Could not kern_mount tmpfs\n");
		goto out1;
	}

	if (has_transparent_hugepage() && shmem_huge == SHMEM_HUGE_FORCE)
		SHMEM_SB(shm_mnt->mnt_sb)->huge = SHMEM_HUGE_FORCE;
	else
		shmem_huge = 0;
	return 0;

out1:
	unregister_filesystem(&shmem_fs_type);
out2:
	kmem_cache_destroy(shmem_inode_cachep);
	shmem_inode_cachep = nullptr;
	shm_mnt = (struct vfsmount *)ERR_PTR(error);
	return error;
}

KOVRA_END_DECLS
