/*
 * Run-once sites.  The first caller runs the function under once_lock;
 * racing callers wait on the lock and then see it done.  Afterwards the
 * site's static key is switched off from a work item, since patching the
 * jump may sleep and the first run may happen in atomic context.
 */
#include <kovra/once.h>
#include <kovra/kernel.h>
#include <kovra/spinlock.h>
#include <kovra/workqueue.h>
#include <kovra/slab.h>
#include <kovra/bug.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

struct once_work {
	struct work_struct work;
	struct static_key_true *key;
};

static void once_deferred(struct work_struct *w)
{
	struct once_work *work = container_of(w, struct once_work, work);

	BUG_ON(!static_key_enabled(work->key));
	static_key_slow_dec(&work->key->key);
	kfree(work);
}

static void once_disable_jump(struct static_key_true *key)
{
	struct once_work *w = (struct once_work *)kmalloc(sizeof(*w), GFP_ATOMIC);

	/* without the record the key stays on: later calls take the
	 * locked test, which says done */
	if (!w)
		return;
	INIT_WORK(&w->work, once_deferred);
	w->key = key;
	/* a new item is never pending: not queued means it never runs */
	if (!schedule_work(&w->work))
		kfree(w);
}

static DEFINE_SPINLOCK(once_lock);

/* Takes or releases once_lock on some paths only: not checked. */
bool __do_once_start(bool *done, unsigned long *flags)
	__no_thread_safety_analysis
{
	spin_lock_irqsave(&once_lock, *flags);
	if (*done) {
		spin_unlock_irqrestore(&once_lock, *flags);
		return false;
	}
	return true;
}
EXPORT_SYMBOL(__do_once_start);

void __do_once_done(bool *done, struct static_key_true *once_key, unsigned long *flags)
	__releases(once_lock)
{
	*done = true;
	spin_unlock_irqrestore(&once_lock, *flags);
	once_disable_jump(once_key);
}
EXPORT_SYMBOL(__do_once_done);

KOVRA_END_DECLS
