/*
 * Byte and element FIFOs for one producer and one consumer.  The ring has
 * a power-of-two number of slots and in/out are free-running 32-bit
 * counters: used = in - out, and a position is a slot by masking.  Only
 * the producer moves in and only the consumer moves out; a barrier orders
 * the data against each move.
 */
#include <kovra/kfifo.h>
#include <kovra/scatterlist.h>
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/mm.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

/* The data is in place before the producer's in moves; the data is read
 * before the consumer's out moves. */
static inline void kfifo_wmb(void)
{
	__atomic_thread_fence(__ATOMIC_RELEASE);
}

static inline void kfifo_mb(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

static inline unsigned int kfifo_unused(const struct __kfifo *fifo)
{
	return (fifo->mask + 1) - (fifo->in - fifo->out);
}

static inline unsigned long roundup_pow2(unsigned long n)
{
	return 1UL << fls_long(n - 1);
}

static inline unsigned long rounddown_pow2(unsigned long n)
{
	return 1UL << (fls_long(n) - 1);
}

int __kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask)
{
	/* rounded up: the ring never holds less than asked */
	if (size > 1)
		size = (unsigned int)roundup_pow2(size);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = (unsigned int)esize;
	if (size < 2) {
		fifo->data = NULL;
		fifo->mask = 0;
		return -EINVAL;
	}
	fifo->data = kmalloc_array(esize, size, gfp_mask);
	if (!fifo->data) {
		fifo->mask = 0;
		return -ENOMEM;
	}
	fifo->mask = size - 1;
	return 0;
}
EXPORT_SYMBOL(__kfifo_alloc);

void __kfifo_free(struct __kfifo *fifo)
{
	kfree(fifo->data);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = 0;
	fifo->data = NULL;
	fifo->mask = 0;
}
EXPORT_SYMBOL(__kfifo_free);

int __kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size, size_t esize)
{
	size /= esize;
	if (size > 1 && (size & (size - 1)))
		size = (unsigned int)rounddown_pow2(size);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = (unsigned int)esize;
	fifo->data = buffer;
	if (size < 2) {
		fifo->mask = 0;
		return -EINVAL;
	}
	fifo->mask = size - 1;
	return 0;
}
EXPORT_SYMBOL(__kfifo_init);

/* A run of len elements from position off in bytes: its byte offset in
 * the buffer (*off, *len scaled) and the bytes before the wrap. */
static unsigned int kfifo_span(const struct __kfifo *fifo, unsigned int *off, unsigned int *len)
{
	unsigned int size = fifo->mask + 1;
	unsigned int esize = fifo->esize;

	*off &= fifo->mask;
	if (esize != 1) {
		*off *= esize;
		size *= esize;
		*len *= esize;
	}
	return min(*len, size - *off);
}

static void kfifo_copy_in(struct __kfifo *fifo, const void *src, unsigned int len, unsigned int off)
{
	unsigned int l = kfifo_span(fifo, &off, &len);

	memcpy((char *)fifo->data + off, src, l);
	memcpy(fifo->data, (const char *)src + l, len - l);
	kfifo_wmb();
}

unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len)
{
	unsigned int l = kfifo_unused(fifo);

	if (len > l)
		len = l;
	kfifo_copy_in(fifo, buf, len, fifo->in);
	fifo->in += len;
	return len;
}
EXPORT_SYMBOL(__kfifo_in);

static void kfifo_copy_out(struct __kfifo *fifo, void *dst, unsigned int len, unsigned int off)
{
	unsigned int l = kfifo_span(fifo, &off, &len);

	memcpy(dst, (const char *)fifo->data + off, l);
	memcpy((char *)dst + l, fifo->data, len - l);
	kfifo_mb();
}

unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len)
{
	unsigned int l = fifo->in - fifo->out;

	if (len > l)
		len = l;
	kfifo_copy_out(fifo, buf, len, fifo->out);
	return len;
}
EXPORT_SYMBOL(__kfifo_out_peek);

unsigned int __kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len)
{
	len = __kfifo_out_peek(fifo, buf, len);
	fifo->out += len;
	return len;
}
EXPORT_SYMBOL(__kfifo_out);

/* Two user copies, into the ring or out of it; on a fault, the elements
 * not copied (rounded up: the part of the first copy that failed and all
 * of the second), and in *copied the bytes of the elements that were. */
static unsigned long kfifo_copy_user(struct __kfifo *fifo, void __user *ubuf, unsigned int len,
				     unsigned int off, unsigned int *copied, bool to_user)
{
	unsigned int esize = fifo->esize;
	unsigned int l = kfifo_span(fifo, &off, &len);
	char *first = (char *)fifo->data + off, *second = (char *)fifo->data;
	char __user *u = (char __user *)ubuf;
	unsigned long ret;

	ret = to_user ? copy_to_user(u, first, l) : copy_from_user(first, u, l);
	if (unlikely(ret)) {
		ret = DIV_ROUND_UP(ret + len - l, esize);
	} else {
		ret = to_user ? copy_to_user(u + l, second, len - l) :
				copy_from_user(second, u + l, len - l);
		if (unlikely(ret))
			ret = DIV_ROUND_UP(ret, esize);
	}
	if (to_user)
		kfifo_mb();
	else
		kfifo_wmb();
	*copied = len - (unsigned int)ret * esize;
	return ret;
}

