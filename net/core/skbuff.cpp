/*
 * Packet buffers: allocation, release, queues and the data boundaries.
 *
 * The head comes from one of two caches (plain, or a fast-clone pair); the
 * data area from the general allocator, sized to what the allocator really
 * gives so that its slack becomes tailroom, or, for receive buffers, from
 * a per-CPU page-fragment cache.  The shared information always occupies
 * the last 320 bytes of the area.
 */
#include <kovra/skbuff.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/mm.h>
#include <kovra/page_frag.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sock.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/alloc_slowpath.h>
#include <kovra/dst.h>
#include <kovra/xfrm.h>
#include <kovra/nf_conntrack.h>
#include <kovra/netdevice.h>
#include <kovra/trace_skb.h>
#include <kovra/preempt.h>

KOVRA_BEGIN_DECLS

struct kmem_cache *skbuff_head_cache;
static struct kmem_cache *skbuff_fclone_cache;

#define NAPI_SKB_CACHE_SIZE 64

struct napi_alloc_cache {
	struct page_frag_cache page;
	unsigned int skb_count;
	void *skb_cache[NAPI_SKB_CACHE_SIZE];
};

static DEFINE_PER_CPU(struct page_frag_cache, netdev_alloc_cache);
static DEFINE_PER_CPU(struct napi_alloc_cache, napi_alloc_cache);

/* A programming error: the boundary moved past the area. */
[[noreturn]] static void skb_panic(struct sk_buff *skb, unsigned int sz, void *addr,
				   const char msg[])
{
	printk(KERN_EMERG "skbuff: %s: text:%p len:%d put:%d head:%p data:%p tail:%#lx end:%#lx dev:%s\n",
	       msg, addr, skb->len, sz, skb->head, skb->data, (unsigned long)skb->tail,
	       (unsigned long)skb->end, skb->dev ? skb->dev->name : "<NULL>");
	BUG();
}

/* ---------------------------------------------------------- fragments */

void skb_frag_ref(struct sk_buff *skb, int i)
{
	get_page(skb_frag_page(&skb_shinfo(skb)->frags[i]));
}

void skb_frag_unref(struct sk_buff *skb, int i)
{
	put_page(skb_frag_page(&skb_shinfo(skb)->frags[i]));
}

void *skb_frag_address(const skb_frag_t *frag)
{
	return (char *)page_address(skb_frag_page(frag)) + frag->page_offset;
}

void skb_fill_page_desc(struct sk_buff *skb, int i, struct page *page, int off, int size)
{
	skb_frag_t *frag = &skb_shinfo(skb)->frags[i];

	frag->page = page;
	frag->page_offset = off;
	skb_frag_size_set(frag, size);
	if (page_is_pfmemalloc(compound_head(page)))
		skb->pfmemalloc = true;
	skb_shinfo(skb)->nr_frags = i + 1;
}
EXPORT_SYMBOL(skb_fill_page_desc);

void skb_free_frag(void *addr)
{
	__free_page_frag(addr);
}
EXPORT_SYMBOL(skb_free_frag);

/* ---------------------------------------------------------- allocation */

void *__kmalloc_reserve(size_t size, gfp_t flags, int node, bool *pfmemalloc)
{
	bool ret_pfmemalloc = false;
	void *obj = __kmalloc_node(size, flags | __GFP_NOMEMALLOC | __GFP_NOWARN, node);

	if (!obj && gfp_pfmemalloc_allowed(flags)) {
		obj = __kmalloc_node(size, flags, node);
		ret_pfmemalloc = obj != nullptr;
	}
	if (pfmemalloc)
		*pfmemalloc = ret_pfmemalloc;
	return obj;
}

/* A fresh head over an area whose usable size (before the shared
 * information) is size. */
static void skb_init_head(struct sk_buff *skb, u8 *data, unsigned int size, unsigned int truesize)
{
	struct skb_shared_info *shinfo;

	memset(skb, 0, __builtin_offsetof(struct sk_buff, tail));
	skb->truesize = truesize;
	skb->users.set(1);
	skb->head = data;
	skb->data = data;
	skb_reset_tail_pointer(skb);
	skb->end = skb->tail + size;
	skb->mac_header = SKB_HEADER_UNSET;
	skb->transport_header = SKB_HEADER_UNSET;

	shinfo = skb_shinfo(skb);
	memset(shinfo, 0, __builtin_offsetof(struct skb_shared_info, dataref));
	shinfo->dataref.set(1);
}

