/* Task credentials.  Only the ids are laid out here so far. */
#ifndef KOVRA_CRED_H
#define KOVRA_CRED_H

#include <kovra/types.h>

typedef struct { u32 val; } kuid_t;
typedef struct { u32 val; } kgid_t;

static inline bool uid_eq(kuid_t a, kuid_t b) { return a.val == b.val; }
static inline bool gid_eq(kgid_t a, kgid_t b) { return a.val == b.val; }

struct cred {
	kuid_t uid;	/* real */
	kgid_t gid;
	kuid_t suid;	/* saved */
	kgid_t sgid;
	kuid_t euid;	/* effective */
	kgid_t egid;
	kuid_t fsuid;
	kgid_t fsgid;
};

struct task_struct;

KOVRA_BEGIN_DECLS
struct task_struct *get_current(void);
/* The current task's subjective credentials. */
const struct cred *current_cred(void);
KOVRA_END_DECLS

#endif
