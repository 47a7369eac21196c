/* User namespaces, as far as file systems see them: an owner that is
 * counted and that privileges are checked in. */
#ifndef KOVRA_USER_NAMESPACE_H
#define KOVRA_USER_NAMESPACE_H

#include <kovra/types.h>
#include <kovra/cred.h>

struct user_namespace {
	atomic_t count;
	struct user_namespace *parent;
};

/* Per-user counts of namespaces, each against a limit. */
struct ucounts;
enum ucount_type {
	UCOUNT_USER_NAMESPACES,
	UCOUNT_PID_NAMESPACES,
	UCOUNT_UTS_NAMESPACES,
	UCOUNT_IPC_NAMESPACES,
	UCOUNT_NET_NAMESPACES,
	UCOUNT_MNT_NAMESPACES,
	UCOUNT_CGROUP_NAMESPACES,
	UCOUNT_COUNTS,
};

KOVRA_BEGIN_DECLS
extern struct user_namespace init_user_ns;
/* Charges one to uid's count of type in ns: null at the limit. */
struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type);
void dec_ucount(struct ucounts *ucounts, enum ucount_type type);
struct user_namespace *get_user_ns(struct user_namespace *ns);
void put_user_ns(struct user_namespace *ns);
/* The current task's user namespace. */
struct user_namespace *current_user_ns(void);
/* Whether an id has a mapping in ns. */
bool kuid_has_mapping(struct user_namespace *ns, kuid_t uid);
bool kgid_has_mapping(struct user_namespace *ns, kgid_t gid);
/* Whether the current task has cap in ns. */
bool ns_capable(struct user_namespace *ns, int cap);
KOVRA_END_DECLS

#endif