struct sk_buff *__alloc_skb(unsigned int size, gfp_t gfp_mask, int flags, int node)
{
	struct kmem_cache *cache;
	struct sk_buff *skb;
	bool pfmemalloc;
	u8 *data;

	cache = (flags & SKB_ALLOC_FLAG_FCLONE) ? skbuff_fclone_cache : skbuff_head_cache;
	if (sk_memalloc_socks() && (flags & SKB_ALLOC_FLAG_RX))
		gfp_mask |= __GFP_MEMALLOC;

	skb = (struct sk_buff *)kmem_cache_alloc_node(cache, gfp_mask & ~__GFP_DMA, node);
	if (!skb)
		return nullptr;

	size = SKB_DATA_ALIGN(size) + SKB_SHINFO_SIZE;
	data = (u8 *)__kmalloc_reserve(size, gfp_mask, node, &pfmemalloc);
	if (!data) {
		kmem_cache_free(cache, skb);
		return nullptr;
	}
	/* The allocator's slack becomes tailroom. */
	size = ksize(data);
	skb_init_head(skb, data, SKB_WITH_OVERHEAD(size), size + SKB_HEAD_TRUESIZE);
	skb->pfmemalloc = pfmemalloc;

	if (flags & SKB_ALLOC_FLAG_FCLONE) {
		struct sk_buff_fclones *fclones = container_of(skb, struct sk_buff_fclones, skb1);

		skb->fclone = SKB_FCLONE_ORIG;
		fclones->skb2.fclone = SKB_FCLONE_CLONE;
		fclones->skb2.pfmemalloc = pfmemalloc;
		fclones->fclone_ref.set(1);
	}
	return skb;
}
EXPORT_SYMBOL(__alloc_skb);

struct sk_buff *__alloc_skb_head(gfp_t gfp_mask, int node)
{
	struct sk_buff *skb = (struct sk_buff *)kmem_cache_alloc_node(skbuff_head_cache,
								      gfp_mask & ~__GFP_DMA, node);

	if (!skb)
		return nullptr;
	memset(skb, 0, __builtin_offsetof(struct sk_buff, tail));
	skb->head = nullptr;
	skb->truesize = sizeof(struct sk_buff);
	skb->users.set(1);
	skb->mac_header = SKB_HEADER_UNSET;
	return skb;
}
EXPORT_SYMBOL(__alloc_skb_head);

struct sk_buff *__build_skb(void *data, unsigned int frag_size)
{
	unsigned int size = frag_size ? frag_size : ksize(data);
	struct sk_buff *skb = (struct sk_buff *)kmem_cache_alloc(skbuff_head_cache, GFP_ATOMIC);

	if (!skb)
		return nullptr;
	skb_init_head(skb, (u8 *)data, SKB_WITH_OVERHEAD(size), size + SKB_HEAD_TRUESIZE);
	return skb;
}

struct sk_buff *build_skb(void *data, unsigned int frag_size)
{
	struct sk_buff *skb = __build_skb(data, frag_size);

	if (skb && frag_size) {
		skb->head_frag = 1;
		if (page_is_pfmemalloc(virt_to_head_page(data)))
			skb->pfmemalloc = 1;
	}
	return skb;
}
EXPORT_SYMBOL(build_skb);

void *netdev_alloc_frag(unsigned int fragsz)
{
	unsigned long flags;
	void *data;

	local_irq_save(flags);
	data = __alloc_page_frag(this_cpu_ptr(&netdev_alloc_cache), fragsz,
				 GFP_ATOMIC | __GFP_COLD);
	local_irq_restore(flags);
	return data;
}
EXPORT_SYMBOL(netdev_alloc_frag);

void *napi_alloc_frag(unsigned int fragsz)
{
	return __alloc_page_frag(&this_cpu_ptr(&napi_alloc_cache)->page, fragsz,
				 GFP_ATOMIC | __GFP_COLD);
}
EXPORT_SYMBOL(napi_alloc_frag);

/* Whether a receive buffer of len bytes (headroom included) must take the
 * general allocator: too large for a page, or a request that may sleep
 * or needs the DMA zone. */
static bool skb_rx_needs_kmalloc(unsigned int len, gfp_t gfp_mask)
{
	return len > SKB_WITH_OVERHEAD(PAGE_SIZE) || (gfp_mask & (__GFP_DIRECT_RECLAIM | __GFP_DMA));
}

