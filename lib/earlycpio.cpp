/* Finding one file in an uncompressed "newc" cpio archive in memory,
 * without unpacking it: for start-up code that runs before any file
 * system (microcode, firmware table upgrades). */
#include <kovra/cpio.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

enum cpio_fields {
	C_MAGIC,
	C_INO,
	C_MODE,
	C_UID,
	C_GID,
	C_NLINK,
	C_MTIME,
	C_FILESIZE,
	C_MAJ,
	C_MIN,
	C_RMAJ,
	C_RMIN,
	C_NAMESIZE,
	C_CHKSUM,
	C_NFIELDS
};

#define CPIO_HEADER_SIZE 110
#define S_IFMT_CPIO	0170000
#define S_IFREG_CPIO	0100000

static const char *align4(const char *base, const char *p)
{
	return base + (((size_t)(p - base) + 3) & ~(size_t)3);
}

struct cpio_data find_cpio_data(const char *path, void *data, size_t len, long *nextoff)
{
	const size_t cpio_header_len = 8 * C_NFIELDS - 2;
	struct cpio_data cd = { nullptr, 0, "" };
	const char *p, *dptr, *nptr;
	unsigned int ch[C_NFIELDS], *chp, v;
	unsigned char c, x;
	size_t mypathsize = strlen(path);
	int i, j;

	p = (const char *)data;

	while (len > cpio_header_len) {
		if (!*p) {
			/* Padding between archives. */
			p += 4;
			len -= len < 4 ? len : 4;
			continue;
		}

		j = 6;		/* the magic field is only 6 characters */
		chp = ch;
		for (i = C_NFIELDS; i; i--) {
			v = 0;
			while (j--) {
				v <<= 4;
				c = (unsigned char)*p++;

				x = (unsigned char)(c - '0');
				if (x < 10) {
					v += x;
					continue;
				}
				x = (unsigned char)((c | 0x20) - 'a');
				if (x < 6) {
					v += x + 10;
					continue;
				}
				goto quit;	/* not a hexadecimal digit */
			}
			*chp++ = v;
			j = 8;		/* every other field is 8 characters */
		}

		if ((ch[C_MAGIC] - 0x070701) > 1)
			goto quit;	/* neither 070701 nor 070702 */

		len -= cpio_header_len;

		dptr = align4((const char *)data, p + ch[C_NAMESIZE]);
		nptr = align4((const char *)data, dptr + ch[C_FILESIZE]);

		if (nptr > p + len || dptr < p || nptr < dptr)
			goto quit;	/* runs past the buffer */

		if ((ch[C_MODE] & S_IFMT_CPIO) == S_IFREG_CPIO &&
		    ch[C_NAMESIZE] >= mypathsize && !memcmp(p, path, mypathsize)) {
			if (nextoff)
				*nextoff = (long)nptr - (long)data;

			if (ch[C_NAMESIZE] - mypathsize >= MAX_CPIO_FILE_NAME) {
				pr_warn("File %s exceeding MAX_CPIO_FILE_NAME [%d]\n", p,
					MAX_CPIO_FILE_NAME);
			}
			strlcpy(cd.name, p + mypathsize, MAX_CPIO_FILE_NAME);

			cd.data = (void *)dptr;
			cd.size = ch[C_FILESIZE];
			return cd;	/* found it */
		}
		len -= (size_t)(nptr - p);
		p = nptr;
	}

quit:
	return cd;
}

KOVRA_END_DECLS