/* Moves up to len bytes' worth of whole elements between user memory and
 * the ring; the elements copied before a fault are committed. */
static int kfifo_user(struct __kfifo *fifo, void __user *ubuf, unsigned long len,
		      unsigned int *copied, bool to_user)
{
	unsigned int l = to_user ? fifo->in - fifo->out : kfifo_unused(fifo);
	unsigned long ret;

	if (fifo->esize != 1)
		len /= fifo->esize;
	if (len > l)
		len = l;
	ret = kfifo_copy_user(fifo, ubuf, (unsigned int)len, to_user ? fifo->out : fifo->in, copied,
			      to_user);
	len -= ret;
	if (to_user)
		fifo->out += (unsigned int)len;
	else
		fifo->in += (unsigned int)len;
	return ret ? -EFAULT : 0;
}

int __kfifo_from_user(struct __kfifo *fifo, const void __user *from, unsigned long len,
		      unsigned int *copied)
{
	return kfifo_user(fifo, (void __user *)from, len, copied, false);
}
EXPORT_SYMBOL(__kfifo_from_user);

int __kfifo_to_user(struct __kfifo *fifo, void __user *to, unsigned long len, unsigned int *copied)
{
	return kfifo_user(fifo, to, len, copied, true);
}
EXPORT_SYMBOL(__kfifo_to_user);

/* Describes len bytes of the buffer from buf as entries, merging
 * physically contiguous pages; returns the entries filled. */
static int setup_sgl_buf(struct scatterlist *sgl, void *buf, int nents, unsigned int len)
{
	int n;
	unsigned int l, off;
	struct page *page;

	if (!nents)
		return 0;
	if (!len)
		return 0;
	n = 0;
	page = virt_to_page(buf);
	off = (unsigned int)((unsigned long)buf & ~PAGE_MASK);
	l = 0;
	while (len >= l + PAGE_SIZE - off) {
		struct page *npage;

		l += PAGE_SIZE;
		buf = (char *)buf + PAGE_SIZE;
		npage = virt_to_page(buf);
		if (page_to_pfn(npage) != page_to_pfn(page) + l / PAGE_SIZE) {
			sg_set_page(sgl, page, l - off, off);
			sgl = sg_next(sgl);
			if (++n == nents || sgl == NULL)
				return n;
			page = npage;
			len -= l - off;
			l = off = 0;
		}
	}
	sg_set_page(sgl, page, len, off);
	return n + 1;
}

static unsigned int setup_sgl(struct __kfifo *fifo, struct scatterlist *sgl, int nents,
			      unsigned int len, unsigned int off)
{
	unsigned int l = kfifo_span(fifo, &off, &len);
	unsigned int n;

	n = setup_sgl_buf(sgl, (char *)fifo->data + off, nents, l);
	n += setup_sgl_buf(sgl + n, fifo->data, nents - n, len - l);
	return n;
}

unsigned int __kfifo_dma_in_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents,
				    unsigned int len)
{
	unsigned int l = kfifo_unused(fifo);

	if (len > l)
		len = l;
	return setup_sgl(fifo, sgl, nents, len, fifo->in);
}
EXPORT_SYMBOL(__kfifo_dma_in_prepare);

unsigned int __kfifo_dma_out_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents,
				     unsigned int len)
{
	unsigned int l = fifo->in - fifo->out;

	if (len > l)
		len = l;
	return setup_sgl(fifo, sgl, nents, len, fifo->out);
}
EXPORT_SYMBOL(__kfifo_dma_out_prepare);

/* ------------------------------------------------------------ records */

unsigned int __kfifo_max_r(unsigned int len, size_t recsize)
{
	unsigned int max = (1 << (recsize << 3)) - 1;

	if (len > max)
		return max;
	return len;
}
EXPORT_SYMBOL(__kfifo_max_r);

#define __KFIFO_PEEK(data, out, mask) ((data)[(out) & (mask)])

/* The length header of the next record. */
static unsigned int __kfifo_peek_n(struct __kfifo *fifo, size_t recsize)
{
	unsigned int l;
	unsigned int mask = fifo->mask;
	unsigned char *data = (unsigned char *)fifo->data;

	l = __KFIFO_PEEK(data, fifo->out, mask);
	if (--recsize)
		l |= __KFIFO_PEEK(data, fifo->out + 1, mask) << 8;
	return l;
}

#define __KFIFO_POKE(data, in, mask, val) ((data)[(in) & (mask)] = (unsigned char)(val))

/* Writes a record's length header at in. */
static void __kfifo_poke_n(struct __kfifo *fifo, unsigned int n, size_t recsize)
{
	unsigned int mask = fifo->mask;
	unsigned char *data = (unsigned char *)fifo->data;

	__KFIFO_POKE(data, fifo->in, mask, n);
	if (recsize > 1)
		__KFIFO_POKE(data, fifo->in + 1, mask, n >> 8);
}

