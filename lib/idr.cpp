/* Integer id allocators: idr (id to pointer) and ida (ids alone).
 *
 * A tree of n layers holds ids 0 to idr_max(n); layer l of an id is its
 * bits 8l to 8l + 7.  In every layer above a leaf, bit i of the bitmap
 * says that the subtree under slot i is full; in an idr leaf it says that
 * the id is allocated; in an ida leaf, that the ida_bitmap of the slot is
 * full.  An ida's tree is indexed by id / 960, each leaf slot holding a
 * bitmap of 960 ids.
 *
 * New layers and pointers are published with release ordering; layers
 * leave the tree through an RCU-sched grace period, and the lookup hint is
 * cleared before its layer goes.
 */
#include <kovra/idr.h>
#include <kovra/bitmap.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/rcupdate.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sched.h>

#define MAX_IDR_SHIFT ((int)sizeof(int) * 8 - 1)
#define MAX_IDR_BIT   (1U << MAX_IDR_SHIFT)
#define MAX_IDR_ID    ((int)(MAX_IDR_BIT - 1))
/* Layers of a tree that holds every id. */
#define MAX_IDR_LEVEL ((MAX_IDR_SHIFT + IDR_BITS - 1) / IDR_BITS)
/* Spare layers kept on a free list or in a CPU's preload pool. */
#define MAX_IDR_FREE  (MAX_IDR_LEVEL * 2)

static_assert(MAX_IDR_LEVEL == 4);
static_assert(MAX_IDR_FREE == 8);

KOVRA_BEGIN_DECLS

static struct kmem_cache *idr_layer_cache;
DEFINE_PER_CPU(struct idr_layer *, idr_preload_head);
DEFINE_PER_CPU(int, idr_preload_cnt);
static DEFINE_SPINLOCK(simple_ida_lock);

/* The largest id a tree of this many layers holds. */
static int idr_max(int layers)
{
	int bits = min_t(int, layers * IDR_BITS, (int)MAX_IDR_SHIFT);

	return (int)((1U << bits) - 1);
}

/* The id bits above the range of a layer. */
static int idr_layer_prefix_mask(int layer)
{
	return ~idr_max(layer + 1);
}

static struct idr_layer *get_from_free_list(struct idr *idp)
{
	struct idr_layer *p;
	unsigned long flags;

	spin_lock_irqsave(&idp->lock, flags);
	if ((p = idp->id_free)) {
		idp->id_free = p->ary[0];
		idp->id_free_cnt--;
		p->ary[0] = nullptr;
	}
	spin_unlock_irqrestore(&idp->lock, flags);
	return p;
}

/* A zeroed layer.  An ida (layer_idr given) uses only its own free list,
 * filled beforehand by ida_pre_get.  An idr first tries the cache quietly
 * (so that callers who did not preload leave the pools to those who did),
 * then this CPU's preload pool, then the cache again so that a failure
 * warns. */
static struct idr_layer *idr_layer_alloc(gfp_t gfp_mask, struct idr *layer_idr)
{
	struct idr_layer *new_;

	if (layer_idr)
		return get_from_free_list(layer_idr);

	new_ = (struct idr_layer *)kmem_cache_zalloc(idr_layer_cache, gfp_mask | __GFP_NOWARN);
	if (new_)
		return new_;

	if (!in_interrupt()) {
		preempt_disable();
		new_ = this_cpu_read(idr_preload_head);
		if (new_) {
			this_cpu_write(idr_preload_head, new_->ary[0]);
			this_cpu_write(idr_preload_cnt, this_cpu_read(idr_preload_cnt) - 1);
			new_->ary[0] = nullptr;
		}
		preempt_enable();
		if (new_)
			return new_;
	}

	return (struct idr_layer *)kmem_cache_zalloc(idr_layer_cache, gfp_mask);
}

static void idr_layer_rcu_free(struct rcu_head *head)
{
	struct idr_layer *layer = container_of(head, struct idr_layer, rcu_head);

	kmem_cache_free(idr_layer_cache, layer);
}

