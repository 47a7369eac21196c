/*
 * The OID registry.  The tables (the encodings back to back, their
 * offsets, and a search table sorted by hash, length and bytes from the
 * end) are built by the compiler from the dotted names below, so that
 * they cannot drift from the enumeration.
 */
#include <kovra/oid_registry.h>
#include <kovra/kernel.h>
#include <kovra/sprintf.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/export.h>

/* In enumeration order. */
static constexpr const char *oid_names[OID__NR] = {
	"1.2.840.10030.4.3", "1.2.840.10040.4.1", "1.2.840.10045.4.1", "1.2.840.10045.2.1",
	"1.2.840.113549.1.1.1", "1.2.840.113549.1.1.2", "1.2.840.113549.1.1.3",
	"1.2.840.113549.1.1.4", "1.2.840.113549.1.1.5", "1.2.840.113549.1.1.11",
	"1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13", "1.2.840.113549.1.1.14",
	"1.2.840.113549.1.7.1", "1.2.840.113549.1.7.2", "1.2.840.113549.1.9.1",
	"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4", "1.2.840.113549.1.9.5",
	"1.2.840.113549.1.9.15", "1.2.840.113549.1.9.16.2.11", "1.2.840.113549.2.2",
	"1.2.840.113549.2.4", "1.2.840.113549.2.5", "1.3.6.1.4.1.311.2.1.4",
	"1.3.6.1.4.1.311.2.1.11", "1.3.6.1.4.1.311.2.1.12", "1.3.6.1.4.1.311.2.1.15",
	"1.3.6.1.4.1.311.2.1.21", "1.3.6.1.4.1.311.16.4", "1.3.6.1.5.5.7.1.1", "1.3.14.3.2.26",
	"2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.2", "2.16.840.1.101.3.4.2.3",
	"2.16.840.1.101.3.4.2.4", "2.5.4.3", "2.5.4.4", "2.5.4.6", "2.5.4.7", "2.5.4.8",
	"2.5.4.10", "2.5.4.11", "2.5.4.12", "2.5.4.13", "2.5.4.41", "2.5.4.42", "2.5.4.43",
	"2.5.4.44", "2.5.29.14", "2.5.29.15", "2.5.29.17", "2.5.29.18", "2.5.29.19",
	"2.5.29.31", "2.5.29.32", "2.5.29.35", "2.5.29.37",
};

#define OID_DATA_SIZE 381

struct oid_search_entry {
	unsigned char hash;
	unsigned char oid;
};

struct oid_tables {
	unsigned char data[OID_DATA_SIZE];
	unsigned short index[OID__NR + 1];
	struct oid_search_entry search[OID__NR];
};

/* Encodes one dotted OID at out; returns its length. */
static constexpr unsigned oid_encode(const char *s, unsigned char *out)
{
	unsigned long comp[32] = {};
	unsigned n = 0, len = 0;

	while (*s) {
		unsigned long v = 0;

		while (*s >= '0' && *s <= '9')
			v = v * 10 + (unsigned long)(*s++ - '0');
		comp[n++] = v;
		if (*s == '.')
			s++;
	}
	out[len++] = (unsigned char)(comp[0] * 40 + comp[1]);
	for (unsigned i = 2; i < n; i++) {
		unsigned char tmp[10] = {};
		unsigned k = 0;
		unsigned long v = comp[i];

		do {
			tmp[k++] = (unsigned char)(v & 0x7f);
			v >>= 7;
		} while (v);
		while (k--)
			out[len++] = (unsigned char)(tmp[k] | (k ? 0x80 : 0));
	}
	return len;
}

static constexpr unsigned char oid_hash(const unsigned char *p, unsigned len)
{
	u32 hash = len - 1;

	for (unsigned i = 0; i < len; i++)
		hash += p[i] * 33u;
	hash = (hash >> 24) ^ (hash >> 16) ^ (hash >> 8) ^ hash;
	return (unsigned char)(hash & 0xff);
}

/* The search order: hash, then length, then bytes from the last. */
static constexpr int oid_order(const oid_tables &t, unsigned a, unsigned b)
{
	unsigned la = t.index[a + 1] - t.index[a], lb = t.index[b + 1] - t.index[b];
	unsigned char ha = oid_hash(t.data + t.index[a], la), hb = oid_hash(t.data + t.index[b], lb);

	if (ha != hb)
		return ha < hb ? -1 : 1;
	if (la != lb)
		return la < lb ? -1 : 1;
	while (la > 0) {
		la--;
		unsigned char x = t.data[t.index[a] + la], y = t.data[t.index[b] + la];

		if (x != y)
			return x < y ? -1 : 1;
	}
	return 0;
}

