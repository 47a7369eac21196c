/* tmpfs: the shared-memory file system.  Its files live in the page cache
 * (and, under memory pressure, in swap); unlinked files on the internal
 * instance back shared anonymous memory, System V shared memory and
 * memory files. */
#ifndef KOVRA_SHMEM_FS_H
#define KOVRA_SHMEM_FS_H

#include <kovra/types.h>
#include <kovra/fs.h>
#include <kovra/list.h>
#include <kovra/percpu_counter.h>
#include <kovra/spinlock_types.h>
#include <kovra/xattr.h>
#include <kovra/mempolicy.h>
#include <asm/pgtable_64.h>
#include <uapi/kovra/fcntl.h>

struct file;
struct vm_area_struct;
struct super_block;
struct address_space;
struct mempolicy;
struct page;
struct mm_struct;
struct vm_fault;
struct kiocb;
struct iov_iter;
struct writeback_control;
struct shrink_control;
struct kobject;
struct kobj_attribute;
struct user_struct;

#define TMPFS_MAGIC		0x01021994

/* Seals of memory files, as fcntl sees them. */
#define F_SEAL_SEAL	0x0001
#define F_SEAL_SHRINK	0x0002
#define F_SEAL_GROW	0x0004
#define F_SEAL_WRITE	0x0008

/* memfd_create flags. */
#define MFD_CLOEXEC		0x0001U
#define MFD_ALLOW_SEALING	0x0002U

/* Huge-page policy codes of an instance, the sysfs file and the global
 * override. */
#define SHMEM_HUGE_NEVER	0
#define SHMEM_HUGE_ALWAYS	1
#define SHMEM_HUGE_WITHIN_SIZE	2
#define SHMEM_HUGE_ADVISE	3
#define SHMEM_HUGE_DENY		(-1)
#define SHMEM_HUGE_FORCE	(-2)

/* Pages of a tmpfs huge page, and its order. */
#define SHMEM_HPAGE_ORDER	9
#define SHMEM_HPAGE_NR		512UL

/* One tmpfs inode; the VFS inode is its last member. */
struct shmem_inode_info {
	spinlock_t lock;		/* alloced, swapped, i_blocks; irqs off */
	unsigned int seals;
	unsigned long flags;		/* VM_NORESERVE, VM_LOCKED */
	unsigned long alloced;		/* pages in the cache or in swap */
	unsigned long swapped;		/* of which in swap */
	struct list_head shrinklist;
	struct list_head swaplist;
	struct shared_policy policy_root;	/* the shared NUMA policy tree */
	struct simple_xattrs xattrs;	/* in-memory extended attributes */
	struct inode vfs_inode;
};

/* One mounted instance. */
struct shmem_sb_info {
	unsigned long max_blocks;	/* 0: unlimited */
	struct percpu_counter used_blocks;
	unsigned long max_inodes;	/* 0: unlimited */
	unsigned long free_inodes;
	spinlock_t stat_lock;
	umode_t mode;
	signed char huge;
	kuid_t uid;
	kgid_t gid;
	struct mempolicy *mpol;
	spinlock_t shrinklist_lock;
	struct list_head shrinklist;
	unsigned long shrinklist_len;
};

/* The lookup modes of shmem_getpage_gfp. */
enum sgp_type {
	SGP_READ,	/* never allocate; a hole gives no page */
	SGP_CACHE,	/* allocate within end of file */
	SGP_NOHUGE,	/* as SGP_CACHE, never a huge page */
	SGP_HUGE,	/* as SGP_CACHE, a huge page if the policy allows */
	SGP_WRITE,	/* may go beyond end of file; the writer fills the page */
	SGP_FALLOC,	/* as SGP_WRITE; an old unwritten page is cleared */
};

static inline struct shmem_inode_info *SHMEM_I(struct inode *inode)
{
	return container_of(inode, struct shmem_inode_info, vfs_inode);
}

static inline struct shmem_sb_info *SHMEM_SB(struct super_block *sb)
{
	return (struct shmem_sb_info *)sb->s_fs_info;
}

KOVRA_BEGIN_DECLS
extern struct file_system_type shmem_fs_type;
/* The internal instance, or an encoded error when start-up failed. */
extern struct vfsmount *shm_mnt;
/* The global huge-page override (SHMEM_HUGE_*), set through sysfs. */
extern int shmem_huge;

/* Start-up (from the root-file-system set-up and again from the basic
 * start-up, which finds it done). */
int shmem_init(void);
struct dentry *shmem_mount(struct file_system_type *fs_type, int flags, const char *dev_name,
			   void *data);
