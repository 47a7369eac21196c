/* The attributes stat reports of an inode. */
#ifndef KOVRA_STAT_H
#define KOVRA_STAT_H

#include <kovra/fs.h>
#include <kovra/cred.h>

struct kstat {
	u64 ino;
	u32 dev;		/* dev_t */
	umode_t mode;
	unsigned int nlink;
	kuid_t uid;
	kgid_t gid;
	u32 rdev;		/* dev_t */
	loff_t size;
	ktimespec_t atime;
	ktimespec_t mtime;
	ktimespec_t ctime;
	unsigned long blksize;
	unsigned long long blocks;
};

KOVRA_BEGIN_DECLS
/* Copies an inode's attributes into stat. */
void generic_fillattr(struct inode *inode, struct kstat *stat);
KOVRA_END_DECLS

#endif
