/* Asynchronous function calls: independent start-up steps run in parallel
 * on the unbound system workqueue, with a global order (cookies) that
 * callers can wait on. */
#ifndef KOVRA_ASYNC_H
#define KOVRA_ASYNC_H

#include <kovra/types.h>
#include <kovra/list.h>

typedef u64 async_cookie_t;
typedef void (*async_func_t)(void *data, async_cookie_t cookie);

/* A group of calls.  Calls of a registered domain are also waited for by
 * async_synchronize_full; an unregistered one is exclusive. */
struct async_domain {
	struct list_head pending;
	unsigned registered : 1;
};

#define ASYNC_DOMAIN(_name) \
	struct async_domain _name = { { &_name.pending, &_name.pending }, 1 }
#define ASYNC_DOMAIN_EXCLUSIVE(_name) \
	struct async_domain _name = { { &_name.pending, &_name.pending }, 0 }

KOVRA_BEGIN_DECLS
async_cookie_t async_schedule(async_func_t func, void *data);
async_cookie_t async_schedule_domain(async_func_t func, void *data, struct async_domain *domain);
void async_unregister_domain(struct async_domain *domain);
void async_synchronize_full(void);
void async_synchronize_full_domain(struct async_domain *domain);
/* Waits until every call of the default domain below cookie has ended. */
void async_synchronize_cookie(async_cookie_t cookie);
/* The same for domain; null means every registered domain. */
void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain);
bool current_is_async(void);
KOVRA_END_DECLS

#endif
