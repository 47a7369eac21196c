/* libFuzzer target for the ASN.1 decoder and the OID routines: fuzzed
 * data through a certificate grammar (with SEQUENCE OF / SET OF loops, a
 * subroutine and optional elements), and through the OID lookup and
 * rendering.  The data is an exact-size heap copy, so AddressSanitizer
 * reports any read past it. */
#include <string>
#include <kovra/asn1_ber_bytecode.h>
#include <kovra/oid_registry.h>
#include <kovra/errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

using namespace kovra;

static size_t fuzz_total;

static int fuzz_act(void *ctx, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	/* touch every byte handed over */
	const unsigned char *p = (const unsigned char *)value;
	for (size_t i = 0; i < vlen; i++)
		fuzz_total += p[i];
	if (tag == ASN1_OID) {
		char buf[32];
		(void)look_up_OID(value, vlen);
		(void)sprint_oid(value, vlen, buf, sizeof(buf));
	}
	return 0;
}

static const asn1_action_t fuzz_actions[] = { fuzz_act };

static const unsigned char fuzz_machine[] = {
	ASN1_OP_MATCH, 0x30,
	ASN1_OP_MATCH_OR_SKIP, 0xa0,
	ASN1_OP_MATCH_ACT, ASN1_INT, 0,
	ASN1_OP_MATCH_JUMP_OR_SKIP, 0x30, 30,
	ASN1_OP_MAYBE_ACT, 0,
	ASN1_OP_MATCH, 0x30,			/* 12 */
	ASN1_OP_MATCH, 0x31,			/* 14 */
	ASN1_OP_MATCH, 0x30,			/* 16 */
	ASN1_OP_MATCH_ACT, ASN1_OID, 0,
	ASN1_OP_MATCH_ANY_ACT, 0,
	ASN1_OP_END_SEQ,
	ASN1_OP_END_SET_OF, 16,
	ASN1_OP_END_SEQ_OF, 14,
	ASN1_OP_MATCH_ANY_ACT_OR_SKIP, 0,
	ASN1_OP_END_SEQ,
	ASN1_OP_COMPLETE,
	ASN1_OP_MATCH_ACT, ASN1_OID, 0,		/* 30: AlgorithmIdentifier */
	ASN1_OP_MATCH_ANY_OR_SKIP,
	ASN1_OP_END_SEQ_ACT, 0,
	ASN1_OP_RETURN,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	unsigned char *buf = (unsigned char *)malloc(size ? size : 1);
	memcpy(buf, data, size);
	struct asn1_decoder d = { fuzz_machine, sizeof(fuzz_machine), fuzz_actions };
	int ret = asn1_ber_decoder(&d, nullptr, buf, size);
	if (ret != 0 && ret != -EBADMSG && ret != -EMSGSIZE)
		abort();
	char text[24];
	enum OID oid = look_up_OID(buf, size);
	int n = sprint_oid(buf, size, text, sizeof(text));
	if (n >= (int)sizeof(text) || (oid != OID__NR && n == -EBADMSG))
		abort();
	free(buf);
	return 0;
}