static inline void free_layer(struct idr *idr, struct idr_layer *p)
{
	if (idr->hint == p)
		RCU_INIT_POINTER(idr->hint, nullptr);
	call_rcu_sched(&p->rcu_head, idr_layer_rcu_free);
}

/* With idp->lock held; p must be all zero. */
static void __move_to_free_list(struct idr *idp, struct idr_layer *p)
{
	p->ary[0] = idp->id_free;
	idp->id_free = p;
	idp->id_free_cnt++;
}

static void move_to_free_list(struct idr *idp, struct idr_layer *p)
{
	unsigned long flags;

	spin_lock_irqsave(&idp->lock, flags);
	__move_to_free_list(idp, p);
	spin_unlock_irqrestore(&idp->lock, flags);
}

/* Marks id allocated in its leaf pa[0] and, while a layer fills up, its
 * slot full in the layer above. */
static void idr_mark_full(struct idr_layer **pa, int id)
{
	struct idr_layer *p = pa[0];
	int l = 0;

	__set_bit(id & IDR_MASK, p->bitmap);
	while (bitmap_full(p->bitmap, IDR_SIZE)) {
		if (!(p = pa[++l]))
			break;
		id = id >> IDR_BITS;
		__set_bit((id & IDR_MASK), p->bitmap);
	}
}

static int __idr_pre_get(struct idr *idp, gfp_t gfp_mask)
{
	while (idp->id_free_cnt < MAX_IDR_FREE) {
		struct idr_layer *new_;

		new_ = (struct idr_layer *)kmem_cache_zalloc(idr_layer_cache, gfp_mask);
		if (new_ == nullptr)
			return 0;
		move_to_free_list(idp, new_);
	}
	return 1;
}

/* Finds the lowest free id at or after *starting_id without growing the
 * tree, creating missing layers on the way down; pa[] receives the path
 * (pa[0] the leaf).  Returns the id, -EAGAIN with *starting_id updated when
 * the tree must grow first, -ENOSPC or -ENOMEM. */
static int sub_alloc(struct idr *idp, int *starting_id, struct idr_layer **pa, gfp_t gfp_mask,
		     struct idr *layer_idr)
{
	int n, m, sh;
	struct idr_layer *p, *new_;
	int l;
	long id, oid;

	id = *starting_id;
restart:
	p = idp->top;
	l = idp->layers;
	pa[l--] = nullptr;
	for (;;) {
		n = (int)((id >> (IDR_BITS * l)) & IDR_MASK);
		m = (int)find_next_zero_bit(p->bitmap, IDR_SIZE, n);
		if (m == IDR_SIZE) {
			/* Full from n on: go up and on to the next slot
			 * there. */
			l++;
			oid = id;
			id = (id | ((1L << (IDR_BITS * l)) - 1)) + 1;

			/* Past the last id: no tree, however tall, has room. */
			if (id > MAX_IDR_ID)
				return -ENOSPC;
			if (id > idr_max(idp->layers)) {
				*starting_id = (int)id;
				return -EAGAIN;
			}
			p = pa[l];
			BUG_ON(!p);

			/* Still under the same slot one level up: go on
			 * there; else start again from the top. */
			sh = IDR_BITS * (l + 1);
			if (oid >> sh == id >> sh)
				continue;
			goto restart;
		}
		if (m != n) {
			sh = IDR_BITS * l;
			id = ((id >> sh) ^ n ^ m) << sh;
		}
		if ((id >= (long)MAX_IDR_BIT) || (id < 0))
			return -ENOSPC;
		if (l == 0)
			break;
		if (!p->ary[m]) {
			new_ = idr_layer_alloc(gfp_mask, layer_idr);
			if (!new_)
				return -ENOMEM;
			new_->layer = l - 1;
			new_->prefix = (int)id & idr_layer_prefix_mask(new_->layer);
			rcu_assign_pointer(p->ary[m], new_);
			p->count++;
		}
		pa[l--] = p;
		p = p->ary[m];
	}

