/* "%p" and its extensions: the letters after "p" pick a renderer for the
 * structure the pointer points to.  Most renderers build their text in a
 * small buffer on the stack and print it through string(), so the
 * directive's width and precision apply to the whole text. */
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/ctype.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/preempt.h>
#include <kovra/rcupdate.h>
#include <kovra/kallsyms.h>
#include <kovra/ioport.h>
#include <kovra/in.h>
#include <kovra/string_helpers.h>
#include <kovra/dcache.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/clk.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/mmdebug.h>
#include "vsprintf.h"

KOVRA_BEGIN_DECLS

/* "%pK" addresses read as zeros to readers without CAP_SYSLOG until the
 * administrator lowers kernel.kptr_restrict. */
int kptr_restrict = 1;

static const char hex_asc[] = "0123456789abcdef";
static const char hex_asc_upper[] = "0123456789ABCDEF";
static constexpr int bits_per_long = 8 * sizeof(unsigned long);

static inline char *hex_byte_pack(char *p, u8 byte)
{
	*p++ = hex_asc[byte >> 4];
	*p++ = hex_asc[byte & 0x0f];
	return p;
}

static inline char *hex_byte_pack_upper(char *p, u8 byte)
{
	*p++ = hex_asc_upper[byte >> 4];
	*p++ = hex_asc_upper[byte & 0x0f];
	return p;
}

static inline void put_char(char **bufp, char *end, char c)
{
	if (*bufp < end)
		**bufp = c;
	++*bufp;
}

/* Ends the text built in [start, limit): p may have run past the limit
 * when a renderer counted more than fitted. */
static void terminate_local(char *p, char *limit)
{
	if (p >= limit)
		p = limit - 1;
	*p = '\0';
}

/* Pointers this low are never valid objects. */
static inline bool zero_or_null_ptr(const void *p)
{
	return (unsigned long)p <= 16;
}

static inline u16 be16_value(__be16 x)
{
	return __builtin_bswap16(x);
}

static inline u32 be32_value(__be32 x)
{
	return __builtin_bswap32(x);
}

static char *symbol_string(char *buf, char *end, void *ptr, struct printf_spec spec,
			   const char *fmt)
{
	unsigned long value = (unsigned long)ptr;
	char sym[KSYM_SYMBOL_LEN];

	if (*fmt == 'B')
		sprint_backtrace(sym, value);
	else if (*fmt == 'f' || *fmt == 's')
		sprint_symbol_no_offset(sym, value);
	else
		sprint_symbol(sym, value);
	return string(buf, end, sym, spec);
}

/* The fixed number styles of resource text. */
static constexpr struct printf_spec resource_spec(int base, int width, int flags)
{
	struct printf_spec s = {};
	s.type = FORMAT_TYPE_NONE;
	s.field_width = width;
	s.flags = flags;
	s.base = base;
	s.precision = -1;
	return s;
}

static char *resource_string(char *buf, char *end, const struct resource *res,
			     struct printf_spec spec, const char *fmt)
{
	static constexpr struct printf_spec io_spec = resource_spec(16, 6, SPECIAL | SMALL | ZEROPAD);
	static constexpr struct printf_spec mem_spec = resource_spec(16, 10, SPECIAL | SMALL | ZEROPAD);
	static constexpr struct printf_spec bus_spec = resource_spec(16, 2, SMALL | ZEROPAD);
	static constexpr struct printf_spec dec_spec = resource_spec(10, 0, 0);
	static constexpr struct printf_spec flag_spec = resource_spec(16, 0, SPECIAL | SMALL);
	struct printf_spec str_spec = resource_spec(10, -1, LEFT);

	str_spec.precision = 10;

	/* Room for two numbers with "0x", the widest decoded attributes,
	 * the brackets and the NUL: 75 bytes. */
	char sym[2 * (2 * sizeof(resource_size_t) + 4) + sizeof("[mem - 64bit pref window disabled]")];
	char *p = sym, *pend = sym + sizeof(sym);
	bool decode = fmt[0] == 'R';
	const struct printf_spec *specp;

