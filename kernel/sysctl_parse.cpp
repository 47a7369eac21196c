/* The generic sysctl value handlers: vectors of ints, unsigned ints and
 * unsigned longs, strings and bitmaps, turned into text and back.  A value
 * is read whole with one read from position 0; writes take at most one
 * page less one byte and report how much of it they consumed.  Nothing
 * here touches the hardware, so the host tests run these very bodies. */
#include <kovra/sysctl.h>
#include <kovra/bitmap.h>
#include <kovra/bitops.h>
#include <kovra/ctype.h>
#include <kovra/errno.h>
#include <kovra/jiffies.h>
#include <kovra/kstrtox.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <limits.h>

KOVRA_BEGIN_DECLS

int sysctl_writes_strict = 1;

namespace {

enum { SYSCTL_WRITES_LEGACY = -1, SYSCTL_WRITES_WARN = 0, SYSCTL_WRITES_STRICT = 1 };

/* A number field is read through this much scratch: at most 21 of its
 * characters count. */
constexpr size_t TMPBUFLEN = 22;
/* The most of one write that is taken. */
constexpr size_t SYSCTL_WRITE_MAX = 4095;

constexpr char proc_wspace_sep[] = { ' ', '\t', '\n' };

size_t proc_skip_spaces(char **buf, size_t *left)
{
	size_t n = 0;

	while (n < *left && ((*buf)[n] == ' ' || (*buf)[n] == '\t' || (*buf)[n] == '\n'))
		n++;
	*buf += n;
	*left -= n;
	return n;
}

void proc_skip_char(char **buf, size_t *left, char c)
{
	while (*left && **buf == c) {
		(*buf)++;
		(*left)--;
	}
}

/* One number off the front of buf: an optional "-" (not as the last byte),
 * a digit, then the number in automatic base; the byte after it, if any,
 * must be one of perm_tr (stored in *tr when tr is given).  A number that
 * does not fit an unsigned long is refused rather than wrapped. */
int proc_get_long(char **buf, size_t *size, unsigned long *val, bool *neg, const char *perm_tr,
		  size_t perm_tr_len, char *tr)
{
	char tmp[TMPBUFLEN], *p;
	unsigned long long res;
	unsigned int base = 0, rv;
	size_t len;

	if (!*size)
		return -EINVAL;
	len = *size < TMPBUFLEN - 1 ? *size : TMPBUFLEN - 1;
	memcpy(tmp, *buf, len);
	tmp[len] = 0;
	p = tmp;
	if (*p == '-' && *size > 1) {
		*neg = true;
		p++;
	} else {
		*neg = false;
	}
	if (!isdigit(*p))
		return -EINVAL;
	p = const_cast<char *>(_parse_integer_fixup_radix(p, &base));
	rv = _parse_integer(p, base, &res);
	if (rv & KSTRTOX_OVERFLOW)
		return -EINVAL;
	p += rv;
	*val = (unsigned long)res;
	len = (size_t)(p - tmp);
	/* The scratch may have cut the number: too long to tell. */
	if (len == TMPBUFLEN - 1)
		return -EINVAL;
	if (len < *size && perm_tr_len && !memchr(perm_tr, *p, perm_tr_len))
		return -EINVAL;
	if (tr && len < *size)
		*tr = *p;
	*buf += len;
	*size -= len;
	return 0;
}

/* Writes as much of the number as fits. */
int proc_put_long(char __user **buf, size_t *size, unsigned long val, bool neg)
{
	char tmp[TMPBUFLEN], *p = tmp + sizeof(tmp);
	size_t len;

	do {
		*--p = (char)('0' + val % 10);
		val /= 10;
	} while (val);
	if (neg)
		*--p = '-';
	len = (size_t)(tmp + sizeof(tmp) - p);
	if (len > *size)
		len = *size;
	if (copy_to_user(*buf, p, len))
		return -EFAULT;
	*size -= len;
	*buf += len;
	return 0;
}

int proc_put_char(char __user **buf, size_t *size, char c)
{
	if (*size) {
		if (copy_to_user(*buf, &c, 1))
			return -EFAULT;
		(*size)--;
		(*buf)++;
	}
	return 0;
}

/* Nothing to do: no data, no room, nothing asked, or a read that does not
 * start at 0 (the value was read whole by the first). */
bool proc_nothing_to_do(const void *data, int maxlen, int write, size_t *lenp, loff_t *ppos)
{
	if (!data || !maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return true;
	}
	return false;
}

/* The text of a write, at most one page less one byte of it, terminated;
 * *leftp: the count in, the bytes taken out. */
int proc_copy_text(const void __user *buffer, char **kbufp, size_t *leftp)
{
	size_t left = *leftp < SYSCTL_WRITE_MAX ? *leftp : SYSCTL_WRITE_MAX;
	char *kbuf = (char *)kmalloc(left + 1, GFP_KERNEL);

	if (!kbuf)
		return -ENOMEM;
	if (copy_from_user(kbuf, buffer, left)) {
		kfree(kbuf);
		return -EFAULT;
	}
	kbuf[left] = 0;
	*kbufp = kbuf;
	*leftp = left;
	return 0;
}

/* The start of a vector write: the rule for a non-zero position, then the
 * text copied and terminated.  1: the write is ignored but counted as
 * consumed; 0: *kbufp holds *leftp bytes of text; or an error. */
int proc_vec_write_start(struct ctl_table *table, void __user *buffer, size_t *lenp,
			 loff_t *ppos, char **kbufp, size_t *leftp)
{
	if (*ppos) {
		switch (sysctl_writes_strict) {
		case SYSCTL_WRITES_STRICT:
			*ppos += (loff_t)*lenp;
			return 1;
		case SYSCTL_WRITES_WARN:
			warn_sysctl_write(table);
			break;
		default:
			break;
		}
	}
	*leftp = *lenp;
	return proc_copy_text(buffer, kbufp, leftp);
}

/* The end of a vector access: a read closes with a newline, a write eats
 * trailing whitespace and reports what it consumed of what it took. */
int proc_vec_finish(int write, int err, bool first, char *kbuf, char *p, size_t taken,
		    char __user *ubuf, size_t left, size_t *lenp, loff_t *ppos)
{
	if (!write && !first && left && !err)
		err = proc_put_char(&ubuf, &left, '\n');
	if (write) {
		if (!err && left)
			proc_skip_spaces(&p, &left);
		kfree(kbuf);
		if (first)
			return err ? err : -EINVAL;
		*lenp = taken - left;
	} else {
		*lenp -= left;
	}
	*ppos += (loff_t)*lenp;
	return err;
}

/* Turns one element between its text form (sign and magnitude) and its
 * stored form; non-zero refuses a written value, which is then not
 * stored. */
typedef int (*vec_conv_t)(bool *negp, unsigned long *lvalp, void *elem, int write, void *data);

/* A vector of elements of elem_size bytes, each turned by conv. */
int do_proc_vec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		loff_t *ppos, size_t elem_size, vec_conv_t conv, void *data)
{
	char *i = (char *)table->data;
	size_t vleft;
	int err = 0;
	bool first = true;
	size_t left, taken = 0;
	char *kbuf = nullptr, *p = nullptr;
	char __user *ubuf = (char __user *)buffer;

	if (proc_nothing_to_do(table->data, table->maxlen, write, lenp, ppos))
		return 0;
	vleft = (size_t)table->maxlen / elem_size;
	left = *lenp;
	if (write) {
		int r = proc_vec_write_start(table, buffer, lenp, ppos, &kbuf, &left);

		if (r)
			return r < 0 ? r : 0;
		p = kbuf;
		taken = left;
	}
	for (; left && vleft--; i += elem_size, first = false) {
		unsigned long lval;
		bool neg;

		if (write) {
			proc_skip_spaces(&p, &left);
			if (!left)
				break;
			err = proc_get_long(&p, &left, &lval, &neg, proc_wspace_sep,
					    sizeof(proc_wspace_sep), nullptr);
			if (err)
				break;
			if (conv(&neg, &lval, i, 1, data)) {
				err = -EINVAL;
				break;
			}
		} else {
			if (conv(&neg, &lval, i, 0, data)) {
				err = -EINVAL;
				break;
			}
			if (!first)
				err = proc_put_char(&ubuf, &left, '\t');
			if (err)
				break;
			err = proc_put_long(&ubuf, &left, lval, neg);
			if (err)
				break;
		}
	}
	return proc_vec_finish(write, err, first, kbuf, p, taken, ubuf, left, lenp, ppos);
}