static constexpr unsigned oid_total_size()
{
	unsigned char buf[64] = {};
	unsigned total = 0;

	for (unsigned i = 0; i < OID__NR; i++)
		total += oid_encode(oid_names[i], buf);
	return total;
}
static_assert(oid_total_size() == OID_DATA_SIZE);

static constexpr oid_tables oid_build()
{
	oid_tables t = {};
	unsigned pos = 0;

	for (unsigned i = 0; i < OID__NR; i++) {
		t.index[i] = (unsigned short)pos;
		pos += oid_encode(oid_names[i], t.data + pos);
	}
	t.index[OID__NR] = (unsigned short)pos;
	unsigned order[OID__NR] = {};
	for (unsigned i = 0; i < OID__NR; i++)
		order[i] = i;
	for (unsigned i = 1; i < OID__NR; i++)
		for (unsigned j = i; j > 0 && oid_order(t, order[j - 1], order[j]) > 0; j--) {
			unsigned x = order[j];
			order[j] = order[j - 1];
			order[j - 1] = x;
		}
	for (unsigned i = 0; i < OID__NR; i++) {
		unsigned o = order[i];
		t.search[i].oid = (unsigned char)o;
		t.search[i].hash = oid_hash(t.data + t.index[o], t.index[o + 1] - t.index[o]);
	}
	return t;
}

static constexpr oid_tables oid_registry = oid_build();
static_assert(oid_registry.index[OID_title + 1] - oid_registry.index[OID_title] == 3);

KOVRA_BEGIN_DECLS

enum OID look_up_OID(const void *data, size_t datasize)
{
	const unsigned char *octets = (const unsigned char *)data;
	enum OID oid;
	unsigned char xhash;
	unsigned i, j, k, hash;
	size_t len;

	hash = (unsigned)(datasize - 1);
	for (i = 0; i < datasize; i++)
		hash += octets[i] * 33;
	hash = (hash >> 24) ^ (hash >> 16) ^ (hash >> 8) ^ hash;
	hash &= 0xff;

	i = 0;
	k = OID__NR;
	while (i < k) {
		j = (i + k) / 2;
		xhash = oid_registry.search[j].hash;
		if (xhash > hash) {
			k = j;
			continue;
		}
		if (xhash < hash) {
			i = j + 1;
			continue;
		}
		oid = (enum OID)oid_registry.search[j].oid;
		len = oid_registry.index[oid + 1] - oid_registry.index[oid];
		if (len > datasize) {
			k = j;
			continue;
		}
		if (len < datasize) {
			i = j + 1;
			continue;
		}
		/* OIDs mostly differ at their ends */
		while (len > 0) {
			unsigned char a = oid_registry.data[oid_registry.index[oid] + --len];
			unsigned char b = octets[len];

			if (a > b) {
				k = j;
				goto next;
			}
			if (a < b) {
				i = j + 1;
				goto next;
			}
		}
		return oid;
	next:;
	}
	return OID__NR;
}
EXPORT_SYMBOL_GPL(look_up_OID);

int sprint_oid(const void *data, size_t datasize, char *buffer, size_t bufsize)
{
	const unsigned char *v = (const unsigned char *)data, *end = v + datasize;
	unsigned long num;
	unsigned char n;
	size_t ret;
	int count;

	if (v >= end)
		goto bad;
	n = *v++;
	ret = count = snprintf(buffer, bufsize, "%u.%u", n / 40, n % 40);
	if ((size_t)count >= bufsize)
		return -ENOBUFS;
	buffer += count;
	bufsize -= count;
	while (v < end) {
		n = *v++;
		if (!(n & 0x80)) {
			num = n;
		} else {
			num = n & 0x7f;
			do {
				if (v >= end)
					goto bad;
				n = *v++;
				num <<= 7;
				num |= n & 0x7f;
			} while (n & 0x80);
		}
		ret += count = snprintf(buffer, bufsize, ".%lu", num);
		if ((size_t)count >= bufsize)
			return -ENOBUFS;
		buffer += count;
		bufsize -= count;
	}
	return (int)ret;

bad:
	snprintf(buffer, bufsize, "(bad)");
	return -EBADMSG;
}
EXPORT_SYMBOL_GPL(sprint_oid);

int sprint_OID(enum OID oid, char *buffer, size_t bufsize)
{
	int ret;

	BUG_ON(oid >= OID__NR);
	ret = sprint_oid(oid_registry.data + oid_registry.index[oid],
			 oid_registry.index[oid + 1] - oid_registry.index[oid], buffer, bufsize);
	BUG_ON(ret == -EBADMSG);
	return ret;
}
EXPORT_SYMBOL_GPL(sprint_OID);

KOVRA_END_DECLS
