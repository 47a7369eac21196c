/* Task credentials.  Only the ids and capability sets are laid out here
 * so far. */
#ifndef KOVRA_CRED_H
#define KOVRA_CRED_H

#include <kovra/types.h>
#include <kovra/capability.h>

typedef struct { u32 val; } kuid_t;
typedef struct { u32 val; } kgid_t;

static inline bool uid_eq(kuid_t a, kuid_t b) { return a.val == b.val; }
static inline bool gid_eq(kgid_t a, kgid_t b) { return a.val == b.val; }

/* An id with no mapping in the namespace it came from: all ones. */
#define INVALID_UID (kuid_t{ 0xffffffffu })
#define INVALID_GID (kgid_t{ 0xffffffffu })
static inline bool uid_valid(kuid_t uid) { return uid.val != 0xffffffffu; }
static inline bool gid_valid(kgid_t gid) { return gid.val != 0xffffffffu; }

struct cred {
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
};

struct task_struct;

KOVRA_BEGIN_DECLS
/* The credentials of the first task: ids 0, every capability permitted,
 * effective and in the bounding set. */
extern const struct cred init_cred;
struct task_struct *get_current(void);
/* The current task's subjective credentials. */
const struct cred *current_cred(void);
/* Makes cred the current task's subjective credentials; returns the
 * previous ones, which revert_creds restores. */
const struct cred *override_creds(const struct cred *cred);
void revert_creds(const struct cred *old);
/* References on credentials that others keep (open files). */
const struct cred *get_cred(const struct cred *cred);
void put_cred(const struct cred *cred);
/* Whether the current task's file-system group or one of its
 * supplementary groups is gid. */
bool in_group_p(kgid_t gid);


static inline kuid_t current_fsuid(void) { return current_cred()->fsuid; }
static inline kgid_t current_fsgid(void) { return current_cred()->fsgid; }
KOVRA_END_DECLS

#endif