/* Wraps a receive fragment of len bytes, or frees it. */
static struct sk_buff *skb_build_rx_frag(void *data, unsigned int len, bool pfmemalloc)
{
	struct sk_buff *skb;

	if (!data)
		return nullptr;
	skb = __build_skb(data, len);
	if (!skb) {
		skb_free_frag(data);
		return nullptr;
	}
	if (pfmemalloc)
		skb->pfmemalloc = 1;
	skb->head_frag = 1;
	return skb;
}

struct sk_buff *__netdev_alloc_skb(struct net_device *dev, unsigned int len, gfp_t gfp_mask)
{
	struct page_frag_cache *nc;
	unsigned long flags;
	struct sk_buff *skb;
	bool pfmemalloc;
	void *data;

	len += SKB_RX_HEADROOM;
	if (skb_rx_needs_kmalloc(len, gfp_mask)) {
		skb = __alloc_skb(len, gfp_mask, SKB_ALLOC_FLAG_RX, -1);
	} else {
		len = SKB_DATA_ALIGN(len + SKB_SHINFO_SIZE);
		if (sk_memalloc_socks())
			gfp_mask |= __GFP_MEMALLOC;
		local_irq_save(flags);
		nc = this_cpu_ptr(&netdev_alloc_cache);
		data = __alloc_page_frag(nc, len, gfp_mask);
		pfmemalloc = nc->pfmemalloc;
		local_irq_restore(flags);
		skb = skb_build_rx_frag(data, len, pfmemalloc);
	}
	if (!skb)
		return nullptr;
	skb_reserve(skb, SKB_RX_HEADROOM);
	skb->dev = dev;
	return skb;
}
EXPORT_SYMBOL(__netdev_alloc_skb);

struct sk_buff *__napi_alloc_skb(struct napi_struct *napi, unsigned int len, gfp_t gfp_mask)
{
	struct napi_alloc_cache *nc;
	struct sk_buff *skb;
	void *data;

	len += SKB_RX_HEADROOM;
	if (skb_rx_needs_kmalloc(len, gfp_mask)) {
		skb = __alloc_skb(len, gfp_mask, SKB_ALLOC_FLAG_RX, -1);
	} else {
		/* Only the NAPI softirq of this CPU touches its cache. */
		nc = this_cpu_ptr(&napi_alloc_cache);
		len = SKB_DATA_ALIGN(len + SKB_SHINFO_SIZE);
		if (sk_memalloc_socks())
			gfp_mask |= __GFP_MEMALLOC;
		data = __alloc_page_frag(&nc->page, len, gfp_mask);
		skb = skb_build_rx_frag(data, len, nc->page.pfmemalloc);
	}
	if (!skb)
		return nullptr;
	skb_reserve(skb, SKB_RX_HEADROOM);
	skb->dev = napi->dev;
	return skb;
}
EXPORT_SYMBOL(__napi_alloc_skb);

struct sk_buff *alloc_skb_with_frags(unsigned long header_len, unsigned long data_len,
				     int max_page_order, int *errcode, gfp_t gfp_mask)
{
	unsigned long npages = (data_len + PAGE_SIZE - 1) >> PAGE_SHIFT;
	gfp_t gfp_head = gfp_mask;
	struct sk_buff *skb;
	struct page *page;
	int i;

	*errcode = -EMSGSIZE;
	if (npages > SKB_FRAGS_MAX)
		return nullptr;

	*errcode = -ENOBUFS;
	if (gfp_head & __GFP_DIRECT_RECLAIM)
		gfp_head |= __GFP_REPEAT;
	skb = __alloc_skb(header_len, gfp_head, 0, -1);
	if (!skb)
		return nullptr;

	skb->truesize += npages << PAGE_SHIFT;

	for (i = 0; npages > 0; i++) {
		int order = max_page_order;
		unsigned long chunk;

		while (order) {
			if (npages >= 1UL << order) {
				page = alloc_pages((gfp_mask & ~__GFP_DIRECT_RECLAIM) | __GFP_COMP |
							   __GFP_NOWARN | __GFP_NORETRY,
						   order);
				if (page)
					goto fill_page;
				/* Don't try a high order again. */
				order = 1;
				max_page_order = 0;
			}
			order--;
		}
		page = alloc_page(gfp_mask);
		if (!page) {
			kfree_skb(skb);
			return nullptr;
		}
fill_page:
		chunk = min_t(unsigned long, data_len, PAGE_SIZE << order);
		skb_fill_page_desc(skb, i, page, 0, chunk);
		data_len -= chunk;
		npages -= 1UL << order;
	}
	return skb;
}
EXPORT_SYMBOL(alloc_skb_with_frags);