/* The stored value as a sign and a magnitude. */
void int_to_text(bool *negp, unsigned long *lvalp, int val)
{
	if (val < 0) {
		*negp = true;
		*lvalp = -(unsigned long)val;
	} else {
		*negp = false;
		*lvalp = (unsigned long)val;
	}
}

/* A written value in the int range, or false. */
bool text_to_int(bool neg, unsigned long lval, int *out)
{
	if (neg) {
		if (lval > (unsigned long)INT_MAX + 1)
			return false;
		*out = (int)-lval;
	} else {
		if (lval > (unsigned long)INT_MAX)
			return false;
		*out = (int)lval;
	}
	return true;
}

int conv_int(bool *negp, unsigned long *lvalp, void *elem, int write, void *data)
{
	int *valp = (int *)elem;

	if (write)
		return text_to_int(*negp, *lvalp, valp) ? 0 : -EINVAL;
	int_to_text(negp, lvalp, *valp);
	return 0;
}

int conv_uint(bool *negp, unsigned long *lvalp, void *elem, int write, void *data)
{
	unsigned int *up = (unsigned int *)elem;

	if (write) {
		if (*negp || *lvalp > UINT_MAX)
			return -EINVAL;
		*up = (unsigned int)*lvalp;
		return 0;
	}
	*negp = false;
	*lvalp = *up;
	return 0;
}