	pa[l] = p;
	return (int)id;
}

/* Grows the tree until it holds starting_id, then finds the lowest free
 * id at or after it (see sub_alloc). */
static int idr_get_empty_slot(struct idr *idp, int starting_id, struct idr_layer **pa,
			      gfp_t gfp_mask, struct idr *layer_idr)
{
	struct idr_layer *p, *new_;
	int layers, v, id;
	unsigned long flags;

	id = starting_id;
build_up:
	p = idp->top;
	layers = idp->layers;
	if (unlikely(!p)) {
		if (!(p = idr_layer_alloc(gfp_mask, layer_idr)))
			return -ENOMEM;
		p->layer = 0;
		p->prefix = 0;
		layers = 1;
	}
	while (id > idr_max(layers)) {
		layers++;
		if (!p->count) {
			/* An empty tree grows by raising its top. */
			p->layer++;
			WARN_ON_ONCE(p->prefix);
			continue;
		}
		if (!(new_ = idr_layer_alloc(gfp_mask, layer_idr))) {
			/* Take the layers built so far apart again, down to
			 * the old top (or all of them for a new tree). */
			spin_lock_irqsave(&idp->lock, flags);
			for (new_ = p; p && p != idp->top; new_ = p) {
				p = p->ary[0];
				new_->ary[0] = nullptr;
				new_->count = 0;
				new_->layer = 0;
				new_->prefix = 0;
				bitmap_zero(new_->bitmap, IDR_SIZE);
				__move_to_free_list(idp, new_);
			}
			spin_unlock_irqrestore(&idp->lock, flags);
			return -ENOMEM;
		}
		new_->ary[0] = p;
		new_->count = 1;
		new_->layer = layers - 1;
		new_->prefix = id & idr_layer_prefix_mask(new_->layer);
		if (bitmap_full(p->bitmap, IDR_SIZE))
			__set_bit(0, new_->bitmap);
		p = new_;
	}
	rcu_assign_pointer(idp->top, p);
	idp->layers = layers;
	v = sub_alloc(idp, &id, pa, gfp_mask, layer_idr);
	if (v == -EAGAIN)
		goto build_up;
	return v;
}

/* Stores ptr under the id sub_alloc found. */
static void idr_fill_slot(struct idr *idr, void *ptr, int id, struct idr_layer **pa)
{
	rcu_assign_pointer(idr->hint, pa[0]);

	rcu_assign_pointer(pa[0]->ary[id & IDR_MASK], (struct idr_layer *)ptr);
	pa[0]->count++;
	idr_mark_full(pa, id);
}

void idr_preload(gfp_t gfp_mask)
{
	/* The pool is per CPU and unlocked: interrupts must not use it. */
	WARN_ON_ONCE(in_interrupt());
	if (gfpflags_allow_blocking(gfp_mask))
		_cond_resched();

	preempt_disable();

	/* A shortfall only means that idr_alloc may fail, which its caller
	 * checks anyway: stop quietly at the first failure. */
	while (this_cpu_read(idr_preload_cnt) < MAX_IDR_FREE) {
		struct idr_layer *new_;

		preempt_enable();
		new_ = (struct idr_layer *)kmem_cache_zalloc(idr_layer_cache, gfp_mask);
		preempt_disable();
		if (!new_)
			break;

		new_->ary[0] = this_cpu_read(idr_preload_head);
		this_cpu_write(idr_preload_head, new_);
		this_cpu_write(idr_preload_cnt, this_cpu_read(idr_preload_cnt) + 1);
	}
}