	put_char(&p, pend, '[');
	if (res->flags & RESF_IO) {
		p = string(p, pend, "io  ", str_spec);
		specp = &io_spec;
	} else if (res->flags & RESF_MEM) {
		p = string(p, pend, "mem ", str_spec);
		specp = &mem_spec;
	} else if (res->flags & RESF_IRQ) {
		p = string(p, pend, "irq ", str_spec);
		specp = &dec_spec;
	} else if (res->flags & RESF_DMA) {
		p = string(p, pend, "dma ", str_spec);
		specp = &dec_spec;
	} else if (res->flags & RESF_BUS) {
		p = string(p, pend, "bus ", str_spec);
		specp = &bus_spec;
	} else {
		p = string(p, pend, "??? ", str_spec);
		specp = &mem_spec;
		decode = false;
	}
	if (decode && (res->flags & RESF_UNSET)) {
		p = string(p, pend, "size ", str_spec);
		p = number(p, pend, res->end - res->start + 1, *specp);
	} else {
		p = number(p, pend, res->start, *specp);
		if (res->start != res->end) {
			put_char(&p, pend, '-');
			p = number(p, pend, res->end, *specp);
		}
	}
	if (decode) {
		if (res->flags & RESF_MEM_64)
			p = string(p, pend, " 64bit", str_spec);
		if (res->flags & RESF_PREFETCH)
			p = string(p, pend, " pref", str_spec);
		if (res->flags & RESF_WINDOW)
			p = string(p, pend, " window", str_spec);
		if (res->flags & RESF_DISABLED)
			p = string(p, pend, " disabled", str_spec);
	} else {
		p = string(p, pend, " flags ", str_spec);
		p = number(p, pend, res->flags, flag_spec);
	}
	put_char(&p, pend, ']');
	terminate_local(p, pend);
	return string(buf, end, sym, spec);
}

static char *hex_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
			const char *fmt)
{
	int i, len = 1;		/* no width given: one byte */
	char separator;

	if (spec.field_width == 0)
		return buf;
	if (zero_or_null_ptr(addr))
		return string(buf, end, nullptr, spec);

	switch (fmt[1]) {
	case 'C': separator = ':'; break;
	case 'D': separator = '-'; break;
	case 'N': separator = 0; break;
	default: separator = ' '; break;
	}
	if (spec.field_width > 0)
		len = min_t(int, spec.field_width, 64);

	for (i = 0; i < len; ++i) {
		put_char(&buf, end, hex_asc[addr[i] >> 4]);
		put_char(&buf, end, hex_asc[addr[i] & 0x0f]);
		if (separator && i != len - 1)
			put_char(&buf, end, separator);
	}
	return buf;
}

static inline bool bitmap_test(const unsigned long *bitmap, int bit)
{
	return (bitmap[bit / bits_per_long] >> (bit % bits_per_long)) & 1;
}

/* Bit count from the field width; the bitmap as comma-separated 32-bit hex
 * chunks, most significant first, the top chunk only as wide as its bits. */
static char *bitmap_string(char *buf, char *end, const unsigned long *bitmap,
			   struct printf_spec spec, const char *fmt)
{
	const int CHUNKSZ = 32;
	int nr_bits = max_t(int, spec.field_width, 0);
	int i, chunksz;
	bool first = true;

	spec = resource_spec(16, 0, SMALL | ZEROPAD);

	chunksz = nr_bits & (CHUNKSZ - 1);
	if (chunksz == 0)
		chunksz = CHUNKSZ;

	for (i = ALIGN(nr_bits, CHUNKSZ) - CHUNKSZ; i >= 0; i -= CHUNKSZ) {
		u32 chunkmask = (u32)((1ULL << chunksz) - 1);
		u32 val = (u32)(bitmap[i / bits_per_long] >> (i % bits_per_long)) & chunkmask;

		if (!first)
			put_char(&buf, end, ',');
		first = false;
		spec.field_width = DIV_ROUND_UP(chunksz, 4);
		buf = number(buf, end, val, spec);
		chunksz = CHUNKSZ;
	}
	return buf;
}

