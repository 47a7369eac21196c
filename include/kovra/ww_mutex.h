/* Wound/wait mutexes: an acquire context lets a task take several mutexes
 * of one class in any order.  Contexts draw age stamps from their class;
 * when two contexts that already hold mutexes of the class conflict, the
 * younger one is told -EDEADLK and must release what it holds and start
 * again (typically sleeping on the contended mutex first).
 */
#ifndef KOVRA_WW_MUTEX_H
#define KOVRA_WW_MUTEX_H

#include <kovra/mutex.h>

struct ww_class {
	atomic_long_t stamp;		/* the ticket counter */
	const char *acquire_name;
	const char *mutex_name;
};

struct ww_acquire_ctx {
	struct task_struct *task;
	unsigned long stamp;		/* smaller = older */
	unsigned int acquired;		/* mutexes of the class held */
};

struct ww_mutex {
	struct mutex base;
	struct ww_acquire_ctx *ctx;	/* the holder's context, if it used one */
};

#define __WW_CLASS_INITIALIZER(ww_class)                                   \
	{ { 0 }, #ww_class "_acquire", #ww_class "_mutex" }
#define DEFINE_WW_CLASS(classname) struct ww_class classname = __WW_CLASS_INITIALIZER(classname)
#define __WW_MUTEX_INITIALIZER(lockname, class_)                           \
	{ __MUTEX_INITIALIZER((lockname).base), nullptr }
#define DEFINE_WW_MUTEX(mutexname, ww_class)                               \
	struct ww_mutex mutexname = __WW_MUTEX_INITIALIZER(mutexname, ww_class)

KOVRA_BEGIN_DECLS
/* 0; -EALREADY when ctx holds the mutex already; -EDEADLK when ctx is
 * the younger of two contexts that hold mutexes of the class. */
[[nodiscard]] int __ww_mutex_lock(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
	__cond_acquires(0, lock->base);
/* The same, or -EINTR when a signal is pending. */
[[nodiscard]] int __ww_mutex_lock_interruptible(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
	__cond_acquires(0, lock->base);
int __ww_mutex_lock_slowpath(struct ww_mutex *lock, struct ww_acquire_ctx *ctx);
int __ww_mutex_lock_interruptible_slowpath(struct ww_mutex *lock, struct ww_acquire_ctx *ctx);
void ww_mutex_unlock(struct ww_mutex *lock) __releases(lock->base);
/* A context for the current task with a ticket from the class: later
 * contexts are younger. */
void ww_acquire_init(struct ww_acquire_ctx *ctx, struct ww_class *ww_class);

static inline void ww_mutex_init(struct ww_mutex *lock, struct ww_class *ww_class)
{
	__mutex_init(&lock->base, ww_class->mutex_name, nullptr);
	lock->ctx = nullptr;
}

/* Every mutex taken with the context has been taken: nothing to do here,
 * the context only lives on. */
static inline void ww_acquire_done(struct ww_acquire_ctx *ctx) { (void)ctx; }
static inline void ww_acquire_fini(struct ww_acquire_ctx *ctx) { (void)ctx; }

/* Two ways to the one hold, chosen by ctx: not checked inside, the
 * declaration states the result. */
[[nodiscard]] static inline int ww_mutex_lock(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
	__cond_acquires(0, lock->base) __no_thread_safety_analysis
{
	if (ctx)
		return __ww_mutex_lock(lock, ctx);
	mutex_lock(&lock->base);
	return 0;
}

[[nodiscard]] static inline int ww_mutex_lock_interruptible(struct ww_mutex *lock,
							    struct ww_acquire_ctx *ctx)
	__cond_acquires(0, lock->base) __no_thread_safety_analysis
{
	if (ctx)
		return __ww_mutex_lock_interruptible(lock, ctx);
	return mutex_lock_interruptible(&lock->base);
}

static inline int ww_mutex_trylock(struct ww_mutex *lock) __cond_acquires(1, lock->base)
{
	return mutex_trylock(&lock->base);
}

static inline bool ww_mutex_is_locked(struct ww_mutex *lock)
{
	return mutex_is_locked(&lock->base);
}
KOVRA_END_DECLS

#endif
