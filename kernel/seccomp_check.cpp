/* The parts of system-call filtering that look only at programs: which
 * classic instructions a filter may use, and how long a chain may grow. */
#include <kovra/errno.h>
#include <kovra/filter.h>
#include <kovra/seccomp.h>

KOVRA_BEGIN_DECLS

/* Codes that need no rewriting. */
static bool seccomp_insn_allowed(u16 code)
{
	switch (code) {
	case 0x06: case 0x16:				/* ret K, ret A */
	case 0x04: case 0x0c: case 0x14: case 0x1c:	/* add, sub */
	case 0x24: case 0x2c: case 0x34: case 0x3c:	/* mul, div */
	case 0x54: case 0x5c: case 0x44: case 0x4c:	/* and, or */
	case 0xa4: case 0xac:				/* xor */
	case 0x64: case 0x6c: case 0x74: case 0x7c:	/* lsh, rsh */
	case 0x84:					/* neg */
	case 0x00: case 0x01:				/* ld/ldx immediate */
	case 0x07: case 0x87:				/* tax, txa */
	case 0x60: case 0x61: case 0x02: case 0x03:	/* scratch memory */
	case 0x05:					/* ja */
	case 0x15: case 0x1d: case 0x25: case 0x2d:	/* jeq, jgt */
	case 0x35: case 0x3d: case 0x45: case 0x4d:	/* jge, jset */
		return true;
	default:
		return false;
	}
}

int seccomp_check_filter(struct sock_filter *filter, unsigned int flen)
{
	for (unsigned int pc = 0; pc < flen; pc++) {
		struct sock_filter *ftest = &filter[pc];

		switch (ftest->code) {
		case 0x20:	/* ld word [k]: a field of seccomp_data */
			if (ftest->k >= sizeof(struct seccomp_data) || (ftest->k & 3))
				return -EINVAL;
			ftest->code = 0x21;
			break;
		case 0x80:	/* ld len: the size of seccomp_data */
			ftest->code = 0x00;
			ftest->k = sizeof(struct seccomp_data);
			break;
		case 0x81:	/* ldx len */
			ftest->code = 0x01;
			ftest->k = sizeof(struct seccomp_data);
			break;
		default:
			if (!seccomp_insn_allowed(ftest->code))
				return -EINVAL;
		}
	}
	return 0;
}

bool seccomp_chain_fits(const struct seccomp_filter *chain, unsigned int len)
{
	unsigned long total = len;

	for (const struct seccomp_filter *walker = chain; walker; walker = walker->prev)
		total += walker->prog->len + 4;
	return total <= MAX_INSNS_PER_PATH;
}

KOVRA_END_DECLS