/* The set bits as decimal ranges "a-b" (single bits "a"), comma-separated. */
static char *bitmap_list_string(char *buf, char *end, const unsigned long *bitmap,
				struct printf_spec spec, const char *fmt)
{
	int nr_bits = max_t(int, spec.field_width, 0);
	bool first = true;
	int cur = 0;

	spec = resource_spec(10, -1, 0);
	while (cur < nr_bits) {
		int rbot, rtop;

		if (!bitmap_test(bitmap, cur)) {
			cur++;
			continue;
		}
		rbot = cur;
		while (cur + 1 < nr_bits && bitmap_test(bitmap, cur + 1))
			cur++;
		rtop = cur++;

		if (!first)
			put_char(&buf, end, ',');
		first = false;
		buf = number(buf, end, rbot, spec);
		if (rbot < rtop) {
			put_char(&buf, end, '-');
			buf = number(buf, end, rtop, spec);
		}
	}
	return buf;
}

static char *mac_address_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
				const char *fmt)
{
	char mac_addr[sizeof("xx:xx:xx:xx:xx:xx")];
	char *p = mac_addr;
	char separator;
	bool reversed = false;

	switch (fmt[1]) {
	case 'F':
		separator = '-';
		break;
	case 'R':
		reversed = true;
		[[fallthrough]];
	default:
		separator = ':';
		break;
	}
	for (int i = 0; i < 6; i++) {
		p = hex_byte_pack(p, addr[reversed ? 5 - i : i]);
		if (fmt[0] == 'M' && i != 5)
			*p++ = separator;
	}
	*p = '\0';
	return string(buf, end, mac_addr, spec);
}

/* Dotted decimal into p (room for 16 bytes); fmt is "I4"/"i4" with an
 * optional byte-order letter at fmt[2]. */
static char *ip4_string(char *p, const u8 *addr, const char *fmt)
{
	bool leading_zeros = fmt[0] == 'i';
	int index, step;

	switch (fmt[2]) {
	case 'h':	/* host order, and the host is little-endian */
	case 'l':
		index = 3;
		step = -1;
		break;
	case 'n':
	case 'b':
	default:
		index = 0;
		step = 1;
		break;
	}
	for (int i = 0; i < 4; i++) {
		char temp[4];	/* one part, digits in reverse */
		int digits = (int)(put_dec(temp, addr[index]) - temp);

		if (leading_zeros) {
			if (digits < 3)
				*p++ = '0';
			if (digits < 2)
				*p++ = '0';
		}
		while (digits--)
			*p++ = temp[digits];
		if (i < 3)
			*p++ = '.';
		index += step;
	}
	*p = '\0';
	return p;
}

static bool ipv6_addr_v4mapped(const struct in6_addr *a)
{
	return (a->s6_addr32[0] | a->s6_addr32[1] | (a->s6_addr32[2] ^ be32_value(0x0000ffff))) == 0;
}

static bool ipv6_addr_is_isatap(const struct in6_addr *a)
{
	return (a->s6_addr32[2] | be32_value(0x02000000)) == be32_value(0x02005efe);
}

/* The compressed form: the longest run of zero groups (the first on a
 * tie, never a single one) becomes "::"; IPv4-mapped and ISATAP addresses
 * end in dotted decimal. */
