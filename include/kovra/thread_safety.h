/* Which lock guards what, written where the data and the functions are
 * declared, and checked by clang's thread-safety analysis (the analysis
 * job of the test command).  Under the image's own compiler every macro
 * is empty: the annotations cost nothing and change no code.
 *
 * The lock types are capabilities.  A field names its lock with
 * __guarded_by (the field itself) or __pt_guarded_by (what it points
 * to); a function states what it takes (__acquires), releases
 * (__releases) or needs held on entry (__must_hold; its _shared form for
 * a reader's hold).  A read that is correct without the lock lives in a
 * named helper marked __no_thread_safety_analysis with its reasoning.
 */
#ifndef KOVRA_THREAD_SAFETY_H
#define KOVRA_THREAD_SAFETY_H

#if defined(__clang__)
#define __tsa(x)			__attribute__((x))
#else
#define __tsa(x)
#endif

/* On a lock type: a value of it is a lock named name in diagnostics. */
#define __capability(name)		__tsa(capability(name))
/* On a guard type whose constructor takes and destructor releases. */
#define __scoped_capability		__tsa(scoped_lockable)

/* On fields and variables. */
#define __guarded_by(x)			__tsa(guarded_by(x))
#define __pt_guarded_by(x)		__tsa(pt_guarded_by(x))
/* On a lock: the locks it is taken before or after when both are held. */
#define __acquired_before(...)		__tsa(acquired_before(__VA_ARGS__))
#define __acquired_after(...)		__tsa(acquired_after(__VA_ARGS__))

/* On functions. */
#define __must_hold(...)		__tsa(requires_capability(__VA_ARGS__))
#define __must_hold_shared(...)		__tsa(requires_shared_capability(__VA_ARGS__))
#define __acquires(...)			__tsa(acquire_capability(__VA_ARGS__))
#define __acquires_shared(...)		__tsa(acquire_shared_capability(__VA_ARGS__))
#define __releases(...)			__tsa(release_capability(__VA_ARGS__))
#define __releases_shared(...)		__tsa(release_shared_capability(__VA_ARGS__))
/* Releases a hold of either kind (a guard's destructor, a downgrade). */
#define __releases_generic(...)		__tsa(release_generic_capability(__VA_ARGS__))
/* Holds the lock afterwards exactly when it returned ret. */
#define __cond_acquires(ret, ...)	__tsa(try_acquire_capability(ret, __VA_ARGS__))
#define __cond_acquires_shared(ret, ...) __tsa(try_acquire_shared_capability(ret, __VA_ARGS__))
/* Must be called without the lock (it takes it itself). */
#define __must_not_hold(...)		__tsa(locks_excluded(__VA_ARGS__))
/* Checks at run time that the lock is held, and tells the analysis so. */
#define __asserts_held(...)		__tsa(assert_capability(__VA_ARGS__))
#define __asserts_held_shared(...)	__tsa(assert_shared_capability(__VA_ARGS__))
/* Returns the lock that guards its argument. */
#define __returns_lock(x)		__tsa(lock_returned(x))
/* Not checked: the lock is handed over in a way the analysis cannot
 * follow.  Every use carries a comment saying why. */
#define __no_thread_safety_analysis	__tsa(no_thread_safety_analysis)

/* The RCU read side as a lock: rcu_read_lock takes it shared, so a
 * function that needs a read-side critical section states __must_hold_rcu.
 * Only the analysis sees this object; it is never defined. */
#if defined(__clang__)
struct __capability("rcu") rcu_read_side_token {};
extern struct rcu_read_side_token rcu_read_side;
#define __must_hold_rcu			__must_hold_shared(rcu_read_side)
#define __acquires_rcu			__acquires_shared(rcu_read_side)
#define __releases_rcu			__releases_shared(rcu_read_side)
#else
#define __must_hold_rcu
#define __acquires_rcu
#define __releases_rcu
#endif

#endif
