/* Running an initialisation exactly once across all CPUs at first use,
 * after which even the test leaves the fast path (a patched jump). */
#ifndef KOVRA_ONCE_H
#define KOVRA_ONCE_H

#include <kovra/types.h>
#include <kovra/jump_label.h>

KOVRA_BEGIN_DECLS
/* True, with once_lock held and the interrupt state in *flags, when the
 * caller is the one to run the function; false when it already ran. */
bool __do_once_start(bool *done, unsigned long *flags);
/* Marks the function run, releases once_lock and switches the site's key
 * off from process context. */
void __do_once_done(bool *done, struct static_key_true *once_key, unsigned long *flags);
KOVRA_END_DECLS

/* Calls func(args...) the first time any CPU gets here; true for that
 * caller. */
#define DO_ONCE(func, ...)                                                   \
	({                                                                   \
		bool ___ret = false;                                         \
		static bool ___done = false;                                 \
		static DEFINE_STATIC_KEY_TRUE(___once_key);                  \
		if (static_branch_unlikely(&___once_key)) {                  \
			unsigned long ___flags;                              \
			___ret = __do_once_start(&___done, &___flags);       \
			if (unlikely(___ret)) {                              \
				func(__VA_ARGS__);                           \
				__do_once_done(&___done, &___once_key, &___flags); \
			}                                                    \
		}                                                            \
		___ret;                                                      \
	})

#endif