int idr_alloc(struct idr *idr, void *ptr, int start, int end, gfp_t gfp_mask)
{
	int max = end > 0 ? end - 1 : INT_MAX;	/* inclusive */
	struct idr_layer *pa[MAX_IDR_LEVEL + 1];
	int id;

	if (gfpflags_allow_blocking(gfp_mask))
		_cond_resched();

	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;
	if (unlikely(max < start))
		return -ENOSPC;

	id = idr_get_empty_slot(idr, start, pa, gfp_mask, nullptr);
	if (unlikely(id < 0))
		return id;
	if (unlikely(id > max))
		return -ENOSPC;

	idr_fill_slot(idr, ptr, id, pa);
	return id;
}

int idr_alloc_cyclic(struct idr *idr, void *ptr, int start, int end, gfp_t gfp_mask)
{
	int id;

	id = idr_alloc(idr, ptr, max(start, idr->cur), end, gfp_mask);
	if (id == -ENOSPC)
		id = idr_alloc(idr, ptr, start, end, gfp_mask);

	if (likely(id >= 0))
		idr->cur = id + 1;
	return id;
}

void *idr_find_slowpath(struct idr *idp, int id)
{
	int n;
	struct idr_layer *p;

	if (id < 0)
		return nullptr;

	p = rcu_dereference_raw(idp->top);
	if (!p)
		return nullptr;
	n = (p->layer + 1) * IDR_BITS;

	if (id > idr_max(p->layer + 1))
		return nullptr;
	BUG_ON(n == 0);

	while (n > 0 && p) {
		n -= IDR_BITS;
		BUG_ON(n != p->layer * IDR_BITS);
		p = rcu_dereference_raw(p->ary[(id >> n) & IDR_MASK]);
	}
	return (void *)p;
}

void *idr_replace(struct idr *idp, void *ptr, int id)
{
	int n;
	struct idr_layer *p, *old_p;

	if (id < 0)
		return ERR_PTR(-EINVAL);

	p = idp->top;
	if (!p)
		return ERR_PTR(-ENOENT);

	if (id > idr_max(p->layer + 1))
		return ERR_PTR(-ENOENT);

	n = p->layer * IDR_BITS;
	while ((n > 0) && p) {
		p = p->ary[(id >> n) & IDR_MASK];
		n -= IDR_BITS;
	}

	n = id & IDR_MASK;
	if (unlikely(p == nullptr || !test_bit(n, p->bitmap)))
		return ERR_PTR(-ENOENT);

	old_p = p->ary[n];
	rcu_assign_pointer(p->ary[n], (struct idr_layer *)ptr);

	return old_p;
}

static void idr_remove_warning(int id)
{
	WARN(1, "idr_remove called for id=%d which is not allocated.\n", id);
}

/* Frees id from a tree whose top slice starts at bit shift; layers left
 * empty are unlinked and freed from the leaf up. */
static void sub_remove(struct idr *idp, int shift, int id)
{
	struct idr_layer *p = idp->top;
	/* pa[k] is the link that points to the layer at depth k - 1. */
	struct idr_layer **pa[MAX_IDR_LEVEL + 1];
	struct idr_layer *to_free;
	int k = 0;
	int n;

	pa[k] = &idp->top;
	while ((shift > 0) && p) {
		n = (id >> shift) & IDR_MASK;
		/* Removing an id always makes room below this slot. */
		__clear_bit(n, p->bitmap);
		pa[++k] = &p->ary[n];
		p = p->ary[n];
		shift -= IDR_BITS;
	}
	n = id & IDR_MASK;
	if (likely(p != nullptr && test_bit(n, p->bitmap))) {
		__clear_bit(n, p->bitmap);
		RCU_INIT_POINTER(p->ary[n], nullptr);
		to_free = nullptr;
		while (k >= 0 && !--((*pa[k])->count)) {
			if (to_free)
				free_layer(idp, to_free);
			to_free = *pa[k];
			RCU_INIT_POINTER(*pa[k], nullptr);
			k--;
		}
		if (k < 0)
			idp->layers = 0;
		if (to_free)
			free_layer(idp, to_free);
	} else {
		idr_remove_warning(id);
	}
}

