/* Bitmap operations: word-wise logic, ranges, regions, mappings between
 * bitmaps, 32-bit word arrays and the two text forms (hexadecimal chunks
 * and range lists). */
#include <kovra/bitmap.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/ctype.h>
#include <kovra/bug.h>
#include <kovra/sprintf.h>
#include <kovra/uaccess.h>
#include <asm/page.h>

/* The top of the address space of a 64-bit task: a user buffer must lie
 * entirely below it. */
#define USER_ADDR_LIMIT 0x7ffffffff000UL

/* Bits of one hexadecimal chunk. */
#define CHUNKSZ 32

KOVRA_BEGIN_DECLS

int __bitmap_equal(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] != bitmap2[k])
			return 0;

	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] ^ bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return 0;

	return 1;
}

void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int bits)
{
	unsigned int k, lim = BITS_TO_LONGS(bits);

	for (k = 0; k < lim; ++k)
		dst[k] = ~src[k];
}

void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift,
			  unsigned int nbits)
{
	unsigned int k, lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	unsigned long mask = BITMAP_LAST_WORD_MASK(nbits);

	/* A shift past the end leaves nothing, and must not clear words
	 * beyond the bitmap. */
	if (off > lim)
		off = lim;

	for (k = 0; off + k < lim; ++k) {
		unsigned long upper, lower;

		/* upper comes from the next word (none for the last). */
		if (!rem || off + k + 1 >= lim) {
			upper = 0;
		} else {
			upper = src[off + k + 1];
			if (off + k + 1 == lim - 1)
				upper &= mask;
			upper <<= (BITS_PER_LONG - rem);
		}
		lower = src[off + k];
		if (off + k == lim - 1)
			lower &= mask;
		lower >>= rem;
		dst[k] = lower | upper;
	}
	if (off)
		__builtin_memset(&dst[lim - off], 0, off * sizeof(unsigned long));
}

void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift,
			 unsigned int nbits)
{
	int k;
	unsigned int lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;

	if (off > lim)
		off = lim;

	for (k = (int)(lim - off) - 1; k >= 0; --k) {
		unsigned long upper, lower;

		/* lower comes from the previous word (none for the first). */
		if (rem && k > 0)
			lower = src[k - 1] >> (BITS_PER_LONG - rem);
		else
			lower = 0;
		upper = src[k] << rem;
		dst[k + off] = lower | upper;
	}
	if (off)
		__builtin_memset(dst, 0, off * sizeof(unsigned long));
}

int __bitmap_and(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		 unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = bitmap1[k] & bitmap2[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = bitmap1[k] & bitmap2[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

void __bitmap_or(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		 unsigned int bits)
{
	unsigned int k, nr = BITS_TO_LONGS(bits);

	for (k = 0; k < nr; k++)
		dst[k] = bitmap1[k] | bitmap2[k];
}

void __bitmap_xor(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		  unsigned int bits)
{
	unsigned int k, nr = BITS_TO_LONGS(bits);

	for (k = 0; k < nr; k++)
		dst[k] = bitmap1[k] ^ bitmap2[k];
}

int __bitmap_andnot(unsigned long *dst, const unsigned long *bitmap1,
		    const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = bitmap1[k] & ~bitmap2[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = bitmap1[k] & ~bitmap2[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

int __bitmap_intersects(const unsigned long *bitmap1, const unsigned long *bitmap2,
			unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] & bitmap2[k])
			return 1;

	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] & bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return 1;
	return 0;
}

int __bitmap_subset(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] & ~bitmap2[k])
			return 0;

	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] & ~bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return 0;
	return 1;
}

int __bitmap_weight(const unsigned long *bitmap, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	int w = 0;

	for (k = 0; k < lim; k++)
		w += hweight_long(bitmap[k]);

	if (bits % BITS_PER_LONG)
		w += hweight_long(bitmap[k] & BITMAP_LAST_WORD_MASK(bits));

	return w;
}

void bitmap_set(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_set = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_set = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_set >= 0) {
		*p |= mask_to_set;
		len -= bits_to_set;
		bits_to_set = BITS_PER_LONG;
		mask_to_set = ~0UL;
		p++;
	}
	if (len > 0) {
		mask_to_set &= BITMAP_LAST_WORD_MASK(size);
		*p |= mask_to_set;
	}
}

void bitmap_clear(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_clear = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_clear = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_clear >= 0) {
		*p &= ~mask_to_clear;
		len -= bits_to_clear;
		bits_to_clear = BITS_PER_LONG;
		mask_to_clear = ~0UL;
		p++;
	}
	if (len > 0) {
		mask_to_clear &= BITMAP_LAST_WORD_MASK(size);
		*p &= ~mask_to_clear;
	}
}