/* ---------------------------------------------------------- release */

static void skb_drop_list(struct sk_buff **listp)
{
	kfree_skb_list(*listp);
	*listp = nullptr;
}

void skb_free_head(struct sk_buff *skb)
{
	unsigned char *head = skb->head;

	if (skb->head_frag)
		skb_free_frag(head);
	else
		kfree(head);
}

void skb_release_data(struct sk_buff *skb)
{
	struct skb_shared_info *shinfo = skb_shinfo(skb);

	if (skb->cloned &&
	    shinfo->dataref.sub_return(skb->nohdr ? (1 << SKB_DATAREF_SHIFT) + 1 : 1))
		return;

	for (int i = 0; i < shinfo->nr_frags; i++)
		skb_frag_unref(skb, i);

	/* The user pages are no longer needed. */
	if (shinfo->tx_flags & SKBTX_DEV_ZEROCOPY) {
		struct ubuf_info *uarg = (struct ubuf_info *)shinfo->destructor_arg;

		if (uarg->callback)
			uarg->callback(uarg, true);
	}

	if (shinfo->frag_list)
		skb_drop_list(&shinfo->frag_list);

	skb_free_head(skb);
}

static void skb_dst_drop(struct sk_buff *skb)
{
	if (skb->_skb_refdst) {
		if (!(skb->_skb_refdst & SKB_DST_NOREF))
			dst_release((struct dst_entry *)(skb->_skb_refdst & SKB_DST_PTRMASK));
		skb->_skb_refdst = 0UL;
	}
}

void skb_release_head_state(struct sk_buff *skb)
{
	skb_dst_drop(skb);
	secpath_put(skb->sp);
	if (skb->destructor) {
		WARN_ON(in_irq());
		skb->destructor(skb);
	}
	nf_conntrack_put(skb->nfct);
	nf_bridge_put(skb->nf_bridge);
}

void skb_release_all(struct sk_buff *skb)
{
	skb_release_head_state(skb);
	if (likely(skb->head))
		skb_release_data(skb);
}

void kfree_skbmem(struct sk_buff *skb)
{
	struct sk_buff_fclones *fclones;

	switch (skb->fclone) {
	case SKB_FCLONE_UNAVAILABLE:
		kmem_cache_free(skbuff_head_cache, skb);
		return;
	case SKB_FCLONE_ORIG:
		fclones = container_of(skb, struct sk_buff_fclones, skb1);
		/* Alone with its unused clone: nobody else can look. */
		if (fclones->fclone_ref.read() == 1)
			goto fastpath;
		break;
	default:
		fclones = container_of(skb, struct sk_buff_fclones, skb2);
		break;
	}
	if (!fclones->fclone_ref.dec_and_test())
		return;
fastpath:
	kmem_cache_free(skbuff_fclone_cache, fclones);
}

void __kfree_skb(struct sk_buff *skb)
{
	skb_release_all(skb);
	kfree_skbmem(skb);
}
EXPORT_SYMBOL(__kfree_skb);

/* Drops one users reference; true when it was the last. */
static bool skb_unref(struct sk_buff *skb)
{
	if (!skb)
		return false;
	if (likely(skb->users.read() == 1))
		return true;
	return skb->users.dec_and_test();
}

void kfree_skb(struct sk_buff *skb)
{
	if (!skb_unref(skb))
		return;
	trace_kfree_skb(skb, __builtin_return_address(0));
	__kfree_skb(skb);
}
EXPORT_SYMBOL(kfree_skb);

void consume_skb(struct sk_buff *skb)
{
	if (!skb_unref(skb))
		return;
	trace_consume_skb(skb);
	__kfree_skb(skb);
}
EXPORT_SYMBOL(consume_skb);

void kfree_skb_list(struct sk_buff *segs)
{
	while (segs) {
		struct sk_buff *next = segs->next;

		kfree_skb(segs);
		segs = next;
	}
}
EXPORT_SYMBOL(kfree_skb_list);

void kfree_skb_partial(struct sk_buff *skb, bool head_stolen)
{
	if (head_stolen) {
		skb_release_head_state(skb);
		kmem_cache_free(skbuff_head_cache, skb);
	} else {
		__kfree_skb(skb);
	}
}
EXPORT_SYMBOL(kfree_skb_partial);