void idr_remove(struct idr *idp, int id)
{
	struct idr_layer *p;
	struct idr_layer *to_free;

	if (id < 0)
		return;

	if (id > idr_max(idp->layers)) {
		idr_remove_warning(id);
		return;
	}

	sub_remove(idp, (idp->layers - 1) * IDR_BITS, id);
	if (idp->top && idp->top->count == 1 && (idp->layers > 1) && idp->top->ary[0]) {
		/* Only slot 0 of the top is used: drop one level (layers
		 * are always added on top, so nothing else points to it). */
		to_free = idp->top;
		p = idp->top->ary[0];
		rcu_assign_pointer(idp->top, p);
		--idp->layers;
		to_free->count = 0;
		bitmap_zero(to_free->bitmap, IDR_SIZE);
		free_layer(idp, to_free);
	}
}

int idr_for_each(struct idr *idp, int (*fn)(int id, void *p, void *data), void *data)
{
	int n, id, max, error = 0;
	struct idr_layer *p;
	/* pa[k] is the layer at depth k on the path to id. */
	struct idr_layer *pa[MAX_IDR_LEVEL + 1];
	int k = 0;

	pa[0] = rcu_dereference_raw(idp->top);
	if (!pa[0])
		return 0;
	n = idp->layers * IDR_BITS;
	max = idr_max(idp->layers);

	id = 0;
	while (id >= 0 && id <= max) {
		p = pa[k];
		while (n > 0 && p) {
			n -= IDR_BITS;
			p = rcu_dereference_raw(p->ary[(id >> n) & IDR_MASK]);
			pa[++k] = p;
		}

		if (p) {
			error = fn(id, (void *)p, data);
			if (error)
				break;
		}

		id += 1 << n;
		if (id < 0 || id > max)
			break;
		/* Back up to the layer whose slot the step changed. */
		while (n < fls(id)) {
			n += IDR_BITS;
			k--;
		}
	}

	return error;
}

void *idr_get_next(struct idr *idp, int *nextidp)
{
	struct idr_layer *p, *pa[MAX_IDR_LEVEL + 1];
	int id = *nextidp;
	int n, max, k = 0;

	p = pa[0] = rcu_dereference_raw(idp->top);
	if (!p)
		return nullptr;
	n = (p->layer + 1) * IDR_BITS;
	max = idr_max(p->layer + 1);

	while (id >= 0 && id <= max) {
		p = pa[k];
		while (n > 0 && p) {
			n -= IDR_BITS;
			p = rcu_dereference_raw(p->ary[(id >> n) & IDR_MASK]);
			pa[++k] = p;
		}

		if (p) {
			*nextidp = id;
			return p;
		}

		/* id need not be aligned to the layer: go to the start of
		 * the next slot at this level. */
		id = round_up(id + 1, 1 << n);
		if (id < 0 || id > max)
			break;
		while (n < fls(id)) {
			n += IDR_BITS;
			k--;
		}
	}
	return nullptr;
}

static int idr_has_entry(int id, void *p, void *data)
{
	return 1;
}

bool idr_is_empty(struct idr *idp)
{
	return !idr_for_each(idp, idr_has_entry, nullptr);
}

/* Frees every layer of the tree (the objects the pointers refer to are the
 * caller's), walking it like idr_for_each and freeing each layer as the
 * walk steps up past it. */
static void __idr_remove_all(struct idr *idp)
{
	int n, id, max, k = 0;
	int bt_mask;
	struct idr_layer *p;
	struct idr_layer *pa[MAX_IDR_LEVEL + 1];

	n = idp->layers * IDR_BITS;
	pa[0] = idp->top;
	RCU_INIT_POINTER(idp->top, nullptr);
	max = idr_max(idp->layers);

	if (pa[0]) {
		id = 0;
		while (id >= 0 && id <= max) {
			p = pa[k];
			while (n > IDR_BITS && p) {
				n -= IDR_BITS;
				p = p->ary[(id >> n) & IDR_MASK];
				pa[++k] = p;
			}

			bt_mask = id;
			id += 1 << n;
			/* Up past every layer whose range the step left. */
			while (k >= 0 && n < fls(id ^ bt_mask)) {
				if (pa[k])
					free_layer(idp, pa[k]);
				n += IDR_BITS;
				k--;
			}
			if (k < 0)
				break;
		}
		/* In a tree of four layers the walk ends by running past the
		 * largest int before it can step up past the top layers:
		 * free what is left of the path. */
		for (; k >= 0; k--)
			if (pa[k])
				free_layer(idp, pa[k]);
	}
	idp->layers = 0;
}