/* The first run of nr clear bits at or after start whose index plus
 * align_offset is a multiple of align_mask + 1.  A result past size - nr
 * means there is none. */
unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size,
					     unsigned long start, unsigned int nr,
					     unsigned long align_mask, unsigned long align_offset)
{
	unsigned long index, end, i;

again:
	index = find_next_zero_bit(map, size, start);

	index = ((index + align_offset + align_mask) & ~align_mask) - align_offset;

	end = index + nr;
	if (end > size)
		return end;
	i = find_next_bit(map, end, index);
	if (i < end) {
		start = i + 1;
		goto again;
	}
	return index;
}

/* Regions: 2^order bits at a multiple of 2^order. */

enum reg_op {
	REG_OP_ISFREE,
	REG_OP_ALLOC,
	REG_OP_RELEASE,
};

static int __reg_op(unsigned long *bitmap, unsigned int pos, int order, enum reg_op op)
{
	unsigned int nbits_reg = 1U << order;
	unsigned int index = pos / BITS_PER_LONG;
	unsigned int offset = pos - (index * BITS_PER_LONG);
	unsigned int nlongs_reg = BITS_TO_LONGS(nbits_reg);
	unsigned int nbitsinlong = min(nbits_reg, (unsigned int)BITS_PER_LONG);
	unsigned long mask;
	unsigned int i;

	/* nbitsinlong ones (64 would overflow a plain shift), at offset. */
	mask = 1UL << (nbitsinlong - 1);
	mask += mask - 1;
	mask <<= offset;

	switch (op) {
	case REG_OP_ISFREE:
		for (i = 0; i < nlongs_reg; i++)
			if (bitmap[index + i] & mask)
				return 0;
		return 1;
	case REG_OP_ALLOC:
		for (i = 0; i < nlongs_reg; i++)
			bitmap[index + i] |= mask;
		break;
	case REG_OP_RELEASE:
		for (i = 0; i < nlongs_reg; i++)
			bitmap[index + i] &= ~mask;
		break;
	}
	return 0;
}

int bitmap_find_free_region(unsigned long *bitmap, unsigned int bits, int order)
{
	unsigned int pos, end;

	for (pos = 0; (end = pos + (1U << order)) <= bits; pos = end) {
		if (!__reg_op(bitmap, pos, order, REG_OP_ISFREE))
			continue;
		__reg_op(bitmap, pos, order, REG_OP_ALLOC);
		return pos;
	}
	return -ENOMEM;
}

void bitmap_release_region(unsigned long *bitmap, unsigned int pos, int order)
{
	__reg_op(bitmap, pos, order, REG_OP_RELEASE);
}

int bitmap_allocate_region(unsigned long *bitmap, unsigned int pos, int order)
{
	if (!__reg_op(bitmap, pos, order, REG_OP_ISFREE))
		return -EBUSY;
	__reg_op(bitmap, pos, order, REG_OP_ALLOC);
	return 0;
}

/* Mappings between bitmaps.  None works in place: dst equal to the source
 * is left alone. */

int bitmap_pos_to_ord(const unsigned long *buf, unsigned int pos, unsigned int nbits)
{
	if (pos >= nbits || !test_bit(pos, buf))
		return -1;

	return __bitmap_weight(buf, pos);
}

unsigned int bitmap_ord_to_pos(const unsigned long *buf, unsigned int ord, unsigned int nbits)
{
	unsigned int pos;

	for (pos = find_first_bit(buf, nbits); pos < nbits && ord;
	     pos = find_next_bit(buf, nbits, pos + 1))
		ord--;

	return pos;
}

void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
		  const unsigned long *new_, unsigned int nbits)
{
	unsigned int oldbit, w;

	if (dst == src)
		return;
	bitmap_zero(dst, nbits);

	w = bitmap_weight(new_, nbits);
	for_each_set_bit(oldbit, src, nbits) {
		int n = bitmap_pos_to_ord(old, oldbit, nbits);

		if (n < 0 || w == 0)
			set_bit(oldbit, dst);
		else
			set_bit(bitmap_ord_to_pos(new_, n % w, nbits), dst);
	}
}

int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *new_, int bits)
{
	int w = bitmap_weight(new_, bits);
	int n = bitmap_pos_to_ord(old, oldbit, bits);

	if (n < 0 || w == 0)
		return oldbit;
	return bitmap_ord_to_pos(new_, n % w, bits);
}

void bitmap_onto(unsigned long *dst, const unsigned long *orig, const unsigned long *relmap,
		 unsigned int bits)
{
	unsigned int n, m;

	if (dst == orig)
		return;
	bitmap_zero(dst, bits);

	/* m is the ordinal of the set bit n of relmap. */
	m = 0;
	for_each_set_bit(n, relmap, bits) {
		if (test_bit(m, orig))
			set_bit(n, dst);
		m++;
	}
}