void __kfree_skb_flush(void)
{
	struct napi_alloc_cache *nc = this_cpu_ptr(&napi_alloc_cache);

	if (nc->skb_count) {
		kmem_cache_free_bulk(skbuff_head_cache, nc->skb_count, nc->skb_cache);
		nc->skb_count = 0;
	}
}

void __kfree_skb_defer(struct sk_buff *skb)
{
	struct napi_alloc_cache *nc = this_cpu_ptr(&napi_alloc_cache);

	skb_release_all(skb);
	nc->skb_cache[nc->skb_count++] = skb;
	if (unlikely(nc->skb_count == NAPI_SKB_CACHE_SIZE)) {
		kmem_cache_free_bulk(skbuff_head_cache, NAPI_SKB_CACHE_SIZE, nc->skb_cache);
		nc->skb_count = 0;
	}
}

void napi_consume_skb(struct sk_buff *skb, int budget)
{
	if (unlikely(!skb))
		return;
	/* Not in NAPI context (netpoll): any-context release. */
	if (unlikely(!budget)) {
		dev_consume_skb_any(skb);
		return;
	}
	if (!skb_unref(skb))
		return;
	trace_consume_skb(skb);
	if (skb->fclone != SKB_FCLONE_UNAVAILABLE) {
		__kfree_skb(skb);
		return;
	}
	__kfree_skb_defer(skb);
}
EXPORT_SYMBOL(napi_consume_skb);

void skb_scrub_packet(struct sk_buff *skb, bool xnet)
{
	skb->tstamp = 0;
	skb->pkt_type = PACKET_HOST;
	skb->skb_iif = 0;
	skb->ignore_df = 0;
	skb_dst_drop(skb);
	secpath_put(skb->sp);
	skb->sp = nullptr;
	nf_conntrack_put(skb->nfct);
	skb->nfct = nullptr;
	nf_bridge_put(skb->nf_bridge);
	skb->nf_bridge = nullptr;
	skb->nf_trace = 0;
	if (!xnet)
		return;
	BUG_ON(!skb->destructor && skb->sk);
	skb_orphan(skb);
	skb->mark = 0;
}
EXPORT_SYMBOL(skb_scrub_packet);

/* ---------------------------------------------------------- queues */

void skb_queue_head_init(struct sk_buff_head *list)
{
	spin_lock_init(&list->lock);
	__skb_queue_head_init(list);
}

void skb_queue_head(struct sk_buff_head *list, struct sk_buff *newsk)
{
	unsigned long flags;

	spin_lock_irqsave(&list->lock, flags);
	__skb_queue_head(list, newsk);
	spin_unlock_irqrestore(&list->lock, flags);
}
EXPORT_SYMBOL(skb_queue_head);

void skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk)
{
	unsigned long flags;

	spin_lock_irqsave(&list->lock, flags);
	__skb_queue_tail(list, newsk);
	spin_unlock_irqrestore(&list->lock, flags);
}
EXPORT_SYMBOL(skb_queue_tail);

struct sk_buff *skb_dequeue(struct sk_buff_head *list)
{
	unsigned long flags;
	struct sk_buff *result;

	spin_lock_irqsave(&list->lock, flags);
	result = __skb_dequeue(list);
	spin_unlock_irqrestore(&list->lock, flags);
	return result;
}
EXPORT_SYMBOL(skb_dequeue);

struct sk_buff *skb_dequeue_tail(struct sk_buff_head *list)
{
	unsigned long flags;
	struct sk_buff *result;

	spin_lock_irqsave(&list->lock, flags);
	result = __skb_dequeue_tail(list);
	spin_unlock_irqrestore(&list->lock, flags);
	return result;
}
EXPORT_SYMBOL(skb_dequeue_tail);

void skb_append(struct sk_buff *old, struct sk_buff *newsk, struct sk_buff_head *list)
{
	unsigned long flags;

	spin_lock_irqsave(&list->lock, flags);
	__skb_queue_after(list, old, newsk);
	spin_unlock_irqrestore(&list->lock, flags);
}
EXPORT_SYMBOL(skb_append);

void skb_insert(struct sk_buff *old, struct sk_buff *newsk, struct sk_buff_head *list)
{
	unsigned long flags;

	spin_lock_irqsave(&list->lock, flags);
	__skb_insert(newsk, old->prev, old, list);
	spin_unlock_irqrestore(&list->lock, flags);
}
EXPORT_SYMBOL(skb_insert);

