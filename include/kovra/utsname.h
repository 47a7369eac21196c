/* UTS namespaces: the host and domain names, release, version and machine
 * that uname reports, one set per namespace. */
#ifndef KOVRA_UTSNAME_H
#define KOVRA_UTSNAME_H

#include <kovra/types.h>
#include <kovra/kref.h>
#include <kovra/proc_ns.h>
#include <uapi/kovra/utsname.h>

static_assert(sizeof(struct new_utsname) == 390);
static_assert(sizeof(struct old_utsname) == 325);
static_assert(sizeof(struct oldold_utsname) == 45);
static_assert(__builtin_offsetof(struct new_utsname, domainname) == 325);

struct user_namespace;
struct ucounts;
struct rw_semaphore;
struct ctl_table;

struct uts_namespace {
	struct kref kref;
	struct new_utsname name;
	struct user_namespace *user_ns;	/* owner */
	struct ucounts *ucounts;
	struct ns_common ns;
};

KOVRA_BEGIN_DECLS
extern struct uts_namespace init_uts_ns;
extern const struct proc_ns_operations utsns_operations;
/* Guards the names of every UTS namespace: readers copy, writers set. */
extern struct rw_semaphore uts_sem;

/* Shares old_ns (with a reference) or, with CLONE_NEWUTS, makes a copy
 * owned by user_ns; an error pointer on failure. */
struct uts_namespace *copy_utsname(unsigned long flags, struct user_namespace *user_ns,
				   struct uts_namespace *old_ns);
void free_uts_ns(struct kref *kref);
struct ns_common *utsns_get(struct task_struct *task);
void utsns_put(struct ns_common *ns);
int utsns_install(struct nsproxy *nsproxy, struct ns_common *new_);
struct user_namespace *utsns_owner(struct ns_common *ns);

/* The names of the current task's namespace. */
struct new_utsname *utsname(void);
struct new_utsname *init_utsname(void);


/* The UTS sysctl rows, in table order. */
enum uts_proc {
	UTS_PROC_OSTYPE,
	UTS_PROC_OSRELEASE,
	UTS_PROC_VERSION,
	UTS_PROC_HOSTNAME,
	UTS_PROC_DOMAINNAME,
};
/* Reads or writes one name of the caller's namespace. */
int proc_do_uts_string(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		       loff_t *ppos);
/* Wakes pollers of that name's /proc/sys file. */
void uts_proc_notify(enum uts_proc proc);

long sys_newuname(struct new_utsname __user *name);
long sys_uname(struct old_utsname __user *name);
long sys_olduname(struct oldold_utsname __user *name);
long sys_gethostname(char __user *name, int len);
long sys_sethostname(char __user *name, int len);
long sys_setdomainname(char __user *name, int len);

static inline void get_uts_ns(struct uts_namespace *ns)
{
	kref_get(&ns->kref);
}

static inline void put_uts_ns(struct uts_namespace *ns)
{
	kref_put(&ns->kref, free_uts_ns);
}
KOVRA_END_DECLS

#endif
