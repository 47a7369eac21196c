/* User namespaces: the id maps that translate ids at the user boundary,
 * the owner that privileges are checked in, and the per-user counts of
 * the namespaces each user created. */
#ifndef KOVRA_USER_NAMESPACE_H
#define KOVRA_USER_NAMESPACE_H

#include <kovra/types.h>
#include <kovra/cred.h>
#include <kovra/proc_ns.h>
#include <kovra/workqueue.h>

#define UID_GID_MAP_MAX_EXTENTS 5

struct uid_gid_extent {
	u32 first;		/* first id inside the namespace */
	u32 lower_first;	/* the matching id in the global space */
	u32 count;
};

/* Written once: nr_extents 0 until then, stored after the extents. */
struct uid_gid_map {
	u32 nr_extents;
	struct uid_gid_extent extent[UID_GID_MAP_MAX_EXTENTS];
};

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

#define USERNS_SETGROUPS_ALLOWED 1UL

struct ucounts;
struct mutex;
struct file;
struct seq_file;
struct seq_operations;

struct user_namespace {
	struct uid_gid_map uid_map;
	struct uid_gid_map gid_map;
	struct uid_gid_map projid_map;
	atomic_t count;
	struct user_namespace *parent;
	int level;
	kuid_t owner;
	kgid_t group;
	struct ns_common ns;
	unsigned long flags;
	struct work_struct work;
	struct ucounts *ucounts;	/* charged this namespace to its owner */
	int ucount_max[UCOUNT_COUNTS];
};

/* Per namespace and user: how many namespaces of each kind are charged. */
struct ucounts {
	struct hlist_node node;
	struct user_namespace *ns;	/* not a reference */
	kuid_t uid;
	atomic_t count;
	atomic_t ucount[UCOUNT_COUNTS];
};

typedef struct { u32 val; } kprojid_t;

KOVRA_BEGIN_DECLS
extern struct user_namespace init_user_ns;
/* The ids shown for ids that have no mapping. */
extern int overflowuid;
extern int overflowgid;
/* The ids a file system without 32-bit ids stores for ids that do not fit
 * (fs.overflowuid, fs.overflowgid). */
extern int fs_overflowuid;
extern int fs_overflowgid;
#define OVERFLOW_PROJID 65534

/* The current task's user namespace (of its subjective credentials). */
struct user_namespace *current_user_ns(void);

/* Translation into the global space: the global id, or -1 unmapped. */
kuid_t make_kuid(struct user_namespace *from, u32 uid);
kgid_t make_kgid(struct user_namespace *from, u32 gid);
kprojid_t make_kprojid(struct user_namespace *from, u32 projid);
/* Translation out of it: the id in the namespace, or -1 unmapped. */
u32 from_kuid(struct user_namespace *to, kuid_t uid);
u32 from_kgid(struct user_namespace *to, kgid_t gid);
u32 from_kprojid(struct user_namespace *to, kprojid_t projid);
/* The same, unmapped ids read as the overflow ids. */
u32 from_kuid_munged(struct user_namespace *to, kuid_t uid);
u32 from_kgid_munged(struct user_namespace *to, kgid_t gid);
u32 from_kprojid_munged(struct user_namespace *to, kprojid_t projid);
/* Whether ns is the current user namespace or an ancestor of it. */
bool current_in_userns(const struct user_namespace *target_ns);
/* Serialises map writes, setgroups changes and the reads that must agree
 * with them. */
extern struct mutex userns_state_mutex;
/* A map's extent count, ordered before the extents it covers. */
u32 map_nr_extents(const struct uid_gid_map *map);
/* The global id of count ids from id, or -1 when the range does not lie
 * inside one extent. */
u32 map_id_range_down(const struct uid_gid_map *map, u32 id, u32 count);
/* The gid map is written and setgroups is allowed in ns. */
bool userns_may_setgroups(const struct user_namespace *ns);

/* Makes a child of the credentials' namespace and moves them into it. */
int create_user_ns(struct cred *new_);
/* With CLONE_NEWUSER, credentials in a new child namespace for unshare
 * (*new_cred, to be committed); else nothing.  0 or an error. */
int unshare_userns(unsigned long unshare_flags, struct cred **new_cred);
/* Schedules freeing of a namespace whose count reached 0. */
void __put_user_ns(struct user_namespace *ns);
/* The owning user namespace of ns, referenced, when it is the caller's
 * or an ancestor of it; else ERR_PTR(-EPERM). */
struct ns_common *ns_get_owner(struct ns_common *ns);
extern const struct proc_ns_operations userns_operations;

/* The id-map and setgroups files of /proc/N; the sequence's private data
 * is the namespace shown, referenced by the opener. */
extern const struct seq_operations proc_uid_seq_operations;
extern const struct seq_operations proc_gid_seq_operations;
extern const struct seq_operations proc_projid_seq_operations;
ssize_t proc_uid_map_write(struct file *file, const char __user *buf, size_t size, loff_t *ppos);
ssize_t proc_gid_map_write(struct file *file, const char __user *buf, size_t size, loff_t *ppos);
ssize_t proc_projid_map_write(struct file *file, const char __user *buf, size_t size,
			      loff_t *ppos);
int proc_setgroups_show(struct seq_file *seq, void *v);
ssize_t proc_setgroups_write(struct file *file, const char __user *buf, size_t count,
			     loff_t *ppos);

/* Charges one namespace of a kind to uid at every level up to the initial
 * namespace; null when a limit is reached or out of memory. */
struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type);
void dec_ucount(struct ucounts *ucounts, enum ucount_type type);

/* Whether the current task has cap in ns. */
bool ns_capable(struct user_namespace *ns, int cap);

static inline struct user_namespace *get_user_ns(struct user_namespace *ns)
{
	if (ns)
		ns->count.inc_relaxed();
	return ns;
}

static inline void put_user_ns(struct user_namespace *ns)
{
	if (ns && ns->count.dec_and_test_acq_rel())
		__put_user_ns(ns);
}

static inline bool kuid_has_mapping(struct user_namespace *ns, kuid_t uid)
{
	return from_kuid(ns, uid) != (u32)-1;
}

static inline bool kgid_has_mapping(struct user_namespace *ns, kgid_t gid)
{
	return from_kgid(ns, gid) != (u32)-1;
}
KOVRA_END_DECLS

#endif