void skb_unlink(struct sk_buff *skb, struct sk_buff_head *list)
{
	unsigned long flags;

	spin_lock_irqsave(&list->lock, flags);
	__skb_unlink(skb, list);
	spin_unlock_irqrestore(&list->lock, flags);
}
EXPORT_SYMBOL(skb_unlink);

void skb_queue_purge(struct sk_buff_head *list)
{
	struct sk_buff *skb;

	while ((skb = skb_dequeue(list)) != nullptr)
		kfree_skb(skb);
}
EXPORT_SYMBOL(skb_queue_purge);

void skb_rbtree_purge(struct rb_root *root)
{
	struct sk_buff *skb, *next;

	rbtree_postorder_for_each_entry_safe(skb, next, root, rbnode)
		kfree_skb(skb);
	*root = RB_ROOT;
}

/* ---------------------------------------------------------- boundaries */

void *skb_put(struct sk_buff *skb, unsigned int len)
{
	void *tmp = skb_tail_pointer(skb);

	BUG_ON(skb_is_nonlinear(skb));
	skb->tail += len;
	skb->len += len;
	if (unlikely(skb->tail > skb->end))
		skb_panic(skb, len, __builtin_return_address(0), "skb_over_panic");
	return tmp;
}
EXPORT_SYMBOL(skb_put);

void *pskb_put(struct sk_buff *skb, struct sk_buff *tail, int len)
{
	if (tail != skb) {
		skb->data_len += len;
		skb->len += len;
	}
	return skb_put(tail, len);
}
EXPORT_SYMBOL(pskb_put);

void *skb_push(struct sk_buff *skb, unsigned int len)
{
	skb->data -= len;
	skb->len += len;
	if (unlikely(skb->data < skb->head))
		skb_panic(skb, len, __builtin_return_address(0), "skb_under_panic");
	return skb->data;
}
EXPORT_SYMBOL(skb_push);

void *skb_pull(struct sk_buff *skb, unsigned int len)
{
	if (unlikely(len > skb->len))
		return nullptr;
	skb->len -= len;
	BUG_ON(skb->len < skb->data_len);
	return skb->data += len;
}
EXPORT_SYMBOL(skb_pull);

void skb_trim(struct sk_buff *skb, unsigned int len)
{
	if (skb->len > len) {
		if (WARN_ON(skb->data_len))
			return;
		__skb_trim(skb, len);
	}
}
EXPORT_SYMBOL(skb_trim);

int skb_pad(struct sk_buff *skb, int pad)
{
	int err, ntail;

	if (!skb_cloned(skb) && skb_tailroom(skb) >= pad) {
		memset(skb->data + skb->len, 0, pad);
		return 0;
	}
	ntail = skb->data_len + pad - (skb->end - skb->tail);
	if (likely(skb_cloned(skb) || ntail > 0)) {
		err = pskb_expand_head(skb, 0, ntail, GFP_ATOMIC);
		if (unlikely(err))
			goto free_skb;
	}
	err = skb_linearize(skb);
	if (unlikely(err))
		goto free_skb;
	memset(skb->data + skb->len, 0, pad);
	return 0;

free_skb:
	kfree_skb(skb);
	return err;
}
EXPORT_SYMBOL(skb_pad);

void skb_add_rx_frag(struct sk_buff *skb, int i, struct page *page, int off, int size,
		     unsigned int truesize)
{
	skb_fill_page_desc(skb, i, page, off, size);
	skb->len += size;
	skb->data_len += size;
	skb->truesize += truesize;
}
EXPORT_SYMBOL(skb_add_rx_frag);

void skb_coalesce_rx_frag(struct sk_buff *skb, int i, int size, unsigned int truesize)
{
	skb_frag_size_add(&skb_shinfo(skb)->frags[i], size);
	skb->len += size;
	skb->data_len += size;
	skb->truesize += truesize;
}
EXPORT_SYMBOL(skb_coalesce_rx_frag);

/* ---------------------------------------------------------- start-up */

void __init skb_init(void)
{
	skbuff_head_cache = kmem_cache_create("skbuff_head_cache", sizeof(struct sk_buff), 0,
					      SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL, nullptr);
	skbuff_fclone_cache = kmem_cache_create("skbuff_fclone_cache",
						sizeof(struct sk_buff_fclones), 0,
						SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL, nullptr);
	if (!skbuff_head_cache || !skbuff_fclone_cache)
		panic("skb_init: cannot create the buffer caches\n");
}

KOVRA_END_DECLS