static char *ip6_compressed_string(char *p, const u8 *addr)
{
	struct in6_addr in6;
	unsigned char zerolength[8] = {};
	int longest = 1, colonpos = -1, range;
	bool needcolon = false, use_ipv4;

	__builtin_memcpy(&in6, addr, sizeof(in6));
	use_ipv4 = ipv6_addr_v4mapped(&in6) || ipv6_addr_is_isatap(&in6);
	range = use_ipv4 ? 6 : 8;

	for (int i = 0; i < range; i++) {
		for (int j = i; j < range; j++) {
			if (in6.s6_addr16[j] != 0)
				break;
			zerolength[i]++;
		}
	}
	for (int i = 0; i < range; i++) {
		if (zerolength[i] > longest) {
			longest = zerolength[i];
			colonpos = i;
		}
	}

	for (int i = 0; i < range; i++) {
		if (i == colonpos) {
			if (needcolon || i == 0)
				*p++ = ':';
			*p++ = ':';
			needcolon = false;
			i += longest - 1;
			continue;
		}
		if (needcolon) {
			*p++ = ':';
			needcolon = false;
		}
		/* the group in hex without leading zeros */
		u16 word = be16_value(in6.s6_addr16[i]);
		u8 hi = word >> 8, lo = word & 0xff;
		if (hi) {
			if (hi > 0x0f)
				p = hex_byte_pack(p, hi);
			else
				*p++ = hex_asc[hi];
			p = hex_byte_pack(p, lo);
		} else if (lo > 0x0f) {
			p = hex_byte_pack(p, lo);
		} else {
			*p++ = hex_asc[lo];
		}
		needcolon = true;
	}

	if (use_ipv4) {
		if (needcolon)
			*p++ = ':';
		p = ip4_string(p, &in6.s6_addr[12], "I4");
	}
	*p = '\0';
	return p;
}

/* Eight 4-digit groups, ":"-separated for "I6", contiguous for "i6". */
static char *ip6_string(char *p, const u8 *addr, const char *fmt)
{
	for (int i = 0; i < 8; i++) {
		p = hex_byte_pack(p, *addr++);
		p = hex_byte_pack(p, *addr++);
		if (fmt[0] == 'I' && i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return p;
}

static char *ip6_addr_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
			     const char *fmt)
{
	char ip6_addr[sizeof("xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255")];

	if (fmt[0] == 'I' && fmt[2] == 'c')
		ip6_compressed_string(ip6_addr, addr);
	else
		ip6_string(ip6_addr, addr, fmt);
	return string(buf, end, ip6_addr, spec);
}

static char *ip4_addr_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
			     const char *fmt)
{
	char ip4_addr[sizeof("255.255.255.255")];

	ip4_string(ip4_addr, addr, fmt);
	return string(buf, end, ip4_addr, spec);
}

static char *ip6_addr_string_sa(char *buf, char *end, const struct sockaddr_in6 *sa,
				struct printf_spec spec, const char *fmt)
{
	bool have_p = false, have_s = false, have_f = false, have_c = false;
	char ip6_addr[sizeof("[xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255]") + sizeof(":12345") +
		      sizeof("/123456789") + sizeof("%1234567890")];
	char *p = ip6_addr, *pend = ip6_addr + sizeof(ip6_addr);
	const u8 *addr = (const u8 *)&sa->sin6_addr;
	char fmt6[2] = { fmt[0], '6' };
	int off = 0;

	fmt++;
	while (isalpha(*++fmt)) {
		switch (*fmt) {
		case 'p': have_p = true; break;
		case 'f': have_f = true; break;
		case 's': have_s = true; break;
		case 'c': have_c = true; break;
		}
	}

	if (have_p || have_s || have_f) {
		*p = '[';
		off = 1;
	}
	if (fmt6[0] == 'I' && have_c)
		p = ip6_compressed_string(ip6_addr + off, addr);
	else
		p = ip6_string(ip6_addr + off, addr, fmt6);
	if (have_p || have_s || have_f)
		*p++ = ']';

	/* The directive's own width and flags apply to each number too, so
	 * what is counted may exceed the buffer: writes stay bounded. */
	if (have_p) {
		put_char(&p, pend, ':');
		p = number(p, pend, be16_value(sa->sin6_port), spec);
	}
	if (have_f) {
		put_char(&p, pend, '/');
		p = number(p, pend, be32_value(sa->sin6_flowinfo) & IPV6_FLOWINFO_FLOWLABEL, spec);
	}
	if (have_s) {
		put_char(&p, pend, '%');
		p = number(p, pend, sa->sin6_scope_id, spec);
	}
	terminate_local(p, pend);
	return string(buf, end, ip6_addr, spec);
}