struct minmax_param {
	int *min;
	int *max;
};

int conv_minmax(bool *negp, unsigned long *lvalp, void *elem, int write, void *data)
{
	struct minmax_param *param = (struct minmax_param *)data;
	int *valp = (int *)elem;

	if (write) {
		int val;

		if (!text_to_int(*negp, *lvalp, &val))
			return -EINVAL;
		if ((param->min && val < *param->min) || (param->max && val > *param->max))
			return -EINVAL;
		*valp = val;
		return 0;
	}
	int_to_text(negp, lvalp, *valp);
	return 0;
}

/* A written magnitude scaled by mul/div (rounded up when up), if the tick
 * count fits an int. */
bool scaled_ticks(unsigned long lval, unsigned long mul, unsigned long div, bool up,
		  unsigned long *ticks)
{
	/* Anything larger is over INT_MAX ticks at every scale used here. */
	if (lval > (1UL << 40))
		return false;
	*ticks = (lval * mul + (up ? div - 1 : 0)) / div;
	return *ticks <= (unsigned long)INT_MAX;
}

int conv_ticks(bool *negp, unsigned long *lvalp, void *elem, int write, unsigned long mul,
	       unsigned long div, bool up)
{
	int *valp = (int *)elem;

	if (write) {
		unsigned long ticks;

		if (!scaled_ticks(*lvalp, mul, div, up, &ticks))
			return -EINVAL;
		*valp = *negp ? -(int)ticks : (int)ticks;
		return 0;
	}
	int_to_text(negp, lvalp, *valp);
	*lvalp = *lvalp * div / mul;
	return 0;
}

int conv_jiffies(bool *negp, unsigned long *lvalp, void *elem, int write, void *data)
{
	return conv_ticks(negp, lvalp, elem, write, HZ, 1, false);
}

int conv_userhz_jiffies(bool *negp, unsigned long *lvalp, void *elem, int write, void *data)
{
	return conv_ticks(negp, lvalp, elem, write, HZ, USER_HZ, false);
}

int conv_ms_jiffies(bool *negp, unsigned long *lvalp, void *elem, int write, void *data)
{
	if (write && *negp)
		return -EINVAL;
	return conv_ticks(negp, lvalp, elem, write, HZ, 1000, true);
}

struct ulong_param {
	unsigned long convmul, convdiv;
	unsigned long *min, *max;
};

