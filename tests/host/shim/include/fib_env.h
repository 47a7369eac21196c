/* Host stand-ins for the forwarding trie tests: route records made
 * straight from the request (one next hop whose interface index names
 * the route), deferred frees that run when a test drains them, and a dump
 * sink of limited room. */
#ifndef KOVRA_HOST_FIB_ENV_H
#define KOVRA_HOST_FIB_ENV_H

#include <vector>
#include <kovra/ip_fib.h>

namespace kovra {

struct fib_env_dumped {
	u32 dst;	/* network order */
	int dst_len;
	u32 tb_id;
	u8 tos;
	int oif;
};

struct fib_env_notice {
	int event;
	unsigned int flags;
};

/* Entries fib_dump_info accepts before answering -EMSGSIZE. */
extern unsigned int fib_env_dump_room;
extern std::vector<fib_env_dumped> fib_env_dump;
extern std::vector<fib_env_notice> fib_env_notices;
extern int fib_env_infos;		/* live records */
extern int fib_env_cache_flushes;
extern bool fib_env_ignore_linkdown;

/* Runs the callbacks queued by call_rcu. */
void fib_env_rcu_drain(void);

} // namespace kovra

#endif
