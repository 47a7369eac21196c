/* ramfs: inode creation, the one mount option and the mount.  Everything
 * else comes from the simple file-system library: a file is its page
 * cache, a directory its dentries, and neither is ever written anywhere
 * or reclaimed. */
#include <kovra/ramfs.h>
#include <kovra/bitops.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/libfs.h>
#include <kovra/mm.h>
#include <kovra/pagemap.h>
#include <kovra/namei.h>
#include <kovra/parser.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <uapi/kovra/stat.h>

#define RAMFS_DEFAULT_MODE 0755

KOVRA_BEGIN_DECLS

static int ramfs_set_page_dirty(struct page *page);
static int ramfs_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, u32 dev);
static int ramfs_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode);
static int ramfs_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool excl);
static int ramfs_symlink(struct inode *dir, struct dentry *dentry, const char *symname);

static const struct inode_operations ramfs_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = ramfs_create,
	.link = simple_link,
	.unlink = simple_unlink,
	.symlink = ramfs_symlink,
	.mkdir = ramfs_mkdir,
	.rmdir = simple_rmdir,
	.mknod = ramfs_mknod,
	.rename = simple_rename,
};

static const struct super_operations ramfs_ops = {
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
	.show_options = generic_show_options,
};

/* Pages are only ever read as holes, written in place, and dirtied
 * without writeback. */
static const struct address_space_operations ramfs_aops = {
	.readpage = simple_readpage,
	.set_page_dirty = ramfs_set_page_dirty,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};

static int ramfs_set_page_dirty(struct page *page)
{
	return __set_page_dirty_no_writeback(page);
}

static void ramfs_mapping_init(struct address_space *mapping)
{
	mapping_set_gfp_mask(mapping, GFP_HIGHUSER);
	mapping_set_unevictable(mapping);
}

struct inode *ramfs_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode,
			      u32 dev)
{
	struct inode *inode = new_inode(sb);

	if (!inode)
		return nullptr;

	inode->i_ino = get_next_ino();
	inode_init_owner(inode, dir, mode);
	inode->i_mapping->a_ops = &ramfs_aops;
	ramfs_mapping_init(inode->i_mapping);
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	switch (mode & S_IFMT) {
	default:
		init_special_inode(inode, mode, dev);
		break;
	case S_IFREG:
		inode->i_op = &ramfs_file_inode_operations;
		inode->i_fop = &ramfs_file_operations;
		break;
	case S_IFDIR:
		inode->i_op = &ramfs_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		/* A directory starts with two links: its name and ".". */
		inc_nlink(inode);
		break;
	case S_IFLNK:
		inode->i_op = &page_symlink_inode_operations;
		inode_nohighmem(inode);
		break;
	}
	return inode;
}

/* The extra entry reference pins the name in the dentry cache, which is
 * the only place the file exists. */
static int ramfs_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, u32 dev)
{
	struct inode *inode = ramfs_get_inode(dir->i_sb, dir, mode, dev);

	if (!inode)
		return -ENOSPC;
	d_instantiate(dentry, inode);
	dget(dentry);
	dir->i_mtime = dir->i_ctime = current_time(dir);
	return 0;
}

static int ramfs_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int retval = ramfs_mknod(dir, dentry, mode | S_IFDIR, 0);

	if (!retval)
		inc_nlink(dir);
	return retval;
}

static int ramfs_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool excl)
{
	return ramfs_mknod(dir, dentry, mode | S_IFREG, 0);
}

static int ramfs_symlink(struct inode *dir, struct dentry *dentry, const char *symname)
{
	struct inode *inode;
	int error;

	inode = ramfs_get_inode(dir->i_sb, dir, S_IFLNK | 0777, 0);
	if (!inode)
		return -ENOSPC;

	/* The text is kept with its terminating NUL. */
	error = page_symlink(inode, symname, strlen(symname) + 1);
	if (error) {
		iput(inode);
		return error;
	}
	d_instantiate(dentry, inode);
	dget(dentry);
	dir->i_mtime = dir->i_ctime = current_time(dir);
	return 0;
}

enum {
	Opt_mode,
	Opt_err,
};

static const match_table_t tokens = {
	{ Opt_mode, "mode=%o" },
	{ Opt_err, nullptr },
};

/* Only "mode=" means anything; every other option is accepted and
 * ignored, so that options meant for tmpfs mount ramfs as well. */
static int ramfs_parse_options(char *data, struct ramfs_mount_opts *opts)
{
	substring_t args[MAX_OPT_ARGS];
	int option;
	int token;
	char *p;

	opts->mode = RAMFS_DEFAULT_MODE;

	while ((p = strsep(&data, ",")) != nullptr) {
		if (!*p)
			continue;

		token = match_token(p, tokens, args);
		switch (token) {
		case Opt_mode:
			if (match_octal(&args[0], &option))
				return -EINVAL;
			opts->mode = option & 07777;
			break;
		default:
			/* "mode=" with no octal number after it is an error,
			 * not an option of some other file system. */
			if (!strncmp(p, "mode=", 5))
				return -EINVAL;
			break;
		}
	}
	return 0;
}

int ramfs_fill_super(struct super_block *sb, void *data, int silent)
{
	struct ramfs_fs_info *fsi;
	struct inode *inode;
	int err;

	save_mount_options(sb, (char *)data);

	fsi = (struct ramfs_fs_info *)kzalloc(sizeof(*fsi), GFP_KERNEL);
	sb->s_fs_info = fsi;
	if (!fsi)
		return -ENOMEM;

	err = ramfs_parse_options((char *)data, &fsi->mount_opts);
	if (err)
		return err;

	sb->s_maxbytes = MAX_LFS_FILESIZE;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = RAMFS_MAGIC;
	sb->s_op = &ramfs_ops;
	sb->s_time_gran = 1;

	inode = ramfs_get_inode(sb, nullptr, S_IFDIR | fsi->mount_opts.mode, 0);
	sb->s_root = d_make_root(inode);
	if (!sb->s_root)
		return -ENOMEM;
	return 0;
}

struct dentry *ramfs_mount(struct file_system_type *fs_type, int flags, const char *dev_name,
			   void *data)
{
	return mount_nodev(fs_type, flags, data, ramfs_fill_super);
}

static void ramfs_kill_sb(struct super_block *sb)
	__releases(sb->s_umount)
{
	kfree(sb->s_fs_info);
	kill_litter_super(sb);
}

struct file_system_type ramfs_fs_type = {
	.name = "ramfs",
	.fs_flags = FSTYPE_USERNS_MOUNT,
	.mount = ramfs_mount,
	.kill_sb = ramfs_kill_sb,
};

/* Called at start-up and again by the root file system's set-up: only
 * the first call registers. */
int __init init_ramfs_fs(void)
{
	static unsigned long once;

	if (test_and_set_bit(0, &once))
		return 0;
	return register_filesystem(&ramfs_fs_type);
}
fs_initcall(init_ramfs_fs);

KOVRA_END_DECLS
