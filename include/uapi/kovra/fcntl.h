/* Flags of the calls that take a directory descriptor and a name.  C
 * libraries define the same names with the same values; theirs are kept
 * when present. */
#ifndef _UAPI_KOVRA_FCNTL_H
#define _UAPI_KOVRA_FCNTL_H

#ifndef AT_FDCWD
#define AT_FDCWD		-100	/* the current directory */
#define AT_SYMLINK_NOFOLLOW	0x100
#define AT_REMOVEDIR		0x200	/* unlinkat: remove a directory */
#define AT_SYMLINK_FOLLOW	0x400	/* linkat: follow a trailing link */
#endif
#define AT_EMPTY_NAME		0x1000	/* linkat: an empty name means the descriptor */
#ifndef AT_EMPTY_PATH
#define AT_NO_AUTOMOUNT		0x800	/* stat: accepted, changes nothing */
#define AT_EMPTY_PATH		0x1000	/* an empty name means the descriptor */
#endif

/* fcntl(2) commands. */
#ifndef F_DUPFD
#define F_DUPFD		0
#define F_GETFD		1
#define F_SETFD		2
#define F_GETFL		3
#define F_SETFL		4
#define F_GETLK		5
#define F_SETLK		6
#define F_SETLKW	7
#define F_SETOWN	8
#define F_GETOWN	9
#define F_SETSIG	10
#define F_GETSIG	11
#define F_SETOWN_EX	15
#define F_GETOWN_EX	16
#define F_GETOWNER_UIDS	17
#define F_OFD_GETLK	36
#define F_OFD_SETLK	37
#define F_OFD_SETLKW	38
#define FD_CLOEXEC	1
#endif
#ifndef F_SETLEASE
#define F_SETLEASE	1024
#define F_GETLEASE	1025
#define F_NOTIFY	1026
#define F_DUPFD_CLOEXEC	1030
#define F_SETPIPE_SZ	1031
#define F_GETPIPE_SZ	1032
#endif
#ifndef F_ADD_SEALS
#define F_ADD_SEALS	1033
#define F_GET_SEALS	1034
#endif
#ifndef F_OWNER_TID
#define F_OWNER_TID	0
#define F_OWNER_PID	1
#define F_OWNER_PGRP	2

/* F_SETOWN_EX and F_GETOWN_EX. */
struct f_owner_ex {
	int type;
	int pid;
};
#endif

/* Record locks: l_type values and the fcntl lock record (the same layout
 * serves the 64-bit commands). */
#ifndef F_RDLCK
#define F_RDLCK		0
#define F_WRLCK		1
#define F_UNLCK		2

struct flock {
	short l_type;
	short l_whence;
	long long l_start;
	long long l_len;
	int l_pid;
};
#endif

/* flock(2) commands. */
#ifndef LOCK_SH
#define LOCK_SH		1
#define LOCK_EX		2
#define LOCK_NB		4	/* do not wait */
#define LOCK_UN		8
#endif
#ifndef LOCK_MAND
#define LOCK_MAND	32	/* a share-mode lock that conflicts with nothing */
#define LOCK_READ	64
#define LOCK_WRITE	128
#define LOCK_RW		192
#endif

/* F_NOTIFY: what a directory watch reports. */
#ifndef DN_ACCESS
#define DN_ACCESS	0x00000001
#define DN_MODIFY	0x00000002
#define DN_CREATE	0x00000004
#define DN_DELETE	0x00000008
#define DN_RENAME	0x00000010
#define DN_ATTRIB	0x00000020
#define DN_MULTISHOT	0x80000000
#endif

#endif
