/* Host stand-ins for the forwarding trie tests (see fib_env.h). */
#include <fib_env.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/percpu.h>
#include <kovra/notifier.h>
#include <kovra/random.h>
#include <kovra/skbuff.h>
#include <kovra/netlink.h>
#include <kovra/tcp.h>
#include <stdlib.h>
#include <string.h>

/* The caches are plain host allocations of one size. */
struct kmem_cache {
	size_t size;
};

namespace kovra {

unsigned int fib_env_dump_room;
std::vector<fib_env_dumped> fib_env_dump;
std::vector<fib_env_notice> fib_env_notices;
int fib_env_infos;
int fib_env_cache_flushes;
bool fib_env_ignore_linkdown;

static std::vector<struct rcu_head *> rcu_queue;

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	rcu_queue.push_back(head);
}

void fib_env_rcu_drain(void)
{
	while (!rcu_queue.empty()) {
		std::vector<struct rcu_head *> q;

		q.swap(rcu_queue);
		for (struct rcu_head *h : q)
			h->func(h);
	}
}

void synchronize_rcu(void)
{
	/* Nothing reads concurrently here: the queued frees may run. */
	fib_env_rcu_drain();
}

struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align,
				     unsigned long flags, void (*ctor)(void *))
{
	struct kmem_cache *s = (struct kmem_cache *)::calloc(1, sizeof(*s));

	s->size = size;
	return s;
}

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	return ::malloc(s->size);
}

void kmem_cache_free(struct kmem_cache *s, void *obj)
{
	::free(obj);
}

void *vzalloc(unsigned long size)
{
	return ::calloc(1, size);
}

void vfree(const void *addr)
{
	::free((void *)addr);
}

void *__alloc_percpu(size_t size, size_t align)
{
	return ::calloc(1, size);
}

void free_percpu(void *ptr)
{
	::free(ptr);
}

int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb)
{
	return 0;
}

int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh,
				       struct notifier_block *nb)
{
	return 0;
}

int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v)
{
	return 0;
}

void get_random_bytes(void *buf, int nbytes)
{
	for (int i = 0; i < nbytes; i++)
		((unsigned char *)buf)[i] = (unsigned char)::rand();
}

u32 tcp_ca_get_key_by_name(const char *name, bool *ecn_ca)
{
	*ecn_ca = false;
	if (::strcmp(name, "dctcp") == 0) {
		*ecn_ca = true;
		return 7;
	}
	return TCP_CA_UNSPEC;
}

void rt_cache_flush(struct net *net)
{
	fib_env_cache_flushes++;
}

bool fib_nh_linkdown_ignored(const struct fib_nh *nh)
{
	return fib_env_ignore_linkdown;
}

/* Records are shared when the request is the same, as the real ones are
 * for identical attributes. */
static std::vector<struct fib_info *> infos;

struct fib_info *fib_create_info(struct fib_config *cfg)
{
	struct fib_info *fi;

	if (cfg->fc_type > RTN_MAX)
		return (struct fib_info *)ERR_PTR(-EINVAL);
	for (struct fib_info *o : infos) {
		if (o->fib_priority == cfg->fc_priority && o->fib_scope == cfg->fc_scope &&
		    o->fib_type == cfg->fc_type && o->fib_nh[0].nh_oif == cfg->fc_oif &&
		    o->fib_protocol == cfg->fc_protocol && o->fib_prefsrc == cfg->fc_prefsrc) {
			o->fib_treeref++;
			return o;
		}
	}
	fi = (struct fib_info *)::calloc(1, sizeof(*fi) + sizeof(struct fib_nh));
	fi->fib_nhs = 1;
	fi->fib_priority = cfg->fc_priority;
	fi->fib_scope = cfg->fc_scope;
	fi->fib_type = cfg->fc_type;
	fi->fib_protocol = cfg->fc_protocol;
	fi->fib_prefsrc = cfg->fc_prefsrc;
	fi->fib_flags = cfg->fc_flags;
	fi->fib_nh[0].nh_oif = cfg->fc_oif;
	fi->fib_nh[0].nh_parent = fi;
	fi->fib_treeref = 1;
	fi->fib_clntref.set(1);
	infos.push_back(fi);
	fib_env_infos++;
	return fi;
}

void fib_release_info(struct fib_info *fi)
{
	if (--fi->fib_treeref)
		return;
	for (size_t i = 0; i < infos.size(); i++) {
		if (infos[i] == fi) {
			infos.erase(infos.begin() + i);
			break;
		}
	}
	fib_env_infos--;
	::free(fi);
}

int fib_nh_match(struct fib_config *cfg, struct fib_info *fi)
{
	return cfg->fc_oif && cfg->fc_oif != fi->fib_nh[0].nh_oif;
}

int fib_dump_info(struct sk_buff *skb, u32 portid, u32 seq, int event, u32 tb_id, u32 type,
		  __be32 dst, int dst_len, u8 tos, struct fib_info *fi, unsigned int flags)
{
	if (fib_env_dump.size() >= fib_env_dump_room)
		return -EMSGSIZE;
	fib_env_dump.push_back({ (u32)dst, dst_len, tb_id, tos, fi->fib_nh[0].nh_oif });
	skb->len++;
	return 0;
}

void rtmsg_fib(int event, __be32 key, struct fib_alias *fa, int dst_len, u32 tb_id,
	       struct nl_info *info, unsigned int nlm_flags)
{
	fib_env_notices.push_back({ event, nlm_flags });
}

} // namespace kovra