/* A refused element ends the write and keeps its value: skipping it
 * silently would report success for a value that was never stored. */
int conv_ulong(bool *negp, unsigned long *lvalp, void *elem, int write, void *data)
{
	struct ulong_param *param = (struct ulong_param *)data;
	unsigned long *up = (unsigned long *)elem;

	if (write) {
		unsigned long val;

		if (*negp)
			return -EINVAL;
		val = param->convmul * *lvalp / param->convdiv;
		if ((param->min && val < *param->min) || (param->max && val > *param->max))
			return -EINVAL;
		*up = val;
		return 0;
	}
	*negp = false;
	*lvalp = param->convdiv * *up / param->convmul;
	return 0;
}

int do_proc_doulongvec_minmax(struct ctl_table *table, int write, void __user *buffer,
			      size_t *lenp, loff_t *ppos, unsigned long convmul,
			      unsigned long convdiv)
{
	struct ulong_param param = { convmul, convdiv, (unsigned long *)table->extra1,
				     (unsigned long *)table->extra2 };

	return do_proc_vec(table, write, buffer, lenp, ppos, sizeof(unsigned long), conv_ulong,
			   &param);
}

} // namespace

int proc_dostring(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		  loff_t *ppos)
{
	char *data = (char *)table->data;
	size_t maxlen = (size_t)table->maxlen, len;
	const char __user *ubuf = (const char __user *)buffer;

	if (write && *ppos && sysctl_writes_strict == SYSCTL_WRITES_WARN)
		warn_sysctl_write(table);
	if (!data || !table->maxlen || !*lenp) {
		*lenp = 0;
		return 0;
	}
	if (write) {
		size_t n = 0;

		if (sysctl_writes_strict == SYSCTL_WRITES_STRICT) {
			/* Only a continuation of the string is taken. */
			len = strnlen(data, maxlen);
			if (len > maxlen - 1)
				len = maxlen - 1;
			if ((size_t)*ppos > len)
				return 0;
			len = (size_t)*ppos;
		} else {
			len = 0;
		}
		*ppos += (loff_t)*lenp;
		while (n < *lenp && len < maxlen - 1) {
			char c;

			if (copy_from_user(&c, ubuf + n++, 1))
				return -EFAULT;
			if (c == 0 || c == '\n')
				break;
			data[len++] = c;
		}
		data[len] = 0;
	} else {
		len = strnlen(data, maxlen);
		if ((size_t)*ppos > len) {
			*lenp = 0;
			return 0;
		}
		data += *ppos;
		len -= (size_t)*ppos;
		if (len > *lenp)
			len = *lenp;
		if (len && copy_to_user(buffer, data, len))
			return -EFAULT;
		if (len < *lenp) {
			if (copy_to_user((char __user *)buffer + len, "\n", 1))
				return -EFAULT;
			len++;
		}
		*lenp = len;
		*ppos += (loff_t)len;
	}
	return 0;
}

int proc_dointvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		  loff_t *ppos)
{
	return do_proc_vec(table, write, buffer, lenp, ppos, sizeof(int), conv_int, nullptr);
}

int proc_douintvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		   loff_t *ppos)
{
	return do_proc_vec(table, write, buffer, lenp, ppos, sizeof(int), conv_uint, nullptr);
}

int proc_dointvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			 loff_t *ppos)
{
	struct minmax_param param = { (int *)table->extra1, (int *)table->extra2 };

	return do_proc_vec(table, write, buffer, lenp, ppos, sizeof(int), conv_minmax, &param);
}

int proc_dointvec_jiffies(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			  loff_t *ppos)
{
	return do_proc_vec(table, write, buffer, lenp, ppos, sizeof(int), conv_jiffies, nullptr);
}

int proc_dointvec_userhz_jiffies(struct ctl_table *table, int write, void __user *buffer,
				 size_t *lenp, loff_t *ppos)
{
	return do_proc_vec(table, write, buffer, lenp, ppos, sizeof(int), conv_userhz_jiffies, nullptr);
}

int proc_dointvec_ms_jiffies(struct ctl_table *table, int write, void __user *buffer,
			     size_t *lenp, loff_t *ppos)
{
	return do_proc_vec(table, write, buffer, lenp, ppos, sizeof(int), conv_ms_jiffies, nullptr);
}