unsigned int __kfifo_len_r(struct __kfifo *fifo, size_t recsize)
{
	return __kfifo_peek_n(fifo, recsize);
}
EXPORT_SYMBOL(__kfifo_len_r);

unsigned int __kfifo_in_r(struct __kfifo *fifo, const void *buf, unsigned int len, size_t recsize)
{
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > kfifo_unused(fifo))
		return 0;
	__kfifo_poke_n(fifo, len, recsize);
	kfifo_copy_in(fifo, buf, len, fifo->in + (unsigned int)recsize);
	fifo->in += len + (unsigned int)recsize;
	return len;
}
EXPORT_SYMBOL(__kfifo_in_r);

static unsigned int kfifo_out_copy_r(struct __kfifo *fifo, void *buf, unsigned int len,
				     size_t recsize, unsigned int *n)
{
	*n = __kfifo_peek_n(fifo, recsize);
	if (len > *n)
		len = *n;
	kfifo_copy_out(fifo, buf, len, fifo->out + (unsigned int)recsize);
	return len;
}

unsigned int __kfifo_out_peek_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	unsigned int n;

	if (fifo->in == fifo->out)
		return 0;
	return kfifo_out_copy_r(fifo, buf, len, recsize, &n);
}
EXPORT_SYMBOL(__kfifo_out_peek_r);

unsigned int __kfifo_out_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	unsigned int n;

	if (fifo->in == fifo->out)
		return 0;
	len = kfifo_out_copy_r(fifo, buf, len, recsize, &n);
	fifo->out += n + (unsigned int)recsize;
	return len;
}
EXPORT_SYMBOL(__kfifo_out_r);

void __kfifo_skip_r(struct __kfifo *fifo, size_t recsize)
{
	unsigned int n = __kfifo_peek_n(fifo, recsize);

	fifo->out += n + (unsigned int)recsize;
}
EXPORT_SYMBOL(__kfifo_skip_r);

int __kfifo_from_user_r(struct __kfifo *fifo, const void __user *from, unsigned long len,
			unsigned int *copied, size_t recsize)
{
	unsigned long ret;

	len = __kfifo_max_r((unsigned int)min(len, 0xffffffffUL), recsize);
	if (len + recsize > kfifo_unused(fifo)) {
		*copied = 0;
		return 0;
	}
	__kfifo_poke_n(fifo, (unsigned int)len, recsize);
	ret = kfifo_copy_user(fifo, (void __user *)from, (unsigned int)len,
			      fifo->in + (unsigned int)recsize, copied, false);
	if (unlikely(ret)) {
		*copied = 0;
		return -EFAULT;
	}
	fifo->in += (unsigned int)(len + recsize);
	return 0;
}
EXPORT_SYMBOL(__kfifo_from_user_r);

int __kfifo_to_user_r(struct __kfifo *fifo, void __user *to, unsigned long len,
		      unsigned int *copied, size_t recsize)
{
	unsigned long ret;
	unsigned int n;

	if (fifo->in == fifo->out) {
		*copied = 0;
		return 0;
	}
	n = __kfifo_peek_n(fifo, recsize);
	if (len > n)
		len = n;
	ret = kfifo_copy_user(fifo, to, (unsigned int)len, fifo->out + (unsigned int)recsize, copied,
			      true);
	if (unlikely(ret)) {
		*copied = 0;
		return -EFAULT;
	}
	fifo->out += n + (unsigned int)recsize;
	return 0;
}
EXPORT_SYMBOL(__kfifo_to_user_r);

unsigned int __kfifo_dma_in_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents,
				      unsigned int len, size_t recsize)
{
	BUG_ON(!nents);
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > kfifo_unused(fifo))
		return 0;
	return setup_sgl(fifo, sgl, nents, len, fifo->in + (unsigned int)recsize);
}
EXPORT_SYMBOL(__kfifo_dma_in_prepare_r);

void __kfifo_dma_in_finish_r(struct __kfifo *fifo, unsigned int len, size_t recsize)
{
	len = __kfifo_max_r(len, recsize);
	__kfifo_poke_n(fifo, len, recsize);
	fifo->in += len + (unsigned int)recsize;
}
EXPORT_SYMBOL(__kfifo_dma_in_finish_r);

unsigned int __kfifo_dma_out_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents,
				       unsigned int len, size_t recsize)
{
	BUG_ON(!nents);
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > fifo->in - fifo->out)
		return 0;
	return setup_sgl(fifo, sgl, nents, len, fifo->out + (unsigned int)recsize);
}
EXPORT_SYMBOL(__kfifo_dma_out_prepare_r);

void __kfifo_dma_out_finish_r(struct __kfifo *fifo, size_t recsize)
{
	unsigned int len = __kfifo_peek_n(fifo, recsize);

	fifo->out += len + (unsigned int)recsize;
}
EXPORT_SYMBOL(__kfifo_dma_out_finish_r);

KOVRA_END_DECLS
