/* Task credentials: a reference-counted record that is never changed once
 * published.  Changes go through a private copy (prepare_creds), edited and
 * then installed (commit_creds) or thrown away (abort_creds). */
#ifndef KOVRA_CRED_H
#define KOVRA_CRED_H

#include <kovra/types.h>
#include <kovra/capability.h>

typedef struct { u32 val; } kuid_t;
typedef struct { u32 val; } kgid_t;

static inline bool uid_eq(kuid_t a, kuid_t b) { return a.val == b.val; }
static inline bool gid_eq(kgid_t a, kgid_t b) { return a.val == b.val; }
static inline bool gid_gt(kgid_t a, kgid_t b) { return a.val > b.val; }
static inline bool gid_lt(kgid_t a, kgid_t b) { return a.val < b.val; }

/* An id with no mapping in the namespace it came from: all ones. */
#define INVALID_UID (kuid_t{ 0xffffffffu })
#define INVALID_GID (kgid_t{ 0xffffffffu })
#define GLOBAL_ROOT_UID (kuid_t{ 0 })
#define GLOBAL_ROOT_GID (kgid_t{ 0 })
static inline bool uid_valid(kuid_t uid) { return uid.val != 0xffffffffu; }
static inline bool gid_valid(kgid_t gid) { return gid.val != 0xffffffffu; }

/* The largest supplementary group list setgroups accepts. */
#define NGROUPS_MAX 65536

/* Supplementary groups: sorted ascending once installed, never changed
 * afterwards; the ids follow the header in the same allocation. */
struct group_info {
	atomic_t usage;
	int ngroups;
	kgid_t gid[];
};
static_assert(sizeof(struct group_info) == 8);

struct key;
struct user_struct;
struct user_namespace;
struct inode;

struct cred {
	atomic_t usage;
	kuid_t uid;	/* real */
	kgid_t gid;
	kuid_t suid;	/* saved */
	kgid_t sgid;
	kuid_t euid;	/* effective */
	kgid_t egid;
	kuid_t fsuid;
	kgid_t fsgid;
	unsigned securebits;
	kernel_cap_t cap_inheritable;
	kernel_cap_t cap_permitted;
	kernel_cap_t cap_effective;
	kernel_cap_t cap_bset;
	kernel_cap_t cap_ambient;
	unsigned char jit_keyring;	/* where requested keys go by default */
	struct key *session_keyring;
	struct key *process_keyring;
	struct key *thread_keyring;
	struct key *request_key_auth;
	void *security;
	struct user_struct *user;	/* accounting record of the real uid */
	struct user_namespace *user_ns;	/* where the ids and capabilities hold */
	struct group_info *group_info;
	struct rcu_head rcu;
};

struct task_struct;

KOVRA_BEGIN_DECLS
/* The credentials of the first task: ids 0, every capability permitted,
 * effective and in the bounding set. */
extern struct cred init_cred;
extern struct group_info init_groups;
/* The current task's subjective credentials. */
const struct cred *current_cred(void);
/* The current task's objective credentials. */
const struct cred *current_real_cred(void);

/* A private copy of the current subjective credentials, usage 1; null when
 * out of memory. */
struct cred *prepare_creds(void);
/* As prepare_creds, without the thread and process keyrings. */
struct cred *prepare_exec_creds(void);
/* Credentials for a kernel service, from the daemon's or the initial ones. */
struct cred *prepare_kernel_cred(struct task_struct *daemon);
/* A zeroed record with usage 1 and blank security data. */
struct cred *cred_alloc_blank(void);
/* Installs new as both credentials of the current task, consuming the
 * caller's reference; always 0. */
int commit_creds(struct cred *new_);
/* Drops a prepared record that was never committed. */
void abort_creds(struct cred *new_);
/* Makes cred the current task's subjective credentials (with a reference);
 * returns the previous ones, which revert_creds restores. */
const struct cred *override_creds(const struct cred *cred);
void revert_creds(const struct cred *old);
/* Gives a forked task its credentials. */
int copy_creds(struct task_struct *p, unsigned long clone_flags);
/* Drops both credential pointers of a dead task. */
void exit_creds(struct task_struct *tsk);
/* Another task's objective credentials with a reference taken. */
const struct cred *get_task_cred(struct task_struct *task);
/* Frees a record whose usage reached 0, after a grace period. */
void __put_cred(struct cred *cred);
int set_security_override(struct cred *new_, u32 secid);
int set_security_override_from_ctx(struct cred *new_, const char *secctx);
int set_create_files_as(struct cred *new_, struct inode *inode);

/* Supplementary groups. */
struct group_info *groups_alloc(int gidsetsize);
void groups_free(struct group_info *group_info);
/* Sorts the list in place, ascending by id. */
void groups_sort(struct group_info *group_info);
int groups_search(const struct group_info *group_info, kgid_t grp);
void set_groups(struct cred *new_, struct group_info *group_info);
int set_current_groups(struct group_info *group_info);
/* Whether the current task's file-system group (in_egroup_p: effective
 * group) or one of its supplementary groups is gid. */
int in_group_p(kgid_t gid);
int in_egroup_p(kgid_t gid);
bool may_setgroups(void);
long sys_getgroups(int gidsetsize, u32 __user *grouplist);
long sys_setgroups(int gidsetsize, u32 __user *grouplist);
/* The two calls with the width of an id left to the caller: put_gid
 * stores entry i (0 or non-zero on a fault), get_gid reads and widens it. */
long getgroups_to_user(int gidsetsize, void __user *grouplist,
		       int (*put_gid)(void __user *list, int i, u32 gid));
long setgroups_from_user(int gidsetsize, const void __user *grouplist,
			 int (*get_gid)(const void __user *list, int i, u32 *gid));

static inline struct cred *get_new_cred(struct cred *cred)
{
	cred->usage.inc_relaxed();
	return cred;
}

/* References on credentials that others keep (open files, tasks). */
static inline const struct cred *get_cred(const struct cred *cred)
{
	return get_new_cred(const_cast<struct cred *>(cred));
}

static inline void put_cred(const struct cred *_cred)
{
	struct cred *cred = const_cast<struct cred *>(_cred);

	if (cred->usage.dec_and_test_acq_rel())
		__put_cred(cred);
}

static inline struct group_info *get_group_info(struct group_info *gi)
{
	gi->usage.inc_relaxed();
	return gi;
}

static inline void put_group_info(struct group_info *gi)
{
	if (gi->usage.dec_and_test_acq_rel())
		groups_free(gi);
}

static inline kuid_t current_uid(void) { return current_cred()->uid; }
static inline kgid_t current_gid(void) { return current_cred()->gid; }
static inline kuid_t current_euid(void) { return current_cred()->euid; }
static inline kgid_t current_egid(void) { return current_cred()->egid; }
static inline kuid_t current_fsuid(void) { return current_cred()->fsuid; }
static inline kgid_t current_fsgid(void) { return current_cred()->fsgid; }
static inline struct user_namespace *current_user_ns_of_cred(void)
{
	return current_cred()->user_ns;
}
KOVRA_END_DECLS

/* Bits of a credential's securebits. */
#define SECURE_NOROOT 0
#define SECURE_NO_SETUID_FIXUP 2
#define SECURE_KEEP_CAPS 4

#endif