static char *ip4_addr_string_sa(char *buf, char *end, const struct sockaddr_in *sa,
				struct printf_spec spec, const char *fmt)
{
	bool have_p = false;
	char ip4_addr[sizeof("255.255.255.255") + sizeof(":12345")];
	char *p, *pend = ip4_addr + sizeof(ip4_addr);
	const u8 *addr = (const u8 *)&sa->sin_addr.s_addr;
	char fmt4[3] = { fmt[0], '4', 0 };

	fmt++;
	while (isalpha(*++fmt)) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'h':
		case 'l':
		case 'n':
		case 'b':
			fmt4[2] = *fmt;
			break;
		}
	}

	p = ip4_string(ip4_addr, addr, fmt4);
	if (have_p) {
		put_char(&p, pend, ':');
		p = number(p, pend, be16_value(sa->sin_port), spec);
	}
	terminate_local(p, pend);
	return string(buf, end, ip4_addr, spec);
}

static char *ip_addr_string(char *buf, char *end, const void *ptr, struct printf_spec spec,
			    const char *fmt)
{
	switch (fmt[1]) {
	case '6':
		return ip6_addr_string(buf, end, (const u8 *)ptr, spec, fmt);
	case '4':
		return ip4_addr_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'S': {
		const struct sockaddr *sa = (const struct sockaddr *)ptr;

		switch (sa->sa_family) {
		case AF_INET:
			return ip4_addr_string_sa(buf, end, (const struct sockaddr_in *)ptr, spec, fmt);
		case AF_INET6:
			return ip6_addr_string_sa(buf, end, (const struct sockaddr_in6 *)ptr, spec, fmt);
		default:
			return string(buf, end, "(invalid address)", spec);
		}
	}
	}
	return nullptr;	/* not an address format: the caller prints the pointer */
}

static char *escaped_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
			    const char *fmt)
{
	bool found = true;
	int count = 1;
	unsigned int flags = 0;
	int len;

	if (spec.field_width == 0)
		return buf;
	if (zero_or_null_ptr(addr))
		return string(buf, end, nullptr, spec);

	do {
		switch (fmt[count++]) {
		case 'a': flags |= ESCAPE_ANY; break;
		case 'c': flags |= ESCAPE_SPECIAL; break;
		case 'h': flags |= ESCAPE_HEX; break;
		case 'n': flags |= ESCAPE_NULL; break;
		case 'o': flags |= ESCAPE_OCTAL; break;
		case 'p': flags |= ESCAPE_NP; break;
		case 's': flags |= ESCAPE_SPACE; break;
		default: found = false; break;
		}
	} while (found);

	if (!flags)
		flags = ESCAPE_ANY_NP;

	len = spec.field_width < 0 ? 1 : spec.field_width;

	/* The escaper stores what fits and returns the full length. */
	buf += string_escape_mem((const char *)addr, len, buf, buf < end ? end - buf : 0, flags, nullptr);
	return buf;
}

static const u8 uuid_be_index[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
static const u8 uuid_le_index[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };

static char *uuid_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
			 const char *fmt)
{
	char uuid[sizeof("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx")];
	char *p = uuid;
	const u8 *index = uuid_be_index;
	bool uc = false;

	switch (*(++fmt)) {
	case 'L':
		uc = true;
		[[fallthrough]];
	case 'l':
		index = uuid_le_index;
		break;
	case 'B':
		uc = true;
		break;
	}

	for (int i = 0; i < 16; i++) {
		if (uc)
			p = hex_byte_pack_upper(p, addr[index[i]]);
		else
			p = hex_byte_pack(p, addr[index[i]]);
		switch (i) {
		case 3:
		case 5:
		case 7:
		case 9:
			*p++ = '-';
			break;
		}
	}
	*p = 0;
	return string(buf, end, uuid, spec);
}