void bitmap_fold(unsigned long *dst, const unsigned long *orig, unsigned int sz,
		 unsigned int nbits)
{
	unsigned int oldbit;

	if (dst == orig)
		return;
	bitmap_zero(dst, nbits);
	/* Folding onto nothing leaves nothing (and divides by nothing). */
	if (!sz)
		return;

	for_each_set_bit(oldbit, orig, nbits)
		set_bit(oldbit % sz, dst);
}

/* 32-bit word arrays, low half of each bitmap word first. */

unsigned int bitmap_from_u32array(unsigned long *bitmap, unsigned long nbits, const u32 *buf,
				  unsigned int nwords)
{
	unsigned int dst_idx, src_idx;

	for (src_idx = dst_idx = 0; dst_idx < BITS_TO_LONGS(nbits); ++dst_idx) {
		unsigned long part = 0;

		if (src_idx < nwords)
			part = buf[src_idx++];
		if (src_idx < nwords)
			part |= ((unsigned long)buf[src_idx++]) << 32;

		if (dst_idx < nbits / BITS_PER_LONG) {
			bitmap[dst_idx] = part;
		} else {
			/* The spare bits of the last word are kept. */
			unsigned long mask = BITMAP_LAST_WORD_MASK(nbits);
			bitmap[dst_idx] = (bitmap[dst_idx] & ~mask) | (part & mask);
		}
	}

	return (unsigned int)min(nbits, 32UL * nwords);
}

unsigned int bitmap_to_u32array(u32 *buf, unsigned int nwords, const unsigned long *bitmap,
				unsigned long nbits)
{
	unsigned int dst_idx = 0, src_idx = 0;

	while (dst_idx < nwords) {
		unsigned long part = 0;

		if (src_idx < BITS_TO_LONGS(nbits)) {
			part = bitmap[src_idx];
			if (src_idx >= nbits / BITS_PER_LONG)
				part &= BITMAP_LAST_WORD_MASK(nbits);
			src_idx++;
		}

		buf[dst_idx++] = part & 0xffffffffUL;
		if (dst_idx < nwords) {
			part >>= 32;
			buf[dst_idx++] = part & 0xffffffffUL;
		}
	}

	return (unsigned int)min(nbits, 32UL * nwords);
}

/* Text forms. */

static bool user_range_ok(const char __user *ubuf, unsigned long len)
{
	unsigned long addr = (unsigned long)ubuf;

	return addr <= USER_ADDR_LIMIT && len <= USER_ADDR_LIMIT - addr;
}

/* The next character of the text, from kernel or user memory; false on a
 * fault. */
static bool next_char(const char **pos, int is_user, int *c)
{
	if (is_user) {
		char ch;

		if (copy_from_user(&ch, (const char __user *)*pos, 1))
			return false;
		*c = (unsigned char)ch;
	} else {
		*c = (unsigned char)**pos;
	}
	(*pos)++;
	return true;
}

static int hex_digit(int c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = tolower(c);
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

/* Bits needed to hold val (0 for 0). */
static int nbits_to_hold_value(u64 val)
{
	return fls64(val);
}

int __bitmap_parse(const char *buf, unsigned int buflen, int is_user, unsigned long *maskp,
		   int nmaskbits)
{
	int c, old_c, totaldigits, ndigits, nchunks, nbits;
	u32 chunk;

	bitmap_zero(maskp, nmaskbits);

	nchunks = nbits = totaldigits = c = 0;
	do {
		chunk = 0;
		ndigits = totaldigits;

		/* One chunk, up to ',' or NUL. */
		while (buflen) {
			old_c = c;
			if (!next_char(&buf, is_user, &c))
				return -EFAULT;
			buflen--;
			if (isspace(c))
				continue;

			/* A blank followed by anything but the end, after
			 * digits, stands between digits. */
			if (totaldigits && c && isspace(old_c))
				return -EINVAL;

			if (c == '\0' || c == ',')
				break;

			if (!isxdigit(c))
				return -EINVAL;

			/* A ninth significant digit does not fit. */
			if (chunk & ~((1UL << (CHUNKSZ - 4)) - 1))
				return -EOVERFLOW;

			chunk = (chunk << 4) | hex_digit(c);
			totaldigits++;
		}
		if (ndigits == totaldigits)
			return -EINVAL;
		if (nchunks == 0 && chunk == 0)
			continue;

		__bitmap_shift_left(maskp, maskp, CHUNKSZ, nmaskbits);
		*maskp |= chunk;
		nchunks++;
		nbits += (nchunks == 1) ? nbits_to_hold_value(chunk) : CHUNKSZ;
		if (nbits > nmaskbits)
			return -EOVERFLOW;
	} while (buflen && c == ',');

	return 0;
}

int bitmap_parse_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp,
		      int nmaskbits)
{
	if (!user_range_ok(ubuf, ulen))
		return -EFAULT;
	return __bitmap_parse((const char *)ubuf, ulen, 1, maskp, nmaskbits);
}

