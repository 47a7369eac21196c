/* Host stand-ins for the packet-buffer tests: see skb_env.h. */
#include <skb_env.h>
#include <pools_pages.h>
#include <kovra/slab.h>
#include <kovra/mm.h>
#include <kovra/skbuff.h>
#include <kovra/sock.h>
#include <kovra/ktime.h>
#include <kovra/once.h>
#include <kovra/filter.h>
#include <kovra/dst.h>
#include <kovra/xfrm.h>
#include <kovra/nf_conntrack.h>
#include <kovra/netdevice.h>
#include <kovra/trace_skb.h>
#include <kovra/ratelimit.h>
#include <kovra/alloc_slowpath.h>
#include <map>
#include <stdlib.h>
#include <string.h>

struct kmem_cache {
	size_t size;
};

namespace kovra {

skb_host_state skb_host;
struct static_key_false memalloc_socks = STATIC_KEY_FALSE_INIT;
static std::map<const void *, size_t> kmalloc_sizes;

void skb_host_reset()
{
	skb_host = skb_host_state{};
	/* Once: the per-CPU fragment caches keep their pages across tests. */
	if (!skbuff_head_cache) {
		fake_pages_reset();
		skb_init();
	}
}

/* 32 bytes up to 4 MiB in powers of two, plus 96 and 192. */
size_t skb_host_class(size_t size)
{
	if (size <= 32)
		return 32;
	if (size <= 64)
		return 64;
	if (size <= 96)
		return 96;
	if (size <= 128)
		return 128;
	if (size <= 192)
		return 192;
	size_t c = 256;
	while (c < size)
		c <<= 1;
	return c;
}

void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	if (skb_host.fail_kmalloc) {
		skb_host.fail_kmalloc--;
		return nullptr;
	}
	size_t c = skb_host_class(size);
	/* aligned_alloc wants a multiple of the alignment (32 and 96 are not). */
	void *p = ::aligned_alloc(64, (c + 63) & ~(size_t)63);
	if (flags & __GFP_ZERO)
		::memset(p, 0, c);
	kmalloc_sizes[p] = c;
	skb_host.kmalloc_live++;
	return p;
}
void *kmalloc(size_t size, gfp_t flags) { return __kmalloc_node(size, flags, -1); }
void *kzalloc(size_t size, gfp_t flags) { return __kmalloc_node(size, flags | __GFP_ZERO, -1); }

void kfree(const void *p)
{
	if (!p)
		return;
	if (!kmalloc_sizes.erase(p))
		::abort();
	skb_host.kmalloc_live--;
	::free(const_cast<void *>(p));
}

size_t ksize(const void *p)
{
	auto it = kmalloc_sizes.find(p);
	return it == kmalloc_sizes.end() ? 0 : it->second;
}

struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align,
				     unsigned long flags, void (*ctor)(void *))
{
	return new kmem_cache{ size };
}
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	skb_host.cache_live++;
	return (flags & __GFP_ZERO) ? ::calloc(1, s->size) : ::malloc(s->size);
}
void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int node)
{
	return kmem_cache_alloc(s, flags);
}
void kmem_cache_free(struct kmem_cache *s, void *obj)
{
	skb_host.cache_live--;
	::free(obj);
}
void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	for (size_t i = 0; i < size; i++)
		kmem_cache_free(s, p[i]);
	skb_host.bulk_freed += size;
}

bool gfp_pfmemalloc_allowed(gfp_t gfp_mask) { return false; }

void __put_page(struct page *page)
{
	unsigned int order = PageHead(page) ? page[1].compound_order : 0;

	init_page_count(page);
	__free_pages(page, order);
}

__wsum csum_partial_copy_nocheck(const void *src, void *dst, int len, __wsum sum)
{
	::memcpy(dst, src, len);
	return csum_partial(dst, len, sum);
}

ktime_t ktime_get_with_offset(enum tk_offsets offs) { return skb_host.real_ns; }

void get_random_bytes(void *buf, int nbytes)
{
	for (int i = 0; i < nbytes; i++)
		((u8 *)buf)[i] = (u8)::random();
}

bool __do_once_start(bool *done, unsigned long *flags) { return !*done; }
void __do_once_done(bool *done, struct static_key_true *once_key, unsigned long *flags)
{
	*done = true;
}

int ___ratelimit(struct ratelimit_state *rs, const char *func) { return 1; }

static unsigned int host_prog_none(const void *ctx, const struct bpf_prog *prog) { return 0; }
int bpf_prog_create(struct bpf_prog **pfp, struct sock_fprog_kern *fprog)
{
	static struct bpf_prog prog;

	prog.len = fprog->len;
	prog.bpf_func = host_prog_none;
	*pfp = &prog;
	return 0;
}

void skb_set_owner_w(struct sk_buff *skb, struct sock *sk) { skb->sk = sk; }
void dst_release(struct dst_entry *dst) {}
void __secpath_destroy(struct sec_path *sp) {}
void nf_conntrack_destroy(struct nf_conntrack *nfct) {}
void netdev_rx_csum_fault(struct net_device *dev) { skb_host.csum_faults++; }
void __dev_kfree_skb_any(struct sk_buff *skb, enum skb_free_reason reason) { consume_skb(skb); }
void trace_kfree_skb(struct sk_buff *skb, void *location) {}
void trace_consume_skb(struct sk_buff *skb) {}

} // namespace kovra