int shmem_fill_super(struct super_block *sb, void *data, int silent);
/* Parses a mount-option string into sbinfo: 0, or 1 after logging why. */
int shmem_parse_options(char *options, struct shmem_sb_info *sbinfo, bool remount);
/* A policy name of the "huge=" option and the sysfs file: its code, or
 * -EINVAL. */
int shmem_parse_huge(const char *str);
const char *shmem_format_huge(int huge);
struct inode *shmem_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode,
			      u32 dev, unsigned long flags);
int shmem_reserve_inode(struct super_block *sb);
void shmem_free_inode(struct super_block *sb);
/* Whether the mapping is a tmpfs file's (which keeps its own swap entries
 * in the page cache). */
bool shmem_mapping(struct address_space *mapping);

/* Pages. */
int shmem_getpage_gfp(struct inode *inode, unsigned long index, struct page **pagep,
		      enum sgp_type sgp, gfp_t gfp, struct mm_struct *fault_mm, int *fault_type);
int shmem_getpage(struct inode *inode, unsigned long index, struct page **pagep,
		  enum sgp_type sgp);
struct page *shmem_read_mapping_page_gfp(struct address_space *mapping, unsigned long index,
					 gfp_t gfp);
int shmem_fault(struct vm_area_struct *vma, struct vm_fault *vmf);
ssize_t shmem_file_read_iter(struct kiocb *iocb, struct iov_iter *to);
int shmem_write_begin(struct file *file, struct address_space *mapping, loff_t pos,
		      unsigned int len, unsigned int flags, struct page **pagep, void **fsdata);
int shmem_write_end(struct file *file, struct address_space *mapping, loff_t pos,
		    unsigned int len, unsigned int copied, struct page *page, void *fsdata);
int shmem_writepage(struct page *page, struct writeback_control *wbc);
void shmem_truncate_range(struct inode *inode, loff_t lstart, loff_t lend);
/* Swapoff: puts the locked swap-cache page back into the tmpfs file that
 * holds its entry; unlocks and releases the page.  0 (also when no file
 * holds it) or -ENOMEM. */
int shmem_unuse(swp_entry_t swap, struct page *page);
void shmem_undo_range(struct inode *inode, loff_t lstart, loff_t lend, bool unfalloc);
void shmem_evict_inode(struct inode *inode);
long shmem_fallocate(struct file *file, int mode, loff_t offset, loff_t len);
void shmem_recalc_inode(struct inode *inode);
unsigned long shmem_partial_swap_usage(struct address_space *mapping, unsigned long start,
				       unsigned long end);
unsigned long shmem_swap_usage(struct vm_area_struct *vma);
int shmem_lock(struct file *file, int lock, struct user_struct *user);
void shmem_unlock_mapping(struct address_space *mapping);
bool shmem_charge(struct inode *inode, long pages);
void shmem_uncharge(struct inode *inode, long pages);
/* The next data or hole at or after index, before end. */
unsigned long shmem_seek_hole_data(struct address_space *mapping, unsigned long index,
				   unsigned long end, int whence);
/* Puts the inode on its instance's list of files whose last huge page
 * may extend beyond the end. */
void shmem_shrinklist_add(struct inode *inode);

/* Huge pages. */
bool shmem_huge_enabled(struct vm_area_struct *vma);
/* Whether a new page at index of the inode should be huge. */
bool shmem_should_alloc_huge(struct inode *inode, unsigned long index, enum sgp_type sgp);
struct page *shmem_alloc_hugepage(gfp_t gfp, struct shmem_inode_info *info, unsigned long index);
unsigned long shmem_unused_huge_shrink(struct shmem_sb_info *sbinfo, struct shrink_control *sc,
				       unsigned long nr_to_split);
long shmem_unused_huge_count(struct super_block *sb, struct shrink_control *sc);
long shmem_unused_huge_scan(struct super_block *sb, struct shrink_control *sc);
unsigned long shmem_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
				      unsigned long pgoff, unsigned long flags);
ssize_t shmem_enabled_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf);
ssize_t shmem_enabled_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
			    size_t count);

/* Memory files and shared anonymous memory. */
struct file *shmem_file_setup(const char *name, loff_t size, unsigned long flags);
struct file *shmem_kernel_file_setup(const char *name, loff_t size, unsigned long flags);
int shmem_zero_setup(struct vm_area_struct *vma);
long sys_memfd_create(const char __user *uname, unsigned int flags);
long shmem_fcntl(struct file *file, unsigned int cmd, unsigned long arg);
int shmem_add_seals(struct file *file, unsigned int seals);
int shmem_get_seals(struct file *file);

extern const struct file_operations shmem_file_operations;
extern const struct vm_operations_struct shmem_vm_ops;
extern const struct address_space_operations shmem_aops;
KOVRA_END_DECLS

#endif