/* Adds one decimal digit to a number, saturating at UINT_MAX so that an
 * overlong number can never wrap round to a small, valid bit number. */
static unsigned int add_digit(unsigned int v, int c)
{
	if (v > (UINT_MAX - 9) / 10)
		return UINT_MAX;
	return v * 10 + (c - '0');
}

/* The range list: items n, a-b or a-b:u/g separated by commas.  While an
 * item is read, field says which number the digits belong to. */
enum item_field {
	FIELD_START,	/* a (or the single number n) */
	FIELD_END,	/* b, after '-' */
	FIELD_USED,	/* u, after ':' */
	FIELD_GROUP,	/* g, after '/' */
};

static int __bitmap_parselist(const char *buf, unsigned int buflen, int is_user,
			      unsigned long *maskp, int nmaskbits)
{
	unsigned int a, b, used_size, group_size;
	int c, old_c, totaldigits, ndigits;
	bool at_start;
	enum item_field field;
	unsigned int limit = nmaskbits > 0 ? (unsigned int)nmaskbits : 0;

	totaldigits = c = 0;
	bitmap_zero(maskp, nmaskbits);
	do {
		at_start = true;
		field = FIELD_START;
		a = b = used_size = group_size = 0;
		ndigits = totaldigits;

		/* One item, up to ',' or NUL. */
		while (buflen) {
			old_c = c;
			if (!next_char(&buf, is_user, &c))
				return -EFAULT;
			buflen--;
			if (isspace(c))
				continue;

			if (c == '\0' || c == ',')
				break;

			/* Blanks may lead or trail an item, never stand
			 * inside it. */
			if (totaldigits != ndigits && isspace(old_c))
				return -EINVAL;

			if (c == '-') {
				if (at_start || field != FIELD_START)
					return -EINVAL;
				field = FIELD_END;
				b = 0;
				at_start = true;
				continue;
			}
			if (c == ':') {
				if (at_start || field != FIELD_END)
					return -EINVAL;
				field = FIELD_USED;
				at_start = true;
				continue;
			}
			if (c == '/') {
				if (at_start || field != FIELD_USED)
					return -EINVAL;
				field = FIELD_GROUP;
				at_start = true;
				continue;
			}

			if (!isdigit(c))
				return -EINVAL;

			switch (field) {
			case FIELD_START:
				a = add_digit(a, c);
				b = a;
				break;
			case FIELD_END:
				b = add_digit(b, c);
				break;
			case FIELD_USED:
				used_size = add_digit(used_size, c);
				break;
			case FIELD_GROUP:
				group_size = add_digit(group_size, c);
				break;
			}
			at_start = false;
			totaldigits++;
		}
		/* An item without digits is skipped. */
		if (ndigits == totaldigits)
			continue;
		/* A separator with no digits after it. */
		if (at_start)
			return -EINVAL;
		/* Groups are given as u/g, never u alone. */
		if (field == FIELD_USED)
			return -EINVAL;
		if (!(a <= b) || !(used_size <= group_size))
			return -EINVAL;
		if (b >= limit)
			return -ERANGE;

		if (field == FIELD_GROUP) {
			/* The position in the group counts from 1 and starts
			 * afresh with every range and after every g bits. */
			unsigned int pos_in_group = 1;

			for (;;) {
				if (pos_in_group <= used_size)
					set_bit(a, maskp);
				if (++pos_in_group > group_size)
					pos_in_group = 1;
				if (a == b)
					break;
				a++;
			}
		} else {
			for (;;) {
				set_bit(a, maskp);
				if (a == b)
					break;
				a++;
			}
		}
	} while (buflen && c == ',');

	return 0;
}

int bitmap_parselist(const char *bp, unsigned long *maskp, int nmaskbits)
{
	unsigned int len = 0;

	while (bp[len] && bp[len] != '\n')
		len++;
	return __bitmap_parselist(bp, len, 0, maskp, nmaskbits);
}

int bitmap_parselist_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp,
			  int nmaskbits)
{
	if (!user_range_ok(ubuf, ulen))
		return -EFAULT;
	return __bitmap_parselist((const char *)ubuf, ulen, 1, maskp, nmaskbits);
}

/* The room of buf is the rest of its page. */
int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits)
{
	unsigned long room = PAGE_SIZE - ((unsigned long)buf & (PAGE_SIZE - 1));
	int n = 0;

	if (room > 1)
		n = list ? scnprintf(buf, room, "%*pbl\n", nmaskbits, maskp)
			 : scnprintf(buf, room, "%*pb\n", nmaskbits, maskp);
	return n;
}

KOVRA_END_DECLS
