/* Pins: objects that must be shut down before a mount or a super block
 * can go away. */
#ifndef KOVRA_FS_PIN_H
#define KOVRA_FS_PIN_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/wait.h>

struct vfsmount;
struct mount;

struct fs_pin {
	wait_queue_head_t wait;	/* its lock also guards done */
	int done;		/* 0 live, -1 being killed, 1 removed */
	struct hlist_node s_list;
	struct hlist_node m_list;
	void (*kill)(struct fs_pin *pin);
};

KOVRA_BEGIN_DECLS
static inline void init_fs_pin(struct fs_pin *p, void (*kill)(struct fs_pin *))
{
	init_waitqueue_head(&p->wait);
	p->done = 0;
	INIT_HLIST_NODE(&p->s_list);
	INIT_HLIST_NODE(&p->m_list);
	p->kill = kill;
}

extern spinlock_t pin_lock;
void pin_insert_group(struct fs_pin *pin, struct vfsmount *m, struct hlist_head *p);
void pin_insert(struct fs_pin *pin, struct vfsmount *m);
void pin_remove(struct fs_pin *pin);
/* Called inside an RCU read section, which it leaves. */
void pin_kill(struct fs_pin *p);
void mnt_pin_kill(struct mount *m);
void group_pin_kill(struct hlist_head *p);
KOVRA_END_DECLS

#endif
