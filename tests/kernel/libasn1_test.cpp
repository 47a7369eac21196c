/* Self-test of the ASN.1 decoder and the OID registry in the image: an
 * AlgorithmIdentifier decoded by a small grammar, its OID looked up and
 * rendered. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/asn1_ber_bytecode.h>
#include <kovra/oid_registry.h>
#include <kovra/string.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

static enum OID kt_asn1_oid;

static int kt_asn1_act(void *ctx, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	kt_asn1_oid = look_up_OID(value, vlen);
	return 0;
}

static const asn1_action_t kt_asn1_actions[] = { kt_asn1_act };

static const unsigned char kt_asn1_machine[] = {
	ASN1_OP_MATCH, 0x30,
	ASN1_OP_MATCH_ACT, ASN1_OID, 0,
	ASN1_OP_MATCH_ANY_OR_SKIP,
	ASN1_OP_END_SEQ,
	ASN1_OP_COMPLETE,
};

KSELFTEST(libasn1_decode)
{
	/* sha256WithRSAEncryption with NULL parameters */
	static const unsigned char der[] = {
		0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b, 0x05, 0x00,
	};
	struct asn1_decoder d = { kt_asn1_machine, sizeof(kt_asn1_machine), kt_asn1_actions };
	char buf[32];

	kt_asn1_oid = OID__NR;
	KT_EXPECT_EQ(asn1_ber_decoder(&d, NULL, der, sizeof(der)), 0);
	KT_EXPECT_EQ(kt_asn1_oid, OID_sha256WithRSAEncryption);
	KT_EXPECT_EQ(asn1_ber_decoder(&d, NULL, der, sizeof(der) - 1), -EBADMSG);
	KT_EXPECT_EQ(sprint_OID(OID_sha256WithRSAEncryption, buf, sizeof(buf)), 21);
	KT_EXPECT_STREQ(buf, "1.2.840.113549.1.1.11");
}

KOVRA_END_DECLS