int proc_doulongvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			   loff_t *ppos)
{
	return do_proc_doulongvec_minmax(table, write, buffer, lenp, ppos, 1, 1);
}

int proc_doulongvec_ms_jiffies_minmax(struct ctl_table *table, int write, void __user *buffer,
				      size_t *lenp, loff_t *ppos)
{
	return do_proc_doulongvec_minmax(table, write, buffer, lenp, ppos, HZ, 1000);
}

int proc_do_large_bitmap(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			 loff_t *ppos)
{
	int err = 0;
	bool first = true;
	size_t left = *lenp, taken = 0;
	unsigned long bitmap_len = (unsigned long)table->maxlen;
	unsigned long *bitmap = table->data ? *(unsigned long **)table->data : nullptr;
	unsigned long *tmp_bitmap = nullptr;
	char __user *ubuf = (char __user *)buffer;
	static constexpr char tr_a[] = { '-', ',', '\n' }, tr_b[] = { ',', '\n', 0 };
	char c = 0;

	if (proc_nothing_to_do(bitmap, table->maxlen, write, lenp, ppos))
		return 0;
	if (write) {
		char *kbuf, *p;

		err = proc_copy_text(buffer, &kbuf, &left);
		if (err)
			return err;
		taken = left;
		p = kbuf;
		tmp_bitmap = (unsigned long *)kzalloc(BITS_TO_LONGS(bitmap_len) *
							      sizeof(unsigned long),
						      GFP_KERNEL);
		if (!tmp_bitmap) {
			kfree(kbuf);
			return -ENOMEM;
		}
		proc_skip_char(&p, &left, '\n');
		while (!err && left) {
			unsigned long val_a, val_b;
			bool neg;

			c = 0;
			err = proc_get_long(&p, &left, &val_a, &neg, tr_a, sizeof(tr_a), &c);
			if (err)
				break;
			if (val_a >= bitmap_len || neg) {
				err = -EINVAL;
				break;
			}
			val_b = val_a;
			if (left) {
				p++;
				left--;
			}
			if (c == '-') {
				c = 0;
				err = proc_get_long(&p, &left, &val_b, &neg, tr_b, sizeof(tr_b), &c);
				if (err)
					break;
				if (val_b >= bitmap_len || neg || val_a > val_b) {
					err = -EINVAL;
					break;
				}
				if (left) {
					p++;
					left--;
				}
			}
			bitmap_set(tmp_bitmap, (unsigned int)val_a, (int)(val_b - val_a + 1));
			first = false;
			proc_skip_char(&p, &left, '\n');
		}
		kfree(kbuf);
	} else {
		unsigned long bit_a, bit_b = 0;

		while (left) {
			bit_a = find_next_bit(bitmap, bitmap_len, bit_b);
			if (bit_a >= bitmap_len)
				break;
			bit_b = find_next_zero_bit(bitmap, bitmap_len, bit_a + 1) - 1;
			if (!first) {
				err = proc_put_char(&ubuf, &left, ',');
				if (err)
					break;
			}
			err = proc_put_long(&ubuf, &left, bit_a, false);
			if (err)
				break;
			if (bit_a != bit_b) {
				err = proc_put_char(&ubuf, &left, '-');
				if (err)
					break;
				err = proc_put_long(&ubuf, &left, bit_b, false);
				if (err)
					break;
			}
			first = false;
			bit_b++;
		}
		if (!err)
			err = proc_put_char(&ubuf, &left, '\n');
	}
	if (err) {
		kfree(tmp_bitmap);
		return err;
	}
	if (write) {
		if (*ppos)
			bitmap_or(bitmap, bitmap, tmp_bitmap, (unsigned int)bitmap_len);
		else
			bitmap_copy(bitmap, tmp_bitmap, (unsigned int)bitmap_len);
		kfree(tmp_bitmap);
		*lenp = taken - left;
	} else {
		*lenp -= left;
	}
	*ppos += (loff_t)*lenp;
	return 0;
}

KOVRA_END_DECLS