void idr_destroy(struct idr *idp)
{
	__idr_remove_all(idp);

	while (idp->id_free_cnt) {
		struct idr_layer *p = get_from_free_list(idp);
		kmem_cache_free(idr_layer_cache, p);
	}
}

void __init idr_init_cache(void)
{
	idr_layer_cache = kmem_cache_create("idr_layer_cache", sizeof(struct idr_layer), 0,
					    SLAB_PANIC_ON_FAIL, nullptr);
}

void idr_init(struct idr *idp)
{
	__builtin_memset(idp, 0, sizeof(struct idr));
	spin_lock_init(&idp->lock);
}

/* The ida. */

static void free_bitmap(struct ida *ida, struct ida_bitmap *bitmap)
{
	unsigned long flags;

	if (!ida->free_bitmap) {
		spin_lock_irqsave(&ida->idr.lock, flags);
		if (!ida->free_bitmap) {
			ida->free_bitmap = bitmap;
			bitmap = nullptr;
		}
		spin_unlock_irqrestore(&ida->idr.lock, flags);
	}

	kfree(bitmap);
}

int ida_pre_get(struct ida *ida, gfp_t gfp_mask)
{
	if (!__idr_pre_get(&ida->idr, gfp_mask))
		return 0;

	if (!ida->free_bitmap) {
		struct ida_bitmap *bitmap;

		bitmap = (struct ida_bitmap *)kmalloc(sizeof(struct ida_bitmap), gfp_mask);
		if (!bitmap)
			return 0;

		free_bitmap(ida, bitmap);
	}

	return 1;
}

int ida_get_new_above(struct ida *ida, int starting_id, int *p_id)
{
	struct idr_layer *pa[MAX_IDR_LEVEL + 1];
	struct ida_bitmap *bitmap;
	unsigned long flags;
	int idr_id = starting_id / (int)IDA_BITMAP_BITS;
	int offset = starting_id % (int)IDA_BITMAP_BITS;
	int t;
	long id;

restart:
	/* A leaf slot with room, allocating only from the reserve. */
	t = idr_get_empty_slot(&ida->idr, idr_id, pa, 0, &ida->idr);
	if (t < 0)
		return t == -ENOMEM ? -EAGAIN : t;

	if ((long)t * (long)IDA_BITMAP_BITS >= (long)MAX_IDR_BIT)
		return -ENOSPC;

	if (t != idr_id)
		offset = 0;
	idr_id = t;

	bitmap = (struct ida_bitmap *)pa[0]->ary[idr_id & IDR_MASK];
	if (!bitmap) {
		spin_lock_irqsave(&ida->idr.lock, flags);
		bitmap = ida->free_bitmap;
		ida->free_bitmap = nullptr;
		spin_unlock_irqrestore(&ida->idr.lock, flags);

		if (!bitmap)
			return -EAGAIN;

		__builtin_memset(bitmap, 0, sizeof(struct ida_bitmap));
		rcu_assign_pointer(pa[0]->ary[idr_id & IDR_MASK], (struct idr_layer *)bitmap);
		pa[0]->count++;
	}

	t = (int)find_next_zero_bit(bitmap->bitmap, IDA_BITMAP_BITS, offset);
	if (t == (int)IDA_BITMAP_BITS) {
		/* Nothing free after offset: on to the next leaf slot. */
		idr_id++;
		offset = 0;
		goto restart;
	}

	id = (long)idr_id * (long)IDA_BITMAP_BITS + t;
	if (id >= (long)MAX_IDR_BIT)
		return -ENOSPC;

	__set_bit(t, bitmap->bitmap);
	if (++bitmap->nr_busy == (long)IDA_BITMAP_BITS)
		idr_mark_full(pa, idr_id);

	*p_id = (int)id;

	/* An ida is meant to be small: give back one spare layer after each
	 * success. */
	if (ida->idr.id_free_cnt || ida->free_bitmap) {
		struct idr_layer *p = get_from_free_list(&ida->idr);
		if (p)
			kmem_cache_free(idr_layer_cache, p);
	}

	return 0;
}