/* A network-device feature word is 64 bits. */
static char *netdev_bits(char *buf, char *end, const void *addr, const char *fmt)
{
	unsigned long long num;
	int size;

	switch (fmt[1]) {
	case 'F':
		num = *(const u64 *)addr;
		size = sizeof(u64);
		break;
	default:
		num = (unsigned long)addr;
		size = sizeof(unsigned long);
		break;
	}
	return special_hex_number(buf, end, num, size);
}

static char *address_val(char *buf, char *end, const void *addr, const char *fmt)
{
	unsigned long long num;
	int size;

	switch (fmt[1]) {
	case 'd':
		num = *(const dma_addr_t *)addr;
		size = sizeof(dma_addr_t);
		break;
	case 'p':
	default:
		num = *(const phys_addr_t *)addr;
		size = sizeof(phys_addr_t);
		break;
	}
	return special_hex_number(buf, end, num, size);
}

/* The entry's name, or its last 2-4 path components.  Names and parents
 * are read without the entries' locks: a rename may show the old or the
 * new name, never a freed one, as long as the RCU read lock is held. */
static char *dentry_name(char *buf, char *end, const struct dentry *d, struct printf_spec spec,
			 const char *fmt)
{
	const char *array[4], *s;
	const struct dentry *p;
	int depth;
	int i, n;

	switch (fmt[1]) {
	case '2':
	case '3':
	case '4':
		depth = fmt[1] - '0';
		break;
	default:
		depth = 1;
	}

	rcu_read_lock();
	for (i = 0; i < depth; i++, d = p) {
		p = READ_ONCE(d->d_parent);
		array[i] = (const char *)READ_ONCE(d->d_name.name);
		if (p == d) {
			/* the root: an empty component unless it is all */
			if (i)
				array[i] = "";
			i++;
			break;
		}
	}
	s = array[--i];
	for (n = 0; n != spec.precision; n++, buf++) {
		char c = *s++;

		if (!c) {
			if (!i)
				break;
			c = '/';
			s = array[--i];
		}
		if (buf < end)
			*buf = c;
	}
	rcu_read_unlock();
	return widen_string(buf, n, end, spec);
}

static char *bdev_name(char *buf, char *end, const struct block_device *bdev,
		       struct printf_spec spec, const char *fmt)
{
	const struct gendisk *hd = bdev->bd_disk;
	size_t len = strnlen(hd->disk_name, sizeof(hd->disk_name));

	buf = string(buf, end, hd->disk_name, spec);
	if (bdev->bd_part->partno) {
		if (len && isdigit(hd->disk_name[len - 1]))
			put_char(&buf, end, 'p');
		buf = number(buf, end, bdev->bd_part->partno, spec);
	}
	return buf;
}

static char *clock(char *buf, char *end, struct clk *clk, struct printf_spec spec, const char *fmt)
{
	switch (fmt[1]) {
	case 'r':
		return number(buf, end, clk_get_rate(clk), spec);
	case 'n':
	default:
		return string(buf, end, __clk_get_name(clk), spec);
	}
}

/* Names of the set flags joined by "|", then what no name covers in hex. */
static char *format_flags(char *buf, char *end, unsigned long flags,
			  const struct trace_print_flags *names)
{
	const struct printf_spec strspec = resource_spec(10, -1, 0);
	const struct printf_spec numspec = resource_spec(16, -1, SPECIAL | SMALL);

	for (; flags && names->name; names++) {
		unsigned long mask = names->mask;

		if ((flags & mask) != mask)
			continue;
		buf = string(buf, end, names->name, strspec);
		flags &= ~mask;
		if (flags)
			put_char(&buf, end, '|');
	}
	if (flags)
		buf = number(buf, end, flags, numspec);
	return buf;
}

