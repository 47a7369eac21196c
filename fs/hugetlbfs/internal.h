/* What the halves of the huge-page file system share: the mount options
 * while they are parsed, the inode with its shared memory policy, and the
 * data operations that the inode side installs. */
#ifndef KOVRA_FS_HUGETLBFS_INTERNAL_H
#define KOVRA_FS_HUGETLBFS_INTERNAL_H

#include <kovra/types.h>
#include <kovra/cred.h>
#include <kovra/fs.h>
#include <kovra/mempolicy.h>

struct hstate;
struct iattr;

/* Sizes and counts of -1 mean "not given". */
struct hugetlbfs_config {
	kuid_t uid;
	kgid_t gid;
	umode_t mode;
	long max_hpages;
	long nr_inodes;
	struct hstate *hstate;
	long min_hpages;
};

struct hugetlbfs_inode_info {
	struct shared_policy policy;	/* the file's shared memory policy */
	struct inode vfs_inode;
};

static inline struct hugetlbfs_inode_info *HUGETLBFS_I(struct inode *inode)
{
	return container_of(inode, struct hugetlbfs_inode_info, vfs_inode);
}

KOVRA_BEGIN_DECLS
/* Parses options (cut up on the way; null keeps the defaults already in
 * config) and converts the sizes into huge pages of the final pool: 0 or
 * -EINVAL, with the reason logged. */
int hugetlbfs_parse_options(char *options, struct hugetlbfs_config *config);

extern const struct address_space_operations hugetlbfs_aops;
extern const struct inode_operations hugetlbfs_inode_operations;
int hugetlbfs_setattr(struct dentry *dentry, struct iattr *attr);
/* Drops the pages of [lstart, lend) of the file; lend == LLONG_MAX
 * truncates, anything else punches a hole. */
void remove_inode_hugepages(struct inode *inode, loff_t lstart, loff_t lend);
KOVRA_END_DECLS

#endif