void ida_remove(struct ida *ida, int id)
{
	struct idr_layer *p = ida->idr.top;
	int shift = (ida->idr.layers - 1) * IDR_BITS;
	int idr_id = id / (int)IDA_BITMAP_BITS;
	int offset = id % (int)IDA_BITMAP_BITS;
	int n;
	struct ida_bitmap *bitmap;

	if (id < 0 || idr_id > idr_max(ida->idr.layers))
		goto err;

	/* Clear the full bits on the way down to the leaf. */
	while ((shift > 0) && p) {
		n = (idr_id >> shift) & IDR_MASK;
		__clear_bit(n, p->bitmap);
		p = p->ary[n];
		shift -= IDR_BITS;
	}

	if (p == nullptr)
		goto err;

	n = idr_id & IDR_MASK;
	__clear_bit(n, p->bitmap);

	bitmap = (struct ida_bitmap *)p->ary[n];
	if (!bitmap || !test_bit(offset, bitmap->bitmap))
		goto err;

	__clear_bit(offset, bitmap->bitmap);
	if (--bitmap->nr_busy == 0) {
		/* The leaf bit says "allocated" to idr_remove. */
		__set_bit(n, p->bitmap);
		idr_remove(&ida->idr, idr_id);
		free_bitmap(ida, bitmap);
	}

	return;

err:
	WARN(1, "ida_remove called for id=%d which is not allocated.\n", id);
}

static int ida_free_leaf_bitmap(int id, void *p, void *data)
{
	kfree(p);
	return 0;
}

void ida_destroy(struct ida *ida)
{
	/* The leaf slots hold the ida's own bitmaps: free them with the
	 * tree, whether or not ids are still allocated. */
	idr_for_each(&ida->idr, ida_free_leaf_bitmap, nullptr);
	idr_destroy(&ida->idr);
	kfree(ida->free_bitmap);
	ida->free_bitmap = nullptr;
}

int ida_simple_get(struct ida *ida, unsigned int start, unsigned int end, gfp_t gfp_mask)
{
	int ret, id;
	unsigned int max;
	unsigned long flags;

	BUG_ON((int)start < 0);
	BUG_ON((int)end < 0);

	if (end == 0) {
		max = 0x80000000;
	} else {
		BUG_ON(end < start);
		max = end - 1;
	}

again:
	if (!ida_pre_get(ida, gfp_mask))
		return -ENOMEM;

	spin_lock_irqsave(&simple_ida_lock, flags);
	ret = ida_get_new_above(ida, start, &id);
	if (!ret) {
		if ((unsigned int)id > max) {
			ida_remove(ida, id);
			ret = -ENOSPC;
		} else {
			ret = id;
		}
	}
	spin_unlock_irqrestore(&simple_ida_lock, flags);

	if (unlikely(ret == -EAGAIN))
		goto again;

	return ret;
}

void ida_simple_remove(struct ida *ida, unsigned int id)
{
	unsigned long flags;

	BUG_ON((int)id < 0);
	spin_lock_irqsave(&simple_ida_lock, flags);
	ida_remove(ida, id);
	spin_unlock_irqrestore(&simple_ida_lock, flags);
}

void ida_init(struct ida *ida)
{
	__builtin_memset(ida, 0, sizeof(struct ida));
	idr_init(&ida->idr);
}

KOVRA_END_DECLS