static char *flags_string(char *buf, char *end, const void *flags_ptr, const char *fmt)
{
	unsigned long flags;
	const struct trace_print_flags *names;

	switch (fmt[1]) {
	case 'p':
		/* the zone and node numbers above the flags are not flags */
		flags = *(const unsigned long *)flags_ptr & ((1UL << NR_PAGEFLAGS) - 1);
		names = pageflag_names;
		break;
	case 'v':
		flags = *(const unsigned long *)flags_ptr;
		names = vmaflag_names;
		break;
	case 'g':
		flags = *(const gfp_t *)flags_ptr;
		names = gfpflag_names;
		break;
	default:
		WARN_ONCE(1, "Unsupported flags modifier: %c\n", fmt[1]);
		return buf;
	}
	return format_flags(buf, end, flags, names);
}

/* "%pK" under kptr_restrict 1: only a reader that may read the system log
 * and runs with its own ids sees the value.  In interrupt context there is
 * no reader to judge. */
static bool kptr_visible(void)
{
	const struct cred *cred = current_cred();

	return has_capability_noaudit(get_current(), CAP_SYSLOG) && uid_eq(cred->euid, cred->uid) &&
	       gid_eq(cred->egid, cred->gid);
}

char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec)
{
	const int default_width = 2 * sizeof(void *);

	if (!ptr && *fmt != 'K') {
		/* the column stays as wide as a printed pointer */
		if (spec.field_width == -1)
			spec.field_width = default_width;
		return string(buf, end, "(null)", spec);
	}

	switch (*fmt) {
	case 'F':
	case 'f':
	case 'S':
	case 's':
	case 'B':
		return symbol_string(buf, end, ptr, spec, fmt);
	case 'R':
	case 'r':
		return resource_string(buf, end, (const struct resource *)ptr, spec, fmt);
	case 'h':
		return hex_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'b':
		if (fmt[1] == 'l')
			return bitmap_list_string(buf, end, (const unsigned long *)ptr, spec, fmt);
		return bitmap_string(buf, end, (const unsigned long *)ptr, spec, fmt);
	case 'M':
	case 'm':
		return mac_address_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'I':
	case 'i': {
		char *r = ip_addr_string(buf, end, ptr, spec, fmt);
		if (r)
			return r;
		break;
	}
	case 'E':
		return escaped_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'U':
		return uuid_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'V': {
		const struct va_format *vaf = (const struct va_format *)ptr;
		va_list va;

		va_copy(va, *vaf->va);
		buf += vsnprintf(buf, end > buf ? end - buf : 0, vaf->fmt, va);
		va_end(va);
		return buf;
	}
	case 'K':
		switch (kptr_restrict) {
		case 0:
			break;
		case 1:
			/* Bottom halves merely disabled (a /proc walk under a
			 * _bh lock) still have a reader to judge. */
			if (in_irq() || in_serving_softirq() || in_nmi()) {
				if (spec.field_width == -1)
					spec.field_width = default_width;
				return string(buf, end, "pK-error", spec);
			}
			if (!kptr_visible())
				ptr = nullptr;
			break;
		default:
			ptr = nullptr;
			break;
		}
		break;
	case 'N':
		return netdev_bits(buf, end, ptr, fmt);
	case 'a':
		return address_val(buf, end, ptr, fmt);
	case 'd':
		return dentry_name(buf, end, (const struct dentry *)ptr, spec, fmt);
	case 'C':
		return clock(buf, end, (struct clk *)ptr, spec, fmt);
	case 'D':
		return dentry_name(buf, end, ((const struct file *)ptr)->f_path.dentry, spec, fmt);
	case 'g':
		return bdev_name(buf, end, (const struct block_device *)ptr, spec, fmt);
	case 'G':
		return flags_string(buf, end, ptr, fmt);
	}

	spec.flags |= SMALL;
	if (spec.field_width == -1) {
		spec.field_width = default_width;
		spec.flags |= ZEROPAD;
	}
	spec.base = 16;
	return number(buf, end, (unsigned long)ptr, spec);
}

KOVRA_END_DECLS
