/* The per-user accounting record: the counts charged to one real uid by
 * task creation, signal queueing and the other subsystems that limit what
 * a user may hold. */
#ifndef KOVRA_SCHED_USER_H
#define KOVRA_SCHED_USER_H

#include <kovra/types.h>
#include <kovra/cred.h>

struct key;

struct user_struct {
	atomic_t __count;		/* references */
	atomic_t processes;		/* tasks whose real uid this is */
	atomic_t sigpending;		/* queued signals charged to the user */
	atomic_t inotify_watches;
	atomic_t inotify_devs;
	atomic_t fanotify_listeners;
	atomic_long_t epoll_watches;
	unsigned long mq_bytes;
	unsigned long locked_shm;
	unsigned long unix_inflight;
	atomic_long_t pipe_bufs;
	struct key *uid_keyring;
	struct key *session_keyring;
	struct hlist_node uidhash_node;
	kuid_t uid;
	atomic_long_t locked_vm;
};

KOVRA_BEGIN_DECLS
extern struct user_struct root_user;
int uid_cache_init(void);
/* The record of uid with a reference, made when there is none; null when
 * out of memory. */
struct user_struct *alloc_uid(kuid_t uid);
/* The record of uid with a reference, or null. */
struct user_struct *find_user(kuid_t uid);
void free_uid(struct user_struct *up);

static inline struct user_struct *get_uid(struct user_struct *u)
{
	u->__count.inc_relaxed();
	return u;
}
KOVRA_END_DECLS

#endif
