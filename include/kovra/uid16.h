/* The calls of old 32-bit programs whose user and group ids are 16 bits
 * wide, and the conversions between those ids and the full ones. */
#ifndef KOVRA_UID16_H
#define KOVRA_UID16_H

#include <kovra/types.h>
#include <kovra/user_namespace.h>

typedef u16 old_uid_t;
typedef u16 old_gid_t;

KOVRA_BEGIN_DECLS
/* 0xffff stands for -1 (unchanged or invalid); the rest widen as they
 * are. */
static inline u32 low2highuid(old_uid_t uid)
{
	return uid == (old_uid_t)0xffff ? 0xffffffffu : (u32)uid;
}

static inline u32 low2highgid(old_gid_t gid)
{
	return gid == (old_gid_t)0xffff ? 0xffffffffu : (u32)gid;
}

/* An id that does not fit reads as the overflow id. */
static inline old_uid_t high2lowuid(u32 uid)
{
	return (uid & ~0xffffu) ? (old_uid_t)overflowuid : (old_uid_t)uid;
}

static inline old_gid_t high2lowgid(u32 gid)
{
	return (gid & ~0xffffu) ? (old_gid_t)overflowgid : (old_gid_t)gid;
}

long sys_setuid16(old_uid_t uid);
long sys_setgid16(old_gid_t gid);
long sys_setreuid16(old_uid_t ruid, old_uid_t euid);
long sys_setregid16(old_gid_t rgid, old_gid_t egid);
long sys_setresuid16(old_uid_t ruid, old_uid_t euid, old_uid_t suid);
long sys_setresgid16(old_gid_t rgid, old_gid_t egid, old_gid_t sgid);
long sys_setfsuid16(old_uid_t uid);
long sys_setfsgid16(old_gid_t gid);
long sys_getuid16(void);
long sys_geteuid16(void);
long sys_getgid16(void);
long sys_getegid16(void);
long sys_getresuid16(old_uid_t __user *ruidp, old_uid_t __user *euidp, old_uid_t __user *suidp);
long sys_getresgid16(old_gid_t __user *rgidp, old_gid_t __user *egidp, old_gid_t __user *sgidp);
long sys_getgroups16(int gidsetsize, old_gid_t __user *grouplist);
long sys_setgroups16(int gidsetsize, old_gid_t __user *grouplist);
long sys_chown16(const char __user *filename, old_uid_t user, old_gid_t group);
long sys_lchown16(const char __user *filename, old_uid_t user, old_gid_t group);
long sys_fchown16(unsigned int fd, old_uid_t user, old_gid_t group);
KOVRA_END_DECLS

#endif
